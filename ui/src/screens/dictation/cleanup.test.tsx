// The cloud cleanup switch, the original-before-cleanup view and the cleanup review panel, on
// scripted request functions: answers are held, refused or changed to show the confirmation
// rules.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ZuvBridgeError } from '../../bridge/errors';
import type { Snapshot } from '../../snapshot';
import { readySnapshot } from '../../test/fakeShell';
import { renderWith } from '../../test/services';
import type { RunRequest } from '../types';
import { CleanupReviewPanel, reviewView } from './CleanupReviewPanel';
import type { ReviewAction } from './CleanupReviewPanel';
import { CloudCleanupOriginal } from './CloudCleanupOriginal';
import { CloudCleanupSetting } from './CloudCleanupSetting';

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const cloud = (fields: Record<string, unknown> = {}, snapshot: Partial<Snapshot> = {}) =>
  readySnapshot({
    cloudCleanup: {
      available: true,
      enabled: false,
      consentVersion: 'zuv-cloud-cleanup-v1',
      revocationPending: false,
      status: 'off',
      reason: null,
      ...fields,
    },
    ...snapshot,
  });

/** A request function whose answers the test settles one at a time, in order. */
function scriptedRequest() {
  const pending: Array<{ action: string; payload: unknown; resolve: (s: Snapshot) => void; reject: (e: unknown) => void }> = [];
  const request = vi.fn(
    (action: string, payload?: Record<string, unknown>) =>
      new Promise<Snapshot>((resolve, reject) => pending.push({ action, payload, resolve, reject })),
  );
  const answer = async (snapshot: Snapshot) => {
    await act(async () => pending.shift()!.resolve(snapshot));
    await settle();
  };
  const refuse = async (failure: unknown) => {
    await act(async () => pending.shift()!.reject(failure));
    await settle();
  };
  const sent = () => request.mock.calls.map(([action, payload]) => (payload ? `${action} ${JSON.stringify(payload)}` : action));
  return { request: request as unknown as RunRequest & typeof request, answer, refuse, sent, pending };
}

function setting(snapshot: Snapshot, request?: RunRequest) {
  const view = renderWith(
    <StrictMode>
      <CloudCleanupSetting snapshot={snapshot} request={request} />
    </StrictMode>,
  );
  const rerender = (next: Snapshot) =>
    view.rerender(
      <StrictMode>
        <CloudCleanupSetting snapshot={next} request={request} />
      </StrictMode>,
    );
  return { view, rerender, toggle: () => screen.getByRole('checkbox', { name: 'Cloud cleanup' }) as HTMLInputElement };
}

describe('CloudCleanupSetting', () => {
  it('refreshes once per account generation and keeps the switch disabled until confirmed', async () => {
    const script = scriptedRequest();
    const shown = cloud();
    const { rerender, toggle } = setting(shown, script.request);
    await settle();
    expect(script.sent()).toEqual(['cloudCleanup.refresh']);
    expect(screen.getByText('Checking cloud cleanup settings…')).toBeInTheDocument();
    expect(toggle().disabled).toBe(true);
    fireEvent.click(toggle());
    expect(screen.queryByRole('dialog')).toBeNull();

    rerender(cloud({ reason: 'Something else changed' }));
    await settle();
    expect(script.sent()).toEqual(['cloudCleanup.refresh']);
    await script.answer(cloud());
    expect(toggle().disabled).toBe(false);
    expect(screen.queryByText('Checking cloud cleanup settings…')).toBeNull();

    // A new session is a new generation: one more refresh.
    rerender(cloud({}, { account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }));
    await settle();
    expect(script.sent()).toEqual(['cloudCleanup.refresh', 'cloudCleanup.refresh']);
    expect(toggle().disabled).toBe(true);
  });

  it.each([
    ['a refusal', (s: ReturnType<typeof scriptedRequest>) => s.refuse(new Error('offline'))],
    ['an answer for another session', (s: ReturnType<typeof scriptedRequest>) =>
      s.answer(cloud({}, { account: { authenticated: true, email: 'bob@example.com', sessionGeneration: 'g9' } }))],
    ['an answer without the setting', (s: ReturnType<typeof scriptedRequest>) => s.answer(readySnapshot({ cloudCleanup: null }))],
  ])('a refresh that fails by %s offers Check again', async (_name, fail) => {
    const script = scriptedRequest();
    const { toggle } = setting(cloud(), script.request);
    await settle();
    await fail(script);
    expect(screen.getByText('Cloud cleanup settings could not be checked')).toBeInTheDocument();
    expect(toggle().disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    await settle();
    expect(script.sent()).toEqual(['cloudCleanup.refresh', 'cloudCleanup.refresh']);
    await script.answer(cloud());
    expect(toggle().disabled).toBe(false);
  });

  it('turns on only from the dialog; an answer still off keeps the dialog open with its error', async () => {
    const script = scriptedRequest();
    setting(cloud(), script.request);
    await settle();
    await script.answer(cloud());
    fireEvent.click(screen.getByRole('checkbox', { name: 'Cloud cleanup' }));
    const dialog = screen.getByRole('dialog', { name: 'Turn on cloud cleanup?' });
    expect(within(dialog).getByRole('link', { name: 'Read Zuv’s privacy policy' }).getAttribute('href')).toMatch(/^https:\/\//);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Turn on cloud cleanup' }));
    await settle();
    expect(script.sent()).toEqual([
      'cloudCleanup.refresh',
      'cloudCleanup.setConsent {"enabled":true,"consentVersion":"zuv-cloud-cleanup-v1"}',
    ]);
    // Escape is ignored while the change runs.
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await script.answer(cloud({ enabled: false }));
    const open = screen.getByRole('dialog', { name: 'Turn on cloud cleanup?' });
    expect(within(open).getByText('Cloud cleanup setting was not confirmed')).toBeInTheDocument();
    expect(within(open).getByText('Zuv could not confirm this change. Check the setting before trying again.')).toBeInTheDocument();
    expect(document.querySelector('.cloud-cleanup__notice')).toBeNull();
  });

  it('a turn-off answered with the revocation pending shows the off-on-this-device error and retries', async () => {
    const script = scriptedRequest();
    const { rerender, toggle } = setting(cloud({ enabled: true, status: 'on' }), script.request);
    await settle();
    await script.answer(cloud({ enabled: true, status: 'on' }));
    expect(toggle().checked).toBe(true);
    fireEvent.click(toggle());
    await settle();
    expect(script.sent().at(-1)).toBe('cloudCleanup.setConsent {"enabled":false,"consentVersion":"zuv-cloud-cleanup-v1"}');
    expect(screen.getByText('Waiting for Zuv to confirm this setting…')).toBeInTheDocument();
    const answer = cloud({ enabled: false, revocationPending: true });
    await script.answer(answer);
    rerender(answer);
    expect(toggle().checked).toBe(false);
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Off on this device; account-wide change could not be confirmed')).toBeInTheDocument();
    expect(within(alert).getByText('Retry turning off to update your account. Cloud cleanup stays off on this device.')).toBeInTheDocument();
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry turning off' }));
    await settle();
    expect(script.sent().filter((s) => s.startsWith('cloudCleanup.setConsent'))).toHaveLength(2);
    const confirmed = cloud({ enabled: false, revocationPending: false });
    await script.answer(confirmed);
    rerender(confirmed);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('an account change drops the pending change and its failure', async () => {
    const script = scriptedRequest();
    const { rerender } = setting(cloud({ enabled: true }), script.request);
    await settle();
    await script.answer(cloud({ enabled: true }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Cloud cleanup' }));
    await settle();
    rerender(cloud({ enabled: true }, { account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }));
    await script.refuse(new Error('too late'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText('Waiting for Zuv to confirm this setting…')).toBeNull();
  });

  it('does nothing without a request function, and shows the reason when unavailable', async () => {
    const { toggle } = setting(cloud({ available: false, reason: 'Cloud cleanup supports English.' }));
    await settle();
    expect(toggle().disabled).toBe(true);
    expect(screen.getByText('Cloud cleanup supports English.')).toBeInTheDocument();
    expect(screen.queryByText('Checking cloud cleanup settings…')).toBeNull();
  });
});

const original = (fields: Record<string, unknown> = {}, snapshot: Partial<Snapshot> = {}) =>
  cloud({ editId: 'edit-1', originalText: 'teh original', canUndo: true, ...fields }, snapshot);

function renderOriginal(snapshot: Snapshot, request?: RunRequest, primary = false) {
  return renderWith(<CloudCleanupOriginal snapshot={snapshot} request={request} primary={primary} />);
}

describe('CloudCleanupOriginal', () => {
  it.each([
    ['undo confirmed', 'Undo cloud cleanup', original({ editId: 'edit-2', canUndo: false }), null],
    ['undo unconfirmed', 'Undo cloud cleanup', original(), ['Original-text action was not confirmed', 'Your original words are still here. Try again.']],
    ['dismiss unconfirmed', 'Dismiss', original({ canUndo: false }), ['Could not dismiss this original', 'Your original words are still here. Try again.']],
    ['dismiss in another session', 'Dismiss', cloud({}, { account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g5' } }), ['Could not dismiss this original', 'Your original words are still here. Try again.']],
    ['dismiss confirmed', 'Dismiss', cloud(), null],
  ])('%s', async (_name, button, answer, failure) => {
    const script = scriptedRequest();
    renderOriginal(original(), script.request);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(script.sent()).toHaveLength(1);
    expect(script.pending[0]!.payload).toEqual({ editId: 'edit-1' });
    await script.answer(answer);
    const alert = screen.queryByRole('alert');
    if (failure === null) expect(alert).toBeNull();
    else expect([...alert!.querySelectorAll('strong, p')].map((e) => e.textContent)).toEqual(failure);
  });

  it.each([
    [new ZuvBridgeError('clipboard_copy_failed', 'The clipboard is locked. Your original is still here; try again.'), 'Could not copy original', 'The clipboard is locked. Your original is still here; try again.'],
    [new ZuvBridgeError('cleanup_source_changed', 'The saved original has changed.'), 'Original text changed', 'The saved original has changed.'],
    [new ZuvBridgeError('state_unavailable', 'Zuv could not read its current state.'), 'Could not confirm copying', 'Your words are still here. Select them to copy manually, or try again.'],
    [new Error('Native clipboard copy was not confirmed.'), 'Could not confirm copying', 'Your words are still here. Select them to copy manually, or try again.'],
  ])('a copy refused with %s', async (failure, title, detail) => {
    const script = scriptedRequest();
    renderOriginal(original(), script.request, true);
    fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await settle();
    await script.refuse(failure);
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText(title)).toBeInTheDocument();
    expect(within(alert).getByText(detail)).toBeInTheDocument();
  });

  it('marks a confirmed copy and ignores presses while one action runs', async () => {
    const script = scriptedRequest();
    renderOriginal(original(), script.request);
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe('Original before cleanup');
    fireEvent.click(screen.getByRole('button', { name: 'Copy original' }));
    fireEvent.click(screen.getByRole('button', { name: 'Copy original' }));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(script.sent()).toEqual(['cloudCleanup.copyOriginal {"editId":"edit-1"}']);
    await script.answer(original({ copiedEditId: 'edit-1' }));
    expect(screen.getByText('Original copied')).toBeInTheDocument();
  });

  it.each([
    ['signed out', original({}, { account: { authenticated: false, email: null, sessionGeneration: null } })],
    ['no edit id', original({ editId: '' })],
    ['no original text', original({ originalText: '' })],
    ['no cloud cleanup', readySnapshot({ cloudCleanup: null })],
  ])('shows nothing when %s', (_name, snapshot) => {
    const view = renderOriginal(snapshot, vi.fn() as unknown as RunRequest);
    expect(view.container.innerHTML).toBe('');
  });

  it('is disabled while dictating or without a request function', () => {
    renderOriginal(original({}, { status: 'listening' }), vi.fn() as unknown as RunRequest);
    expect(screen.getAllByRole('button').every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });
});

const review = (fields: Record<string, unknown>, snapshot: Partial<Snapshot> = {}) =>
  readySnapshot({
    status: 'needs_attention',
    recoveryId: 'recovery-1',
    recoveryText: 'teh words',
    cleanupReview: {
      mode: 'internal_qa_review',
      available: true,
      setup: 'ready',
      state: 'idle',
      requestId: 'request-1',
      sourceId: 'recovery-1',
      original: 'teh words',
      candidate: 'the words',
      canApply: true,
      canUndo: false,
      ...fields,
    },
    ...snapshot,
  });

describe('CleanupReviewPanel', () => {
  it.each<[string, Snapshot, string, ReviewAction[], string]>([
    ['idle', review({ state: 'idle' }), 'idle', ['request'], 'Review a cleanup of your words before applying it.'],
    ['running', review({ state: 'running' }), 'running', ['cancel'], 'Preparing a cleanup preview. Your words have not changed.'],
    ['review', review({ state: 'review' }), 'review', ['apply', 'keep_original'], 'Compare both versions. Applying cleanup changes this draft only.'],
    ['review without apply', review({ state: 'review', canApply: false }), 'review', ['keep_original'], 'Compare both versions. Applying cleanup changes this draft only.'],
    ['blank candidate in review', review({ state: 'review', candidate: '  ' }), 'review', ['apply', 'keep_original'], 'Compare both versions. Applying cleanup changes this draft only.'],
    ['applied', review({ state: 'applied', canUndo: true }, { recoveryText: 'the words' }), 'applied', ['undo'], 'Cleanup is applied to this draft. You can undo it once before the draft changes.'],
    ['undone', review({ state: 'undone' }), 'undone', ['request'], 'Your original words are restored. Undo has been used.'],
    ['failed', review({ state: 'failed' }), 'failed', ['request'], 'Zuv could not prepare a cleanup preview. Your original words are unchanged.'],
    ['unchanged', review({ state: 'unchanged' }), 'unchanged', ['request'], 'No cleanup changes were suggested. Your original words are unchanged.'],
    ['another source', review({ state: 'review', sourceId: 'recovery-0' }), 'idle', ['request'], 'Review a cleanup of your words before applying it.'],
    ['text changed since', review({ state: 'review' }, { recoveryText: 'new words' }), 'idle', ['request'], 'Review a cleanup of your words before applying it.'],
    ['a phase named like a built-in', review({ state: 'constructor' }), 'constructor', [], 'Review a cleanup of your words before applying it.'],
    ['loading', review({ available: false, setup: 'loading', state: 'review' }), 'review', ['keep_original'], 'Text cleanup is loading on this device. Your words are still available above.'],
    ['preparing', review({ available: false, setup: 'preparing' }), 'idle', [], 'Text cleanup is being prepared. Your words are still available above.'],
    ['unavailable', review({ available: false, setup: 'unavailable' }), 'idle', [], 'Text cleanup is unavailable. Your original words are unchanged. Resume or retry text cleanup setup in Language settings.'],
    ['dictating', review({ state: 'review' }, { status: 'listening' }), 'review', [], 'Finish the current dictation before reviewing cleanup.'],
  ])('%s', (_name, snapshot, phase, allowed, message) => {
    const locked = snapshot.status === 'listening';
    const view = reviewView(snapshot, locked);
    expect(view.phase).toBe(phase);
    expect([...view.allowed].sort()).toEqual([...allowed].sort());
    expect(view.message).toBe(message);
  });

  it('shows nothing outside the review mode, and a blank candidate as “No text remains”', () => {
    const hidden = renderWith(<CleanupReviewPanel snapshot={review({ mode: 'disabled', state: 'review' })} runCommand={vi.fn()} />);
    expect(hidden.container.innerHTML).toBe('');
    hidden.unmount();
    renderWith(<CleanupReviewPanel snapshot={review({ state: 'review', candidate: '' })} runCommand={vi.fn()} />);
    expect(screen.getByText('Cleanup preview').nextElementSibling?.textContent).toBe('No text remains');
    expect((screen.getByRole('button', { name: 'Apply cleanup' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('sends after a microtask, stays pending on success and shows the failure notice on refusal', async () => {
    const runCommand = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('Your saved text changed.'));
    const view = renderWith(<CleanupReviewPanel snapshot={review({ state: 'review' })} runCommand={runCommand} />);
    fireEvent.click(screen.getByRole('button', { name: 'Apply cleanup' }));
    expect(runCommand).not.toHaveBeenCalled();
    await settle();
    expect(runCommand).toHaveBeenCalledWith('cleanup.apply', { requestId: 'request-1', sourceId: 'recovery-1' });
    expect(screen.getByText('Waiting for Zuv to update this review…')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Keep original' }));
    await settle();
    expect(runCommand).toHaveBeenCalledTimes(1);

    view.rerender(<CleanupReviewPanel snapshot={review({ state: 'idle' })} runCommand={runCommand} />);
    fireEvent.click(screen.getByRole('button', { name: 'Preview cleanup' }));
    await settle();
    expect(runCommand).toHaveBeenLastCalledWith('cleanup.request', { sourceId: 'recovery-1' });
    expect(within(screen.getByRole('alert')).getByText('Cleanup action did not finish')).toBeInTheDocument();
  });
});
