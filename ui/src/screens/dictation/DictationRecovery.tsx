// Words that were not delivered or not saved: why, the words themselves, Copy (clipboard first,
// then the recovery is closed) and Dismiss or Discard, the diagnostic share of a failed
// insertion, and the cleanup review.
import { writeClipboard } from '../../clipboard';
import { useRenderGeneration } from '../../hooks/generation';
import { Button, InlineAlert, ReadOnlyText } from '../../kit';
import { useReporter } from '../../services';
import type { Snapshot } from '../../snapshot';
import { nonEmptyString } from '../../snapshot';
import { RECOVERY } from '../../strings';
import type { RunCommand } from '../types';
import { CleanupReviewPanel } from './CleanupReviewPanel';
import { DiagnosticShare } from './DiagnosticShare';
import { dictationActive, recoverySavedInHistory } from './status';
import { useViewAction } from './useViewAction';

export type RecoveryKind = 'storage' | 'rendering' | 'notInserted' | 'unconfirmed';

export function recoveryKind(snapshot: Snapshot): RecoveryKind {
  if (snapshot.recoveryKind === 'rendering') return 'rendering';
  if (snapshot.recoveryKind === 'in_app_storage') return 'storage';
  if (snapshot.recoveryKind === 'insertion' && snapshot.recoveryDelivery === 'not_attempted') return 'notInserted';
  return 'unconfirmed';
}

export interface DictationRecoveryProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  busy?: boolean;
}

type Message = 'copied' | 'copyFailed' | 'dismissFailed';

export function DictationRecovery({ snapshot, runCommand, busy = false }: DictationRecoveryProps) {
  const reporter = useReporter();
  const account = snapshot.account;
  const generation = useRenderGeneration([
    snapshot.recoveryId ?? null,
    snapshot.recoveryText,
    snapshot.recoveryKind,
    snapshot.recoveryDelivery,
    snapshot.recoveryTranscriptId,
    account?.email,
    account?.authenticated === true,
    account?.sessionGeneration,
    snapshot.status,
  ]);
  const action = useViewAction<'copy' | 'dismiss', Message>(generation);
  const working = action.pending !== null;
  const text = snapshot.recoveryText;
  if (!nonEmptyString(text)) {
    return <CleanupReviewPanel snapshot={snapshot} runCommand={runCommand} disabled={working} />;
  }

  const kind = recoveryKind(snapshot);
  const disabled = busy || working || dictationActive(snapshot);
  const saved = recoverySavedInHistory(snapshot);
  const notice = RECOVERY[kind];
  const recoveryId = nonEmptyString(snapshot.recoveryId) ? snapshot.recoveryId : null;

  const copy = () => {
    if (disabled) return;
    const rememberedText = text;
    const rememberedId = recoveryId;
    action.start('copy', async (current, show) => {
      try {
        await reporter.observeEffect('recovery_copy', () => writeClipboard(rememberedText));
        if (!current()) return;
        await runCommand('recovery.discard_text', { expectedRecoveryId: rememberedId });
        show('copied');
      } catch {
        show('copyFailed');
      }
    });
  };

  const dismiss = () => {
    if (disabled) return;
    action.start('dismiss', async (_current, show) => {
      try {
        await runCommand('recovery.discard_text', { expectedRecoveryId: recoveryId });
      } catch {
        show('dismissFailed');
      }
    });
  };

  const messages: Record<Message, string> = {
    copied: kind === 'storage' || kind === 'notInserted' ? RECOVERY.copiedPlain : RECOVERY.copiedCheck,
    copyFailed: RECOVERY.copyFailed,
    dismissFailed: saved ? RECOVERY.dismissFailed : RECOVERY.discardFailed,
  };
  const hint =
    kind === 'storage' || kind === 'notInserted'
      ? RECOVERY.hintCopy
      : kind === 'rendering'
        ? RECOVERY.hintRendering
        : RECOVERY.hintUnconfirmed;

  return (
    <>
      <section className="dictation-recovery" aria-label={RECOVERY.section}>
        <div className="dictation-result">
          <h2>{RECOVERY.heading}</h2>
          <InlineAlert
            tone="warning"
            title={notice.title}
            detail={nonEmptyString(snapshot.recoveryMessage) ? snapshot.recoveryMessage : notice.detail}
          />
          <ReadOnlyText text={text} label={kind === 'rendering' ? RECOVERY.originalLabel : RECOVERY.recoveredLabel} />
          <div className="dictation-result__actions">
            <Button
              variant="secondary"
              icon="copy"
              disabled={disabled}
              loading={action.pending === 'copy'}
              onClick={copy}
              activityControl="recovery_copy"
            >
              {RECOVERY.copy}
            </Button>
            <Button
              variant="tertiary"
              disabled={disabled}
              loading={action.pending === 'dismiss'}
              onClick={dismiss}
              activityControl="recovery_discard"
            >
              {saved ? RECOVERY.dismiss : RECOVERY.discard}
            </Button>
            {saved && <span className="dictation-result__hint">{RECOVERY.savedHint}</span>}
          </div>
          <p className="dictation-result__hint">{hint}</p>
          {action.message !== null && (
            <p className="dictation-result__notice" role="status">
              {messages[action.message]}
            </p>
          )}
          <DiagnosticShare snapshot={snapshot} runCommand={runCommand} disabled={disabled} />
        </div>
      </section>
      <CleanupReviewPanel snapshot={snapshot} runCommand={runCommand} disabled={working} />
    </>
  );
}
