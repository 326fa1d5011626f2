// Snapshot ordering. Sequences are decimal texts of an unsigned 64-bit counter, compared by
// length first and then by characters, so no arithmetic on large numbers is needed.
import type { Snapshot } from '../snapshot';
import { isObject } from '../snapshot';

export const MAX_U64 = '18446744073709551615';

const DIGITS = /^(0|[1-9][0-9]{0,19})$/;

/** Decimal text without a leading zero, at most the largest unsigned 64-bit value. */
export function isValidSequence(value: unknown): value is string {
  if (typeof value !== 'string' || !DIGITS.test(value)) return false;
  return value.length < 20 || value <= MAX_U64;
}

/** -1, 0 or 1 for two valid decimal texts. */
export function compareDecimal(a: string, b: string): number {
  if (a.length !== b.length) return a.length < b.length ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

export type Order = 'invalid' | 'unversioned' | 'newer' | 'older' | 'same';

function hasSequence(snapshot: Snapshot): boolean {
  return snapshot.snapshotSequence !== undefined;
}

export function compareSnapshots(current: Snapshot | null | undefined, incoming: Snapshot): Order {
  // A value that is not a document at all (null, a text, a list) is as unusable as a bad sequence.
  if (!isObject(incoming)) return 'invalid';
  if (hasSequence(incoming) && !isValidSequence(incoming.snapshotSequence)) return 'invalid';
  if (!current || !isValidSequence(current.snapshotSequence)) {
    return hasSequence(incoming) ? 'newer' : 'unversioned';
  }
  if (!hasSequence(incoming)) return 'older';
  const order = compareDecimal(incoming.snapshotSequence as string, current.snapshotSequence);
  return order > 0 ? 'newer' : order < 0 ? 'older' : 'same';
}

/** Both carry a consent record with the same epoch and enabled flag. */
export function sameConsent(a: Snapshot, b: Snapshot): boolean {
  const x = a.analyticsConsent;
  const y = b.analyticsConsent;
  return !!x && !!y && x.epoch === y.epoch && x.enabled === y.enabled;
}

/** Same `/account/email` and `/account/authenticated`. */
export function sameAccount(a: Snapshot, b: Snapshot): boolean {
  return a.account?.email === b.account?.email && a.account?.authenticated === b.account?.authenticated;
}
