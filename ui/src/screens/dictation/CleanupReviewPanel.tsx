// Review of a proposed local cleanup of the saved text: preview, apply, keep the original,
// cancel and undo. It exists only in the review mode "internal_qa_review".
import { useRenderGeneration } from '../../hooks/generation';
import { nextMicrotask } from '../../hooks/generation';
import { Button, InlineAlert } from '../../kit';
import type { Snapshot } from '../../snapshot';
import { nonEmptyString } from '../../snapshot';
import { CLEANUP_REVIEW } from '../../strings';
import { cleanupReviewUndoable } from '../../vocab';
import type { RunCommand } from '../types';
import { dictationActive } from './status';
import { useViewAction } from './useViewAction';

export type ReviewAction = 'request' | 'apply' | 'undo' | 'keep_original' | 'cancel';

const REVIEW_FIELDS = [
  'mode', 'available', 'setup', 'state', 'requestId', 'sourceId', 'original', 'candidate', 'canApply', 'canUndo',
] as const;

export function cleanupReviewShown(snapshot: Snapshot): boolean {
  const review = snapshot.cleanupReview ?? {};
  const text = snapshot.recoveryText;
  return (
    review.mode === 'internal_qa_review' &&
    snapshot.account?.authenticated === true &&
    nonEmptyString(snapshot.recoveryId) &&
    ((typeof text === 'string' && text.trim() !== '') || cleanupReviewUndoable(snapshot))
  );
}

export interface ReviewView {
  phase: string;
  ready: boolean;
  comparable: boolean;
  allowed: Set<ReviewAction>;
  message: string;
}

/** The review's phase, what may be done and what it says, for a snapshot. */
export function reviewView(snapshot: Snapshot, locked: boolean): ReviewView {
  const review = snapshot.cleanupReview ?? {};
  const dictating = dictationActive(snapshot);
  const ready = review.available === true && review.setup === 'ready';
  const original = review.original;
  const candidate = review.candidate;
  const belongs =
    nonEmptyString(review.requestId) &&
    review.sourceId === snapshot.recoveryId &&
    snapshot.recoveryText === (review.state === 'applied' ? candidate : original);
  const phase = belongs && typeof review.state === 'string' ? review.state : 'idle';
  const comparable =
    belongs &&
    (phase === 'review' || phase === 'applied') &&
    typeof original === 'string' &&
    typeof candidate === 'string' &&
    original !== candidate &&
    (candidate.trim() !== '' ||
      (phase === 'review' && review.canApply === true) ||
      (phase === 'applied' && review.canUndo === true));
  const allowed = new Set<ReviewAction>();
  if (!locked) {
    if (ready && ['idle', 'unchanged', 'unavailable', 'failed', 'undone'].includes(phase)) allowed.add('request');
    if (ready && phase === 'review' && comparable && review.canApply === true) allowed.add('apply');
    if (phase === 'applied' && comparable && review.canUndo === true) allowed.add('undo');
    if (phase === 'review' && belongs) allowed.add('keep_original');
    if (phase === 'running' && belongs) allowed.add('cancel');
  }
  let message: string;
  if (phase === 'applied') message = CLEANUP_REVIEW.applied;
  else if (phase === 'undone') message = CLEANUP_REVIEW.undone;
  else if (ready) {
    const byPhase: Partial<Record<string, string>> = {
      running: CLEANUP_REVIEW.running,
      review: CLEANUP_REVIEW.review,
      unchanged: CLEANUP_REVIEW.unchanged,
      failed: CLEANUP_REVIEW.failed,
      unavailable: CLEANUP_REVIEW.failed,
    };
    message = (Object.hasOwn(byPhase, phase) ? byPhase[phase] : undefined) ?? CLEANUP_REVIEW.idle;
  } else if (review.setup === 'loading') message = CLEANUP_REVIEW.loading;
  else if (review.setup === 'preparing') message = CLEANUP_REVIEW.preparing;
  else message = CLEANUP_REVIEW.unavailable;
  if (dictating) message = CLEANUP_REVIEW.dictating;
  return { phase, ready, comparable, allowed, message };
}

export interface CleanupReviewPanelProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  disabled?: boolean;
}

export function CleanupReviewPanel({ snapshot, runCommand, disabled = false }: CleanupReviewPanelProps) {
  const review = snapshot.cleanupReview ?? {};
  const account = snapshot.account;
  const generation = useRenderGeneration([
    account?.authenticated === true,
    account?.email,
    account?.sessionGeneration,
    snapshot.recoveryId,
    snapshot.recoveryText,
    snapshot.status,
    ...REVIEW_FIELDS.map((field) => review[field]),
    disabled,
  ]);
  const action = useViewAction<ReviewAction, 'failed'>(generation);
  if (!cleanupReviewShown(snapshot)) return null;
  const locked = disabled || dictationActive(snapshot) || action.pending !== null;
  const view = reviewView(snapshot, locked);

  const send = (name: ReviewAction) => {
    if (!view.allowed.has(name)) return;
    const payload =
      name === 'request' ? { sourceId: snapshot.recoveryId } : { requestId: review.requestId, sourceId: review.sourceId };
    action.start(name, async (current, show) => {
      await nextMicrotask();
      if (!current()) return;
      try {
        await runCommand(`cleanup.${name}`, payload);
        // Success keeps the pending mark until the next snapshot moves the generation on.
        await new Promise<never>(() => undefined);
      } catch {
        show('failed');
      }
    });
  };

  const button = (name: ReviewAction, label: string, variant: 'primary' | 'secondary') => (
    <Button
      key={name}
      variant={variant}
      disabled={!view.allowed.has(name)}
      loading={action.pending === name}
      onClick={() => send(name)}
    >
      {label}
    </Button>
  );
  const candidate = typeof review.candidate === 'string' ? review.candidate : '';
  let actions;
  if (view.phase === 'running') actions = [button('cancel', CLEANUP_REVIEW.cancel, 'secondary')];
  else if (view.phase === 'review')
    actions = [button('apply', CLEANUP_REVIEW.apply, 'primary'), button('keep_original', CLEANUP_REVIEW.keepOriginal, 'secondary')];
  else if (view.phase === 'applied') actions = [button('undo', CLEANUP_REVIEW.undo, 'secondary')];
  else
    actions = [
      button(
        'request',
        view.phase === 'failed' || view.phase === 'unavailable' ? CLEANUP_REVIEW.retry : CLEANUP_REVIEW.request,
        'secondary',
      ),
    ];

  return (
    <section className="cleanup-review" aria-label={CLEANUP_REVIEW.heading}>
      <div className="cleanup-review__heading">
        <h3>{CLEANUP_REVIEW.heading}</h3>
        <span className="cleanup-review__badge">{CLEANUP_REVIEW.badge}</span>
      </div>
      <p role="status">{view.message}</p>
      {view.comparable && (
        <div className="cleanup-review__versions">
          <div className="cleanup-review__version">
            <h4>{CLEANUP_REVIEW.original}</h4>
            <pre>{String(review.original)}</pre>
          </div>
          <div className="cleanup-review__version">
            <h4>{view.phase === 'applied' ? CLEANUP_REVIEW.appliedCandidate : CLEANUP_REVIEW.preview}</h4>
            <pre>{candidate.trim() === '' ? CLEANUP_REVIEW.noText : candidate}</pre>
          </div>
        </div>
      )}
      <div className="inline-actions cleanup-review__actions">{actions}</div>
      {action.pending !== null && (
        <p className="cleanup-review__notice" role="status">
          {CLEANUP_REVIEW.waiting}
        </p>
      )}
      {action.message === 'failed' && (
        <div className="cleanup-review__notice">
          <InlineAlert tone="error" title={CLEANUP_REVIEW.failureTitle} detail={CLEANUP_REVIEW.failureDetail} />
        </div>
      )}
    </section>
  );
}
