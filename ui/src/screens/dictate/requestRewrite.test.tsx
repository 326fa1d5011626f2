// `requestRewrite` as the root hands it to the Dictate page, against a scripted core whose events
// arrive between the call, its turn in the queue and its answer; and the automatic refresh.
import { act, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ZuvBridgeError } from '../../bridge/errors';
import { InterfaceRoot } from '../../root/InterfaceRoot';
import type { Snapshot } from '../../snapshot';
import { fakeShell } from '../../test/fakeShell';
import type { FakeShell } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import type { RequestRewrite } from './rewrite';

const probe: { props?: Record<string, unknown> } = {};
vi.mock('./DictatePage', () => ({
  DictatePage: (props: Record<string, unknown>) => {
    probe.props = props;
    return <div data-testid="dictate" />;
  },
}));

const STALE = 'Your draft or rewrite changed. Review the current draft again.';
const ACCOUNT = 'Your account changed. Review the current draft again.';
const binding = { accountId: 'acct-1', sessionGeneration: 'g1', sourceId: 'transcript-2', sourceRevision: '1', consentRevision: '0' };
const identity = { sourceId: 'transcript-2', sourceRevision: '1', sessionGeneration: 'g1', consentRevision: '0' };
const draft = { id: 'transcript-2', text: 'see you tmrw' };

let sequence = 0;
/** A signed-in snapshot with the current draft and its rewrite state, under the next sequence. */
function state(fields: Partial<Snapshot> = {}, rewriteFields: Record<string, unknown> = {}): Snapshot {
  sequence += 1;
  return {
    snapshotSequence: String(sequence),
    status: 'ready',
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    onboarding: { complete: true, platform: 'linux', step: 'recovery_kit' },
    permissions: { microphone: 'allowed', accessibility: 'not_required' },
    capabilities: { applicationUpdatesManual: true, cloudConfigured: false, localDictationAvailable: true },
    settings: {},
    transcripts: [draft, { id: 'transcript-1', text: 'older words' }],
    currentDraftId: 'transcript-2',
    recoveryText: null,
    explicitRewrite: { exposed: true, authenticated: true, evaluated: true, cloudOptIn: true, english: true, busy: false, source: draft.text, binding, ...rewriteFields },
    ...fields,
  };
}

let shell: FakeShell;
/** Answers by action; a missing entry answers the next state unchanged. */
let answers: Record<string, (payload: Record<string, unknown>) => unknown>;

beforeEach(() => {
  shell = fakeShell();
  probe.props = undefined;
  // The refresh sent on mount fails silently unless a test answers it, so the page keeps the
  // snapshot each test starts from.
  answers = { 'rewrite.refresh': () => Promise.reject({ code: 'rewrite_unavailable', message: 'Unavailable.' }) };
  shell.on('zuv_command', (args) => {
    const request = args?.request as { action: string; payload?: Record<string, unknown> };
    const answer = answers[request.action];
    return answer ? answer(request.payload ?? {}) : { snapshot: state() };
  });
});

afterEach(() => vi.restoreAllMocks());

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function mount(first: Snapshot) {
  shell.on('get_app_snapshot', () => first);
  renderWith(
    <StrictMode>
      <InterfaceRoot surface="main" />
    </StrictMode>,
    testServices(shell),
  );
  await settle();
}

const request = () => probe.props?.rewriteRequest as RequestRewrite;
const shownSnapshot = () => probe.props?.snapshot as Snapshot;
const busy = () => probe.props?.busy as boolean;
const sent = (action: string) =>
  shell.calls
    .filter((call) => call.command === 'zuv_command' && (call.args?.request as { action: string }).action === action)
    .map((call) => (call.args?.request as { payload?: unknown }).payload);

async function emit(snapshot: Snapshot) {
  await act(async () => shell.emit(snapshot));
}

async function outcome(promise: Promise<unknown>): Promise<unknown> {
  let result: unknown;
  await act(async () => {
    result = await promise.then(
      (value) => ({ resolved: value }),
      (error: unknown) => ({ rejected: error }),
    );
  });
  return result;
}

describe('the automatic refresh', () => {
  it('is sent once per e-mail, session, consent revision and consent, in strict mode too, and its failure is silent', async () => {
    answers['rewrite.refresh'] = () => Promise.reject({ code: 'rewrite_unavailable', message: 'Style rewriting is not available.' });
    await mount(state());
    expect(sent('rewrite.refresh')).toEqual([{ expectedEmail: 'ada@example.com', expectedSession: 'g1' }]);
    // Another source of the same session and consent: no new refresh.
    await emit(state({}, { source: 'other', binding: { ...binding, sourceRevision: '2' } }));
    await settle();
    expect(sent('rewrite.refresh')).toHaveLength(1);
    await emit(state({}, { binding: { ...binding, consentRevision: '1' } }));
    await settle();
    await emit(state({}, { binding: { ...binding, consentRevision: '1' }, cloudOptIn: false }));
    await settle();
    expect(sent('rewrite.refresh')).toHaveLength(3);
    // Without a rewrite object the key is forgotten; its return sends one refresh again.
    await emit(state({ explicitRewrite: null }));
    await emit(state({}, { binding: { ...binding, consentRevision: '1' }, cloudOptIn: false }));
    await settle();
    expect(sent('rewrite.refresh')).toHaveLength(4);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(busy()).toBe(false);
  });
});

describe('requestRewrite', () => {
  it.each([
    ['an extra payload key', 'rewrite.dismiss_result', { ...identity, extra: 1 }],
    ['a missing payload key', 'rewrite.dismiss_result', { sourceId: 'transcript-2', sourceRevision: '1', sessionGeneration: 'g1' }],
    ['a value of another type', 'rewrite.dismiss_result', { ...identity, sourceRevision: 1 }],
    ['the style "Formal"', 'rewrite.request', { ...identity, style: 'Formal', actionDisclosure: 'zuv-azure-current-draft-rewrite-v1' }],
    ['an unknown verb', 'rewrite.explode', identity],
    ['an action outside the rewrite', 'cleanup.apply', identity],
    ['a verb the state does not allow', 'rewrite.undo', { ...identity, requestId: 'r1' }],
    ['a refresh with a payload', 'rewrite.refresh', { sourceId: 'x' }],
  ])('refuses %s without sending it', async (_, action, payload) => {
    await mount(state());
    const before = shell.actions().length;
    expect(await outcome(request()(action, payload))).toEqual({ rejected: new Error(STALE) });
    expect(shell.actions()).toHaveLength(before);
    expect(busy()).toBe(false);
  });

  it('refuses to dismiss a result that is not the current draft', async () => {
    // The rewrite names saved text; the current draft is another entry.
    await mount(
      state(
        { recoveryText: 'see you tmrw', recoveryId: 'transcript-2', currentDraftId: 'transcript-1' },
        { binding: { ...binding, sourceId: 'transcript-2' } },
      ),
    );
    expect(await outcome(request()('rewrite.dismiss_result', identity))).toEqual({ rejected: new Error(STALE) });
    expect(sent('rewrite.dismiss_result')).toEqual([]);
  });

  it('sends the expected payload with the account shown, applies a newer answer and returns the latest snapshot', async () => {
    answers['rewrite.dismiss_result'] = () => ({ snapshot: state({ currentDraftId: null, explicitRewrite: null }) });
    await mount(state());
    const result = (await outcome(request()('rewrite.dismiss_result', identity))) as { resolved: Snapshot };
    expect(sent('rewrite.dismiss_result')).toEqual([{ ...identity, expectedEmail: 'ada@example.com', expectedSession: 'g1' }]);
    expect(result.resolved.currentDraftId).toBeNull();
    expect(shownSnapshot().currentDraftId).toBeNull();
    expect(busy()).toBe(false);
  });

  it.each([
    ['the draft changed', () => state({}, { binding: { ...binding, sourceRevision: '2' } }), STALE, 'stale'],
    ['a newer snapshot with the same rewrite', () => state(), STALE, 'stale'],
    ['the account signed out', () => state({ account: { authenticated: false, email: null, sessionGeneration: null } }), ACCOUNT, 'account'],
    ['a new session', () => state({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }), ACCOUNT, 'account'],
  ])('sends nothing when, before its turn, %s', async (_, meanwhile, message, kind) => {
    let release: (value: unknown) => void = () => undefined;
    answers['dictation.start'] = () => new Promise((resolve) => (release = resolve));
    await mount(state());
    const runCommand = probe.props?.runCommand as (action: string, payload?: unknown) => Promise<void>;
    const rewrite = request();
    let held: Promise<void> = Promise.resolve();
    await act(async () => {
      held = runCommand('dictation.start', { source: 'ui' });
    });
    const pending = rewrite('rewrite.dismiss_result', identity);
    const changed = meanwhile();
    await emit(changed);
    release({ snapshot: changed });
    await act(() => held);
    const result = (await outcome(pending)) as { rejected: Error };
    expect(result.rejected.message).toBe(message);
    expect(result.rejected instanceof ZuvBridgeError).toBe(kind === 'account');
    expect(sent('rewrite.dismiss_result')).toEqual([]);
    // Signed out, the root shows the sign-in flow instead of the page.
    if (screen.queryByTestId('dictate') !== null) expect(busy()).toBe(false);
  });

  it.each([
    [
      'the same sequence with another History',
      (held: Snapshot) => ({ ...held, transcripts: [draft], currentDraftId: null }),
      STALE,
    ],
    ['the same sequence with another rewrite state', (held: Snapshot) => ({ ...held, explicitRewrite: null }), STALE],
    ['an older sequence', (held: Snapshot) => ({ ...held, snapshotSequence: '1', currentDraftId: null }), STALE],
    ['an invalid sequence', (held: Snapshot) => ({ ...held, snapshotSequence: '01', currentDraftId: null }), STALE],
    [
      'another session',
      () => state({ currentDraftId: null, account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }),
      ACCOUNT,
    ],
  ])('refuses and does not apply an answer with %s', async (_, answerFor, message) => {
    let held: Snapshot = state();
    answers['dictation.start'] = () => ({ snapshot: held });
    await mount(held);
    answers['rewrite.dismiss_result'] = () => ({ snapshot: answerFor(held) });
    const before = shownSnapshot();
    const result = (await outcome(request()('rewrite.dismiss_result', identity))) as { rejected: Error };
    expect(result.rejected.message).toBe(message);
    expect(sent('rewrite.dismiss_result')).toHaveLength(1);
    expect(shownSnapshot()).toBe(before);
    expect(shownSnapshot().currentDraftId).toBe('transcript-2');
    expect(busy()).toBe(false);
    held = before;
  });

  it('accepts an answer of the same sequence that shows what the page holds', async () => {
    const first = state();
    await mount(first);
    answers['rewrite.dismiss_result'] = () => ({ snapshot: JSON.parse(JSON.stringify(shownSnapshot())) });
    const result = (await outcome(request()('rewrite.dismiss_result', identity))) as { resolved: Snapshot };
    expect(result.resolved.snapshotSequence).toBe(shownSnapshot().snapshotSequence);
  });

  it('passes a failure of the core to the caller unchanged and lowers the busy flag', async () => {
    answers['rewrite.dismiss_result'] = () =>
      Promise.reject({ code: 'rewrite_source_changed', message: 'This draft or session changed. Review the current draft before continuing.' });
    await mount(state());
    const result = (await outcome(request()('rewrite.dismiss_result', identity))) as { rejected: ZuvBridgeError };
    expect(result.rejected).toBeInstanceOf(ZuvBridgeError);
    expect(result.rejected.code).toBe('rewrite_source_changed');
    expect(busy()).toBe(false);
    // The page error belongs to the caller, not the root's notice.
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
