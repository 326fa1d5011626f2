// Formatting shared by the result card and the History page, and the shape check of the
// insertion route diagnostic that may be shared.
import { isObject } from '../../snapshot';
import { RESULT } from '../../strings';

export function applicationLabel(name: unknown): string {
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed === '') return RESULT.unknownApp;
  return trimmed.toLowerCase() === 'zuv-desktop' ? RESULT.zuv : trimmed;
}

const ID_TIME = /^transcript-(\d{13})$/;
const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?(?:Z|[+-]\d{2}:\d{2})$/;

function daysInMonth(year: number, month: number): number {
  return new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** Milliseconds since the epoch of a History entry, or null when it has no valid time. */
export function entryTime(entry: Record<string, unknown>): number | null {
  const unixMs = entry.createdAtUnixMs;
  if (unixMs !== undefined && unixMs !== null) {
    return typeof unixMs === 'number' && Number.isSafeInteger(unixMs) && unixMs >= 0 ? unixMs : null;
  }
  const fromId = typeof entry.id === 'string' ? ID_TIME.exec(entry.id) : null;
  const fallback = fromId ? Number(fromId[1]) : null;
  const createdAt = entry.createdAt;
  if (typeof createdAt !== 'string') return fallback;
  const parts = DATE_TIME.exec(createdAt);
  if (!parts) return fallback;
  const year = Number(parts[1]);
  const month = Number(parts[2]);
  const day = Number(parts[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  const parsed = Date.parse(createdAt);
  return Number.isNaN(parsed) ? null : parsed;
}

export function transcriptTime(entry: Record<string, unknown>): string {
  const time = entryTime(entry);
  if (time === null) return RESULT.timeUnavailable;
  return new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
    timeZoneName: 'short',
  }).format(time);
}

const ROUTES = new Set(['web', 'native', 'unknown']);
const WARMUP = new Set(['not_needed', 'read', 'unavailable', 'failed']);
const REASONS = new Set([
  'invalid_pid', 'pid_error', 'pid_mismatch', 'role_error', 'role_missing', 'role_type', 'parent_error',
  'parent_missing', 'parent_type', 'depth_limit', 'deadline', 'focus_changed', 'caret_changed', 'safety_changed',
  'timeout_unavailable', 'classification_changed', 'safety_attributes', 'safety_role', 'safety_subrole',
  'safety_protected', 'safety_editable', 'safety_enabled', 'safety_not_editable', 'safety_secure',
  'safety_own_process',
]);

function exactKeys(value: unknown, keys: readonly string[]): value is Record<string, unknown> {
  if (!isObject(value)) return false;
  const own = Object.keys(value);
  return own.length === keys.length && keys.every((key) => Object.hasOwn(value, key));
}

function integerIn(value: unknown, low: number, high: number): boolean {
  return typeof value === 'number' && Number.isInteger(value) && value >= low && value <= high;
}

function axError(value: unknown): boolean {
  return value === null || integerIn(value, -2147483648, 2147483647);
}

function routeRecord(value: unknown): boolean {
  return (
    exactKeys(value, ['route', 'reason', 'depth', 'axError', 'attempts']) &&
    typeof value.route === 'string' &&
    ROUTES.has(value.route) &&
    (value.reason === null || (typeof value.reason === 'string' && REASONS.has(value.reason))) &&
    integerIn(value.depth, 0, 24) &&
    axError(value.axError) &&
    integerIn(value.attempts, 1, 3)
  );
}

/** True when the route diagnostic has exactly the shape that may be shared. */
export function routeDiagnosticValid(value: unknown): boolean {
  return (
    exactKeys(value, ['initial', 'capture', 'current', 'warmup', 'exhaustedBudget']) &&
    routeRecord(value.initial) &&
    routeRecord(value.capture) &&
    (value.current === null || routeRecord(value.current)) &&
    exactKeys(value.warmup, ['status', 'axError']) &&
    typeof value.warmup.status === 'string' &&
    WARMUP.has(value.warmup.status) &&
    axError(value.warmup.axError) &&
    typeof value.exhaustedBudget === 'boolean'
  );
}
