// The setup steps that ask for microphone and (on macOS) Accessibility access. The step calls the
// bridge itself, so its checks raise no busy flag and reach no page notice, and keeps checking
// while the user is away in the system settings. Answers are applied only while the step, the
// call and the rendered snapshot are all still the ones the call was made for.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useGeneration, useLatestRef } from '../../hooks/race';
import { Button, Icon, InlineAlert } from '../../kit';
import { useServices } from '../../services';
import { PermissionGuide } from '../../shell/blocks';
import type { Snapshot } from '../../snapshot';
import { permissionGranted } from '../../vocab';
import { PERMISSION } from './strings';

export const ACCESS_CHECK_TIMEOUT_MS = 8000;
export const RECHECK_INTERVAL_MS = 1500;

export type Permission = 'microphone' | 'accessibility';

export function settingsOnly(permission: Permission, state: unknown): boolean {
  return permission === 'accessibility' || state === 'denied' || state === 'restricted';
}

class AccessTimeout extends Error {}

/** Races a call against the access-check timer; the timer is always cleared. */
export function withAccessTimeout<T>(call: Promise<T>, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new AccessTimeout(message)), ACCESS_CHECK_TIMEOUT_MS);
  });
  return Promise.race([call, timeout]).finally(() => clearTimeout(timer));
}

const messageOf = (failure: unknown, fallback: string) =>
  failure instanceof Error && failure.message ? failure.message : fallback;

export interface PermissionStepProps {
  permission: Permission;
  snapshot: Snapshot;
  onSnapshot: (snapshot: Snapshot) => void;
}

type Acting = 'open' | 'continue' | null;

export function PermissionStep({ permission, snapshot, onSnapshot }: PermissionStepProps) {
  const { bridge } = useServices();
  const platform = snapshot.onboarding?.platform;
  const macos = platform === 'macos';
  const state: unknown = snapshot.permissions?.[permission];
  const granted = permissionGranted(state);
  const onlySettings = granted || settingsOnly(permission, state);

  const mount = useGeneration();
  const request = useRef(0);
  const revision = useRef(0);
  const rendered = useLatestRef(snapshot);
  useLayoutEffect(() => {
    revision.current += 1;
  }, [snapshot]);

  const checking = useRef(false);
  const actingRef = useRef<Acting>(null);
  const [acting, setActing] = useState<Acting>(null);
  const [opened, setOpened] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);

  const install = useLatestRef(onSnapshot);

  /** Sends one call; resolves true when its answer was applied, false when it was dropped. */
  const call = async (action: string, payload: Record<string, unknown> | undefined): Promise<boolean> => {
      const generation = mount.current;
      request.current += 1;
      const number = request.current;
      const seenRevision = revision.current;
      const timedOut = rendered.current.onboarding?.platform === 'linux' ? PERMISSION.timedOutLinux : PERMISSION.timedOutMac;
      const answer = await withAccessTimeout(bridge.command(action, payload), timedOut);
      const before = rendered.current;
      const current =
        mount.isCurrent(generation) && request.current === number && revision.current === seenRevision;
      if (!current || before.onboarding?.complete === true) return false;
      if (answer.account?.email !== before.account?.email) return false;
      if (answer.account?.authenticated !== before.account?.authenticated) return false;
      if (action !== 'permission.continue') {
        if (answer.onboarding?.step !== before.onboarding?.step || answer.onboarding?.complete !== false) return false;
      }
      install.current(answer);
      return true;
  };

  const check = (explicit: boolean) => {
      if (checking.current || actingRef.current !== null) return;
      checking.current = true;
      const generation = mount.current;
      const probe = explicit && rendered.current.onboarding?.platform !== 'macos';
      call('permission.refresh', probe ? { probe: true } : undefined)
        .then(() => {
          if (explicit && mount.isCurrent(generation)) setError(null);
        })
        .catch((failure: unknown) => {
          if (explicit && mount.isCurrent(generation)) setError(messageOf(failure, PERMISSION.checkFailed));
        })
        .finally(() => {
          checking.current = false;
        });
  };
  // Listeners and timers run the check of the latest render.
  const latestCheck = useLatestRef(check);

  useEffect(() => {
    heading.current?.focus();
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
      // Calls in flight belong to this mount; the next mount may check at once.
      checking.current = false;
      actingRef.current = null;
    };
  }, [latestCheck, macos]);

  const begin = (kind: Exclude<Acting, null>) => {
    actingRef.current = kind;
    setActing(kind);
    const generation = mount.current;
    return () => {
      if (!mount.isCurrent(generation)) return false;
      actingRef.current = null;
      setActing(null);
      return true;
    };
  };

  const open = () => {
    if (actingRef.current !== null) return;
    const end = begin('open');
    const action = onlySettings ? 'permission.open_settings' : 'permission.request';
    call(action, { permission })
      .then(() => {
        if (end()) {
          setOpened(true);
          setError(null);
        }
      })
      .catch((failure: unknown) => {
        if (end()) setError(messageOf(failure, PERMISSION.openFailed));
      });
  };

  const proceed = () => {
    if (!granted || actingRef.current !== null) return;
    const end = begin('continue');
    call('permission.continue', { permission })
      .then(() => void end())
      .catch((failure: unknown) => {
        if (!end()) return;
        setError(messageOf(failure, PERMISSION.continueFailed));
        check(false);
      });
  };

  const microphone = permission === 'microphone';
  const help = (() => {
    if (granted) return <p className="permission-help">{microphone ? PERMISSION.microphoneReady : PERMISSION.accessibilityReady}</p>;
    if (!microphone) return <PermissionGuide />;
    if (onlySettings) {
      const text = macos
        ? PERMISSION.microphoneSettingsMac
        : platform === 'linux'
          ? PERMISSION.microphoneSettingsLinux
          : PERMISSION.microphoneSettingsWindows;
      return <p className="permission-help">{text}</p>;
    }
    return <p className="permission-help">{macos ? PERMISSION.microphonePromptMac : PERMISSION.microphonePrompt}</p>;
  })();

  const microphoneGranted = permissionGranted(snapshot.permissions?.microphone);
  const openLabel = !microphone
    ? PERMISSION.openAccessibility
    : onlySettings
      ? PERMISSION.openMicrophoneSettings
      : PERMISSION.allowMicrophone;

  return (
    <div className="onboarding__step permission-step">
      {macos && (
        <ol className="permission-steps" aria-label={PERMISSION.listLabel}>
          <li aria-current={microphone ? 'step' : undefined}>
            <span className="permission-steps__number">{microphoneGranted ? <Icon name="check" /> : '1'}</span>
            {PERMISSION.microphone}
          </li>
          <li aria-current={microphone ? undefined : 'step'}>
            <span className="permission-steps__number">2</span>
            {PERMISSION.accessibility}
          </li>
        </ol>
      )}
      <div className="onboarding__icon">
        <Icon name={microphone ? 'mic' : 'accessibility'} />
      </div>
      <div className="onboarding__title">
        <h1 ref={heading} tabIndex={-1}>
          {microphone ? PERMISSION.microphoneTitle : PERMISSION.accessibilityTitle}
        </h1>
        <p className="text-secondary">{microphone ? PERMISSION.microphoneDetail : PERMISSION.accessibilityDetail}</p>
      </div>
      {help}
      {state === 'restricted' && <InlineAlert tone="warning" title={PERMISSION.restrictedTitle} detail={PERMISSION.restricted} />}
      {snapshot.capabilities?.permissionAdapterAvailable === false && (
        <InlineAlert tone="warning" title={PERMISSION.noAdapterTitle} detail={PERMISSION.noAdapter} />
      )}
      {error && <InlineAlert tone="error" title={PERMISSION.checkFailedTitle} detail={error} />}
      <p className="permission-status" role="status">
        {granted ? (
          <>
            <Icon name="circle-check" /> {PERMISSION.granted}
          </>
        ) : opened ? (
          PERMISSION.waiting
        ) : (
          PERMISSION.notConfirmed
        )}
      </p>
      <div className="onboarding__actions">
        <Button
          variant={granted ? 'secondary' : 'primary'}
          size="large"
          fullWidth
          activityControl={`permission_${permission}`}
          loading={acting === 'open'}
          disabled={acting === 'continue'}
          onClick={open}
        >
          {openLabel}
        </Button>
        <Button
          size="large"
          fullWidth
          activityControl="onboarding_continue"
          loading={acting === 'continue'}
          disabled={!granted || acting === 'open'}
          onClick={proceed}
        >
          {PERMISSION.continue}
        </Button>
        <Button variant="tertiary" activityControl="permission_check" onClick={() => check(true)}>
          {PERMISSION.checkAgain}
        </Button>
      </div>
    </div>
  );
}
