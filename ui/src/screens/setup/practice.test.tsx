// The practice dictation: what the guided test shows and offers in each state, saved text and
// its copy, the access answers the step applies, and the Test dictation page's commands.
import { fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../../snapshot';
import { fakeShell, snap } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { settle } from '../auth/fixtures';
import { guidedView } from './GuidedTest';
import { GUIDED, TEST_PAGE, TRY } from './strings';
import { TestDictationPage } from './TestDictationPage';
import { TryStep, tryAnswerApplies } from './TryStep';

const account = { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' };
const practice = (fields: Partial<Snapshot> = {}, testMode = true) =>
  snap({
    status: 'ready',
    account,
    onboarding: testMode ? { complete: true, platform: 'linux' } : { complete: false, step: 'try_zuv', platform: 'linux' },
    dictationTestActive: testMode,
    dictationTestId: testMode ? 'test-1' : null,
    permissions: { microphone: 'not_required' },
    capabilities: { localDictationAvailable: true },
    ...fields,
  });

type Command = (action: string, payload?: Record<string, unknown>) => Promise<void>;

function mountPage(snapshot: Snapshot, runCommand = vi.fn<Command>(() => Promise.resolve())) {
  const shell = fakeShell();
  shell.on('zuv_command', () => ({ snapshot }));
  renderWith(
    <TestDictationPage
      snapshot={snapshot}
      onSnapshot={vi.fn()}
      runCommand={runCommand}
      busy={false}
      updates={null}
      pageError={null}
      clearPageError={vi.fn()}
    />,
    testServices(shell),
  );
  return runCommand;
}

const buttonNames = () => screen.queryAllByRole('button').map((button) => [button.textContent, button.hasAttribute('disabled')]);

afterEach(() => {
  vi.restoreAllMocks();
});

describe('guided test states', () => {
  it.each([
    ['cancelling', { status: 'listening', dictationTestRunId: '' }, GUIDED.cancellingTitle, GUIDED.cancellingDetail],
    ['preparing', { status: 'preparing', dictationTestRunId: 'run-1' }, GUIDED.preparingTitle, GUIDED.preparingDetail],
    ['listening', { status: 'listening', dictationTestRunId: 'run-1' }, GUIDED.listeningTitle, GUIDED.listeningDetail],
    ['processing', { status: 'processing', dictationTestRunId: 'run-1' }, GUIDED.processingTitle, GUIDED.processingDetail],
    ['a result', { onboardingTestTranscript: 'Hello there.' }, GUIDED.resultTitle, GUIDED.resultDetail],
    ['a blank result', { onboardingTestTranscript: '   ' }, GUIDED.readyTitle, GUIDED.readyDetail],
    ['an error', { dictationError: 'The microphone stopped.', onboardingTestTranscript: 'Old words' }, GUIDED.errorTitle, 'The microphone stopped.'],
    ['not ready with a detail', { status: 'needs_attention', statusDetail: 'Model missing.' }, GUIDED.notReadyTitle, 'Model missing.'],
    ['not ready without local dictation', { status: 'needs_attention', statusDetail: 'x', capabilities: { localDictationAvailable: false } }, GUIDED.notReadyTitle, GUIDED.notReadyDetail],
    ['ready while offline', { status: 'offline' }, GUIDED.readyTitle, GUIDED.readyDetail],
  ])('%s', (_, fields, title, detail) => {
    const view = guidedView(practice(fields as Partial<Snapshot>));
    expect([view.title, view.detail]).toEqual([title, detail]);
  });

  it('offers only the disabled "Cancelling test…" while a test runs without a run id', () => {
    mountPage(practice({ status: 'listening', dictationTestRunId: '' }));
    expect(buttonNames()).toEqual([[GUIDED.cancellingTitle, true]]);
  });

  it('names the test, its run and the page test in every command', async () => {
    const runCommand = mountPage(practice({ status: 'listening', dictationTestRunId: 'run-7' }));
    fireEvent.click(screen.getByRole('button', { name: GUIDED.doneSpeaking }));
    await settle();
    expect(runCommand).toHaveBeenCalledWith('dictation.stop', { test: true, testRunId: 'run-7', testId: 'test-1' });
  });

  it('hides "Back to Dictate" while a result shows, and leaves with Done', async () => {
    const runCommand = mountPage(practice({ onboardingTestTranscript: 'Hello there.' }));
    expect(screen.queryByRole('button', { name: TEST_PAGE.back })).toBeNull();
    expect(screen.getByLabelText(GUIDED.resultLabel)).toHaveTextContent('Hello there.');
    fireEvent.click(screen.getByRole('button', { name: GUIDED.done }));
    await settle();
    expect(runCommand).toHaveBeenCalledWith('dictation.test.finish', { testId: 'test-1' });
  });

  it('starts a test at the setup step without a test id and moves on from exactly that step', async () => {
    const command = vi.fn<Command>(() => Promise.resolve());
    const shown = practice({}, false);
    const shell = fakeShell();
    shell.on('zuv_command', () => ({ snapshot: shown }));
    renderWith(<TryStep snapshot={shown} onSnapshot={vi.fn()} command={command} busy={false} />, testServices(shell));
    fireEvent.click(screen.getByRole('button', { name: GUIDED.startSpeaking }));
    await settle();
    expect(command).toHaveBeenCalledWith('dictation.start', { source: 'ui', test: true });
  });
});

describe('saved text', () => {
  it.each([
    ['insertion', undefined, GUIDED.keptBelow, true],
    ['rendering', undefined, GUIDED.renderingFailed, false],
    ['rendering', 'The core explains.', 'The core explains.', false],
    ['in_app_storage', undefined, GUIDED.keptBelow, false],
  ])('kind %s with message %s', (kind, message, shown, note) => {
    mountPage(practice({ recoveryText: 'Saved words', recoveryId: 'r1', recoveryKind: kind, recoveryMessage: message }));
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.queryByText(GUIDED.duplicateNote) !== null).toBe(note);
  });

  it('keeps the text and says so when the copy worked but the discard failed', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const runCommand = vi.fn<Command>(() => Promise.reject(new Error('Saved text changed.')));
    mountPage(practice({ recoveryText: 'Saved words', recoveryId: 'r1' }), runCommand);
    fireEvent.click(screen.getByRole('button', { name: GUIDED.copyContinue }));
    await settle();
    vi.unstubAllGlobals();
    expect(writeText).toHaveBeenCalledWith('Saved words');
    expect(runCommand).toHaveBeenCalledWith('recovery.discard_text', { expectedRecoveryId: 'r1' });
    expect(screen.getByText(GUIDED.copyFailed)).toBeInTheDocument();
    expect(screen.getByLabelText(GUIDED.savedTranscript)).toHaveTextContent('Saved words');
  });
});

describe('access in the practice', () => {
  it('shows the restore section with the Linux text for a denied microphone', async () => {
    mountPage(practice({ permissions: { microphone: 'denied' } }));
    await settle();
    expect(screen.getByRole('region', { name: TRY.microphoneRequired })).toBeInTheDocument();
    expect(screen.getByText(TRY.settingsLinux)).toBeInTheDocument();
  });

  it.each([
    ['an answer in the same test', practice(), practice(), true],
    ['an answer for another test', practice(), practice({ dictationTestId: 'test-2' }), false],
    ['an answer for another account', practice(), practice({ account: { ...account, email: 'bob@example.com' } }), false],
    ['a setup answer still at the step', practice({}, false), practice({}, false), true],
    ['a setup answer that moved on', practice({}, false), practice({ onboarding: { complete: false, step: 'recovery_kit' } }, false), false],
  ])('%s applies: %s', (_, rendered, answer, applies) => {
    expect(tryAnswerApplies(rendered, answer)).toBe(applies);
  });
});
