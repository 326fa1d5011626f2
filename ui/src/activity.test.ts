import { beforeEach, describe, expect, it } from 'vitest';
import { ActivityReporter, onboardingScreen } from './activity';
import type { Signal } from './activity';

let now = 0;
let sent: Signal[] = [];
let settle: Array<() => void> = [];
let reporter: ActivityReporter;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  now = 0;
  sent = [];
  settle = [];
  reporter = new ActivityReporter(() => now);
  reporter.setSink((signal) => {
    sent.push(signal);
    return new Promise<void>((resolve) => settle.push(resolve));
  });
  reporter.setEnabled(true);
  reporter.view('dictate'); // the first signal of the window
  settle.splice(0).forEach((resolve) => resolve());
  await flush();
  sent = [];
});

function pressAt(times: number[], control = 'dictation_start', state = 'disabled') {
  for (const t of times) {
    now = t;
    reporter.press(control, state);
  }
}

const repeats = () => sent.filter((s) => s.kind === 'repeated_click');

describe('repeated clicks', () => {
  it('reports three presses within 1500 ms once, then stays quiet for 10 s', () => {
    pressAt([0, 700, 1400]);
    expect(repeats()).toEqual([{ kind: 'repeated_click', screen: 'dictate', control: 'dictation_start', control_state: 'disabled' }]);
    pressAt([1450]);
    expect(repeats()).toHaveLength(1);
    pressAt([11500, 11600, 11700]);
    expect(repeats()).toHaveLength(2);
  });

  it('does not count a press older than 1500 ms', () => {
    pressAt([0, 1000, 2600]);
    expect(repeats()).toHaveLength(0);
  });

  it('counts states apart', () => {
    pressAt([0], 'dictation_start', 'enabled');
    pressAt([100], 'dictation_start', 'busy');
    pressAt([200], 'dictation_start', 'enabled');
    pressAt([300], 'dictation_start', 'busy');
    expect(repeats()).toHaveLength(0);
  });

  it.each([
    ['unknown control', 'launch_rocket', 'enabled'],
    ['unknown state', 'dictation_start', 'hovered'],
  ])('ignores an %s', (_, control, state) => {
    pressAt([0, 1, 2], control, state);
    expect(sent).toEqual([]);
  });
});

describe('screens and activations', () => {
  it('sends one view per change of screen and nothing for unknown screens or controls', () => {
    reporter.view('dictate');
    reporter.view('history');
    reporter.view('dictate');
    reporter.view('moon');
    reporter.activate('moon_button');
    reporter.activate('dictation_stop', true);
    expect(sent).toEqual([
      { kind: 'screen_viewed', screen: 'history' },
      { kind: 'screen_viewed', screen: 'dictate' },
      { kind: 'control_activated', screen: 'dictate', control: 'dictation_stop' },
    ]);
  });

  it('drops activations until a screen is current', () => {
    reporter.setEnabled(false);
    reporter.setEnabled(true);
    reporter.activate('dictation_start');
    expect(sent).toEqual([]);
  });

  it('maps onboarding steps to screens', () => {
    expect(onboardingScreen('wake_phrase')).toBe('onboarding_wake');
    expect(onboardingScreen('try_zuv')).toBe('onboarding_try');
    expect(onboardingScreen('mfa_recovery_pending')).toBe('auth_recovery');
  });
});

describe('limits', () => {
  it('drops the 61st signal of a minute and lets signals flow after it', async () => {
    for (let i = 0; i < 60; i++) {
      now = i * 100;
      reporter.activate('dictation_start');
      settle.splice(0).forEach((resolve) => resolve());
      await flush();
    }
    expect(sent).toHaveLength(59); // with the view, 60 signals in this minute
    now = 60000;
    reporter.activate('dictation_start');
    expect(sent).toHaveLength(60);
  });

  it('keeps at most 8 signals waiting for the core', async () => {
    for (let i = 0; i < 10; i++) reporter.activate('dictation_start');
    expect(sent).toHaveLength(8);
    settle[0]!();
    await flush();
    reporter.activate('dictation_start');
    expect(sent).toHaveLength(9);
  });

  it('answers from an old generation do not change the count', async () => {
    for (let i = 0; i < 8; i++) reporter.activate('dictation_start');
    reporter.setEnabled(false);
    reporter.setEnabled(true);
    reporter.view('dictate');
    for (let i = 0; i < 7; i++) reporter.activate('dictation_start');
    settle.slice(0, 8).forEach((resolve) => resolve());
    await flush();
    reporter.activate('dictation_start');
    // Eight of the new generation still wait, so this one is dropped: 8 + 1 view + 7.
    expect(sent).toHaveLength(16);
  });

  it('survives a sink that throws at once', () => {
    let calls = 0;
    reporter.setSink(() => {
      calls += 1;
      throw new Error('no shell');
    });
    for (let i = 0; i < 12; i++) reporter.activate('dictation_start');
    expect(calls).toBe(12);
  });
});

describe('effects', () => {
  it('reports an effect begun and finished under the same consent, once', async () => {
    const finish = reporter.beginEffect('history_copy');
    finish('success');
    finish('failed');
    expect(sent).toEqual([{ kind: 'effect_finished', effect: 'history_copy', outcome: 'success' }]);
    await expect(reporter.observeEffect('draft_copy', Promise.reject(new Error('denied')))).rejects.toThrow('denied');
    expect(sent.at(-1)).toEqual({ kind: 'effect_finished', effect: 'draft_copy', outcome: 'failed' });
  });

  it('never reports an effect begun while reporting was off, or across a switch', () => {
    reporter.setEnabled(false);
    const begunOff = reporter.beginEffect('history_copy');
    reporter.setEnabled(true);
    begunOff('success');
    const begunOn = reporter.beginEffect('history_copy');
    reporter.setEnabled(false);
    reporter.setEnabled(true);
    begunOn('success');
    reporter.beginEffect('unknown_copy')('success');
    reporter.beginEffect('draft_copy')('maybe');
    expect(sent).toEqual([]);
  });
});
