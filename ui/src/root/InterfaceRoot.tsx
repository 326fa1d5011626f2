// The page's top component: picks the surface and chooses the screen. The work behind it lives
// in one hook each: the snapshot copy, start-up, the command queue, the update loop, navigation
// with its back history, and the periodic tasks.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { useMountedRef } from '../hooks/race';
import { Button, InlineAlert, Toast } from '../kit';
import { DictationOverlay } from '../screens/dictation';
import { DictatePage, LanguagesModal } from '../screens/dictate';
import {
  HistoryPage,
  OnboardingFlow,
  PersonalisePage,
  ProfilePage,
  SettingsPage,
  TestDictationPage,
} from '../screens/Interim';
import type { RunCommand } from '../screens/types';
import { useServices } from '../services';
import { AppShell, Brand } from '../shell/blocks';
import { nonEmptyString } from '../snapshot';
import { NOTICE, SHELL, TITLE_PREFIX, UPDATE } from '../strings';
import { displayStatus, hidesStatus, isDictationStatus, needsAccess } from '../vocab';
import { useNavigation, useScreenReporting } from './navigation';
import { usePeriodicTasks } from './periodic';
import { useCommandQueue } from './queue';
import { useRewriteRequests } from './rewrite';
import { accountIdentity, TOAST_MS } from './rules';
import { useSnapshots } from './snapshots';
import { useStartup } from './startup';
import { useUpdateLoop } from './updates';

export type Surface = 'main' | 'overlay';

export function surfaceFromLocation(search: string): Surface {
  return new URLSearchParams(search).get('surface') === 'overlay' ? 'overlay' : 'main';
}

const noop = () => undefined;

function useToast() {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = useCallback((message: string) => {
    if (timer.current) clearTimeout(timer.current);
    setToast(message);
    timer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  const clearToast = useCallback(() => setToast(null), []);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return { toast, showToast, clearToast };
}

export interface InterfaceRootProps {
  surface?: Surface;
}

export function InterfaceRoot({ surface }: InterfaceRootProps) {
  const { bridge, reporter } = useServices();
  const [overlay] = useState(() => (surface ?? surfaceFromLocation(window.location.search)) === 'overlay');
  const mounted = useMountedRef();
  const [pageError, setPageError] = useState<string | null>(null);
  const clearPageError = useCallback(() => setPageError(null), []);
  const { toast, showToast, clearToast } = useToast();

  const { shown, latest, shownRef, applySnapshot } = useSnapshots(bridge);
  const { busy, setBusy, enqueue, holdQueueUntil, runCommand, runRequest, runSessionRequest, runSyncRetry } = useCommandQueue({
    bridge,
    reporter,
    latest,
    shownRef,
    applySnapshot,
    setPageError,
  });
  useStartup({ bridge, overlay, latest, mounted, applySnapshot, holdQueueUntil, setPageError });
  usePeriodicTasks({ bridge, overlay, shown, latest, mounted, applySnapshot, runCommand });
  const requestRewrite = useRewriteRequests({ bridge, overlay, shown, latest, enqueue, applySnapshot, setBusy });

  useEffect(() => {
    if (shown) document.title = TITLE_PREFIX + String(shown.status ?? '').replaceAll('_', ' ');
  }, [shown]);

  const authenticated = shown?.account?.authenticated === true;
  const onboardingComplete = shown?.onboarding?.complete === true;
  const identity = accountIdentity(shown);
  const navigation = useNavigation({ authenticated, identity, clearPageError });
  const route = navigation.route;
  useScreenReporting({
    reporter,
    active: !overlay && authenticated && onboardingComplete,
    destination: route.destination,
    analytics: shown?.settings?.analytics,
    consentEpoch: shown?.analyticsConsent?.epoch,
  });

  const { offered, installing, installUpdate, dismissUpdate } = useUpdateLoop({
    bridge,
    active: !overlay && shown !== null && shown.capabilities?.applicationUpdatesManual !== true,
    setPageError,
  });

  // ---- rendering ----------------------------------------------------------------------------

  const updateNotice: ReactNode = offered ? (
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
        onDismiss={offered.mandatory ? undefined : () => dismissUpdate(offered)}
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
        onSnapshot={applySnapshot}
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
  const languageCommand: RunCommand = async (action, payload) => void (await runRequest(action, payload));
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
            rewriteRequest={requestRewrite}
            openLanguageSettings={navigation.openLanguages}
          />
        );
      case 'history':
        return (
          <HistoryPage
            snapshot={shown}
            runCommand={runCommand}
            showToast={showToast}
            startDictation={() => navigation.navigate('dictate')}
          />
        );
      case 'personalise':
        return (
          <PersonalisePage
            key={`${route.personaliseTab}:${authenticated}:${shown.account?.email ?? null}`}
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
            languageCommand={languageCommand}
            onDetailClosed={navigation.closeSettingsDetail}
            pageError={pageError}
            clearPageError={clearPageError}
            openPersonaliseApps={() => navigation.navigate('personalise', { personaliseTab: 'apps' })}
          />
        );
    }
  })();

  return (
    <>
      <AppShell
        selected={route.destination}
        onSelect={navigation.navigate}
        onBack={navigation.canGoBack ? navigation.goBack : undefined}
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
        key={identity}
        open={navigation.languagesOpen}
        snapshot={shown}
        command={languageCommand}
        onClose={navigation.closeLanguages}
      />
      {toast && <Toast message={toast} onDismiss={clearToast} />}
    </>
  );
}
