// The whole content of the small overlay window above other applications: the state in a
// compact chip, one line of detail and the level meter while listening. It sends nothing.
import { MicLevelMeter, StatusChip, cx } from '../../kit';
import type { DictationStatus, Snapshot } from '../../snapshot';
import { nonEmptyString } from '../../snapshot';
import { OVERLAY, STATUS_LABELS } from '../../strings';
import { displayStatus, isDictationStatus } from '../../vocab';
import { selectedLevel } from './status';

function attentionTexts(snapshot: Snapshot): { label: string; detail: string } {
  switch (snapshot.recoveryKind) {
    case 'insertion':
      return snapshot.recoveryDelivery === 'not_attempted' ? OVERLAY.notInserted : OVERLAY.unconfirmed;
    case 'rendering':
      return OVERLAY.rendering;
    case 'in_app_storage':
      return OVERLAY.storage;
    default:
      return OVERLAY.other;
  }
}

export interface OverlayView {
  state: DictationStatus;
  label: string;
  spoken: string;
  shown: string;
}

export function overlayView(snapshot: Snapshot): OverlayView {
  const shownStatus = displayStatus(snapshot);
  const state: DictationStatus = isDictationStatus(shownStatus) ? shownStatus : 'ready';
  const attention = state === 'needs_attention' ? attentionTexts(snapshot) : null;
  const label = attention?.label ?? STATUS_LABELS[state].label;
  let spoken: string;
  if (attention) spoken = attention.detail;
  else if (state === 'listening')
    spoken = nonEmptyString(snapshot.focusedApplication) ? snapshot.focusedApplication : OVERLAY.speakNow;
  else if (state === snapshot.status && nonEmptyString(snapshot.statusDetail)) spoken = snapshot.statusDetail;
  else spoken = STATUS_LABELS[state].detail;
  const shown = state === 'preparing' ? OVERLAY.preparingShown : state === 'processing' ? OVERLAY.processingShown : spoken;
  return { state, label, spoken, shown };
}

export function DictationOverlay({ snapshot }: { snapshot: Snapshot }) {
  const view = overlayView(snapshot);
  return (
    <div
      className={cx('dictation-overlay', `dictation-overlay--${view.state}`)}
      role="status"
      aria-live="polite"
      aria-atomic="true"
      aria-label={`${view.label}. ${view.spoken}`}
    >
      <StatusChip state={view.state} label={view.label} compact />
      <span className="dictation-overlay__detail" title={view.spoken}>
        {view.shown}
      </span>
      {view.state === 'listening' && <MicLevelMeter level={selectedLevel(snapshot)} />}
    </div>
  );
}
