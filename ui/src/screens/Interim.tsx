// Interim screens. The root mounts a screen for every surface, step and destination; until
// each screen is built these stand-ins draw its page frame from the shared blocks and send
// only the actions needed to move through the same states as the real screens, so the root,
// its navigation and the preview backend can be used end to end.
import { useRef, useState } from 'react';
import type { FormEvent, ReactNode } from 'react';
import { Button, InlineAlert, Modal, StatusChip, TextField } from '../kit';
import { Brand, PageHeader, RowList, Surface, permissionGranted } from '../shell/blocks';
import { useBridge } from '../services';
import type { Snapshot } from '../snapshot';
import { nonEmptyString } from '../snapshot';
import { cleanupReviewUndoable, isDictationStatus, needsAccess } from '../vocab';
import { DictationPanel, DictationRecovery, DictationResult, recoverySavedInHistory } from './dictation';
import { dictationActive } from './dictation/status';
import { DICTATE_PAGE, NOTICE, RESULT } from '../strings';
import type { OnboardingFlowProps, PageErrorProps, RunCommand, RunRequest, RunSyncRetry } from './types';

const SIGN_IN_STEPS = new Set(['welcome', 'create_account', 'sign_in', 'verify_email', 'mfa', 'reset_password', 'new_password']);

function stepTitle(step: string): string {
  const words = step.replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function PageErrorNotice({ pageError, clearPageError }: PageErrorProps) {
  if (!pageError) return null;
  return <InlineAlert tone="error" title={NOTICE.titleAction} detail={pageError} onDismiss={clearPageError} />;
}

export function OnboardingFlow(props: OnboardingFlowProps) {
  const { snapshot, updates, busy, command, recoveryRequest, onAuthenticated } = props;
  const bridge = useBridge();
  const step = snapshot.onboarding?.step ?? 'welcome';
  const signedIn = snapshot.account?.authenticated === true;
  const [email, setEmail] = useState(snapshot.onboarding?.email ?? '');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const inFlight = useRef(false);

  const guarded = (work: () => Promise<unknown>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setError(null);
    work()
      .catch((failure: unknown) => setError(failure instanceof Error ? failure.message : NOTICE.actionFailed))
      .finally(() => {
        inFlight.current = false;
      });
  };

  const logIn = (event: FormEvent) => {
    event.preventDefault();
    guarded(async () => {
      const answer = await bridge.command('auth.login', { email: email.trim(), password, flowId: crypto.randomUUID() });
      setPassword('');
      if (answer.account?.authenticated === true) onAuthenticated(answer);
    });
  };

  const continueStep = () =>
    guarded(async () => {
      const permission = step === 'microphone' || step === 'accessibility' ? step : null;
      if (permission) {
        if (snapshot.permissions?.[permission] !== 'allowed') await command('permission.request', { permission });
        await command('permission.continue', { permission });
      } else if (step === 'language') {
        await recoveryRequest('model.ensure');
        await command('onboarding.advance', { step });
      } else if (step === 'try_zuv' && !snapshot.onboardingTestTranscript) {
        if (snapshot.status === 'listening') {
          await command('dictation.stop', { test: true, testRunId: snapshot.dictationTestRunId });
        } else if (snapshot.status !== 'processing') {
          await command('dictation.start', { source: 'ui', test: true });
        }
      } else if (step === 'recovery_kit') {
        await command('onboarding.defer_recovery_kit');
      } else {
        await command('onboarding.advance', { step });
      }
    });

  const showLogIn = !signedIn || SIGN_IN_STEPS.has(step);
  return (
    <div className="onboarding">
      {updates}
      <div className={`onboarding__card onboarding__card--${step}`}>
        <Brand variant="hero" />
        {/* A start-up problem (for example, nothing can be saved in this run) must be seen
            before the user signs in, not only inside the signed-in shell. */}
        {nonEmptyString(snapshot.startupError) && (
          <InlineAlert tone="error" title={NOTICE.titleAttention} detail={snapshot.startupError} />
        )}
        <PageErrorNotice pageError={props.pageError} clearPageError={props.clearPageError} />
        {error && <InlineAlert tone="error" title={NOTICE.titleAction} detail={error} onDismiss={() => setError(null)} />}
        {showLogIn ? (
          <form className="email-auth" onSubmit={logIn}>
            <h1>Log in to Zuv</h1>
            <p className="text-secondary">Enter your email and password.</p>
            <TextField label="Email" type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
            <TextField
              label="Password"
              type="password"
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <Button type="submit" size="large" fullWidth activityControl="auth_submit">
              Log in
            </Button>
          </form>
        ) : (
          <div className="onboarding__step">
            <h1>{stepTitle(step)}</h1>
            {step === 'try_zuv' && snapshot.onboardingTestTranscript ? (
              <p className="text-secondary">{String(snapshot.onboardingTestTranscript)}</p>
            ) : (
              isDictationStatus(snapshot.status) && <StatusChip state={snapshot.status} />
            )}
            <Button size="large" fullWidth loading={busy} onClick={continueStep} activityControl="onboarding_continue">
              Continue
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

export function TestDictationPage({
  snapshot,
  runCommand,
  busy,
  updates,
  pageError,
  clearPageError,
}: { snapshot: Snapshot; runCommand: RunCommand; busy: boolean; updates: ReactNode } & PageErrorProps) {
  return (
    <div className="app-content-layout">
      {updates}
      <div className="page">
        <PageErrorNotice pageError={pageError} clearPageError={clearPageError} />
        <PageHeader
          title="Test dictation"
          action={
            <Button
              variant="secondary"
              size="small"
              disabled={busy}
              onClick={() => void runCommand('dictation.test.finish', { testId: snapshot.dictationTestId })}
            >
              Done
            </Button>
          }
        />
      </div>
    </div>
  );
}

export interface DictatePageProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  busy: boolean;
  showToast: (message: string) => void;
  cloudCleanupRequest: RunRequest;
  openLanguageSettings: () => void;
}

/** The transcript that the result card shows: the current draft when the snapshot names one. */
function shownTranscript(snapshot: Snapshot): TranscriptEntry | null {
  const transcripts = Array.isArray(snapshot.transcripts) ? (snapshot.transcripts as TranscriptEntry[]) : [];
  if (Object.hasOwn(snapshot, 'currentDraftId')) {
    return transcripts.find((entry) => entry.id === snapshot.currentDraftId) ?? null;
  }
  return transcripts[0] ?? null;
}

export function DictatePage({ snapshot, runCommand, busy }: DictatePageProps) {
  const [dismissedKey, setDismissedKey] = useState<string | null>(null);
  const active = dictationActive(snapshot);
  const shown = shownTranscript(snapshot);
  const dismissalKey = JSON.stringify([shown?.id ?? null, snapshot.account?.email ?? null, snapshot.account?.sessionGeneration ?? null]);
  const resultShown = shown !== null && !active && !nonEmptyString(snapshot.recoveryText) && dismissalKey !== dismissedKey;
  const saved = recoverySavedInHistory(snapshot);
  const panelShown = !nonEmptyString(snapshot.recoveryText) || saved || cleanupReviewUndoable(snapshot) || active;
  const hasLatest = Array.isArray(snapshot.transcripts) && snapshot.transcripts.length > 0;
  const microphoneMissing = !permissionGranted(snapshot.permissions?.microphone);
  const dismissResult = async () => {
    // Dismissing the current draft belongs to the rewrite review, which this page does not have yet.
    if (shown !== null && shown.id === snapshot.currentDraftId) throw new Error(RESULT.currentResultChanged);
    setDismissedKey(dismissalKey);
  };
  return (
    <div className="page dictate-page">
      <PageHeader
        title="Dictate"
        detail={snapshot.statusDetail}
        action={
          <Button variant="secondary" size="small" disabled={busy || active} onClick={() => void runCommand('dictation.test.begin')}>
            Test dictation
          </Button>
        }
      />
      {resultShown && shown !== null && (
        <DictationResult entry={shown} account={snapshot.account} disabled={busy || active} onDismiss={dismissResult} />
      )}
      <DictationRecovery snapshot={snapshot} runCommand={runCommand} busy={busy} />
      {panelShown && (
        <DictationPanel
          snapshot={snapshot}
          busy={busy}
          compact={resultShown || saved}
          blockedReason={
            needsAccess(snapshot)
              ? microphoneMissing
                ? DICTATE_PAGE.microphoneBlocked
                : DICTATE_PAGE.accessibilityBlocked
              : undefined
          }
          startLabel={hasLatest ? DICTATE_PAGE.speakAgain : undefined}
          idleDetail={hasLatest ? DICTATE_PAGE.idleAgain : DICTATE_PAGE.idleFirst}
          onStart={() => void runCommand('dictation.start', { source: 'ui' })}
          onStop={() => void runCommand('dictation.stop')}
          onCancel={() => void runCommand('dictation.cancel')}
        />
      )}
    </div>
  );
}

interface TranscriptEntry {
  id: string;
  text: string;
  application?: string;
  [key: string]: unknown;
}

export interface HistoryPageProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  showToast: (message: string) => void;
  startDictation: () => void;
}

export function HistoryPage({ snapshot }: HistoryPageProps) {
  const transcripts = Array.isArray(snapshot.transcripts) ? (snapshot.transcripts as TranscriptEntry[]) : [];
  return (
    <div className="page history-page">
      <PageHeader title="History" />
      <Surface>
        <RowList>
          {transcripts.map((transcript) => (
            <div key={transcript.id} className="transcript-row">
              <p>{transcript.text}</p>
              <span className="type-caption text-muted">{transcript.application}</span>
            </div>
          ))}
        </RowList>
      </Surface>
    </div>
  );
}

export interface PersonalisePageProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  request: RunRequest;
  initialTab: string;
  showToast: (message: string) => void;
}

export function PersonalisePage({ initialTab }: PersonalisePageProps) {
  return (
    <div className="page personalise-tab" data-tab={initialTab}>
      <PageHeader title="Personalisation" detail="Review what Zuv uses to recognise your words and writing." />
    </div>
  );
}

export function ProfilePage({ snapshot }: { snapshot: Snapshot; request: RunRequest }) {
  return (
    <div className="page">
      <PageHeader title="Profile" detail="Your Zuv account and sign-in details." />
      <p className="text-secondary">{snapshot.account?.email}</p>
    </div>
  );
}

export interface SettingsPageProps extends PageErrorProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  updateRequest: RunRequest;
  encryptedSyncRequest: RunRequest;
  cloudCleanupRequest: RunRequest;
  syncRetryCommand: RunSyncRetry;
  showToast: (message: string) => void;
  initialDetail: string | null;
  languageCommand: RunCommand;
  onDetailClosed: () => void;
  openPersonaliseApps: () => void;
}

export function SettingsPage({ initialDetail }: SettingsPageProps) {
  return (
    <div className="page settings-page" data-detail={initialDetail ?? ''}>
      <PageHeader title="Settings" />
    </div>
  );
}

export interface LanguagesModalProps {
  open: boolean;
  snapshot: Snapshot;
  command: RunCommand;
  onClose: () => void;
}

export function LanguagesModal({ open, onClose }: LanguagesModalProps) {
  return (
    <Modal
      open={open}
      className="language-modal"
      title="Dictation languages"
      description="Choose one or two. Zuv downloads what they need automatically."
      onClose={onClose}
    />
  );
}
