// The result card, the saved-text recovery and the diagnostic share. Recovery flows run
// through the real root and bridge on a scripted shell, so the order of the clipboard write and
// the command, the payload and late answers are seen as the core would see them.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { InterfaceRoot } from '../../root/InterfaceRoot';
import type { Snapshot } from '../../snapshot';
import { diagnostic, route } from '../../test/dictation';
import { fakeShell, readySnapshot } from '../../test/fakeShell';
import type { FakeShell } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { DiagnosticShare } from './DiagnosticShare';
import { DictationRecovery } from './DictationRecovery';
import { DictationResult } from './DictationResult';

let shell: FakeShell;
let log: string[];
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  shell = fakeShell();
  log = [];
  writeText = vi.fn(async (text: string) => {
    log.push(`clipboard:${text}`);
  });
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => vi.restoreAllMocks());

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const recovery = (fields: Partial<Snapshot> = {}) =>
  readySnapshot({
    status: 'needs_attention',
    recoveryId: 'recovery-1',
    recoveryText: 'Meet at noon',
    recoveryKind: 'insertion',
    recoveryDelivery: 'not_attempted',
    ...fields,
  });

/** The real root on the scripted shell; every command is logged, and answered by `answer`. */
async function mountRoot(first: Snapshot, answer: (action: string, payload: unknown) => unknown = () => ({ snapshot: readySnapshot() })) {
  shell.on('get_app_snapshot', () => first);
  shell.on('zuv_command', (args) => {
    const request = args?.request as { action: string; payload?: unknown };
    log.push(`${request.action}:${JSON.stringify(request.payload ?? null)}`);
    return answer(request.action, request.payload);
  });
  renderWith(<InterfaceRoot surface="main" />, testServices(shell));
  await settle();
}

const recoverySection = () => screen.getByRole('region', { name: 'Dictation recovery' });

describe('DictationRecovery through the root', () => {
  it.each([
    ['with a recovery id', { recoveryId: 'recovery-1' }, 'recovery-1'],
    ['without one', { recoveryId: undefined }, null],
  ])('copies first, then closes the recovery it showed, %s', async (_name, fields, expectedId) => {
    await mountRoot(recovery(fields));
    fireEvent.click(within(recoverySection()).getByRole('button', { name: 'Copy' }));
    // Inside the press itself: a web view grants the clipboard only to a user's gesture.
    expect(writeText).toHaveBeenCalledTimes(1);
    await settle();
    expect(log).toEqual([
      'clipboard:Meet at noon',
      `recovery.discard_text:${JSON.stringify({ expectedRecoveryId: expectedId })}`,
    ]);
    // The answer has no recovery text: the view is gone and the panel is back.
    expect(screen.queryByRole('region', { name: 'Dictation recovery' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Start dictation' })).toBeInTheDocument();
  });

  it('sends nothing when the clipboard refuses the copy', async () => {
    writeText.mockRejectedValue(new DOMException('Denied', 'NotAllowedError'));
    await mountRoot(recovery());
    fireEvent.click(within(recoverySection()).getByRole('button', { name: 'Copy' }));
    await settle();
    expect(log).toEqual([]);
    expect(recoverySection().querySelector('.dictation-result__notice')?.textContent).toBe(
      'Could not finish copying. Your words are still here. Select and copy them manually, or try again.',
    );
  });

  it('shows its own sentence for a stale recovery, never the core’s, and the root shows no notice', async () => {
    await mountRoot(recovery(), () =>
      Promise.reject({ code: 'stale_recovery', message: 'Your saved text changed. Review the current text before dismissing it.' }),
    );
    fireEvent.click(within(recoverySection()).getByRole('button', { name: 'Discard this text' }));
    await settle();
    expect(recoverySection().querySelector('.dictation-result__notice')?.textContent).toBe(
      'Could not discard this text. Your words are still here. Try again.',
    );
    expect(screen.queryByText(/Review the current text before dismissing it/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['the recovery', { recoveryId: 'recovery-2', recoveryText: 'Another text' }],
    ['the account', { account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }],
    ['the status', { status: 'listening' }],
  ])('drops a failure that arrives after %s changed', async (_name, fields) => {
    let fail: (reason: unknown) => void = () => undefined;
    await mountRoot(recovery(), () => new Promise((_resolve, reject) => (fail = reject)));
    fireEvent.click(within(recoverySection()).getByRole('button', { name: 'Copy' }));
    await settle();
    expect(log).toHaveLength(2);
    await act(async () => shell.emit(recovery(fields)));
    await act(async () => fail({ code: 'stale_recovery', message: 'Changed.' }));
    await settle();
    expect(screen.queryByText(/Could not finish copying/)).toBeNull();
    // The new generation may act again at once.
    if (!('status' in fields)) {
      expect((within(recoverySection()).getByRole('button', { name: 'Copy' }) as HTMLButtonElement).disabled).toBe(false);
    }
  });

  it('ignores a second press while the first copy is in flight', async () => {
    await mountRoot(recovery(), () => new Promise(() => undefined));
    const copy = within(recoverySection()).getByRole('button', { name: 'Copy' });
    fireEvent.click(copy);
    fireEvent.click(copy);
    fireEvent.click(within(recoverySection()).getByRole('button', { name: 'Discard this text' }));
    await settle();
    expect(log.filter((entry) => entry.startsWith('recovery.'))).toHaveLength(1);
    expect(writeText).toHaveBeenCalledTimes(1);
  });
});

function renderRecovery(fields: Partial<Snapshot>, runCommand = vi.fn().mockResolvedValue(undefined)) {
  renderWith(<DictationRecovery snapshot={recovery(fields)} runCommand={runCommand} />);
  return runCommand;
}

describe('DictationRecovery kinds', () => {
  it.each([
    ['in_app_storage', 'not_attempted', 'Could not save to History', 'Your words are kept here. Copy them before closing Zuv.', 'Recovered transcript', 'Copy puts these words on your clipboard and closes this result.', 'Copied to clipboard.'],
    ['rendering', 'not_confirmed', 'Review the original words', 'Zuv could not finish formatting your words.', 'Original transcript', 'Copy puts these original words on your clipboard and closes this result.', 'Copied. Check the target app before pasting to avoid duplicate text.'],
    ['insertion', 'not_attempted', 'Couldn’t insert', 'Your words are kept here. Copy them into your editor.', 'Recovered transcript', 'Copy puts these words on your clipboard and closes this result.', 'Copied to clipboard.'],
    ['insertion', 'not_confirmed', 'Check the target app', 'Zuv could not confirm insertion. Your words are kept here to copy.', 'Recovered transcript', 'Check the target app before copying or pasting to avoid duplicate text. Copy puts these words on your clipboard and closes this result.', 'Copied. Check the target app before pasting to avoid duplicate text.'],
    ['unknown_kind', 'not_attempted', 'Check the target app', 'Zuv could not confirm insertion. Your words are kept here to copy.', 'Recovered transcript', 'Check the target app before copying or pasting to avoid duplicate text. Copy puts these words on your clipboard and closes this result.', 'Copied. Check the target app before pasting to avoid duplicate text.'],
  ])('%s / %s', async (recoveryKind, recoveryDelivery, title, detail, textLabel, hint, copied) => {
    for (const recoveryMessage of ['', 'The editor closed before Zuv could type.']) {
      const view = renderWith(
        <DictationRecovery
          snapshot={recovery({ recoveryKind, recoveryDelivery, recoveryMessage })}
          runCommand={vi.fn().mockResolvedValue(undefined)}
        />,
      );
      const section = within(view.container);
      const notice = section.getAllByRole('status')[0]!;
      expect(within(notice).getByText(title)).toBeInTheDocument();
      expect(within(notice).getByText(recoveryMessage || detail)).toBeInTheDocument();
      expect(section.getByRole('textbox', { name: textLabel }).textContent).toBe('Meet at noon');
      expect(section.getByText(hint)).toBeInTheDocument();
      fireEvent.click(section.getByRole('button', { name: 'Copy' }));
      await settle();
      // The command resolved without a new snapshot: the message of this generation shows.
      expect(section.getByText(copied)).toBeInTheDocument();
      view.unmount();
    }
  });

  it.each([
    ['saved in History', { recoveryTranscriptId: 't-1', transcripts: [{ id: 't-1', text: 'Meet at noon' }] }, 'Dismiss', 'Could not dismiss this result. Your words are still here. Try again.', true],
    ['only on screen', {}, 'Discard this text', 'Could not discard this text. Your words are still here. Try again.', false],
  ])('%s: “%s”', async (_name, fields, label, failure, hinted) => {
    const runCommand = renderRecovery(fields, vi.fn().mockRejectedValue(new Error('no')));
    expect(screen.queryByText('Saved in History · Not confirmed') !== null).toBe(hinted);
    fireEvent.click(screen.getByRole('button', { name: label }));
    await settle();
    expect(runCommand).toHaveBeenCalledWith('recovery.discard_text', { expectedRecoveryId: 'recovery-1' });
    expect(screen.getByText(failure)).toBeInTheDocument();
  });

  it('is disabled while busy or dictating, and shows only the review panel without text', () => {
    const view = renderWith(<DictationRecovery snapshot={recovery()} runCommand={vi.fn()} busy />);
    expect((screen.getByRole('button', { name: 'Copy' }) as HTMLButtonElement).disabled).toBe(true);
    view.unmount();
    renderRecovery({ status: 'processing' });
    expect((screen.getByRole('button', { name: 'Discard this text' }) as HTMLButtonElement).disabled).toBe(true);
    view.unmount();
    const empty = renderWith(<DictationRecovery snapshot={recovery({ recoveryText: '' })} runCommand={vi.fn()} />);
    expect(empty.container.innerHTML).toBe('');
  });
});

describe('DiagnosticShare', () => {
  const eligible = (fields: Partial<Snapshot> = {}) =>
    recovery({ recoveryRouteDiagnostic: diagnostic(), recoveryDelivery: 'not_confirmed', ...fields });

  it.each([
    ['an eligible insertion', true, {}],
    ['a route record with four attempts', false, { recoveryRouteDiagnostic: diagnostic({ initial: route({ attempts: 4 }) }) }],
    ['an extra key', false, { recoveryRouteDiagnostic: { ...diagnostic(), text: 'secret words' } }],
    ['a rendering recovery', false, { recoveryKind: 'rendering' }],
    ['no recovery id', false, { recoveryId: null }],
    ['a running dictation', false, { status: 'listening' }],
  ])('%s: share offered %s', (_name, offered, fields) => {
    renderWith(<DiagnosticShare snapshot={eligible(fields)} runCommand={vi.fn()} />);
    expect(screen.queryByRole('button', { name: 'Share diagnostics' }) !== null).toBe(offered);
  });

  it('is disabled with a sentence when signed out', () => {
    renderWith(
      <DiagnosticShare
        snapshot={eligible({ account: { authenticated: false, email: null, sessionGeneration: null } })}
        runCommand={vi.fn()}
      />,
    );
    expect((screen.getByRole('button', { name: 'Share diagnostics' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Sign in to share diagnostics.')).toBeInTheDocument();
    expect(screen.getByText('Send technical error information to Zuv’s developers. Your text and audio aren’t included.')).toBeInTheDocument();
  });

  it('stays disabled after a share in this generation and is enabled again after a failure', async () => {
    const runCommand = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('rate limited'));
    const view = renderWith(<DiagnosticShare snapshot={eligible()} runCommand={runCommand} />);
    fireEvent.click(screen.getByRole('button', { name: 'Share diagnostics' }));
    await settle();
    expect(runCommand).toHaveBeenCalledWith('recovery.share_diagnostics', { expectedRecoveryId: 'recovery-1' });
    expect(screen.getByRole('status').textContent).toBe('Diagnostics shared.');
    expect((screen.getByRole('button', { name: 'Share diagnostics' }) as HTMLButtonElement).disabled).toBe(true);

    // A new recovery is a new generation: it may be shared, and a failure lets the user retry.
    view.rerender(<DiagnosticShare snapshot={eligible({ recoveryId: 'recovery-2' })} runCommand={runCommand} />);
    fireEvent.click(screen.getByRole('button', { name: 'Share diagnostics' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe('Couldn’t share diagnostics. Try again.');
    expect((screen.getByRole('button', { name: 'Share diagnostics' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('sends the session expectations through the root', async () => {
    await mountRoot(eligible());
    fireEvent.click(screen.getByRole('button', { name: 'Share diagnostics' }));
    await settle();
    expect(log).toEqual([
      `recovery.share_diagnostics:${JSON.stringify({ expectedRecoveryId: 'recovery-1', expectedEmail: 'ada@example.com', expectedSession: 'g1' })}`,
    ]);
  });
});

describe('DictationResult', () => {
  const entry = {
    id: 'transcript-1767607200000',
    text: 'Ship it today',
    application: ' ZUV-Desktop ',
    createdAtUnixMs: -1,
    deliveryStatus: 'not_confirmed',
  };
  const account = { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' };

  it('copies, then closes through the host', async () => {
    const onDismiss = vi.fn(async () => {
      log.push('dismiss');
    });
    renderWith(<DictationResult entry={entry} account={account} onDismiss={onDismiss} />);
    const section = screen.getByRole('region', { name: 'Latest dictation result' });
    expect(within(section).getByRole('textbox', { name: 'Your transcript' }).textContent).toBe('Ship it today');
    expect(section.querySelector('.dictation-result__meta')?.textContent).toBe('Zuv · Time unavailable · Not confirmed');
    expect(within(section).getByText('Check the target app before pasting to avoid duplicate text.')).toBeInTheDocument();
    fireEvent.click(within(section).getByRole('button', { name: 'Copy' }));
    expect(writeText).toHaveBeenCalledTimes(1);
    await settle();
    expect(log).toEqual(['clipboard:Ship it today', 'dismiss']);
    expect(within(section).getByRole('status').textContent).toBe('Copied to clipboard');
  });

  it.each([
    ['the clipboard refuses', () => writeText.mockRejectedValue(new Error('denied')), 'Copy', 0],
    ['the host cannot close it', () => undefined, 'Copy', 1],
  ])('shows the copy-and-close failure when %s', async (_name, arrange, button, dismissals) => {
    arrange();
    const onDismiss = vi.fn().mockRejectedValue(new Error('The current result changed.'));
    renderWith(<DictationResult entry={entry} account={account} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(onDismiss).toHaveBeenCalledTimes(dismissals);
    expect(screen.getByRole('status').textContent).toBe(
      'Could not finish copying and closing this result. Your text is still here. Select it to copy manually, or try again.',
    );
  });

  it('shows the dismiss failure, and its message goes with the entry', async () => {
    const onDismiss = vi.fn().mockRejectedValue(new Error('no'));
    const view = renderWith(<DictationResult entry={entry} account={account} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(screen.getByRole('status').textContent).toBe(
      'Could not dismiss this result. Your transcript is still in History. Try again.',
    );
    view.rerender(<DictationResult entry={{ ...entry, id: 'transcript-2' }} account={account} onDismiss={onDismiss} />);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('in the real page, copying the current draft fills the clipboard and reports that it could not close', async () => {
    await mountRoot(
      readySnapshot({ transcripts: [{ id: 'transcript-a', text: 'Draft words', application: 'Editor' }], currentDraftId: 'transcript-a' }),
    );
    const section = screen.getByRole('region', { name: 'Latest dictation result' });
    fireEvent.click(within(section).getByRole('button', { name: 'Copy' }));
    await settle();
    expect(log).toEqual(['clipboard:Draft words']);
    expect(within(section).getByRole('status').textContent).toMatch(/^Could not finish copying and closing this result/);
  });

  it('in the real page, Dismiss hides the result until another transcript arrives', async () => {
    await mountRoot(readySnapshot({ transcripts: [{ id: 'transcript-a', text: 'Older words' }] }));
    fireEvent.click(within(screen.getByRole('region', { name: 'Latest dictation result' })).getByRole('button', { name: 'Dismiss' }));
    await settle();
    expect(screen.queryByRole('region', { name: 'Latest dictation result' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Speak again' })).toBeInTheDocument();
    await act(async () => shell.emit(readySnapshot({ transcripts: [{ id: 'transcript-b', text: 'New words' }, { id: 'transcript-a', text: 'Older words' }] })));
    expect(within(screen.getByRole('region', { name: 'Latest dictation result' })).getByRole('textbox').textContent).toBe('New words');
    expect(log).toEqual([]);
  });
});
