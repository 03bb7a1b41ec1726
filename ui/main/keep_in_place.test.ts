import { describe, expect, it } from 'vitest';
import { compensation } from './keep_in_place';

describe('keeping what is under the pointer in place', () => {
  // [top before, top after, scrolled, room below] → [scroll by, spacer to add]
  it.each([
    ['a banner above pushes it down; room enough', 300, 352, 0, 400, 52, 0],
    ['a banner above pushes it down; no room', 300, 352, 0, 0, 52, 52],
    ['a banner above pushes it down; some room', 300, 352, 0, 20, 52, 32],
    ['a banner above goes, scrolled far enough', 300, 248, 100, 0, -52, 0],
    ['a banner above goes, at the top: it moves up', 300, 248, 0, 0, 0, 0],
    ['a banner above goes, scrolled a little', 300, 248, 30, 0, -30, 0],
    ['nothing moved', 300, 300, 10, 10, 0, 0],
  ])('%s', (_what, before, after, scrollTop, room, scroll, spacer) => {
    expect(compensation(before, after, scrollTop, room)).toEqual({ scroll, spacer });
  });
});
