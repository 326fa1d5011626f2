// Display pieces of the component kit: status, shortcut keys, meter, notices and read-only text.
import type { KeyboardEvent, ReactNode } from 'react';
import { writeClipboard } from '../clipboard';
import type { DictationStatus } from '../snapshot';
import { useReporter } from '../services';
import { KIT, STATUS_LABELS } from '../strings';
import type { Tone } from '../vocab';
import { cx } from './classes';
import { IconButton } from './controls';
import { Icon } from './Icon';
import type { IconName } from './Icon';

export const STATUS_ICONS: Record<DictationStatus, IconName> = {
  ready: 'circle-check',
  waiting_for_wake_phrase: 'ear',
  preparing: 'loader-circle',
  listening: 'mic',
  processing: 'loader-circle',
  offline: 'wifi-off',
  needs_attention: 'triangle-alert',
};

export const TONE_ICONS: Record<Tone, IconName> = {
  information: 'info',
  success: 'circle-check',
  warning: 'triangle-alert',
  error: 'circle-alert',
};

export function StatusChip({ state, label, compact = false }: { state: DictationStatus; label?: string; compact?: boolean }) {
  const spinning = state === 'preparing' || state === 'processing';
  return (
    <span className={cx('status-chip', `status-chip--${state}`, compact && 'status-chip--compact')}>
      <Icon name={STATUS_ICONS[state]} className={spinning ? 'status-chip__spinner' : undefined} />
      <span>{label ?? STATUS_LABELS[state].label}</span>
    </span>
  );
}

/**
 * The name a key is shown with. The stored name "⌘" stays what is saved and sent (the core grabs
 * it as the Super modifier on Linux), but a Linux keyboard has no Command key to look for.
 */
export function keyDisplayName(key: string, platform?: string): string {
  return platform === 'linux' && key === '⌘' ? 'Super' : key;
}

export function KeySequence({ keys, label = KIT.keyboardShortcut, platform }: { keys: string[]; label?: string; platform?: string }) {
  const shown = keys.map((key) => keyDisplayName(key, platform));
  return (
    <span className="key-sequence" role="img" aria-label={`${label}: ${shown.join(' + ')}`}>
      {shown.map((key, index) => (
        <span key={`${index}-${key}`} className="key" aria-hidden="true">
          {key}
        </span>
      ))}
    </span>
  );
}

export const METER_WEIGHTS = [0.3, 0.46, 0.68, 0.9, 0.78, 0.58, 0.82, 0.62, 0.42, 0.7, 0.38, 0.24];

export const DEFAULT_METER_LEVEL = 0.48;

/**
 * Bar heights in pixels for a level; halves round up, and no bar is shorter than 4px. A level
 * that is not a finite number draws the default level.
 */
export function meterHeights(level: number): number[] {
  const safe = Number.isFinite(level) ? level : DEFAULT_METER_LEVEL;
  return METER_WEIGHTS.map((weight) => Math.max(4, Math.round(18 * Math.min(1, weight * (0.55 + safe)))));
}

export function MicLevelMeter({ level = DEFAULT_METER_LEVEL, active = true }: { level?: number; active?: boolean }) {
  return (
    <span className={cx('mic-level', active && 'mic-level--active')} role="img" aria-label={KIT.microphoneLevel}>
      {meterHeights(level).map((height, index) => (
        <span key={index} className="mic-level__bar" aria-hidden="true" style={{ height: `${height}px` }} />
      ))}
    </span>
  );
}

export interface InlineAlertProps {
  tone: Tone;
  title: ReactNode;
  detail?: ReactNode;
  action?: ReactNode;
  onDismiss?: () => void;
}

export function InlineAlert({ tone, title, detail, action, onDismiss }: InlineAlertProps) {
  return (
    <section className={cx('inline-alert', `inline-alert--${tone}`)} role={tone === 'error' ? 'alert' : 'status'}>
      <Icon name={TONE_ICONS[tone]} className="inline-alert__icon" />
      <div className="inline-alert__content">
        <strong className="inline-alert__title">{title}</strong>
        {detail !== undefined && detail !== null && detail !== '' && <p className="inline-alert__detail">{detail}</p>}
        {action !== undefined && action !== null && <div className="inline-alert__action">{action}</div>}
      </div>
      {onDismiss && (
        <IconButton icon="x" label={KIT.dismissPrefix + (typeof title === 'string' ? title : '')} onClick={onDismiss} />
      )}
    </section>
  );
}

export function EmptyState({ icon, title, detail, action }: { icon: IconName; title: ReactNode; detail?: ReactNode; action?: ReactNode }) {
  return (
    <section className="empty-state">
      <Icon name={icon} />
      <h3>{title}</h3>
      {detail !== undefined && <p>{detail}</p>}
      {action}
    </section>
  );
}

export function Toast({ message, onDismiss }: { message: string; onDismiss?: () => void }) {
  return (
    <div className="toast" role="status">
      <Icon name="check" className="toast__icon" />
      <span className="toast__message">{message}</span>
      <IconButton icon="x" label={KIT.dismissNotification} onClick={onDismiss} />
    </div>
  );
}

export function HistoryCopyButton({ text, onCopied }: { text: string; onCopied?: () => void }) {
  const reporter = useReporter();
  const copy = () => {
    reporter
      .observeEffect('history_copy', () => writeClipboard(text))
      .then(() => onCopied?.())
      .catch(() => undefined);
  };
  return <IconButton icon="copy" label={KIT.copyTranscript} onClick={copy} />;
}

export function ReadOnlyText({ text, label }: { text: string; label: string }) {
  const selectOwnText = (event: KeyboardEvent<HTMLPreElement>) => {
    if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === 'a') {
      event.preventDefault();
      const selection = window.getSelection();
      if (!selection) return;
      const range = document.createRange();
      range.selectNodeContents(event.currentTarget);
      selection.removeAllRanges();
      selection.addRange(range);
    }
  };
  return (
    <pre
      className="dictation-result__text"
      // A read-only text box whose text keeps its line breaks, so a preformatted block carries the role.
      // eslint-disable-next-line jsx-a11y/no-noninteractive-element-to-interactive-role
      role="textbox"
      aria-readonly="true"
      aria-multiline="true"
      aria-label={label}
      tabIndex={0}
      onKeyDown={selectOwnText}
    >
      {text}
    </pre>
  );
}
