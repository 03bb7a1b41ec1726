import { describe, expect, it } from 'vitest';
import { AnswerGate } from './answer_gate';

// Each case drives one gate through its steps and then asks whether the answer tagged at the
// step marked "ask" still counts.
type Step = ['move', string | undefined] | ['reset'] | ['ask', string];

const CASES: Array<[string, Step[], boolean]> = [
  ['an answer for the task still shown', [['move', 'a'], ['ask', 'a']], true],
  ['an answer for another task', [['move', 'a'], ['ask', 'b']], false],
  ['asked for a, then b was shown', [['move', 'a'], ['ask', 'a'], ['move', 'b']], false],
  ['asked for a, then b, then a again', [['move', 'a'], ['ask', 'a'], ['move', 'b'], ['move', 'a']], false],
  ['asked for a, then a shown again', [['move', 'a'], ['ask', 'a'], ['move', 'a']], false],
  ['asked for a, then the gate was reset', [['move', 'a'], ['ask', 'a'], ['reset']], false],
  ['asked for a after b, then a', [['move', 'b'], ['move', 'a'], ['ask', 'a']], true],
  ['asked for a, then closed', [['move', 'a'], ['ask', 'a'], ['move', undefined]], false],
];

describe('answer gate', () => {
  it.each(CASES)('%s', (_name, steps, accepted) => {
    const gate = new AnswerGate();
    let tag: ReturnType<AnswerGate['tag']> | undefined;
    for (const step of steps) {
      if (step[0] === 'move') gate.moveTo(step[1]);
      else if (step[0] === 'reset') gate.reset();
      else tag = gate.tag(step[1]);
    }
    expect(gate.accepts(tag!)).toBe(accepted);
  });

  it('takes a new answer for a after coming back to it, and only that one', () => {
    const gate = new AnswerGate();
    gate.moveTo('a');
    const old = gate.tag('a');
    gate.moveTo('b');
    gate.moveTo('a');
    const fresh = gate.tag('a');
    expect([gate.accepts(old), gate.accepts(fresh)]).toEqual([false, true]);
  });
});
