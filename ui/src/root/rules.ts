// The root's pure rules: which actions are bound to the signed-in session, how updates are
// keyed, and the wait before the next update check.
import type { UpdateDescription } from '../bridge';
import type { Account, Snapshot } from '../snapshot';
import { nonEmptyString } from '../snapshot';

const SESSION_BOUND = new Set([
  'learning.clear',
  'learning.remove',
  'correction.remove',
  'app_behaviour.set',
  'privacy.retry',
  'sync.refresh',
  'sync.retry_local',
  'vocabulary.add',
  'vocabulary.remove',
  'profile.update_name',
  'profile.set_photo',
  'profile.remove_photo',
  'settings.set_account_analytics',
  'settings.refresh_account_analytics',
  'recovery.save_kit',
  'recovery.restore_kit',
  'recovery.resume_kit',
  'recovery.confirm_saved',
  'recovery.abandon_pending',
  'recovery.share_diagnostics',
  'profile.request_email_change',
  'profile.cancel_email_change',
  'profile.verify_email_change',
  'account.delete',
  'security.change_password',
  'security.begin_mfa',
  'security.confirm_mfa',
  'security.disable_mfa',
  'device.approve',
  'device.check_approval',
  'auth.refresh',
  'auth.sign_out',
]);

const SESSION_BOUND_PREFIXES = ['snippet.', 'graph.', 'cleanup.', 'cloudCleanup.', 'rewrite.'];

const SESSION_BOUND_SETTINGS = new Set([
  'learnFromCorrections',
  'appBehaviour',
  'useNearbyText',
  'encryptedSync',
  'analytics',
  'productImprovement',
  'marketingMessages',
]);

export function isSessionBoundAction(action: string, payload?: Record<string, unknown>): boolean {
  if (SESSION_BOUND.has(action)) return true;
  if (SESSION_BOUND_PREFIXES.some((prefix) => action.startsWith(prefix))) return true;
  return action === 'settings.set_boolean' && typeof payload?.key === 'string' && SESSION_BOUND_SETTINGS.has(payload.key);
}

/** The same signed-in session: authenticated, same e-mail, same non-empty session generation. */
export function sameSession(remembered: Account | undefined, latest: Account | undefined): boolean {
  return (
    remembered?.authenticated === true &&
    latest?.authenticated === true &&
    latest.email === remembered.email &&
    nonEmptyString(latest.sessionGeneration) &&
    latest.sessionGeneration === remembered.sessionGeneration
  );
}

/** Authenticated flag, e-mail and session generation taken together. */
export function accountIdentity(snapshot: Snapshot | null): string {
  const account = snapshot?.account;
  return JSON.stringify([account?.authenticated === true, account?.email ?? null, account?.sessionGeneration ?? null]);
}

export function updateKey(update: UpdateDescription): string {
  return [update.version, update.rollback ? 'rollback' : 'forward', update.mandatory ? 'mandatory' : 'optional'].join(':');
}

export const UPDATE_RECHECK_MS = 900000;
export const UPDATE_RETRY_BASE_MS = 30000;
export const UPDATE_RETRY_MAX_MS = 300000;

/** The wait after `failures` failed checks in a row (the count before this failure). */
export function updateRetryDelay(failures: number): number {
  return Math.min(UPDATE_RETRY_BASE_MS * 2 ** failures, UPDATE_RETRY_MAX_MS);
}

export const BACK_HISTORY_LIMIT = 50;
export const TOAST_MS = 3500;
export const ACCOUNT_ANALYTICS_REFRESH_MS = 120000;
