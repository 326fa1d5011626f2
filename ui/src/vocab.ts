// Presentation rules that several screens share: pure functions of the snapshot.
import type { DictationStatus, Language, Settings, Snapshot } from './snapshot';
import { nonEmptyString } from './snapshot';
import { LANGUAGE_FALLBACK, STATUS_LABELS, WAKE_REASON_TEXTS, WAKE_VIEW } from './strings';

export const statusLabels = STATUS_LABELS;

export const DICTATION_STATUSES = Object.keys(STATUS_LABELS) as DictationStatus[];

export function isDictationStatus(value: unknown): value is DictationStatus {
  return typeof value === 'string' && Object.hasOwn(STATUS_LABELS, value);
}

function wakeConfirmed(snapshot: Snapshot): boolean {
  return (
    snapshot.settings?.wakePhraseEnabled === true &&
    snapshot.account?.authenticated === true &&
    snapshot.capabilities?.wakePhraseAvailable === true
  );
}

export function displayStatus(snapshot: Snapshot): string | undefined {
  const status = snapshot.status;
  if (status === 'waiting_for_wake_phrase') {
    return snapshot.wakeListener?.state === 'listening' && wakeConfirmed(snapshot) ? status : 'ready';
  }
  return status;
}

/**
 * True for the permission states "allowed" and "not_required". A platform whose microphone needs
 * no authorisation reports "not_required", which must not read as access being off.
 */
export function permissionGranted(state: unknown): boolean {
  return state === 'allowed' || state === 'not_required';
}

export function needsAccess(snapshot: Snapshot): boolean {
  const status = snapshot.status;
  if (status === 'preparing' || status === 'listening' || status === 'processing') return false;
  // Where the system asks no permission (Linux reports "not_required"), nothing is missing.
  if (!permissionGranted(snapshot.permissions?.microphone)) return true;
  return snapshot.onboarding?.platform === 'macos' && !permissionGranted(snapshot.permissions?.accessibility);
}

export function hidesStatus(snapshot: Snapshot): boolean {
  const recovery = snapshot.recoveryText;
  return (
    snapshot.status === 'needs_attention' &&
    nonEmptyString(snapshot.dictationError) &&
    (recovery === undefined || recovery === null || recovery === '') &&
    !nonEmptyString(snapshot.startupError) &&
    snapshot.capabilities?.localDictationAvailable === true &&
    !needsAccess(snapshot)
  );
}

export type Tone = 'information' | 'success' | 'warning' | 'error';

export interface WakeListenerView {
  label: string;
  detail: string;
  tone: Tone;
}

export function wakeListenerView(snapshot: Snapshot): WakeListenerView {
  const unconfirmed: WakeListenerView = {
    label: WAKE_VIEW.unconfirmedLabel,
    detail: WAKE_VIEW.unconfirmedDetail,
    tone: 'information',
  };
  const listener = snapshot.wakeListener;
  const reason = listener?.reason;
  const texts: Readonly<Record<string, string>> = WAKE_REASON_TEXTS;
  const reasonText = typeof reason === 'string' && Object.hasOwn(texts, reason) ? texts[reason] : undefined;
  switch (listener?.state) {
    case 'listening':
      if (!wakeConfirmed(snapshot)) return unconfirmed;
      return { label: WAKE_VIEW.listeningLabel, detail: WAKE_VIEW.listeningDetail, tone: 'information' };
    case 'starting':
      return { label: WAKE_VIEW.startingLabel, detail: WAKE_REASON_TEXTS.starting, tone: 'information' };
    case 'paused':
      return { label: WAKE_VIEW.pausedLabel, detail: reasonText ?? WAKE_VIEW.pausedDetail, tone: 'information' };
    case 'error':
      return { label: WAKE_VIEW.errorLabel, detail: reasonText ?? WAKE_REASON_TEXTS.listener_failed, tone: 'warning' };
    case 'off':
      return {
        label: WAKE_VIEW.offLabel,
        detail:
          reasonText ??
          (snapshot.settings?.wakePhraseEnabled === true ? WAKE_VIEW.offEnabledDetail : WAKE_VIEW.offDisabledDetail),
        tone: 'information',
      };
    default:
      return unconfirmed;
  }
}

export function selectedLanguageIds(settings: Settings | undefined): string[] {
  const ids = settings?.languageIds;
  if (Array.isArray(ids) && ids.length > 0) return [...ids];
  return settings?.languageId === undefined ? [] : [settings.languageId];
}

export function languagePresentation(language: Language): { script?: string; example?: string } {
  const fallback = Object.hasOwn(LANGUAGE_FALLBACK, language.id) ? LANGUAGE_FALLBACK[language.id] : undefined;
  const script = language.outputScript ?? fallback?.script;
  const example = language.example ?? fallback?.example;
  return { script, example };
}

function str(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

export function cleanupReviewUndoable(snapshot: Snapshot): boolean {
  const review = snapshot.cleanupReview ?? {};
  const recoveryText = snapshot.recoveryText;
  const recoveryId = snapshot.recoveryId;
  const original = str(review.original);
  return (
    review.mode === 'internal_qa_review' &&
    snapshot.account?.authenticated === true &&
    typeof recoveryText === 'string' &&
    recoveryText.trim() === '' &&
    review.state === 'applied' &&
    nonEmptyString(review.requestId) &&
    nonEmptyString(recoveryId) &&
    review.sourceId === recoveryId &&
    review.candidate === recoveryText &&
    original !== undefined &&
    original.trim() !== '' &&
    review.canUndo === true
  );
}

export function cleanupReviewPreparable(snapshot: Snapshot | null | undefined): boolean {
  if (!snapshot) return false;
  const review = snapshot.cleanupReview ?? {};
  return (
    snapshot.account?.authenticated === true &&
    nonEmptyString(snapshot.account.sessionGeneration) &&
    (snapshot.onboarding?.complete === true || snapshot.onboarding?.step === 'language') &&
    snapshot.settings?.modelSetupPaused !== true &&
    selectedLanguageIds(snapshot.settings).includes('en-IN') &&
    review.mode === 'internal_qa_review' &&
    review.available !== true &&
    (review.setup === '' || review.setup === 'unavailable')
  );
}
