// Account rules shared by the cloud cleanup views.
import type { Snapshot } from '../../snapshot';
import { isObject, nonEmptyString } from '../../snapshot';
import { accountIdentity } from '../../root/rules';

export { accountIdentity };

export function hasAccountSession(snapshot: Snapshot | null | undefined): boolean {
  const account = snapshot?.account;
  return account?.authenticated === true && nonEmptyString(account.email) && nonEmptyString(account.sessionGeneration);
}

/** The snapshot after an action still belongs to the session that the user saw before it. */
export function sameAccountSession(before: Snapshot | null | undefined, after: Snapshot | null | undefined): boolean {
  return hasAccountSession(after) && accountIdentity(before ?? null) === accountIdentity(after ?? null);
}

export function cloudCleanupOf(snapshot: Snapshot | null | undefined): Record<string, unknown> | null {
  const value = snapshot?.cloudCleanup;
  return isObject(value) ? value : null;
}
