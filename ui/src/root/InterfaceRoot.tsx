// The page's top component: picks the surface, keeps the page's copy of the snapshot, runs the
// start-up requests and periodic tasks, owns navigation with its back history, and sends every
// action of the page through one queue so the core receives them one at a time, in order.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ZuvBridgeError } from '../bridge';
import type { UpdateDescription } from '../bridge';
import { useLatestRef, useMountedRef } from '../hooks/race';
import { Button, InlineAlert, Toast } from '../kit';
import {
  DictatePage,
  DictationOverlay,
  HistoryPage,
  LanguagesModal,
  OnboardingFlow,
  PersonalisePage,
  ProfilePage,
  SettingsPage,
  TestDictationPage,
} from '../screens/Interim';
import type { NavigateOptions, Payload, RunCommand, RunRequest, RunSyncRetry } from '../screens/types';
import { AppShell, Brand } from '../shell/blocks';
import type { Destination } from '../shell/blocks';
import { useServices } from '../services';
import type { Account, Snapshot } from '../snapshot';
import { isObject, nonEmptyString } from '../snapshot';
import { FAILURES, NOTICE, PLAIN_ERRORS, SHELL, TITLE_PREFIX, UPDATE } from '../strings';
import {
  cleanupReviewPreparable,
  displayStatus,
  hidesStatus,
  isDictationStatus,
  needsAccess,
  selectedLanguageIds,
} from '../vocab';
import {
  ACCOUNT_ANALYTICS_REFRESH_MS,
  BACK_HISTORY_LIMIT,
  TOAST_MS,
  UPDATE_RECHECK_MS,
  accountIdentity,
  isSessionBoundAction,
  sameSession,
  updateKey,
  updateRetryDelay,
} from './rules';

export type Surface = 'main' | 'overlay';

export interface Route {
  destination: Destination;
  personaliseTab: string;
  settingsDetail: string | null;
}

interface Navigation {
  route: Route;
  history: Route[];
}

const START_ROUTE: Route = { destination: 'dictate', personaliseTab: 'vocabulary', settingsDetail: null };
const SYNC_ACTIONS = new Set(['sync.refresh', 'sync.retry_local', 'privacy.retry']);
const EDIT_BOUND_ACTIONS = new Set(['cloudCleanup.undo', 'cloudCleanup.copyOriginal', 'cloudCleanup.dismissOriginal']);
const noop = () => undefined;

export function surfaceFromLocation(search: string): Surface {
  return new URLSearchParams(search).get('surface') === 'overlay' ? 'overlay' : 'main';
}

function messageOf(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

function sortedSelectionText(snapshot: Snapshot | null): string {
  return JSON.stringify(selectedLanguageIds(snapshot?.settings).sort());
}

function cloudCleanupOf(snapshot: Snapshot | null | undefined): Record<string, unknown> {
  return isObject(snapshot?.cloudCleanup) ? snapshot.cloudCleanup : {};
}

export interface InterfaceRootProps {
  surface?: Surface;
}

export function InterfaceRoot({ surface }: InterfaceRootProps) {
  const { bridge, reporter } = useServices();
  const [overlay] = useState(() => (surface ?? surfaceFromLocation(window.location.search)) === 'overlay');
  const [shown, setShown] = useState<Snapshot | null>(null);
  const latest = useRef<Snapshot | null>(null);
  const shownRef = useLatestRef(shown);
  const [navigation, setNavigationState] = useState<Navigation>({ route: START_ROUTE, history: [] });
  const navigationRef = useRef(navigation);
  const [languagesKey, setLanguagesKey] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [pageError, setPageError] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [offered, setOffered] = useState<UpdateDescription | null>(null);
  const dismissedKey = useRef<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const started = useRef(false);
  const cleanupMemory = useRef<{ key: string | null; selections: Set<string> }>({ key: null, selections: new Set() });
  const mounted = useMountedRef();

  const setNavigation = useCallback((next: Navigation) => {
    navigationRef.current = next;
    setNavigationState(next);
  }, []);

  const applySnapshot = useCallback(
    (snapshot: Snapshot, base?: Snapshot | null) => {
      latest.current = bridge.mergeSnapshot(latest.current, snapshot, base);
      setShown((current) => bridge.mergeSnapshot(current, snapshot, base));
    },
    [bridge],
  );

  const enqueue = useCallback(<T,>(task: () => Promise<T>): Promise<T> => {
    const run = queue.current.then(task, task);
    queue.current = run.then(noop, noop);
    return run;
  }, []);

  // ---- start-up ---------------------------------------------------------------------------

  useEffect(() => {
    document.body.dataset.surface = overlay ? 'overlay' : 'main';
    const unsubscribe = bridge.subscribe((snapshot) => {
      if (mounted.current) applySnapshot(snapshot);
    });
    if (!started.current) {
      started.current = true;
      bridge.getSnapshot().then(
        (snapshot) => {
          if (!mounted.current) return;
          applySnapshot(snapshot);
          const account = snapshot.account;
          if (overlay || account?.authenticated !== true || snapshot.capabilities?.cloudConfigured !== true) return;
          const stillCurrent = () => mounted.current && sameSession(account, latest.current?.account);
          const refresh = bridge.command('auth.refresh', {
            expectedEmail: account.email,
            expectedSession: account.sessionGeneration,
          });
          queue.current = Promise.all([queue.current, refresh.then(noop, noop)]);
          refresh.then(
            (answer) => {
              if (stillCurrent()) applySnapshot(answer);
            },
            (failure: unknown) => {
              if (stillCurrent()) setPageError(messageOf(failure, NOTICE.refreshFailed));
            },
          );
        },
        (failure: unknown) => {
          if (mounted.current) setPageError(messageOf(failure, NOTICE.loadFailed));
        },
      );
    }
    return unsubscribe;
  }, [bridge, overlay, applySnapshot, mounted]);

  useEffect(() => {
    if (shown) document.title = TITLE_PREFIX + String(shown.status ?? '').replaceAll('_', ' ');
  }, [shown]);

  // ---- account-analytics refresh --------------------------------------------------------------

  const authenticated = shown?.account?.authenticated === true;
  const email = shown?.account?.email ?? null;
  const sessionGeneration = shown?.account?.sessionGeneration ?? null;

  useEffect(() => {
    if (overlay || !authenticated || !nonEmptyString(sessionGeneration)) return undefined;
    let running = false;
    const timer = setInterval(() => {
      if (running || latest.current?.account?.sessionGeneration !== sessionGeneration) return;
      running = true;
      bridge
        .command('settings.refresh_account_analytics', { expectedEmail: email, expectedSession: sessionGeneration })
        .then((answer) => {
          if (mounted.current && latest.current?.account?.sessionGeneration === sessionGeneration) applySnapshot(answer);
        }, noop)
        .finally(() => {
          running = false;
        });
    }, ACCOUNT_ANALYTICS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [overlay, authenticated, email, sessionGeneration, bridge, applySnapshot, mounted]);

  // ---- updates ------------------------------------------------------------------------------

  const offerUpdate = useCallback((update: UpdateDescription | null) => {
    if (!update) {
      setOffered(null);
      return;
    }
    const key = updateKey(update);
    if (dismissedKey.current !== null && dismissedKey.current !== key) dismissedKey.current = null;
    setOffered(key === dismissedKey.current ? null : update);
  }, []);

  const hasSnapshot = shown !== null;
  const manualUpdates = shown?.capabilities?.applicationUpdatesManual === true;

  useEffect(() => {
    if (overlay || !hasSnapshot || manualUpdates) return undefined;
    let stopped = false;
    let running = false;
    let waiting = false;
    let failures = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = (delay: number) => {
      clearTimeout(timer);
      timer = setTimeout(check, delay);
    };
    function check() {
      if (stopped) return;
      if (running) {
        waiting = true;
        return;
      }
      running = true;
      clearTimeout(timer);
      bridge
        .checkForUpdate()
        .then(
          (update) => {
            if (stopped) return;
            offerUpdate(update ?? null);
            failures = 0;
            schedule(UPDATE_RECHECK_MS);
          },
          () => {
            if (stopped) return;
            schedule(updateRetryDelay(failures));
            failures += 1;
          },
        )
        .finally(() => {
          running = false;
          if (waiting && !stopped) {
            waiting = false;
            check();
          }
        });
    }
    const onOnline = () => {
      clearTimeout(timer);
      check();
    };
    window.addEventListener('online', onOnline);
    check();
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener('online', onOnline);
    };
  }, [overlay, hasSnapshot, manualUpdates, bridge, offerUpdate]);

  const installUpdate = useCallback(
    async (update: UpdateDescription) => {
      setInstalling(true);
      try {
        await bridge.installUpdate(update.version);
      } catch (failure: unknown) {
        const text = failure instanceof Error ? failure.message : String(failure);
        if (text.includes('pending_update_changed') || text.includes('pending_update_withdrawn')) {
          dismissedKey.current = null;
          try {
            setOffered((await bridge.checkForUpdate()) ?? null);
          } catch {
            setOffered(null);
          }
          setPageError(NOTICE.releaseChanged);
        } else {
          setPageError(messageOf(failure, NOTICE.installFailed));
        }
      } finally {
        setInstalling(false);
      }
    },
    [bridge],
  );

  // ---- navigation ---------------------------------------------------------------------------

  const focusMain = useCallback(() => {
    setTimeout(() => document.getElementById('main-content')?.focus(), 0);
  }, []);

  const navigate = useCallback(
    (destination: Destination, options?: NavigateOptions) => {
      const current = navigationRef.current;
      if (destination === current.route.destination && options === undefined) return;
      setNavigation({
        route: {
          destination,
          settingsDetail: options?.settingsDetail ?? null,
          personaliseTab: options?.personaliseTab ?? current.route.personaliseTab,
        },
        history: [...current.history, current.route].slice(-BACK_HISTORY_LIMIT),
      });
      setLanguagesKey(null);
      setPageError(null);
      focusMain();
    },
    [setNavigation, focusMain],
  );

  const goBack = useCallback(() => {
    const current = navigationRef.current;
    const previous = current.history[current.history.length - 1];
    if (!previous) return;
    setNavigation({ route: previous, history: current.history.slice(0, -1) });
    setLanguagesKey(null);
    setPageError(null);
    focusMain();
  }, [setNavigation, focusMain]);

  useEffect(() => {
    if (!authenticated) setNavigation({ route: START_ROUTE, history: [] });
  }, [authenticated, setNavigation]);

  const identity = accountIdentity(shown);
  useEffect(() => {
    setLanguagesKey(null);
  }, [identity]);

  // ---- screen reporting ---------------------------------------------------------------------

  const destination = navigation.route.destination;
  const onboardingComplete = shown?.onboarding?.complete === true;
  const shownAnalytics = shown?.settings?.analytics;
  const consentEpoch = shown?.analyticsConsent?.epoch;
  useEffect(() => {
    if (overlay || !authenticated || !onboardingComplete || destination === 'settings') return;
    reporter.view(destination === 'profile' ? 'settings_other' : destination);
  }, [overlay, authenticated, onboardingComplete, destination, shownAnalytics, consentEpoch, reporter]);

  // ---- the command queue --------------------------------------------------------------------

  const sessionCheck = useCallback(
    (action: string, sessionBound: boolean, remembered: Account | undefined, ceremony: unknown) => {
      if (action === 'security.acknowledge_recovery_codes') {
        const security = latest.current?.security;
        return nonEmptyString(ceremony) && isObject(security) && security.mfaRecoveryCeremony === ceremony;
      }
      return !sessionBound || sameSession(remembered, latest.current?.account);
    },
    [],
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
    [sessionCheck],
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
    [bridge, prepareSend, enqueue, applySnapshot],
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
              await navigator.clipboard.writeText(copy.original);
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
    [bridge, reporter, prepareSend, enqueue, applySnapshot],
  );

  const shownMatchesLatest = useCallback(() => {
    const current = shownRef.current?.account;
    return (
      current?.authenticated === true &&
      nonEmptyString(current.sessionGeneration) &&
      sameSession(current, latest.current?.account)
    );
  }, [shownRef]);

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

  const showToast = useCallback((message: string) => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    setToast(message);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);

  useEffect(() => () => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
  }, []);

  // ---- automatic cleanup preparation --------------------------------------------------------

  useEffect(() => {
    if (overlay || !shown) return;
    const account = shown.account;
    const key =
      account?.authenticated === true && nonEmptyString(account.sessionGeneration)
        ? JSON.stringify([account.email, account.sessionGeneration])
        : null;
    if (key !== cleanupMemory.current.key) cleanupMemory.current = { key, selections: new Set() };
    if (key === null || !cleanupReviewPreparable(shown)) return;
    const selection = selectedLanguageIds(shown.settings);
    if (!selection.includes('en-IN')) return;
    const text = JSON.stringify([...selection].sort());
    if (cleanupMemory.current.selections.has(text)) return;
    cleanupMemory.current.selections.add(text);
    runCommand('cleanup.prepare').catch(noop);
  }, [overlay, shown, runCommand]);

  // ---- rendering ----------------------------------------------------------------------------

  const clearPageError = useCallback(() => setPageError(null), []);

  const updateNotice = offered ? (
    <div className="app-update">
      <InlineAlert
        tone={offered.rollback ? 'warning' : 'information'}
        title={
          offered.rollback
            ? UPDATE.rollbackTitle(offered.version)
            : offered.mandatory
              ? UPDATE.requiredTitle(offered.version)
              : UPDATE.readyTitle(offered.version)
        }
        detail={offered.notes ? offered.notes : offered.rollback ? UPDATE.rollbackDetail : UPDATE.forwardDetail}
        action={
          <Button size="small" loading={installing} onClick={() => void installUpdate(offered)}>
            {UPDATE.install}
          </Button>
        }
        onDismiss={
          offered.mandatory
            ? undefined
            : () => {
                dismissedKey.current = updateKey(offered);
                setOffered(null);
              }
        }
      />
    </div>
  ) : null;

  if (!shown) {
    return (
      <div className="app-content-layout">
        {updateNotice && <div className="app-notices">{updateNotice}</div>}
        <main className="app-loading" aria-busy="true">
          <Brand variant="hero" />
          <div className="loading-line" />
          {pageError && <InlineAlert tone="error" title={NOTICE.titleStart} detail={pageError} />}
        </main>
      </div>
    );
  }

  if (overlay) return <DictationOverlay snapshot={shown} />;

  if (!authenticated || !onboardingComplete) {
    const onboardingCommand: RunCommand = (action, payload) =>
      action.startsWith('model.') || action === 'settings.set_languages' || action === 'settings.set_language'
        ? runRequest(action, payload).then(noop)
        : runCommand(action, payload);
    return (
      <OnboardingFlow
        snapshot={shown}
        updates={updateNotice}
        busy={busy}
        command={onboardingCommand}
        recoveryRequest={runRequest}
        onAuthenticated={applySnapshot}
        onSnapshot={applySnapshot}
        pageError={pageError}
        clearPageError={clearPageError}
      />
    );
  }

  if (shown.dictationTestActive === true) {
    return (
      <TestDictationPage
        snapshot={shown}
        runCommand={runCommand}
        busy={busy}
        updates={updateNotice}
        pageError={pageError}
        clearPageError={clearPageError}
      />
    );
  }

  const access = needsAccess(shown);
  const status = access ? 'needs_attention' : displayStatus(shown);
  const startupError = nonEmptyString(shown.startupError) ? shown.startupError : null;
  const route = navigation.route;
  const page = (() => {
    switch (route.destination) {
      case 'dictate':
        return (
          <DictatePage
            snapshot={shown}
            runCommand={runCommand}
            busy={busy}
            showToast={showToast}
            cloudCleanupRequest={runSessionRequest}
            openLanguageSettings={() => setLanguagesKey(identity)}
          />
        );
      case 'history':
        return (
          <HistoryPage
            snapshot={shown}
            runCommand={runCommand}
            showToast={showToast}
            startDictation={() => navigate('dictate')}
          />
        );
      case 'personalise':
        return (
          <PersonalisePage
            key={`${route.personaliseTab}:${authenticated}:${email}`}
            snapshot={shown}
            runCommand={runCommand}
            request={runRequest}
            initialTab={route.personaliseTab}
            showToast={showToast}
          />
        );
      case 'profile':
        return <ProfilePage snapshot={shown} request={runRequest} />;
      default:
        return (
          <SettingsPage
            snapshot={shown}
            runCommand={runCommand}
            updateRequest={runRequest}
            encryptedSyncRequest={runSessionRequest}
            cloudCleanupRequest={runSessionRequest}
            syncRetryCommand={runSyncRetry}
            showToast={showToast}
            initialDetail={route.settingsDetail}
            languageCommand={async (action, payload) => void (await runRequest(action, payload))}
            onDetailClosed={() => setNavigation({ ...navigationRef.current, route: { ...navigationRef.current.route, settingsDetail: null } })}
            pageError={pageError}
            clearPageError={clearPageError}
            openPersonaliseApps={() => navigate('personalise', { personaliseTab: 'apps' })}
          />
        );
    }
  })();

  return (
    <>
      <AppShell
        selected={route.destination}
        onSelect={navigate}
        onBack={navigation.history.length > 0 ? goBack : undefined}
        hideStatus={hidesStatus(shown)}
        status={isDictationStatus(status) ? status : 'ready'}
        statusLabel={access ? SHELL.accessNeeded : undefined}
      >
        <div className="app-content-layout">
          {(updateNotice || pageError || startupError) && (
            <div className="app-notices">
              {updateNotice}
              {(pageError || startupError) && (
                <div className="app-notice">
                  <InlineAlert
                    tone="error"
                    title={pageError ? NOTICE.titleAction : NOTICE.titleAttention}
                    detail={pageError ?? startupError ?? NOTICE.loadFailed}
                    onDismiss={pageError ? clearPageError : undefined}
                  />
                </div>
              )}
            </div>
          )}
          <div className="app-screen">{page}</div>
        </div>
      </AppShell>
      <LanguagesModal
        open={languagesKey !== null && languagesKey === identity && route.destination === 'dictate'}
        snapshot={shown}
        command={async (action, payload) => void (await runRequest(action, payload))}
        onClose={() => setLanguagesKey(null)}
      />
      {toast && <Toast message={toast} onDismiss={() => setToast(null)} />}
    </>
  );
}

