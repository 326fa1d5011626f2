// The page's single command queue. Every action of the page reaches the core through it, one at
// a time and in the order given; each is checked against the session when it is given and again
// when its turn comes, because snapshot events may change the account at any moment.
import { useCallback, useRef, useState } from 'react';
import type { RefObject } from 'react';
import type { ActivityReporter } from '../activity';
import { ZuvBridgeError } from '../bridge';
import { writeClipboard } from '../clipboard';
import type { ZuvBridge } from '../bridge';
import type { Payload, RunCommand, RunRequest, RunSyncRetry } from '../screens/types';
import type { Account, Snapshot } from '../snapshot';
import { isObject, nonEmptyString } from '../snapshot';
import { FAILURES, NOTICE, PLAIN_ERRORS } from '../strings';
import { cleanupReviewPreparable, selectedLanguageIds } from '../vocab';
import { isSessionBoundAction, sameSession } from './rules';
import type { ApplySnapshot } from './snapshots';

const SYNC_ACTIONS = new Set(['sync.refresh', 'sync.retry_local', 'privacy.retry']);
const EDIT_BOUND_ACTIONS = new Set(['cloudCleanup.undo', 'cloudCleanup.copyOriginal', 'cloudCleanup.dismissOriginal']);
const noop = () => undefined;

export function messageOf(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

function sortedSelectionText(snapshot: Snapshot | null): string {
  return JSON.stringify(selectedLanguageIds(snapshot?.settings).sort());
}

function cloudCleanupOf(snapshot: Snapshot | null | undefined): Record<string, unknown> {
  return isObject(snapshot?.cloudCleanup) ? snapshot.cloudCleanup : {};
}

export interface CommandQueueInputs {
  bridge: ZuvBridge;
  reporter: ActivityReporter;
  latest: RefObject<Snapshot | null>;
  shownRef: RefObject<Snapshot | null>;
  applySnapshot: ApplySnapshot;
  setPageError: (message: string | null) => void;
}

export function useCommandQueue({ bridge, reporter, latest, shownRef, applySnapshot, setPageError }: CommandQueueInputs) {
  const [busy, setBusy] = useState(false);
  const queue = useRef<Promise<unknown>>(Promise.resolve());

  const enqueue = useCallback(<T>(task: () => Promise<T>): Promise<T> => {
    const run = queue.current.then(task, task);
    queue.current = run.then(noop, noop);
    return run;
  }, []);

  /** Makes work started outside the queue its head: later tasks wait until it has settled. */
  const holdQueueUntil = useCallback((work: Promise<unknown>) => {
    queue.current = Promise.all([queue.current, work.then(noop, noop)]);
  }, []);

  const sessionCheck = useCallback(
    (action: string, sessionBound: boolean, remembered: Account | undefined, ceremony: unknown) => {
      if (action === 'security.acknowledge_recovery_codes') {
        const security = latest.current?.security;
        return nonEmptyString(ceremony) && isObject(security) && security.mfaRecoveryCeremony === ceremony;
      }
      return !sessionBound || sameSession(remembered, latest.current?.account);
    },
    [latest],
  );

  const prepareSend = useCallback(
    (action: string, payload: Payload | undefined) => {
      const sessionBound = isSessionBoundAction(action, payload);
      const remembered = latest.current?.account;
      let sent: Payload | undefined = payload === undefined ? undefined : { ...payload };
      let ceremony: unknown;
      if (action === 'security.acknowledge_recovery_codes') {
        const security = latest.current?.security;
        ceremony = isObject(security) ? security.mfaRecoveryCeremony : undefined;
        sent = { ...sent, expectedCeremony: ceremony };
      }
      if (sessionBound) {
        sent = { ...sent, expectedEmail: remembered?.email, expectedSession: remembered?.sessionGeneration };
      }
      return { sent, check: () => sessionCheck(action, sessionBound, remembered, ceremony) };
    },
    [latest, sessionCheck],
  );

  const runCommand: RunCommand = useCallback(
    (action, payload) => {
      const background = action === 'permission.refresh' && payload?.background === true;
      const sync = SYNC_ACTIONS.has(action);
      let withIntent = payload;
      if (action === 'settings.set_account_analytics') {
        withIntent = { ...payload, _analyticsIntent: bridge.prepareAccountAnalyticsConsent(payload?.enabled === true) };
      } else if (action === 'settings.set_boolean' && payload?.key === 'analytics') {
        withIntent = { ...payload, _analyticsIntent: bridge.prepareAnalyticsConsent(payload?.enabled === true) };
      }
      const { sent, check } = prepareSend(action, withIntent);
      const rememberedSelection = action === 'cleanup.prepare' ? sortedSelectionText(latest.current) : null;
      const cleanup = action.startsWith('cleanup.');
      return enqueue(async () => {
        if (!check()) {
          if (cleanup || action === 'recovery.share_diagnostics') throw new Error(PLAIN_ERRORS.accountChanged);
          return;
        }
        if (cleanup && action !== 'cleanup.prepare' && sent?.sourceId !== latest.current?.recoveryId) {
          throw new Error(PLAIN_ERRORS.savedTextChanged);
        }
        if (
          action === 'cleanup.prepare' &&
          !(cleanupReviewPreparable(latest.current) && sortedSelectionText(latest.current) === rememberedSelection)
        ) {
          return;
        }
        const quiet = background || sync;
        if (!quiet) {
          setBusy(true);
          setPageError(null);
        }
        try {
          const answer = await bridge.command(action, sent);
          if (check()) applySnapshot(answer);
        } catch (failure: unknown) {
          if (background) return;
          if (cleanup || action === 'recovery.share_diagnostics' || action === 'recovery.discard_text') throw failure;
          if (!check()) return;
          if (sync) throw failure;
          if (
            failure instanceof ZuvBridgeError &&
            (failure.code === 'auth_cancelled' || failure.code === 'analytics_consent_changed')
          ) {
            return;
          }
          setPageError(messageOf(failure, NOTICE.actionFailed));
        } finally {
          if (!quiet) setBusy(false);
        }
      });
    },
    [bridge, latest, prepareSend, enqueue, applySnapshot, setPageError],
  );

  const runRequest: RunRequest = useCallback(
    (action, payload) => {
      const { sent, check } = prepareSend(action, payload);
      const copy =
        action === 'cloudCleanup.copyOriginal'
          ? {
              original: cloudCleanupOf(latest.current).originalText,
              native: cloudCleanupOf(latest.current).nativeOriginalCopy === true,
              finish: reporter.beginEffect('cloud_original_copy'),
            }
          : null;
      const accountChanged = () => new ZuvBridgeError(FAILURES.accountChangedForm.code, FAILURES.accountChangedForm.message);
      const sourceChanged = () =>
        new ZuvBridgeError(FAILURES.cleanupSourceChanged.code, FAILURES.cleanupSourceChanged.message);
      return enqueue(async () => {
        try {
          if (!check()) throw accountChanged();
          const editId = payload?.editId;
          if (EDIT_BOUND_ACTIONS.has(action) && (!nonEmptyString(editId) || editId !== cloudCleanupOf(latest.current).editId)) {
            throw sourceChanged();
          }
          setBusy(true);
          setPageError(null);
          const answer = await bridge.command(action, sent);
          if (!check()) throw accountChanged();
          if (!action.startsWith('update.')) applySnapshot(answer);
          if (action.startsWith('cloudCleanup.') && !check()) throw accountChanged();
          if (copy) {
            const current = cloudCleanupOf(latest.current);
            if (!nonEmptyString(copy.original) || current.editId !== editId || current.originalText !== copy.original) {
              throw sourceChanged();
            }
            if (copy.native) {
              if (
                current.nativeOriginalCopy !== true ||
                cloudCleanupOf(answer).copiedEditId !== editId ||
                current.copiedEditId !== editId
              ) {
                throw new Error(PLAIN_ERRORS.nativeCopyUnconfirmed);
              }
            } else if (current.nativeOriginalCopy === true) {
              throw new Error(PLAIN_ERRORS.clipboardChanged);
            } else {
              await writeClipboard(copy.original);
            }
            if (!check()) throw accountChanged();
            copy.finish('success');
          }
          return answer;
        } catch (failure: unknown) {
          copy?.finish('failed');
          if (action.startsWith('recovery.')) {
            try {
              applySnapshot(await bridge.getSnapshot());
            } catch {
              // the failure below is what the caller needs to see
            }
          }
          throw failure;
        } finally {
          setBusy(false);
        }
      });
    },
    [bridge, reporter, latest, prepareSend, enqueue, applySnapshot, setPageError],
  );

  const shownMatchesLatest = useCallback(() => {
    const current = shownRef.current?.account;
    return (
      current?.authenticated === true &&
      nonEmptyString(current.sessionGeneration) &&
      sameSession(current, latest.current?.account)
    );
  }, [shownRef, latest]);

  const runSessionRequest: RunRequest = useCallback(
    (action, payload) => {
      if (!shownMatchesLatest()) {
        return Promise.reject(new ZuvBridgeError(FAILURES.accountChangedForm.code, FAILURES.accountChangedForm.message));
      }
      return runRequest(action, payload);
    },
    [shownMatchesLatest, runRequest],
  );

  const runSyncRetry: RunSyncRetry = useCallback(
    (action) => {
      if (!shownMatchesLatest()) {
        return Promise.reject(new ZuvBridgeError(FAILURES.accountChangedSync.code, FAILURES.accountChangedSync.message));
      }
      return runCommand(action);
    },
    [shownMatchesLatest, runCommand],
  );

  return { busy, setBusy, enqueue, holdQueueUntil, runCommand, runRequest, runSessionRequest, runSyncRetry };
}
