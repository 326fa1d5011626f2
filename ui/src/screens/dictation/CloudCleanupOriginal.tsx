// The original words of a dictation that was cleaned up in the cloud: undo the cleanup in the
// target field, copy the original, or dismiss it. Every outcome is read from the snapshot that
// the core returns.
import { ZuvBridgeError } from '../../bridge/errors';
import { nextMicrotask, useRenderGeneration } from '../../hooks/generation';
import { Button, InlineAlert, ReadOnlyText, cx } from '../../kit';
import type { Snapshot } from '../../snapshot';
import { nonEmptyString } from '../../snapshot';
import { CLOUD_ORIGINAL } from '../../strings';
import type { RunRequest } from '../types';
import { accountIdentity, cloudCleanupOf, hasAccountSession, sameAccountSession } from './account';
import { dictationActive } from './status';
import { useViewAction } from './useViewAction';

export type OriginalAction = 'undo' | 'copyOriginal' | 'dismissOriginal';

type Outcome = { kind: 'copied' } | { kind: 'failed'; action: OriginalAction; code?: string; message?: string };

const KEPT_CODES = new Set(['clipboard_copy_failed', 'cleanup_source_changed']);

export function originalFailureText(failure: Extract<Outcome, { kind: 'failed' }>): { title: string; detail: string } {
  let title: string;
  if (failure.code === 'cleanup_source_changed') title = CLOUD_ORIGINAL.sourceChanged;
  else if (failure.code === 'clipboard_copy_failed') title = CLOUD_ORIGINAL.copyFailed;
  else if (failure.action === 'copyOriginal') title = CLOUD_ORIGINAL.copyUnconfirmed;
  else if (failure.action === 'dismissOriginal') title = CLOUD_ORIGINAL.dismissFailed;
  else title = CLOUD_ORIGINAL.otherFailed;
  const detail =
    failure.message ?? (failure.action === 'copyOriginal' ? CLOUD_ORIGINAL.copyDetail : CLOUD_ORIGINAL.otherDetail);
  return { title, detail };
}

export interface CloudCleanupOriginalProps {
  snapshot: Snapshot;
  request?: RunRequest;
  primary?: boolean;
  busy?: boolean;
}

export function CloudCleanupOriginal({ snapshot, request, primary = false, busy = false }: CloudCleanupOriginalProps) {
  const cleanup = cloudCleanupOf(snapshot);
  const editId = cleanup?.editId;
  const originalText = cleanup?.originalText;
  const generation = useRenderGeneration([
    accountIdentity(snapshot),
    editId,
    originalText,
    cleanup?.canUndo,
    cleanup?.status,
    snapshot.status,
  ]);
  const action = useViewAction<OriginalAction, Outcome>(generation);
  if (!hasAccountSession(snapshot) || !nonEmptyString(editId) || !nonEmptyString(originalText)) return null;
  const canUndo = cleanup?.canUndo === true;
  const disabled = busy || !request || action.pending !== null || dictationActive(snapshot);

  const run = (name: OriginalAction) => {
    if (disabled || !request || (name === 'undo' && !canUndo)) return;
    const before = snapshot;
    action.start(name, async (current, show) => {
      await nextMicrotask();
      if (!current()) return;
      try {
        const answer = await request(`cloudCleanup.${name}`, { editId });
        const after = cloudCleanupOf(answer);
        const unconfirmed =
          !sameAccountSession(before, answer) ||
          (name === 'undo' && after?.editId === editId && after?.canUndo === true) ||
          (name === 'dismissOriginal' && (after?.editId === editId || nonEmptyString(after?.originalText)));
        if (unconfirmed) show({ kind: 'failed', action: name });
        else if (name === 'copyOriginal') show({ kind: 'copied' });
      } catch (failure) {
        const kept = failure instanceof ZuvBridgeError && KEPT_CODES.has(failure.code);
        show(
          kept
            ? { kind: 'failed', action: name, code: failure.code, message: failure.message }
            : { kind: 'failed', action: name },
        );
      }
    });
  };

  const outcome = action.message;
  const failureText = outcome?.kind === 'failed' ? originalFailureText(outcome) : null;
  const Heading = primary ? 'h2' : 'h3';
  return (
    <section className={cx(primary ? 'dictation-result' : 'cloud-cleanup-recovery')}>
      <Heading>{primary ? CLOUD_ORIGINAL.primaryHeading : CLOUD_ORIGINAL.heading}</Heading>
      {canUndo && <p>{CLOUD_ORIGINAL.canUndo}</p>}
      {nonEmptyString(cleanup?.reason) && (
        <p className="dictation-result__hint" role="status">
          {cleanup.reason}
        </p>
      )}
      <ReadOnlyText text={originalText} label={CLOUD_ORIGINAL.textLabel} />
      <div className="dictation-result__actions">
        {canUndo && (
          <Button
            variant="secondary"
            icon="undo-2"
            activityControl="cloud_cleanup_undo"
            disabled={disabled}
            loading={action.pending === 'undo'}
            onClick={() => run('undo')}
          >
            {CLOUD_ORIGINAL.undo}
          </Button>
        )}
        <Button
          variant="secondary"
          icon="copy"
          activityControl="cloud_cleanup_copy_original"
          disabled={disabled}
          loading={action.pending === 'copyOriginal'}
          onClick={() => run('copyOriginal')}
        >
          {primary ? CLOUD_ORIGINAL.copyPrimary : CLOUD_ORIGINAL.copy}
        </Button>
        <Button
          variant="tertiary"
          disabled={disabled}
          loading={action.pending === 'dismissOriginal'}
          onClick={() => run('dismissOriginal')}
        >
          {CLOUD_ORIGINAL.dismiss}
        </Button>
      </div>
      <p className="dictation-result__hint">{CLOUD_ORIGINAL.hint}</p>
      {outcome?.kind === 'copied' && <p role="status">{CLOUD_ORIGINAL.copied}</p>}
      {failureText && <InlineAlert tone="error" title={failureText.title} detail={failureText.detail} />}
    </section>
  );
}
