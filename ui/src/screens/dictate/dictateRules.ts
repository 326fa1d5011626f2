// What the Dictate page shows, as a pure function of the snapshot and the key of the last
// dismissal, so that every section's rule can be checked without drawing the page.
import type { Language, Snapshot } from '../../snapshot';
import { isObject, nonEmptyString } from '../../snapshot';
import { cleanupReviewUndoable, permissionGranted, selectedLanguageIds } from '../../vocab';
import type { TranscriptEntry } from '../dictation/DictationResult';
import { dictationActive, recoverySavedInHistory, transcriptsOf } from '../dictation/status';

export interface DictateView {
  active: boolean;
  microphoneMissing: boolean;
  accessibilityMissing: boolean;
  accessNeeded: boolean;
  modelMissing: boolean;
  selectedLanguage: Language | null;
  dictationLanguages: Language[];
  selectedMicrophone: Record<string, unknown> | null;
  latest: TranscriptEntry | null;
  shown: TranscriptEntry | null;
  dismissalKey: string;
  resultShown: boolean;
  hasRecoveryText: boolean;
  cleanupOriginal: string | null;
  originalHidden: boolean;
  rewriteSourceShown: boolean;
  savedInHistory: boolean;
  panelShown: boolean;
  panelCompact: boolean;
}

/**
 * The transcript of the result card. The core always writes the key `currentDraftId`; when the
 * key is there (even with no value) only the draft it names is shown, otherwise the newest entry.
 */
export function shownTranscript(snapshot: Snapshot): TranscriptEntry | null {
  const transcripts = transcriptsOf(snapshot) as TranscriptEntry[];
  if (Object.hasOwn(snapshot, 'currentDraftId')) {
    return transcripts.find((entry) => entry.id === snapshot.currentDraftId) ?? null;
  }
  return transcripts[0] ?? null;
}

export function dismissalKey(snapshot: Snapshot): string {
  return JSON.stringify([shownTranscript(snapshot)?.id ?? null, snapshot.account?.email ?? null, snapshot.account?.sessionGeneration ?? null]);
}

function languagesOf(snapshot: Snapshot): Language[] {
  return Array.isArray(snapshot.languages) ? ((snapshot.languages as unknown[]).filter(isObject) as unknown as Language[]) : [];
}

/**
 * The original before a cloud cleanup needs no view of its own when it is the text already on
 * screen and cannot be restored: the cleanup changed nothing the user could take back.
 */
export function originalHidden(snapshot: Snapshot, shown: TranscriptEntry | null, resultShown: boolean, original: string | null): boolean {
  if (original === null) return false;
  const cleanup = isObject(snapshot.cloudCleanup) ? snapshot.cloudCleanup : {};
  if (cleanup.canUndo === true) return false;
  const recovery = nonEmptyString(snapshot.recoveryText) ? snapshot.recoveryText : null;
  const sourceId = recovery !== null ? snapshot.recoveryId : resultShown ? shown?.id : undefined;
  if (sourceId === undefined || sourceId === null || cleanup.sourceId !== sourceId) return false;
  const shownText = recovery ?? (typeof shown?.text === 'string' ? shown.text : undefined);
  return cleanup.originalMatchesSource === true || original === shownText;
}

/** The status panel is compact whenever a result, a saved copy in History or an original sits above it. */
export function panelCompact(resultShown: boolean, savedInHistory: boolean, original: string | null): boolean {
  return resultShown || savedInHistory || original !== null;
}

export function dictateView(snapshot: Snapshot, dismissedKey: string | null): DictateView {
  const active = dictationActive(snapshot);
  const microphoneMissing = !permissionGranted(snapshot.permissions?.microphone);
  const accessibilityMissing = snapshot.onboarding?.platform === 'macos' && !permissionGranted(snapshot.permissions?.accessibility);
  const languages = languagesOf(snapshot);
  const selectedLanguage = languages.find((entry) => entry.id === snapshot.settings?.languageId) ?? null;
  const dictationLanguages = selectedLanguageIds(snapshot.settings)
    .map((id) => languages.find((entry) => entry.id === id))
    .filter((entry): entry is Language => entry !== undefined && entry.enabled === true);
  const devices = Array.isArray(snapshot.audioDevices) ? (snapshot.audioDevices as unknown[]).filter(isObject) : [];
  const transcripts = transcriptsOf(snapshot) as TranscriptEntry[];
  const shown = shownTranscript(snapshot);
  const key = dismissalKey(snapshot);
  const hasRecoveryText = nonEmptyString(snapshot.recoveryText);
  const resultShown = shown !== null && !active && !hasRecoveryText && key !== dismissedKey;
  const cleanup = isObject(snapshot.cloudCleanup) ? snapshot.cloudCleanup : {};
  const cleanupOriginal =
    snapshot.account?.authenticated === true && nonEmptyString(cleanup.editId) && nonEmptyString(cleanup.originalText)
      ? cleanup.originalText
      : null;
  const savedInHistory = recoverySavedInHistory(snapshot);
  return {
    active,
    microphoneMissing,
    accessibilityMissing,
    accessNeeded: !active && (microphoneMissing || accessibilityMissing),
    modelMissing: selectedLanguage?.modelState !== 'installed',
    selectedLanguage,
    dictationLanguages,
    selectedMicrophone: devices.find((device) => device.selected === true) ?? null,
    latest: transcripts[0] ?? null,
    shown,
    dismissalKey: key,
    resultShown,
    hasRecoveryText,
    cleanupOriginal,
    originalHidden: originalHidden(snapshot, shown, resultShown, cleanupOriginal),
    rewriteSourceShown:
      (typeof snapshot.recoveryText === 'string' && snapshot.recoveryText.trim() !== '') ||
      (resultShown && shown !== null && shown.id === snapshot.currentDraftId),
    savedInHistory,
    panelShown: !hasRecoveryText || savedInHistory || cleanupReviewUndoable(snapshot) || active,
    panelCompact: panelCompact(resultShown, savedInHistory, cleanupOriginal),
  };
}
