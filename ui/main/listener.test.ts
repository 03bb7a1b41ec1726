import { describe, expect, it } from 'vitest';
import { listenWhileMounted } from './listener';

// A registration whose answer the test hands out when it chooses.
function heldRegistration() {
  let answer!: (unlisten: () => Promise<void>) => void;
  let released = 0;
  const registered = new Promise<() => Promise<void>>((resolve) => (answer = resolve));
  return {
    registered,
    arrive: () => answer(async () => void released++),
    released: () => released,
  };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('listenWhileMounted', () => {
  it.each([
    ['arrives before clean-up', true],
    ['arrives after clean-up', false],
  ])('releases a listener that %s exactly once', async (_name, arrivesFirst) => {
    const held = heldRegistration();
    const stop = listenWhileMounted(() => held.registered);
    if (arrivesFirst) {
      held.arrive();
      await settled();
      expect(held.released()).toBe(0);
    }
    stop();
    if (!arrivesFirst) held.arrive();
    await settled();
    expect(held.released()).toBe(1);
    stop();
    await settled();
    expect(held.released()).toBe(1);
  });

  it('tells callbacks that land after clean-up that the component is gone', () => {
    let alive: () => boolean = () => true;
    const stop = listenWhileMounted((isAlive) => {
      alive = isAlive;
      return new Promise(() => undefined);
    });
    expect(alive()).toBe(true);
    stop();
    expect(alive()).toBe(false);
  });

  it('survives a registration that fails', async () => {
    const stop = listenWhileMounted(() => Promise.reject(new Error('no bridge')));
    await settled();
    expect(() => stop()).not.toThrow();
  });
});
