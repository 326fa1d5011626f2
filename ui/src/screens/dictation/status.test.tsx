// The dictation panel and the overlay strip: pure views of the snapshot.
import { fireEvent, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { meterHeights } from '../../kit';
import type { Snapshot } from '../../snapshot';
import { readySnapshot } from '../../test/fakeShell';
import { renderWith } from '../../test/services';
import { DictationOverlay } from './DictationOverlay';
import { DictationPanel } from './DictationPanel';
import type { DictationPanelProps } from './DictationPanel';
import { recoverySavedInHistory, selectedLevel } from './status';

const NO_SPEECH = 'Zuv did not hear any speech.';
const wakeConfirmed = {
  wakeListener: { state: 'listening' },
  settings: { wakePhraseEnabled: true },
  capabilities: { localDictationAvailable: true, wakePhraseAvailable: true },
};
const savedRecovery = {
  recoveryText: 'hello there',
  recoveryTranscriptId: 'transcript-a',
  transcripts: [{ id: 'transcript-a', text: 'hello there' }],
};

function panel(fields: Partial<Snapshot>, props: Partial<DictationPanelProps> = {}) {
  const callbacks = { onStart: vi.fn(), onStop: vi.fn(), onCancel: vi.fn() };
  const view = renderWith(
    <DictationPanel
      snapshot={readySnapshot(fields)}
      attentionAction={<button type="button">Open settings</button>}
      {...callbacks}
      {...props}
    />,
  );
  const section = view.container.querySelector('section.dictation-panel') as HTMLElement;
  const icon = section.querySelector('.dictation-panel__state-icon svg') as SVGElement;
  const texts = [...section.querySelectorAll('.dictation-panel__copy p')].map((p) => p.textContent);
  const buttons = within(section).queryAllByRole('button').map((b) => b.textContent);
  return { section, icon, texts, buttons, callbacks };
}

describe('DictationPanel', () => {
  it.each<[string, Partial<Snapshot>, Partial<DictationPanelProps>, string, string[], string, string[]]>([
    // name, snapshot, inputs, heading, sentences, icon, buttons
    ['ready with an idle detail', { statusDetail: 'Use your shortcut to start' }, { idleDetail: 'Record here.' }, 'Ready', ['Record here.'], 'mic', ['Start dictation']],
    ['ready without one', { statusDetail: 'Use your shortcut to start' }, {}, 'Ready', ['Use your shortcut to start'], 'mic', ['Start dictation']],
    ['a paused wake listener shown as ready', { status: 'waiting_for_wake_phrase', statusDetail: 'Say it', wakeListener: { state: 'paused' } }, {}, 'Ready', ['Start dictation with the button or shortcut.'], 'mic', ['Start dictation']],
    ['a listening wake listener with an idle detail', { status: 'waiting_for_wake_phrase', statusDetail: 'Say "Hey, Zuv" to start', ...wakeConfirmed }, { idleDetail: 'Record here.' }, 'Waiting for wake phrase', ['Record here.', 'Say "Hey, Zuv" to start'], 'ear', ['Start dictation']],
    ['preparing', { status: 'preparing', statusDetail: 'Loading the model.' }, {}, 'Preparing', ['Loading the model.'], 'loader-circle', ['Cancel preparation']],
    ['listening', { status: 'listening', statusDetail: 'Speak now' }, {}, 'Listening', ['Speak now'], 'mic', ['Done speaking']],
    ['processing', { status: 'processing', statusDetail: 'Writing your text' }, {}, 'Processing', ['Writing your text'], 'loader-circle', []],
    ['offline with local dictation', { status: 'offline', statusDetail: '' }, {}, 'Offline', ['Zuv has no network connection'], 'wifi-off', ['Start dictation']],
    ['needs attention without a cause it explains', { status: 'needs_attention', statusDetail: 'Check the model.' }, {}, 'Needs attention', ['Check the model.'], 'circle-alert', ['Open settings']],
    ['no speech heard', { status: 'needs_attention', dictationError: NO_SPEECH }, { startLabel: 'Speak again' }, 'No speech detected', [NO_SPEECH], 'circle-alert', ['Try again']],
    ['another failure to retry', { status: 'needs_attention', dictationError: 'The microphone stopped.' }, {}, 'Try dictation again', ['The microphone stopped.'], 'circle-alert', ['Try again']],
    ['a failure with a start-up error is not retried here', { status: 'needs_attention', dictationError: 'The microphone stopped.', startupError: 'Broken.' }, {}, 'Needs attention', ['Open Zuv to fix a problem'], 'circle-alert', ['Start dictation']],
    ['recovery text saved in History', { status: 'needs_attention', statusDetail: 'Copy it.', ...savedRecovery }, { startLabel: 'Speak again', idleDetail: 'Start when ready.' }, 'Ready to record again', ['Start when ready.'], 'circle-alert', ['Speak again']],
    ['recovery text only on screen', { status: 'needs_attention', statusDetail: 'Copy it.', recoveryText: 'only here' }, {}, 'Needs attention', ['Copy it.'], 'circle-alert', ['Open settings']],
    ['a blocked reason over a retry', { status: 'needs_attention', dictationError: NO_SPEECH }, { blockedReason: 'Enable the microphone above.' }, 'Access needed', ['Enable the microphone above.'], 'circle-alert', ['Open settings']],
    ['a blocked reason while ready', {}, { blockedReason: 'Enable the microphone above.' }, 'Access needed', ['Enable the microphone above.'], 'circle-alert', ['Open settings']],
    ['local dictation unavailable', { capabilities: { localDictationAvailable: false } }, {}, 'Ready', ['Use your shortcut to start'], 'mic', []],
    ['local dictation unavailable offline', { status: 'offline', capabilities: {} }, {}, 'Offline', ['Zuv has no network connection'], 'wifi-off', []],
    ['a status outside the seven', { status: 'dancing', statusDetail: 'Odd.' }, {}, 'Ready', ['Start dictation with the button or shortcut.'], 'mic', ['Start dictation']],
  ])('%s', (_name, fields, props, heading, sentences, icon, buttons) => {
    const view = panel(fields, props);
    expect(within(view.section).getByRole('heading').textContent).toBe(heading);
    expect(view.texts).toEqual(sentences);
    expect(view.icon.dataset.icon).toBe(icon);
    expect(view.icon.getAttribute('aria-hidden')).toBe('true');
    expect(view.icon.classList.contains('spin')).toBe(icon === 'loader-circle');
    expect(view.buttons).toEqual(buttons);
  });

  it('is a polite live region with the state, compact and action hooks', () => {
    const { section } = panel({ status: 'listening' }, { compact: true });
    expect(section.getAttribute('aria-live')).toBe('polite');
    expect([...section.classList]).toEqual(['dictation-panel', 'dictation-panel--listening', 'dictation-panel--compact']);
    expect(section.querySelector('.dictation-panel__action button')).not.toBeNull();
  });

  it.each([
    ['ready', 'Start dictation', 'onStart', true],
    ['listening', 'Done speaking', 'onStop', true],
    ['preparing', 'Cancel preparation', 'onCancel', false],
  ] as const)('while busy in %s, %s is disabled: %s', (status, name, callback, disabledWhenBusy) => {
    const idle = panel({ status });
    fireEvent.click(within(idle.section).getByRole('button', { name }));
    expect(idle.callbacks[callback]).toHaveBeenCalledTimes(1);
    const busy = panel({ status }, { busy: true });
    const button = within(busy.section).getByRole('button', { name });
    expect((button as HTMLButtonElement).disabled).toBe(disabledWhenBusy);
    fireEvent.click(button);
    expect(busy.callbacks[callback]).toHaveBeenCalledTimes(disabledWhenBusy ? 0 : 1);
  });

  it('draws the selected level while listening and the default when there is none or it is not a number', () => {
    const bars = (fields: Partial<Snapshot>) =>
      [...panel({ status: 'listening', ...fields }).section.querySelectorAll<HTMLElement>('.mic-level__bar')].map(
        (bar) => bar.style.height,
      );
    const px = (level: number) => meterHeights(level).map((h) => `${h}px`);
    expect(bars({ audioDevices: [{ id: 'a', selected: false, level: 1 }, { id: 'b', selected: true, level: 0 }] })).toEqual(px(0));
    expect(bars({ audioDevices: [{ id: 'a', selected: true, level: Number.NaN }] })).toEqual(px(0.48));
    expect(bars({ audioDevices: 'loud' as unknown as [] })).toEqual(px(0.48));
    expect(bars({})).toEqual(px(0.48));
    expect(meterHeights(Number.NaN)).toEqual(meterHeights(0.48));
    expect(meterHeights(Number.POSITIVE_INFINITY)).toEqual(meterHeights(0.48));
    expect(panel({ status: 'ready' }).section.querySelector('.mic-level')).toBeNull();
  });
});

describe('recoverySavedInHistory and selectedLevel', () => {
  it.each([
    ['the same id and text', savedRecovery, true],
    ['the same id, other text', { ...savedRecovery, transcripts: [{ id: 'transcript-a', text: 'hello' }] }, false],
    ['no transcript id', { ...savedRecovery, recoveryTranscriptId: '' }, false],
    ['empty text on both sides', { ...savedRecovery, recoveryText: '', transcripts: [{ id: 'transcript-a', text: '' }] }, false],
    ['transcripts not a list', { ...savedRecovery, transcripts: {} as unknown as [] }, false],
  ])('%s: %s', (_name, fields, expected) => {
    expect(recoverySavedInHistory(readySnapshot(fields))).toBe(expected);
  });

  it('takes the first selected device and ignores a level that is not a finite number', () => {
    expect(selectedLevel({ audioDevices: [{ selected: true, level: 0.2 }, { selected: true, level: 0.9 }] })).toBe(0.2);
    expect(selectedLevel({ audioDevices: [{ selected: true, level: '0.2' }] })).toBeUndefined();
    expect(selectedLevel({ audioDevices: [{ selected: true, level: Number.POSITIVE_INFINITY }] })).toBeUndefined();
  });
});

function overlay(fields: Partial<Snapshot>) {
  const view = renderWith(<DictationOverlay snapshot={readySnapshot(fields)} />);
  const root = view.getByRole('status');
  const detail = root.querySelector('.dictation-overlay__detail') as HTMLElement;
  return { root, detail, chip: root.querySelector('.status-chip') as HTMLElement };
}

describe('DictationOverlay', () => {
  it.each([
    ['insertion', 'not_attempted', 'Couldn’t insert', 'Copy your text in Zuv'],
    ['insertion', 'not_confirmed', 'Check for your text', 'Open Zuv if it’s missing'],
    ['insertion', undefined, 'Check for your text', 'Open Zuv if it’s missing'],
    ['rendering', 'not_attempted', 'Text needs review', 'Open Zuv to copy your text'],
    ['in_app_storage', 'not_confirmed', 'Couldn’t save your text', 'Copy it from Zuv before closing'],
    ['something_new', 'not_attempted', 'Needs attention', 'Open Zuv for details'],
    [undefined, undefined, 'Needs attention', 'Open Zuv for details'],
  ])('needs attention with kind %s and delivery %s: %s / %s', (recoveryKind, recoveryDelivery, label, detail) => {
    const view = overlay({ status: 'needs_attention', statusDetail: 'The core says more.', recoveryKind, recoveryDelivery });
    expect(view.chip.textContent).toBe(label);
    expect(view.detail.textContent).toBe(detail);
    expect(view.root.getAttribute('aria-label')).toBe(`${label}. ${detail}`);
    expect(view.root.className).toBe('dictation-overlay dictation-overlay--needs_attention');
  });

  it.each([
    ['preparing', {}, 'Preparing', 'Wait for Listening before speaking', 'Loading your model now.'],
    ['processing', {}, 'Processing', 'Finishing your text', 'Loading your model now.'],
    ['listening', { focusedApplication: 'Text Editor' }, 'Listening', 'Text Editor', 'Text Editor'],
    ['listening', { focusedApplication: '' }, 'Listening', 'Speak now', 'Speak now'],
    ['ready', {}, 'Ready', 'Loading your model now.', 'Loading your model now.'],
    ['waiting_for_wake_phrase', { wakeListener: { state: 'off' } }, 'Ready', 'Use your shortcut to start', 'Use your shortcut to start'],
    ['sleeping', {}, 'Ready', 'Use your shortcut to start', 'Use your shortcut to start'],
  ])('%s %j shows %s / %s and speaks %s', (status, fields, label, shown, spoken) => {
    const view = overlay({ status, statusDetail: 'Loading your model now.', ...fields });
    expect(view.chip.textContent).toBe(label);
    expect(view.chip.classList.contains('status-chip--compact')).toBe(true);
    expect(view.detail.textContent).toBe(shown);
    // The tooltip and the accessible name carry the spoken detail, not the line shown.
    expect(view.detail.title).toBe(spoken);
    expect(view.root.getAttribute('aria-label')).toBe(`${label}. ${spoken}`);
    expect(view.root.getAttribute('aria-live')).toBe('polite');
    expect(view.root.getAttribute('aria-atomic')).toBe('true');
    expect(view.root.querySelector('.mic-level') !== null).toBe(status === 'listening');
  });
});
