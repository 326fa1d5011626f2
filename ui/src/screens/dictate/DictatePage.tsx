// The home screen after sign-in: start dictating, fix what blocks it, see the latest result or
// the saved text of a failed dictation, rewrite the current draft, and see the language,
// microphone and shortcut in use. While access is missing it keeps asking the core to re-read
// the permission state.
import { useEffect, useRef, useState } from 'react';
import { useLatestRef } from '../../hooks/race';
import { Button, EmptyState, InlineAlert, KeySequence, ReadOnlyText, SelectField, StatusChip } from '../../kit';
import { PageHeader, PermissionGuide } from '../../shell/blocks';
import type { Snapshot } from '../../snapshot';
import { DICTATE_PAGE, RESULT } from '../../strings';
import { displayStatus, hidesStatus, isDictationStatus } from '../../vocab';
import { CloudCleanupOriginal, DictationPanel, DictationRecovery, DictationResult, applicationLabel, transcriptTime } from '../dictation';
import type { RunCommand, RunRequest } from '../types';
import { dictateView } from './dictateRules';
import { ExplicitRewritePanel } from './ExplicitRewritePanel';
import { rewriteAppliesToSnapshot, rewriteOf, rewritePayload } from './rewrite';
import type { RequestRewrite } from './rewrite';
import { DICTATE } from './strings';

export const PERMISSION_CHECK_MS = 1500;
const PANEL_BUTTON = '.dictation-panel__action button:not(:disabled)';

export interface DictatePageProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  busy: boolean;
  showToast: (message: string) => void;
  cloudCleanupRequest: RunRequest;
  rewriteRequest?: RequestRewrite | null;
  openLanguageSettings: () => void;
}

interface CheckInputs {
  active: boolean;
  busy: boolean;
  macos: boolean;
  runCommand: RunCommand;
}

/** One permission check, unless one is in flight, a dictation runs, the page is busy or hidden. */
function checkPermissions(inFlight: { current: boolean }, { active, busy, macos, runCommand }: CheckInputs, explicit: boolean) {
  if (inFlight.current || active || busy || document.hidden) return;
  inFlight.current = true;
  const payload = explicit ? (macos ? {} : { probe: true }) : { background: true };
  runCommand('permission.refresh', payload)
    .catch(() => undefined)
    .finally(() => {
      inFlight.current = false;
    });
}

function usePermissionChecks(runCommand: RunCommand, accessNeeded: boolean, macos: boolean, active: boolean, busy: boolean) {
  const inFlight = useRef(false);
  // The timer and the listeners read these when they fire, not when they were set up.
  const fresh = useLatestRef({ active, busy, macos, runCommand });

  useEffect(() => {
    const check = () => checkPermissions(inFlight, fresh.current, false);
    if (accessNeeded) check();
    window.addEventListener('focus', check);
    document.addEventListener('visibilitychange', check);
    const timer = accessNeeded && macos ? setInterval(check, PERMISSION_CHECK_MS) : null;
    return () => {
      window.removeEventListener('focus', check);
      document.removeEventListener('visibilitychange', check);
      if (timer !== null) clearInterval(timer);
    };
  }, [accessNeeded, macos, fresh]);

  return () => checkPermissions(inFlight, fresh.current, true);
}

export function DictatePage({ snapshot, runCommand, busy, cloudCleanupRequest, rewriteRequest, openLanguageSettings }: DictatePageProps) {
  const [dismissedKey, setDismissedKey] = useState<string | null>(null);
  const focusMark = useRef(false);
  const testGuard = useRef(false);
  const pageRef = useRef<HTMLDivElement>(null);
  const view = dictateView(snapshot, dismissedKey);
  const platform = snapshot.onboarding?.platform;
  const macos = platform === 'macos';
  const checkNow = usePermissionChecks(runCommand, view.accessNeeded, macos, view.active, busy);

  // After a dismissal the focus moves to the panel's start control once the page is idle again.
  useEffect(() => {
    if (!focusMark.current || busy) return;
    pageRef.current?.querySelector<HTMLElement>(PANEL_BUTTON)?.focus();
    focusMark.current = false;
  }, [busy, dismissedKey]);

  const beginTest = () => {
    if (testGuard.current) return;
    testGuard.current = true;
    runCommand('dictation.test.begin').finally(() => {
      testGuard.current = false;
    });
  };

  const shown = view.shown;
  const dismissResult = async () => {
    if (shown !== null && shown.id === snapshot.currentDraftId) {
      const rewrite = rewriteOf(snapshot);
      if (!rewriteAppliesToSnapshot(snapshot) || rewrite === null || !rewriteRequest) throw new Error(DICTATE.resultChanged);
      const answer = await rewriteRequest('rewrite.dismiss_result', rewritePayload(rewrite, 'dismiss_result'));
      if (answer.currentDraftId === snapshot.currentDraftId) throw new Error(DICTATE.notDismissed);
    }
    focusMark.current = true;
    setDismissedKey(view.dismissalKey);
  };

  const chipState = view.accessNeeded ? 'needs_attention' : displayStatus(snapshot);
  const online = snapshot.online !== false;
  const localAvailable = snapshot.capabilities?.localDictationAvailable === true;
  const microphoneState = snapshot.permissions?.microphone;
  const shortcut = Array.isArray(snapshot.settings?.shortcut) ? snapshot.settings.shortcut.filter((key) => typeof key === 'string') : [];
  const hasLatest = view.latest !== null;
  const rewrite = rewriteOf(snapshot);
  const original = view.cleanupOriginal !== null && !view.originalHidden;

  return (
    <div className="page dictate-page" ref={pageRef}>
      <PageHeader
        title={DICTATE.title}
        action={
          <div className="dictate-page__header-actions">
            <Button variant="secondary" size="small" disabled={busy || view.active} onClick={beginTest}>
              {DICTATE.testDictation}
            </Button>
            {!hidesStatus(snapshot) && isDictationStatus(chipState) && (
              <StatusChip state={chipState} label={view.accessNeeded ? DICTATE.accessNeeded : undefined} />
            )}
          </div>
        }
      />

      {!online && (
        <InlineAlert tone="information" title={DICTATE.offlineTitle} detail={localAvailable ? DICTATE.offlineLocal : DICTATE.offlineNone} />
      )}
      {view.microphoneMissing && (
        <InlineAlert
          tone="error"
          title={DICTATE.microphoneTitle}
          detail={DICTATE.microphoneDetail}
          action={
            microphoneState === 'unknown' ? (
              <Button variant="secondary" disabled={busy} onClick={() => void runCommand('permission.request', { permission: 'microphone' })}>
                {DICTATE.allowMicrophone}
              </Button>
            ) : (
              <Button variant="secondary" disabled={busy} onClick={() => void runCommand('permission.open_settings', { permission: 'microphone' })}>
                {DICTATE.openMicrophone}
              </Button>
            )
          }
        />
      )}
      {view.accessibilityMissing && (
        <InlineAlert
          tone="warning"
          title={DICTATE.accessibilityTitle}
          detail={DICTATE.accessibilityDetail}
          action={
            <Button variant="secondary" disabled={busy} onClick={() => void runCommand('permission.open_settings', { permission: 'accessibility' })}>
              {DICTATE.openAccessibility}
            </Button>
          }
        />
      )}
      {view.accessNeeded && (
        <div className="permission-help">
          <Button variant="secondary" disabled={busy} activityControl="permission_check" onClick={checkNow}>
            {DICTATE.checkAgain}
          </Button>
          {view.accessibilityMissing && (
            <details>
              <summary>{DICTATE.stillCannotType}</summary>
              <PermissionGuide recovery />
            </details>
          )}
        </div>
      )}
      {view.modelMissing && (
        <InlineAlert
          tone="warning"
          title={DICTATE.modelTitle}
          detail={DICTATE.modelDetail}
          action={
            <Button variant="secondary" onClick={openLanguageSettings}>
              {DICTATE.openLanguages}
            </Button>
          }
        />
      )}

      {view.resultShown && shown !== null && (
        <DictationResult entry={shown} account={snapshot.account} disabled={busy || view.active} onDismiss={dismissResult} />
      )}
      <DictationRecovery snapshot={snapshot} runCommand={runCommand} busy={busy} />
      {view.rewriteSourceShown && rewriteAppliesToSnapshot(snapshot) && rewriteRequest && (
        <ExplicitRewritePanel rewrite={rewrite} command={async (action, payload) => void (await rewriteRequest(action, payload))} />
      )}
      {original &&
        (view.resultShown || view.hasRecoveryText ? (
          <details className="latest-history">
            <summary>{DICTATE.originalBeforeCleanup}</summary>
            <CloudCleanupOriginal snapshot={snapshot} request={cloudCleanupRequest} busy={busy} />
          </details>
        ) : (
          <CloudCleanupOriginal snapshot={snapshot} request={cloudCleanupRequest} busy={busy} primary />
        ))}

      {view.panelShown && (
        <DictationPanel
          snapshot={snapshot}
          busy={busy}
          compact={view.panelCompact}
          blockedReason={
            view.accessNeeded ? (view.microphoneMissing ? DICTATE_PAGE.microphoneBlocked : DICTATE_PAGE.accessibilityBlocked) : undefined
          }
          startLabel={hasLatest ? DICTATE_PAGE.speakAgain : undefined}
          idleDetail={hasLatest ? DICTATE_PAGE.idleAgain : DICTATE_PAGE.idleFirst}
          onStart={() => void runCommand('dictation.start', { source: 'ui' })}
          onStop={() => void runCommand('dictation.stop')}
          onCancel={() => void runCommand('dictation.cancel')}
        />
      )}

      <section className="dictation-details surface">
        <div className="dictation-details__cell">
          {view.dictationLanguages.length > 1 ? (
            <SelectField
              label={DICTATE.languageSelect}
              value={typeof snapshot.settings?.languageId === 'string' ? snapshot.settings.languageId : ''}
              disabled={busy || view.active}
              onChange={(event) => void runCommand('settings.set_language', { id: event.target.value })}
              options={view.dictationLanguages.map((entry) => ({
                value: entry.id,
                label: entry.name ?? entry.id,
                disabled: entry.modelState !== 'installed',
              }))}
            />
          ) : (
            <>
              <span className="dictation-details__label">{DICTATE.language}</span>
              <strong>{view.selectedLanguage?.name ?? DICTATE.notSelected}</strong>
            </>
          )}
        </div>
        <div className="dictation-details__cell">
          <span className="dictation-details__label">{DICTATE.microphone}</span>
          <strong>{typeof view.selectedMicrophone?.name === 'string' ? view.selectedMicrophone.name : DICTATE.notSelected}</strong>
        </div>
        <div className="dictation-details__cell">
          <span className="dictation-details__label">{DICTATE.shortcut}</span>
          <KeySequence keys={shortcut} platform={platform} />
        </div>
      </section>

      {view.latest !== null && !view.resultShown && (
        <details className="latest-history">
          <summary>{DICTATE.latestInHistory}</summary>
          <div className="latest-card surface">
            <ReadOnlyText text={typeof view.latest.text === 'string' ? view.latest.text : ''} label={DICTATE.latestLabel} />
            <p className="dictation-result__meta">
              {applicationLabel(view.latest.application)}
              {RESULT.separator}
              {transcriptTime(view.latest)}
              {view.latest.deliveryStatus === 'not_confirmed' && RESULT.notConfirmed}
            </p>
          </div>
        </details>
      )}
      {view.latest === null && !view.hasRecoveryText && (
        <EmptyState icon="file-text" title={DICTATE.noTranscriptsTitle} detail={DICTATE.noTranscriptsDetail} />
      )}
      {snapshot.onboarding?.recoveryKitDeferred === true && (
        <section className="recovery-reminder surface">
          <div>
            <h2>{DICTATE.kitTitle}</h2>
            <p className="text-secondary">{DICTATE.kitDetail}</p>
          </div>
          <Button variant="secondary" onClick={() => void runCommand('recovery.save_kit')}>
            {DICTATE.saveKit}
          </Button>
        </section>
      )}
      {!localAvailable && <p className="text-secondary">{DICTATE.runtimeMissing}</p>}
      {!localAvailable && !online && <p className="text-secondary">{DICTATE.connectToFinish}</p>}
      <p className="dictate-page__hint text-secondary">{DICTATE.hint}</p>
    </div>
  );
}
