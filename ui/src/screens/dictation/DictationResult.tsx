// The result card of the last dictation: its words, where they went and when, with Copy and
// Dismiss. Copy writes the clipboard inside the user's press and then closes the card through
// the host.
import { writeClipboard } from '../../clipboard';
import { useRenderGeneration } from '../../hooks/generation';
import { useLatestRef } from '../../hooks/race';
import { Button, ReadOnlyText } from '../../kit';
import { useReporter } from '../../services';
import type { Account } from '../../snapshot';
import { RESULT } from '../../strings';
import { applicationLabel, transcriptTime } from './format';
import { useViewAction } from './useViewAction';

export interface TranscriptEntry {
  id?: unknown;
  text?: unknown;
  application?: unknown;
  createdAtUnixMs?: unknown;
  createdAt?: unknown;
  deliveryStatus?: unknown;
  [key: string]: unknown;
}

export interface DictationResultProps {
  entry: TranscriptEntry;
  account: Account | undefined;
  disabled?: boolean;
  onDismiss: () => Promise<void>;
}

export function DictationResult({ entry, account, disabled = false, onDismiss }: DictationResultProps) {
  const reporter = useReporter();
  const text = typeof entry.text === 'string' ? entry.text : '';
  const generation = useRenderGeneration([
    entry.id,
    text,
    account?.email,
    account?.authenticated === true,
    account?.sessionGeneration,
  ]);
  const action = useViewAction<'copy' | 'dismiss', string>(generation);
  const disabledRef = useLatestRef(disabled);
  const dismissRef = useLatestRef(onDismiss);
  const working = action.pending !== null;
  const notConfirmed = entry.deliveryStatus === 'not_confirmed';

  const copy = () => {
    if (disabled) return;
    action.start('copy', async (current, show) => {
      try {
        await reporter.observeEffect('draft_copy', () => writeClipboard(text));
        if (!current() || disabledRef.current) return;
        await dismissRef.current();
        show(RESULT.copied);
      } catch {
        show(RESULT.copyFailed);
      }
    });
  };

  const dismiss = () => {
    if (disabled) return;
    action.start('dismiss', async (_current, show) => {
      try {
        await dismissRef.current();
      } catch {
        show(RESULT.dismissFailed);
      }
    });
  };

  return (
    <section className="dictation-result" aria-label={RESULT.section}>
      <h2>{RESULT.heading}</h2>
      <ReadOnlyText text={text} label={RESULT.heading} />
      <div className="dictation-result__actions">
        <Button
          variant="secondary"
          icon="copy"
          disabled={disabled || working}
          loading={action.pending === 'copy'}
          onClick={copy}
        >
          {RESULT.copy}
        </Button>
        <Button variant="tertiary" disabled={disabled || working} loading={action.pending === 'dismiss'} onClick={dismiss}>
          {RESULT.dismiss}
        </Button>
        <span className="dictation-result__hint">{RESULT.savedInHistory}</span>
      </div>
      {action.message !== null && (
        <p className="dictation-result__notice" role="status">
          {action.message}
        </p>
      )}
      <p className="dictation-result__meta">
        {applicationLabel(entry.application)}
        {RESULT.separator}
        {transcriptTime(entry)}
        {notConfirmed && RESULT.notConfirmed}
      </p>
      {notConfirmed && <p className="dictation-result__hint">{RESULT.checkTarget}</p>}
    </section>
  );
}
