// The setup steps that follow sign-in: languages, the global shortcut, the wake phrase, the first
// dictation and the Recovery Kit, each drawn inside the sign-in frame. Every action goes through
// the frame's in-flight guard; the state that must outlive one step lives in `useSetupState`,
// which the frame holds for as long as it is shown.
import { useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { useShortcutRecorder } from '../../hooks/shortcutRecorder';
import { Button, Icon, InlineAlert, KeySequence, Toggle } from '../../kit';
import type { IconName } from '../../kit';
import { nonEmptyString } from '../../snapshot';
import type { Snapshot } from '../../snapshot';
import { NOTICE } from '../../strings';
import { permissionGranted } from '../../vocab';
import { LanguageSetup } from '../dictate/LanguageSetup';
import type { Payload, RunRequest } from '../types';
import { SETUP } from './strings';

/** The setup steps drawn here; the others belong to the sign-in frame. */
export const SETUP_STEPS: ReadonlySet<string> = new Set(['language', 'shortcut', 'wake_phrase', 'try_zuv', 'recovery_kit']);

/** Identifies one signed-in session: a kit confirmed in another session does not count. */
export function sessionKeyOf(snapshot: Snapshot): string {
  const part = (value: unknown) => (value === undefined || value === null ? '' : String(value));
  const account = snapshot.account;
  return [part(account?.authenticated), part(account?.email), part(account?.sessionGeneration)].join(':');
}

export function savedShortcut(snapshot: Snapshot): string[] {
  const keys: unknown = snapshot.settings?.shortcut;
  return Array.isArray(keys) ? keys.filter((key): key is string => typeof key === 'string') : [];
}

const sameKeys = (a: readonly string[], b: readonly string[]) => a.join('+') === b.join('+');

export interface SetupState {
  pendingShortcut: string[];
  setPendingShortcut: (keys: string[]) => void;
  recording: boolean;
  setRecording: (recording: boolean) => void;
  kitConfirmedSession: string | null;
  setKitConfirmedSession: (key: string | null) => void;
  kitBusy: boolean;
  setKitBusy: (busy: boolean) => void;
  wakeInFlight: boolean;
  setWakeInFlight: (inFlight: boolean) => void;
  shortcutError: string | null;
  setShortcutError: (error: string | null) => void;
}

/** The setup state the frame keeps beside its own, with the resets that follow the snapshot. */
export function useSetupState(snapshot: Snapshot, step: string): SetupState {
  const saved = savedShortcut(snapshot);
  const savedText = saved.join('+');
  const sessionKey = sessionKeyOf(snapshot);
  const revision: unknown = snapshot.recoveryKitRevision;
  const revisionPending = nonEmptyString(revision);

  const [pendingShortcut, setPendingShortcut] = useState(saved);
  const [recording, setRecording] = useState(false);
  const [kitConfirmedSession, setKitConfirmedSession] = useState<string | null>(null);
  const [kitBusy, setKitBusy] = useState(false);
  const [wakeInFlight, setWakeInFlight] = useState(false);
  const [shortcutError, setShortcutError] = useState<string | null>(null);

  const [seenSaved, setSeenSaved] = useState(savedText);
  if (!recording && seenSaved !== savedText) {
    setSeenSaved(savedText);
    setPendingShortcut(saved);
  }
  const [seenSession, setSeenSession] = useState(sessionKey);
  const [seenStep, setSeenStep] = useState(step);
  if (seenSession !== sessionKey || seenStep !== step) {
    setSeenSession(sessionKey);
    setSeenStep(step);
    setKitBusy(false);
    setShortcutError(null);
    if (seenSession !== sessionKey) setKitConfirmedSession(null);
  }
  // A newly generated kit waits for its own confirmation.
  const [seenRevision, setSeenRevision] = useState(revision);
  if (seenRevision !== revision) {
    setSeenRevision(revision);
    if (revisionPending) setKitConfirmedSession(null);
  }

  return {
    pendingShortcut,
    setPendingShortcut,
    recording,
    setRecording,
    kitConfirmedSession,
    setKitConfirmedSession,
    kitBusy,
    setKitBusy,
    wakeInFlight,
    setWakeInFlight,
    shortcutError,
    setShortcutError,
  };
}

export function StepTitle({ icon, title, detail, headingId }: { icon?: IconName; title: string; detail: string; headingId: string }) {
  return (
    <>
      {icon && (
        <div className="onboarding__icon">
          <Icon name={icon} />
        </div>
      )}
      <div className="onboarding__title">
        <h1 id={headingId} tabIndex={-1}>
          {title}
        </h1>
        <p className="text-secondary">{detail}</p>
      </div>
    </>
  );
}

export interface KitSectionProps {
  snapshot: Snapshot;
  request: RunRequest;
  onBusy: (busy: boolean) => void;
  onSaved: () => void;
}

export interface SetupStepProps {
  snapshot: Snapshot;
  step: string;
  busy: boolean;
  headingId: string;
  state: SetupState;
  /** The frame's guarded command: failures show as the frame's error notice. */
  send: (action: string, payload?: Payload) => Promise<void>;
  /** The frame's guarded request: failures reach the caller. */
  sendRequest: (action: string, payload?: Payload) => Promise<void>;
  recoveryRequest?: RunRequest;
  pageError: string | null;
  clearPageError: () => void;
  /** The first-dictation practice drawn below the title of the "try_zuv" step. */
  tryStep?: ReactNode;
  /** The Recovery Kit section, created afresh for each session. */
  kitSection?: (props: KitSectionProps) => ReactNode;
}

export function SetupStep(props: SetupStepProps) {
  const { snapshot, step, busy, headingId, state, send, pageError, clearPageError } = props;
  const platform = typeof snapshot.onboarding?.platform === 'string' ? snapshot.onboarding.platform : undefined;

  const shortcutAvailable = snapshot.capabilities?.globalShortcutAvailable === true;
  // Set while "Use this shortcut" saves and advances, so a second press sends nothing.
  const shortcutSaving = useRef(false);
  useShortcutRecorder(state.recording && step === 'shortcut', (keys) => {
    state.setPendingShortcut(keys);
    state.setRecording(false);
  });

  if (step === 'language') {
    return (
      <div className="onboarding__step">
        <StepTitle title={SETUP.languageTitle} detail={SETUP.languageDetail} headingId={headingId} />
        <LanguageSetup snapshot={snapshot} command={send} busy={busy} hostError={pageError} clearHostError={clearPageError} onboarding />
      </div>
    );
  }

  if (step === 'shortcut') {
    // The shortcut is saved first and the step moves on only once the core accepted it, so a
    // refused shortcut is never hidden behind the next step.
    const useShortcut = () => {
      if (shortcutSaving.current) return;
      shortcutSaving.current = true;
      const keys = state.pendingShortcut;
      state.setShortcutError(null);
      const work = async () => {
        if (!sameKeys(keys, savedShortcut(snapshot))) {
          try {
            await props.sendRequest('settings.set_shortcut', { keys });
          } catch (failure: unknown) {
            state.setShortcutError(failure instanceof Error && failure.message ? failure.message : NOTICE.actionFailed);
            return;
          }
        }
        await send('onboarding.advance');
      };
      void work().finally(() => {
        shortcutSaving.current = false;
      });
    };
    return (
      <div className="onboarding__step">
        <StepTitle
          icon="keyboard"
          title={SETUP.shortcutTitle}
          detail={shortcutAvailable ? SETUP.shortcutDetail : SETUP.shortcutUnavailableDetail}
          headingId={headingId}
        />
        {state.shortcutError && (
          <InlineAlert
            tone="error"
            title={NOTICE.titleAction}
            detail={state.shortcutError}
            onDismiss={() => state.setShortcutError(null)}
          />
        )}
        <div className={state.recording ? 'shortcut-preview shortcut-recorder--recording' : 'shortcut-preview'} aria-live="polite">
          <KeySequence keys={state.pendingShortcut} platform={platform} />
          {state.recording && <span className="shortcut-preview__hint">{SETUP.pressShortcut}</span>}
        </div>
        {!shortcutAvailable && (
          <InlineAlert tone="warning" title={SETUP.shortcutNotConnectedTitle} detail={SETUP.shortcutNotConnected} />
        )}
        <div className="onboarding__actions">
          <Button size="large" fullWidth loading={busy} onClick={useShortcut}>
            {shortcutAvailable ? SETUP.useShortcut : SETUP.shortcutLater}
          </Button>
          <Button
            variant="secondary"
            size="large"
            fullWidth
            disabled={!shortcutAvailable}
            aria-pressed={state.recording}
            onClick={() => state.setRecording(true)}
          >
            {state.recording ? SETUP.pressShortcut : SETUP.changeShortcut}
          </Button>
        </div>
      </div>
    );
  }

  if (step === 'wake_phrase') {
    const enabled = snapshot.settings?.wakePhraseEnabled === true;
    const available = snapshot.capabilities?.wakePhraseAvailable === true;
    const phrase = typeof snapshot.settings?.wakePhrase === 'string' ? snapshot.settings.wakePhrase : '';
    const toggle = (next: boolean) => {
      if (busy || state.wakeInFlight) return;
      state.setWakeInFlight(true);
      void send('settings.set_wake_phrase', { enabled: next }).finally(() => state.setWakeInFlight(false));
    };
    const advance = () => {
      if (busy || state.wakeInFlight) return;
      void send('onboarding.advance', { step: 'wake_phrase' });
    };
    return (
      <div className="onboarding__step">
        <StepTitle icon="mic" title={SETUP.wakeTitle} detail={SETUP.wakeDetail} headingId={headingId} />
        <div className="wake-preview" aria-busy={state.wakeInFlight || undefined}>
          <strong>{SETUP.wakeLabel}</strong> <span>{phrase}</span>
          <Toggle
            label={SETUP.wakeLabel}
            checked={enabled}
            disabled={busy || state.wakeInFlight || (!available && !enabled)}
            onChange={toggle}
          />
        </div>
        {!available && <p className="permission-help">{SETUP.wakeUnavailable}</p>}
        <p className="onboarding__privacy">
          <Icon name="shield-check" /> {SETUP.wakePrivacy}
        </p>
        <div className="onboarding__actions">
          <Button size="large" fullWidth activityControl="onboarding_continue" disabled={busy || state.wakeInFlight} onClick={advance}>
            {SETUP.continue}
          </Button>
        </div>
      </div>
    );
  }

  if (step === 'try_zuv') {
    const accessMissing =
      !permissionGranted(snapshot.permissions?.microphone) ||
      (platform === 'macos' && !permissionGranted(snapshot.permissions?.accessibility));
    return (
      <div className="onboarding__step">
        <StepTitle title={SETUP.tryTitle} detail={accessMissing ? SETUP.tryNeedsAccess : SETUP.tryDetail} headingId={headingId} />
        {props.tryStep}
      </div>
    );
  }

  if (step === 'recovery_kit') {
    const authenticated = snapshot.account?.authenticated === true;
    const keyStatus: unknown = snapshot.currentDeviceKeyStatus;
    const active = keyStatus === 'active';
    const sessionKey = sessionKeyOf(snapshot);
    const confirmed =
      authenticated && state.kitConfirmedSession === sessionKey && !nonEmptyString(snapshot.recoveryKitRevision);
    const request = props.recoveryRequest;
    const saveKit = () => {
      state.setKitConfirmedSession(null);
      void send('recovery.save_kit');
    };
    return (
      <div className="onboarding__step">
        <StepTitle icon="shield-check" title={SETUP.kitTitle} detail={SETUP.kitDetail} headingId={headingId} />
        <InlineAlert tone="information" title={SETUP.kitSafeTitle} detail={SETUP.kitSafe} />
        {!active && (
          <InlineAlert
            tone="warning"
            title={SETUP.trustedRequiredTitle}
            detail={keyStatus === 'pending' ? SETUP.trustedPending : SETUP.trustedOffline}
          />
        )}
        {request && authenticated && props.kitSection && (
          <div key={sessionKey}>
            {props.kitSection({
              snapshot,
              request,
              onBusy: state.setKitBusy,
              onSaved: () => state.setKitConfirmedSession(sessionKey),
            })}
          </div>
        )}
        <div className="onboarding__actions">
          <Button
            size="large"
            fullWidth
            icon="download"
            activityControl="recovery_kit_save"
            disabled={busy || state.kitBusy || !authenticated || !active}
            onClick={saveKit}
          >
            {SETUP.saveKit}
          </Button>
          <Button
            variant="secondary"
            size="large"
            fullWidth
            disabled={busy || state.kitBusy || !confirmed}
            onClick={() => void send('onboarding.finish')}
          >
            {SETUP.finish}
          </Button>
          <Button
            variant="tertiary"
            activityControl="onboarding_skip"
            disabled={busy || state.kitBusy}
            onClick={() => void send('onboarding.defer_recovery_kit')}
          >
            {SETUP.later}
          </Button>
        </div>
      </div>
    );
  }
  return null;
}
