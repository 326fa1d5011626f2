// The body of the first-dictation setup step and of the Test dictation page: when access went
// missing, a compact section to restore it; otherwise the guided test. Access calls go straight
// to the bridge and are applied only while the step, the call and the rendered snapshot are
// still the ones they were made for; test commands go through the host.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useGeneration, useLatestRef } from '../../hooks/race';
import { Button, Icon, InlineAlert } from '../../kit';
import { useServices } from '../../services';
import { PermissionGuide } from '../../shell/blocks';
import { nonEmptyString } from '../../snapshot';
import type { Snapshot } from '../../snapshot';
import { permissionGranted } from '../../vocab';
import type { Payload } from '../types';
import { GuidedTest } from './GuidedTest';
import { RECHECK_INTERVAL_MS, settingsOnly, withAccessTimeout } from './PermissionStep';
import type { Permission } from './PermissionStep';
import { PERMISSION as P, TRY } from './strings';

const ACTIVE: ReadonlySet<unknown> = new Set(['preparing', 'listening', 'processing']);

export function missingPermission(snapshot: Snapshot): Permission | null {
  if (!permissionGranted(snapshot.permissions?.microphone)) return 'microphone';
  if (snapshot.onboarding?.platform === 'macos' && !permissionGranted(snapshot.permissions?.accessibility)) return 'accessibility';
  return null;
}

const inTestMode = (snapshot: Snapshot) => snapshot.dictationTestActive === true && snapshot.onboarding?.complete === true;
const atTryStep = (snapshot: Snapshot) => snapshot.onboarding?.complete !== true && snapshot.onboarding?.step === 'try_zuv';

/** Whether an access answer may replace the rendered snapshot. */
export function tryAnswerApplies(rendered: Snapshot, answer: Snapshot): boolean {
  if (answer.account?.email !== rendered.account?.email || answer.account?.authenticated !== rendered.account?.authenticated) return false;
  if (inTestMode(rendered)) return inTestMode(answer) && answer.dictationTestId === rendered.dictationTestId;
  return atTryStep(rendered) && atTryStep(answer) && answer.dictationTestActive !== true;
}

const messageOf = (failure: unknown, fallback: string) => (failure instanceof Error && failure.message ? failure.message : fallback);

export interface TryStepProps {
  snapshot: Snapshot;
  onSnapshot: (snapshot: Snapshot) => void;
  command: (action: string, payload?: Payload) => Promise<void>;
  busy: boolean;
}

export function TryStep({ snapshot, onSnapshot, command, busy }: TryStepProps) {
  const { bridge } = useServices();
  const platform = snapshot.onboarding?.platform;
  const macos = platform === 'macos';
  const missing = missingPermission(snapshot);
  const active = ACTIVE.has(snapshot.status);

  const mount = useGeneration();
  const request = useRef(0);
  const revision = useRef(0);
  const rendered = useLatestRef(snapshot);
  const install = useLatestRef(onSnapshot);
  useLayoutEffect(() => {
    revision.current += 1;
  }, [snapshot]);

  const checkingRef = useRef(false);
  const openingRef = useRef(false);
  const [explicitCheck, setExplicitCheck] = useState(false);
  const [opening, setOpening] = useState(false);
  const [openedFor, setOpenedFor] = useState<Permission | null>(null);
  const [error, setError] = useState<string | null>(null);

  const call = async (action: string, payload: Payload | undefined) => {
    const generation = mount.current;
    request.current += 1;
    const number = request.current;
    const seenRevision = revision.current;
    const answer = await withAccessTimeout(bridge.command(action, payload), TRY.timedOut);
    if (!mount.isCurrent(generation) || request.current !== number || revision.current !== seenRevision) return;
    if (tryAnswerApplies(rendered.current, answer)) install.current(answer);
  };

  const check = (explicit: boolean) => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    if (explicit) setExplicitCheck(true);
    const generation = mount.current;
    const probe = explicit && rendered.current.onboarding?.platform !== 'macos';
    call('permission.refresh', probe ? { probe: true } : undefined)
      .then(() => {
        if (explicit && mount.isCurrent(generation)) setError(null);
      })
      .catch((failure: unknown) => {
        if (mount.isCurrent(generation)) setError(messageOf(failure, P.checkFailed));
      })
      .finally(() => {
        checkingRef.current = false;
        if (explicit && mount.isCurrent(generation)) setExplicitCheck(false);
      });
  };
  const latestCheck = useLatestRef(check);

  useEffect(() => {
    latestCheck.current(false);
    const listener = () => {
      if (document.visibilityState !== 'hidden') latestCheck.current(false);
    };
    window.addEventListener('focus', listener);
    document.addEventListener('visibilitychange', listener);
    const timer = macos ? setInterval(listener, RECHECK_INTERVAL_MS) : undefined;
    return () => {
      window.removeEventListener('focus', listener);
      document.removeEventListener('visibilitychange', listener);
      if (timer !== undefined) clearInterval(timer);
      checkingRef.current = false;
      openingRef.current = false;
    };
  }, [latestCheck, macos]);

  const open = (permission: Permission) => {
    if (openingRef.current) return;
    openingRef.current = true;
    setOpening(true);
    const generation = mount.current;
    const state: unknown = rendered.current.permissions?.[permission];
    call(settingsOnly(permission, state) ? 'permission.open_settings' : 'permission.request', { permission })
      .then(() => {
        if (!mount.isCurrent(generation)) return;
        setOpenedFor(permission);
        setError(null);
      })
      .catch((failure: unknown) => {
        if (mount.isCurrent(generation)) setError(messageOf(failure, TRY.openFailed));
      })
      .finally(() => {
        if (!mount.isCurrent(generation)) return;
        openingRef.current = false;
        setOpening(false);
      });
  };

  const label = missing === 'accessibility' ? TRY.accessibilityRequired : TRY.microphoneRequired;
  const errorNotice = error && <InlineAlert tone="error" title={P.checkFailedTitle} detail={error} />;

  if (missing !== null && !active && !nonEmptyString(snapshot.recoveryText)) {
    const state: unknown = snapshot.permissions?.[missing];
    const onlySettings = settingsOnly(missing, state);
    const microphone = missing === 'microphone';
    const help = !microphone ? (
      <PermissionGuide recovery />
    ) : (
      <p className="permission-help">
        {state === 'restricted'
          ? TRY.restricted
          : onlySettings
            ? macos
              ? TRY.settingsMac
              : platform === 'linux'
                ? TRY.settingsLinux
                : TRY.settingsWindows
            : macos
              ? TRY.promptMac
              : TRY.prompt}
      </p>
    );
    const openLabel = opening
      ? microphone && !onlySettings
        ? TRY.openingPrompt
        : TRY.openingSettings
      : !microphone
        ? P.openAccessibility
        : onlySettings
          ? P.openMicrophoneSettings
          : P.allowMicrophone;
    return (
      <section className="permission-recovery" aria-label={label}>
        <div className="onboarding__icon">
          <Icon name={microphone ? 'mic' : 'accessibility'} />
        </div>
        <h2>{microphone ? TRY.microphoneTitle : TRY.accessibilityTitle}</h2>
        <p className="text-secondary">{microphone ? TRY.microphoneDetail : TRY.accessibilityDetail}</p>
        {help}
        {errorNotice}
        <div className="onboarding__actions">
          <Button
            size="large"
            fullWidth
            activityControl={`permission_${missing}`}
            loading={opening}
            disabled={explicitCheck || busy}
            onClick={() => open(missing)}
          >
            {openLabel}
          </Button>
          <Button variant="tertiary" activityControl="permission_check" loading={explicitCheck} disabled={opening || busy} onClick={() => check(true)}>
            {P.checkAgain}
          </Button>
        </div>
        {openedFor === missing && (
          <p className="permission-status" role="status">
            {microphone && !onlySettings ? TRY.waitingPrompt : P.waiting}
          </p>
        )}
      </section>
    );
  }

  return (
    <>
      {missing !== null && active && <InlineAlert tone="warning" title={label} detail={TRY.activeDictation} />}
      {errorNotice}
      <GuidedTest snapshot={snapshot} command={command} busy={busy} checking={explicitCheck} onCheck={() => check(true)} />
    </>
  );
}
