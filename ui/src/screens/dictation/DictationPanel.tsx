// The dictate page's status panel: names the state, explains it, shows the microphone level
// while listening and holds the one large control. It sends nothing itself; the host passes the
// start, stop and cancel callbacks.
import type { ReactNode } from 'react';
import { Button, Icon, MicLevelMeter, cx } from '../../kit';
import type { IconName } from '../../kit';
import type { DictationStatus, Snapshot } from '../../snapshot';
import { nonEmptyString } from '../../snapshot';
import { PANEL, STATUS_LABELS } from '../../strings';
import { displayStatus, hidesStatus, isDictationStatus } from '../../vocab';
import { hasRecoveryText, recoverySavedInHistory, selectedLevel } from './status';

const STATE_ICONS: Record<DictationStatus, IconName> = {
  ready: 'mic',
  waiting_for_wake_phrase: 'ear',
  preparing: 'loader-circle',
  listening: 'mic',
  processing: 'loader-circle',
  offline: 'wifi-off',
  needs_attention: 'circle-alert',
};

export interface DictationPanelProps {
  snapshot: Snapshot;
  onStart: () => void;
  onStop: () => void;
  onCancel: () => void;
  busy?: boolean;
  attentionAction?: ReactNode;
  blockedReason?: string;
  startLabel?: string;
  idleDetail?: string;
  compact?: boolean;
}

export interface PanelView {
  state: DictationStatus;
  heading: string;
  detail: string;
  secondDetail: string | null;
  retry: boolean;
  startable: boolean;
  action: 'cancel' | 'stop' | 'start' | 'attention' | null;
}

/** What the panel shows for a snapshot and its inputs. */
export function panelView(
  snapshot: Snapshot,
  { blockedReason, idleDetail }: { blockedReason?: string; idleDetail?: string } = {},
): PanelView {
  const blocked = nonEmptyString(blockedReason);
  const shown = displayStatus(snapshot);
  // A status outside the seven is shown the way the root's chip shows it.
  const state: DictationStatus = blocked ? 'needs_attention' : isDictationStatus(shown) ? shown : 'ready';
  const labels = STATUS_LABELS[state];
  const statusDetail = !blocked && state !== snapshot.status ? PANEL.wakeDemoted : snapshot.statusDetail;
  const retry = !blocked && hidesStatus(snapshot);
  const dictationError = nonEmptyString(snapshot.dictationError) ? snapshot.dictationError : '';
  const saved = recoverySavedInHistory(snapshot);
  const startable =
    snapshot.capabilities?.localDictationAvailable === true &&
    (state === 'ready' ||
      state === 'waiting_for_wake_phrase' ||
      state === 'offline' ||
      (state === 'needs_attention' && !blocked && (saved || (dictationError !== '' && !hasRecoveryText(snapshot)))));
  let heading: string;
  if (blocked) heading = PANEL.accessNeeded;
  else if (retry) heading = dictationError === PANEL.noSpeechError ? PANEL.noSpeech : PANEL.tryAgainHeading;
  else if (startable && saved) heading = PANEL.readyAgain;
  else heading = labels.label;
  const firstNonEmpty = (...texts: Array<string | null | undefined | false>) =>
    texts.find((text): text is string => typeof text === 'string' && text !== '') ?? '';
  const detail = firstNonEmpty(
    blocked && blockedReason,
    retry && dictationError,
    startable && dictationError === '' && idleDetail,
    statusDetail,
    labels.detail,
  );
  const secondDetail =
    state === 'waiting_for_wake_phrase' && nonEmptyString(idleDetail) ? firstNonEmpty(statusDetail, labels.detail) : null;
  let action: PanelView['action'] = null;
  if (state === 'preparing') action = 'cancel';
  else if (state === 'listening') action = 'stop';
  else if (startable) action = 'start';
  else if (state === 'needs_attention') action = 'attention';
  return { state, heading, detail, secondDetail, retry, startable, action };
}

export function DictationPanel({
  snapshot,
  onStart,
  onStop,
  onCancel,
  busy = false,
  attentionAction,
  blockedReason,
  startLabel = PANEL.startLabel,
  idleDetail,
  compact = false,
}: DictationPanelProps) {
  const view = panelView(snapshot, { blockedReason, idleDetail });
  const spinning = view.state === 'preparing' || view.state === 'processing';
  let action: ReactNode = null;
  if (view.action === 'cancel') {
    action = (
      <Button size="large" onClick={onCancel} activityControl="dictation_preparation_cancel">
        {PANEL.cancelPreparation}
      </Button>
    );
  } else if (view.action === 'stop') {
    action = (
      <Button size="large" loading={busy} onClick={onStop} activityControl="dictation_stop">
        {PANEL.doneSpeaking}
      </Button>
    );
  } else if (view.action === 'start') {
    action = (
      <Button size="large" icon="mic" loading={busy} onClick={onStart} activityControl="dictation_start">
        {view.retry ? PANEL.tryAgain : startLabel}
      </Button>
    );
  } else if (view.action === 'attention') {
    action = attentionAction ?? null;
  }
  return (
    <section
      className={cx('dictation-panel', `dictation-panel--${view.state}`, compact && 'dictation-panel--compact')}
      aria-live="polite"
    >
      <span className="dictation-panel__state-icon">
        <Icon name={STATE_ICONS[view.state]} className={spinning ? 'spin' : undefined} />
      </span>
      <div className="dictation-panel__copy">
        <h2>{view.heading}</h2>
        <p>{view.detail}</p>
        {view.secondDetail !== null && view.secondDetail !== '' && <p>{view.secondDetail}</p>}
      </div>
      {view.state === 'listening' && <MicLevelMeter level={selectedLevel(snapshot)} />}
      {action !== null && action !== undefined && <div className="dictation-panel__action">{action}</div>}
    </section>
  );
}
