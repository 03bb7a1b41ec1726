import { describe, expect, it } from 'vitest';
import { cls } from './index';

describe('kit class names', () => {
  it('prefix every name and drop the empty ones', () => {
    expect(cls('button', false, 'button--primary', undefined, '')).toBe('ovk-button ovk-button--primary');
  });
});
