// Rules of the dictation status views: pure functions of the snapshot.
import type { Snapshot } from '../../snapshot';
import { isObject, nonEmptyString } from '../../snapshot';

export const ACTIVE_STATUSES = new Set(['preparing', 'listening', 'processing']);

export function dictationActive(snapshot: Snapshot): boolean {
  return typeof snapshot.status === 'string' && ACTIVE_STATUSES.has(snapshot.status);
}

interface TranscriptLike {
  id?: unknown;
  text?: unknown;
}

export function transcriptsOf(snapshot: Snapshot): TranscriptLike[] {
  return Array.isArray(snapshot.transcripts) ? (snapshot.transcripts as unknown[]).filter(isObject) : [];
}

/** The recovery text is the same text as a History entry: nothing exists only on screen. */
export function recoverySavedInHistory(snapshot: Snapshot): boolean {
  const id = snapshot.recoveryTranscriptId;
  const text = snapshot.recoveryText;
  if (!nonEmptyString(id) || !nonEmptyString(text)) return false;
  return transcriptsOf(snapshot).some((entry) => entry.id === id && entry.text === text);
}

/** The level of the first selected input device, when it is a finite number. */
export function selectedLevel(snapshot: Snapshot): number | undefined {
  const devices = snapshot.audioDevices;
  if (!Array.isArray(devices)) return undefined;
  const selected = (devices as unknown[]).find((device) => isObject(device) && device.selected === true);
  const level = isObject(selected) ? selected.level : undefined;
  return typeof level === 'number' && Number.isFinite(level) ? level : undefined;
}

export function hasRecoveryText(snapshot: Snapshot): boolean {
  return nonEmptyString(snapshot.recoveryText);
}
