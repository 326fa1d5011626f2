// The Dictate page: which sections each snapshot shows, the dismissal of the result (through the
// root's rewrite road for the current draft), the focus after it, the permission checks and the
// "Test dictation" press guard.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InterfaceRoot } from '../../root/InterfaceRoot';
import type { Snapshot } from '../../snapshot';
import { fakeShell } from '../../test/fakeShell';
import type { FakeShell } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { DictatePage } from './DictatePage';
import type { DictatePageProps } from './DictatePage';
import { originalHidden, panelCompact } from './dictateRules';

const EN = { id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'installed', modelId: 'multi' };
const HI = { id: 'hi-IN', name: 'Hindi', enabled: true, modelState: 'not_installed', modelId: 'multi' };
const OLD = { id: 'transcript-1', text: 'Older words.', application: 'Mail', createdAtUnixMs: 1767607200000 };
const DRAFT = { id: 'transcript-2', text: 'see you tmrw', application: 'Notes', createdAtUnixMs: 1767610800000, deliveryStatus: 'not_confirmed' };
const binding = { accountId: 'acct-1', sessionGeneration: 'g1', sourceId: 'transcript-2', sourceRevision: '1', consentRevision: '0' };
const REWRITE = { exposed: true, authenticated: true, evaluated: false, cloudOptIn: false, english: true, busy: false, source: DRAFT.text, binding };

let sequence = 100;
function page(fields: Partial<Snapshot> = {}): Snapshot {
  sequence += 1;
  const snapshot: Snapshot = {
    snapshotSequence: String(sequence),
    status: 'ready',
    online: true,
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    onboarding: { complete: true, platform: 'linux', step: 'recovery_kit', recoveryKitDeferred: false },
    permissions: { microphone: 'not_required', accessibility: 'not_required' },
    capabilities: { applicationUpdatesManual: true, cloudConfigured: false, localDictationAvailable: true },
    settings: { languageId: 'en-IN', languageIds: ['en-IN'], shortcut: ['⌘', 'Shift', 'Space'] },
    languages: [EN, HI],
    audioDevices: [{ id: 'mic', name: 'USB headset', state: 'available', selected: true }],
    transcripts: [],
    currentDraftId: null,
    recoveryText: null,
    cloudCleanup: null,
  };
  // A field given as undefined is absent, as it is in the core's JSON.
  for (const [key, value] of Object.entries(fields)) {
    if (value === undefined) delete snapshot[key];
    else snapshot[key] = value;
  }
  return snapshot;
}

function props(snapshot: Snapshot, extra: Partial<DictatePageProps> = {}): DictatePageProps {
  return {
    snapshot,
    runCommand: vi.fn().mockResolvedValue(undefined),
    busy: false,
    showToast: vi.fn(),
    cloudCleanupRequest: vi.fn(),
    rewriteRequest: vi.fn(),
    openLanguageSettings: vi.fn(),
    ...extra,
  };
}

/** The sections the page shows, top to bottom, by the names used in the table below. */
function sections(): string[] {
  const root = document.querySelector('.dictate-page') as HTMLElement;
  const text = (value: string) => within(root).queryAllByText(value).length > 0;
  const found: string[] = [];
  const chip = root.querySelector('.page-header .status-chip');
  if (chip) found.push(`chip:${chip.textContent}`);
  if (text('Offline')) found.push('offline');
  if (text('Microphone access is off')) {
    found.push(within(root).queryByRole('button', { name: 'Allow microphone access' }) ? 'microphone:allow' : 'microphone:settings');
  }
  if (text('Zuv cannot type into other applications')) found.push('accessibility');
  if (within(root).queryByRole('button', { name: 'Check again' })) found.push('check-again');
  if (text('Zuv is enabled in Settings but still cannot type')) found.push('still-cannot-type');
  if (text('Language model is not installed')) found.push('model');
  if (root.querySelector('section[aria-label="Latest dictation result"]')) found.push('result');
  if (root.querySelector('.dictation-recovery')) found.push('recovery');
  if (within(root).queryByRole('heading', { name: 'Rewrite style' })) found.push('rewrite');
  if (text('Original before cleanup')) found.push('original:disclosure');
  if (root.querySelector(':scope > section.dictation-result:not([aria-label])')) found.push('original:primary');
  const panel = root.querySelector('.dictation-panel');
  if (panel) found.push(panel.classList.contains('dictation-panel--compact') ? 'panel:compact' : 'panel');
  if (within(root).queryByRole('combobox', { name: 'Dictation language' })) found.push('language:select');
  if (text('Latest in History')) found.push('latest');
  if (text('No transcripts yet')) found.push('empty');
  if (text('Protect your personalisation')) found.push('kit');
  if (text('The local dictation runtime is not ready on this device.')) found.push('runtime');
  if (text('Connect to the internet to finish setup.')) found.push('connect');
  return found;
}

const recovery = { recoveryText: 'Saved words.', recoveryId: 'recovery-1', recoveryKind: 'insertion', recoveryDelivery: 'not_attempted' };
const cleanupOf = (fields: Record<string, unknown>) => ({ editId: 'edit-1', originalText: 'see you tmrw', sourceId: 'transcript-2', canUndo: false, originalMatchesSource: false, ...fields });

describe('DictatePage sections', () => {
  it.each<[string, Partial<Snapshot>, string[]]>([
    ['ready, nothing dictated yet', {}, ['chip:Ready', 'panel', 'empty']],
    ['a History entry that is not the current draft', { transcripts: [OLD] }, ['chip:Ready', 'panel', 'latest']],
    ['no currentDraftId key: the latest entry is the result', { transcripts: [OLD], currentDraftId: undefined }, ['chip:Ready', 'result', 'panel:compact']],
    ['a currentDraftId that names no entry', { transcripts: [OLD], currentDraftId: 'transcript-9' }, ['chip:Ready', 'panel', 'latest']],
    ['the current draft', { transcripts: [DRAFT, OLD], currentDraftId: DRAFT.id }, ['chip:Ready', 'result', 'panel:compact']],
    [
      'the current draft that can be rewritten',
      { transcripts: [DRAFT, OLD], currentDraftId: DRAFT.id, explicitRewrite: { ...REWRITE, evaluated: true, cloudOptIn: true } },
      ['chip:Ready', 'result', 'rewrite', 'panel:compact'],
    ],
    ['the current draft, rewriting not evaluated', { transcripts: [DRAFT, OLD], currentDraftId: DRAFT.id, explicitRewrite: REWRITE }, ['chip:Ready', 'result', 'panel:compact']],
    [
      'a rewrite state of another session',
      { transcripts: [DRAFT, OLD], currentDraftId: DRAFT.id, explicitRewrite: { ...REWRITE, evaluated: true, cloudOptIn: true, binding: { ...binding, sessionGeneration: 'g0' } } },
      ['chip:Ready', 'result', 'panel:compact'],
    ],
    ['a dictation running over the draft', { status: 'listening', transcripts: [DRAFT], currentDraftId: DRAFT.id }, ['chip:Listening', 'panel', 'latest']],
    ['offline with local dictation', { online: false, status: 'offline' }, ['chip:Offline', 'offline', 'panel', 'empty']],
    ['offline without the local runtime', { online: false, capabilities: { localDictationAvailable: false } }, ['chip:Ready', 'offline', 'panel', 'empty', 'runtime', 'connect']],
    ['the microphone never asked', { permissions: { microphone: 'unknown', accessibility: 'not_required' } }, ['chip:Access needed', 'microphone:allow', 'check-again', 'panel', 'empty']],
    ['the microphone denied', { permissions: { microphone: 'denied', accessibility: 'not_required' } }, ['chip:Access needed', 'microphone:settings', 'check-again', 'panel', 'empty']],
    [
      'Accessibility off on macOS',
      { onboarding: { complete: true, platform: 'macos' }, permissions: { microphone: 'allowed', accessibility: 'denied' } },
      ['chip:Access needed', 'accessibility', 'check-again', 'still-cannot-type', 'panel', 'empty'],
    ],
    ['Accessibility off on Linux', { permissions: { microphone: 'allowed', accessibility: 'denied' } }, ['chip:Ready', 'panel', 'empty']],
    ['the model of the language missing', { languages: [{ ...EN, modelState: 'not_installed' }] }, ['chip:Ready', 'model', 'panel', 'empty']],
    ['no language selected', { settings: { shortcut: [] } }, ['chip:Ready', 'model', 'panel', 'empty']],
    ['saved text that exists nowhere else', { status: 'needs_attention', ...recovery, transcripts: [OLD] }, ['chip:Needs attention', 'recovery', 'latest']],
    [
      'saved text that is also in History',
      { ...recovery, recoveryTranscriptId: OLD.id, recoveryText: OLD.text, transcripts: [OLD] },
      ['chip:Ready', 'recovery', 'panel:compact', 'latest'],
    ],
    ['two dictation languages', { settings: { languageId: 'en-IN', languageIds: ['en-IN', 'hi-IN'] } }, ['chip:Ready', 'panel', 'language:select', 'empty']],
    ['two languages, one unavailable', { settings: { languageId: 'en-IN', languageIds: ['en-IN', 'hi-en'] } }, ['chip:Ready', 'panel', 'empty']],
    ['the Recovery Kit deferred', { onboarding: { complete: true, platform: 'linux', recoveryKitDeferred: true } }, ['chip:Ready', 'panel', 'empty', 'kit']],
    [
      'a cleanup original under the result',
      { transcripts: [DRAFT], currentDraftId: DRAFT.id, cloudCleanup: cleanupOf({ originalText: 'see u tmrw' }) },
      ['chip:Ready', 'result', 'original:disclosure', 'panel:compact'],
    ],
    ['a cleanup original without a result', { transcripts: [OLD], cloudCleanup: cleanupOf({ sourceId: 'transcript-7' }) }, ['chip:Ready', 'original:primary', 'panel:compact', 'latest']],
    ['a cleanup original equal to the result', { transcripts: [DRAFT], currentDraftId: DRAFT.id, cloudCleanup: cleanupOf({}) }, ['chip:Ready', 'result', 'panel:compact']],
  ])('%s', (_, fields, expected) => {
    renderWith(<DictatePage {...props(page(fields))} />);
    expect(sections()).toEqual(expected);
  });

  it('shows the language, the microphone and the shortcut in use, with Super for ⌘ on Linux', () => {
    renderWith(<DictatePage {...props(page())} />);
    const details = document.querySelector('.dictation-details') as HTMLElement;
    expect(within(details).getByText('English (India)')).toBeInTheDocument();
    expect(within(details).getByText('USB headset')).toBeInTheDocument();
    expect(within(details).getByRole('img', { name: 'Keyboard shortcut: Super + Shift + Space' })).toBeInTheDocument();
    expect(
      screen.getByText(
        'To type into another app, click its text field first. Tap your shortcut to start and again to finish, or hold it while speaking and release to finish. Wait for Listening before speaking. Each recording can last up to 5 minutes.',
      ),
    ).toBeInTheDocument();
  });

  it('switches the language through the page command, offering only installed models', async () => {
    const value = props(page({ settings: { languageId: 'en-IN', languageIds: ['en-IN', 'hi-IN'] }, languages: [EN, { ...HI, modelState: 'installed' }, { ...HI, id: 'x', name: 'X' }] }));
    renderWith(<DictatePage {...value} />);
    const select = screen.getByRole('combobox', { name: 'Dictation language' }) as HTMLSelectElement;
    expect([...select.options].map((option) => [option.value, option.disabled])).toEqual([
      ['en-IN', false],
      ['hi-IN', false],
    ]);
    fireEvent.change(select, { target: { value: 'hi-IN' } });
    expect(value.runCommand).toHaveBeenCalledWith('settings.set_language', { id: 'hi-IN' });
  });

  it.each([
    ['Allow microphone access', { permissions: { microphone: 'unknown' } }, ['permission.request', { permission: 'microphone' }]],
    ['Open microphone settings', { permissions: { microphone: 'restricted' } }, ['permission.open_settings', { permission: 'microphone' }]],
    [
      'Open Privacy & Security → Accessibility',
      { onboarding: { complete: true, platform: 'macos' }, permissions: { microphone: 'allowed', accessibility: 'denied' } },
      ['permission.open_settings', { permission: 'accessibility' }],
    ],
    ['Save Recovery Kit', { onboarding: { complete: true, platform: 'linux', recoveryKitDeferred: true } }, ['recovery.save_kit']],
  ] as const)('"%s" sends its command', (label, fields, call) => {
    const value = props(page(fields as Partial<Snapshot>));
    renderWith(<DictatePage {...value} />);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(vi.mocked(value.runCommand).mock.calls.at(-1)).toEqual(call);
  });

  it('opens the language settings from the model notice', () => {
    const value = props(page({ languages: [{ ...EN, modelState: 'not_installed' }] }));
    renderWith(<DictatePage {...value} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open language settings' }));
    expect(value.openLanguageSettings).toHaveBeenCalledTimes(1);
  });

  it('starts with only the source, and stops and cancels with no payload', () => {
    const value = props(page());
    const view = renderWith(<DictatePage {...value} />);
    fireEvent.click(screen.getByRole('button', { name: 'Start dictation' }));
    view.rerender(<DictatePage {...value} snapshot={page({ status: 'listening' })} />);
    fireEvent.click(screen.getByRole('button', { name: 'Done speaking' }));
    view.rerender(<DictatePage {...value} snapshot={page({ status: 'preparing' })} />);
    fireEvent.click(screen.getByRole('button', { name: /Cancel/ }));
    expect(vi.mocked(value.runCommand).mock.calls.filter(([action]) => action.startsWith('dictation.'))).toEqual([
      ['dictation.start', { source: 'ui' }],
      ['dictation.stop'],
      ['dictation.cancel'],
    ]);
  });

  it('sends one "Test dictation" until the first settles', async () => {
    let settle: () => void = () => undefined;
    const runCommand = vi.fn(() => new Promise<void>((resolve) => (settle = resolve)));
    renderWith(<DictatePage {...props(page(), { runCommand })} />);
    const button = screen.getByRole('button', { name: 'Test dictation' });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(runCommand.mock.calls).toEqual([['dictation.test.begin']]);
    await act(async () => settle());
    fireEvent.click(button);
    expect(runCommand).toHaveBeenCalledTimes(2);
  });
});

describe('the derived rules', () => {
  const shown = { id: 'transcript-2', text: 'see you tmrw' };
  it.each([
    ['the same words, the same source', {}, true, true],
    ['the core says it matches', { originalText: 'other', originalMatchesSource: true }, true, true],
    ['the cleanup can be undone', { canUndo: true }, true, false],
    ['another source', { sourceId: 'transcript-1' }, true, false],
    ['other words', { originalText: 'see u tmrw' }, true, false],
    ['no result shown', {}, false, false],
  ])('the original is hidden with %s: %s', (_, fields, resultShown, hidden) => {
    const cleanup = cleanupOf(fields);
    const snapshot = page({ cloudCleanup: cleanup, transcripts: [shown], currentDraftId: shown.id });
    expect(originalHidden(snapshot, shown, resultShown, cleanup.originalText as string)).toBe(hidden);
  });

  it('hides an original equal to the saved text of a failed dictation', () => {
    const snapshot = page({ ...recovery, cloudCleanup: cleanupOf({ sourceId: 'recovery-1', originalText: 'Saved words.' }) });
    expect(originalHidden(snapshot, null, false, 'Saved words.')).toBe(true);
  });

  it.each([
    [false, false, null, false],
    [true, false, null, true],
    [false, true, null, true],
    [false, false, 'original', true],
  ])('the panel is compact for result %s, saved in History %s, original %s: %s', (result, saved, original, compact) => {
    expect(panelCompact(result, saved, original)).toBe(compact);
  });
});

describe('permission checks', () => {
  afterEach(() => {
    vi.useRealTimers();
    Object.defineProperty(document, 'hidden', { value: false, configurable: true });
  });

  const checks = (runCommand: ReturnType<typeof vi.fn>) => runCommand.mock.calls.filter(([action]) => action === 'permission.refresh').map(([, payload]) => payload);
  const macDenied = { onboarding: { complete: true, platform: 'macos' }, permissions: { microphone: 'allowed', accessibility: 'denied' } };

  it('checks once when access becomes needed, on focus and visibility, and every 1500 ms on macOS', async () => {
    vi.useFakeTimers();
    const runCommand = vi.fn().mockResolvedValue(undefined);
    const view = renderWith(<DictatePage {...props(page(), { runCommand })} />);
    expect(checks(runCommand)).toEqual([]);
    // The listeners exist whether or not access is needed.
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(checks(runCommand)).toEqual([{ background: true }]);
    view.rerender(<DictatePage {...props(page(macDenied as Partial<Snapshot>), { runCommand })} />);
    await act(async () => undefined);
    expect(checks(runCommand)).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(1500));
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect(checks(runCommand)).toEqual(Array(4).fill({ background: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    expect(checks(runCommand).at(-1)).toEqual({});
  });

  it('has no timer off macOS, and asks to probe when the user checks again', async () => {
    vi.useFakeTimers();
    const runCommand = vi.fn().mockResolvedValue(undefined);
    renderWith(<DictatePage {...props(page({ permissions: { microphone: 'denied' } }), { runCommand })} />);
    await act(async () => vi.advanceTimersByTime(6000));
    expect(checks(runCommand)).toEqual([{ background: true }]);
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    expect(checks(runCommand).at(-1)).toEqual({ probe: true });
  });

  it.each([
    ['a dictation is active', { status: 'processing' }, false],
    ['the page is busy', {}, true],
  ])('sends nothing while %s', async (_, fields, busy) => {
    vi.useFakeTimers();
    const runCommand = vi.fn().mockResolvedValue(undefined);
    renderWith(<DictatePage {...props(page({ ...macDenied, ...fields } as Partial<Snapshot>), { runCommand, busy })} />);
    await act(async () => vi.advanceTimersByTime(4500));
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(checks(runCommand)).toEqual([]);
  });

  it('sends nothing while the window is hidden or a check is in flight', async () => {
    vi.useFakeTimers();
    let finish: () => void = () => undefined;
    const runCommand = vi.fn((action: string) => (action === 'permission.refresh' ? new Promise<void>((resolve) => (finish = resolve)) : Promise.resolve()));
    renderWith(<DictatePage {...props(page(macDenied as Partial<Snapshot>), { runCommand })} />);
    await act(async () => vi.advanceTimersByTime(4500));
    expect(checks(runCommand)).toHaveLength(1);
    await act(async () => finish());
    Object.defineProperty(document, 'hidden', { value: true, configurable: true });
    await act(async () => vi.advanceTimersByTime(4500));
    expect(checks(runCommand)).toHaveLength(1);
  });
});

describe('dismissing the result through the root', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = fakeShell();
  });

  async function mount(first: Snapshot, dismissAnswer: () => unknown) {
    shell.on('get_app_snapshot', () => first);
    shell.on('zuv_command', (args) => {
      const action = (args?.request as { action: string }).action;
      if (action === 'rewrite.dismiss_result') return dismissAnswer();
      if (action === 'rewrite.refresh') return Promise.reject({ code: 'rewrite_unavailable', message: 'Unavailable.' });
      return { snapshot: first };
    });
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }

  const draftState = (fields: Partial<Snapshot> = {}) => page({ transcripts: [DRAFT, OLD], currentDraftId: DRAFT.id, explicitRewrite: REWRITE, ...fields });
  const dismiss = async () => {
    await act(async () => {
      fireEvent.click(within(screen.getByRole('region', { name: 'Latest dictation result' })).getByRole('button', { name: 'Dismiss' }));
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  };
  const dismissCalls = () => shell.calls.filter((call) => (call.args?.request as { action?: string } | undefined)?.action === 'rewrite.dismiss_result');

  it('dismisses the current draft in the core, then moves the focus to the panel and shows the entry in History', async () => {
    const start = draftState();
    await mount(start, () => ({ snapshot: draftState({ currentDraftId: null, explicitRewrite: null }) }));
    await dismiss();
    expect(dismissCalls().map((call) => (call.args?.request as { payload: unknown }).payload)).toEqual([
      { sourceId: 'transcript-2', sourceRevision: '1', sessionGeneration: 'g1', consentRevision: '0', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    ]);
    expect(screen.queryByRole('region', { name: 'Latest dictation result' })).toBeNull();
    expect(document.activeElement?.textContent).toBe('Speak again');
    expect(screen.getByText('Latest in History')).toBeInTheDocument();
  });

  it.each([
    ['the core keeps the draft', () => ({ snapshot: draftState() })],
    ['the core refuses', () => Promise.reject({ code: 'rewrite_source_changed', message: 'This draft or session changed. Review the current draft before continuing.' })],
  ])('keeps the result when %s', async (_, answer) => {
    await mount(draftState(), answer);
    await dismiss();
    expect(dismissCalls()).toHaveLength(1);
    const result = screen.getByRole('region', { name: 'Latest dictation result' });
    expect(within(result).getByText('Could not dismiss this result. Your transcript is still in History. Try again.')).toBeInTheDocument();
  });

  it('cannot dismiss a current draft without the rewrite state', async () => {
    await mount(draftState({ explicitRewrite: null }), () => ({ snapshot: draftState() }));
    await dismiss();
    expect(dismissCalls()).toHaveLength(0);
    expect(screen.getByRole('region', { name: 'Latest dictation result' })).toBeInTheDocument();
  });

  it('hides a result that is not the current draft on the page alone, until the session changes', async () => {
    const start = page({ transcripts: [OLD], currentDraftId: undefined });
    await mount(start, () => ({ snapshot: start }));
    await dismiss();
    expect(dismissCalls()).toHaveLength(0);
    expect(screen.queryByRole('region', { name: 'Latest dictation result' })).toBeNull();
    // The same entry signed in again, under a new session, shows again.
    await act(async () => shell.emit(page({ transcripts: [OLD], currentDraftId: undefined, account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } })));
    expect(screen.getByRole('region', { name: 'Latest dictation result' })).toBeInTheDocument();
  });
});
