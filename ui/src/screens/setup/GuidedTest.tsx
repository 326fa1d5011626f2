// A practice dictation whose words stay inside Zuv, with the handling of text saved from a failed
// dictation. It serves the first-dictation setup step and the Test dictation page; every command
// goes through the host, one at a time, and a copy outlived by its generation changes nothing.
import { useRef, useState } from 'react';
import { nextMicrotask, useRenderGeneration } from '../../hooks/generation';
import { useMountedRef } from '../../hooks/race';
import { Button, Icon, InlineAlert, MicLevelMeter, ReadOnlyText } from '../../kit';
import type { IconName } from '../../kit';
import { writeClipboard } from '../../clipboard';
import { useReporter } from '../../services';
import { nonEmptyString } from '../../snapshot';
import type { Snapshot } from '../../snapshot';
import { recoverySavedInHistory, selectedLevel } from '../dictation/status';
import type { Payload } from '../types';
import { GUIDED } from './strings';

const ACTIVE: ReadonlySet<unknown> = new Set(['preparing', 'listening', 'processing']);
const READY: ReadonlySet<unknown> = new Set(['ready', 'waiting_for_wake_phrase', 'offline']);

export interface GuidedTestProps {
  snapshot: Snapshot;
  command: (action: string, payload?: Payload) => Promise<void>;
  busy: boolean;
  checking: boolean;
  onCheck: () => void;
}

/** What the test view shows, by the first condition that holds. */
export function guidedView(snapshot: Snapshot) {
  const status = snapshot.status;
  const active = ACTIVE.has(status);
  const cancelling = active && !nonEmptyString(snapshot.dictationTestRunId);
  const error = nonEmptyString(snapshot.dictationError) ? snapshot.dictationError : null;
  const result = nonEmptyString(snapshot.onboardingTestTranscript) && snapshot.onboardingTestTranscript.trim() !== '' && !active && error === null;
  const local = snapshot.capabilities?.localDictationAvailable === true;
  const ready = local && (READY.has(status) || error !== null);
  if (cancelling) return { kind: 'cancelling', title: GUIDED.cancellingTitle, detail: GUIDED.cancellingDetail } as const;
  if (status === 'preparing') return { kind: 'preparing', title: GUIDED.preparingTitle, detail: GUIDED.preparingDetail } as const;
  if (status === 'listening') return { kind: 'listening', title: GUIDED.listeningTitle, detail: GUIDED.listeningDetail } as const;
  if (status === 'processing') return { kind: 'processing', title: GUIDED.processingTitle, detail: GUIDED.processingDetail } as const;
  if (result) return { kind: 'result', title: GUIDED.resultTitle, detail: GUIDED.resultDetail } as const;
  if (error !== null) return { kind: 'error', title: GUIDED.errorTitle, detail: error } as const;
  if (!ready) {
    const detail = local && nonEmptyString(snapshot.statusDetail) ? snapshot.statusDetail : GUIDED.notReadyDetail;
    return { kind: 'not_ready', title: GUIDED.notReadyTitle, detail } as const;
  }
  return { kind: 'ready', title: GUIDED.readyTitle, detail: GUIDED.readyDetail } as const;
}

export function GuidedTest({ snapshot, command, busy, checking, onCheck }: GuidedTestProps) {
  const reporter = useReporter();
  const mounted = useMountedRef();
  const testMode = snapshot.dictationTestActive === true && snapshot.onboarding?.complete === true;
  const atStep = snapshot.onboarding?.complete !== true && snapshot.onboarding?.step === 'try_zuv';
  const recoveryId = nonEmptyString(snapshot.recoveryId) ? snapshot.recoveryId : null;
  const generation = useRenderGeneration([
    recoveryId,
    snapshot.recoveryText,
    snapshot.recoveryKind,
    snapshot.account?.email,
    snapshot.account?.authenticated,
    snapshot.dictationTestActive,
    snapshot.dictationTestId,
    snapshot.dictationTestRunId,
    snapshot.onboarding?.complete,
    snapshot.onboarding?.step,
    snapshot.status,
  ]);

  const actingRef = useRef(false);
  const [acting, setActing] = useState(false);
  const copyRef = useRef<number | null>(null);
  const [copy, setCopy] = useState<{ render: number; failed: boolean; running: boolean } | null>(null);
  const [error, setError] = useState<string | null>(null);

  const copyShown = copy !== null && copy.render === generation.render ? copy : null;
  const copying = copyShown?.running === true;
  const active = ACTIVE.has(snapshot.status);
  const savedText = nonEmptyString(snapshot.recoveryText) && !active ? snapshot.recoveryText : null;

  const testPayload = (extra: Payload = {}): Payload => {
    const payload: Payload = { test: true, ...extra };
    if (testMode) payload.testId = snapshot.dictationTestId;
    return payload;
  };

  const act = (action: string, payload?: Payload) => {
    if (actingRef.current || copyRef.current !== null || busy) return;
    setError(null);
    actingRef.current = true;
    setActing(true);
    command(action, payload)
      .catch((failure: unknown) => {
        if (mounted.current) setError(failure instanceof Error && failure.message ? failure.message : GUIDED.failed);
      })
      .finally(() => {
        actingRef.current = false;
        if (mounted.current) setActing(false);
      });
  };

  const copyAndContinue = () => {
    if (actingRef.current || copyRef.current !== null || busy || savedText === null) return;
    const ticket = generation.begin();
    const render = generation.render;
    copyRef.current = ticket;
    setCopy({ render, failed: false, running: true });
    const text = savedText;
    const work = async () => {
      await nextMicrotask();
      if (!mounted.current || !generation.isCurrent(ticket) || copyRef.current !== ticket) return;
      await reporter.observeEffect('practice_copy', () => writeClipboard(text));
      await command('recovery.discard_text', { expectedRecoveryId: recoveryId });
    };
    work()
      .then(() => {
        if (generation.isCurrent(ticket)) setCopy({ render, failed: false, running: false });
      })
      .catch(() => {
        if (generation.isCurrent(ticket)) setCopy({ render, failed: true, running: false });
      })
      .finally(() => {
        if (copyRef.current === ticket) copyRef.current = null;
      });
  };

  const locked = busy || acting || copying;

  if (savedText !== null) {
    const kind = nonEmptyString(snapshot.recoveryKind) ? snapshot.recoveryKind : 'insertion';
    const message = nonEmptyString(snapshot.recoveryMessage)
      ? snapshot.recoveryMessage
      : kind === 'rendering'
        ? GUIDED.renderingFailed
        : GUIDED.keptBelow;
    const inHistory = recoverySavedInHistory(snapshot);
    return (
      <section className="guided-test guided-test--saved" aria-label={GUIDED.savedLabel}>
        <h2>{GUIDED.savedTitle}</h2>
        <p>{message}</p>
        <ReadOnlyText text={savedText} label={GUIDED.savedTranscript} />
        {kind !== 'rendering' && kind !== 'in_app_storage' && <p className="text-secondary">{GUIDED.duplicateNote}</p>}
        {copyShown?.failed && <p role="status">{GUIDED.copyFailed}</p>}
        <Button
          size="large"
          fullWidth
          activityControl="recovery_copy"
          loading={copying}
          disabled={!(testMode || atStep) || busy || acting}
          onClick={copyAndContinue}
        >
          {GUIDED.copyContinue}
        </Button>
        <Button
          variant="tertiary"
          activityControl="recovery_discard"
          disabled={locked}
          onClick={() => act('recovery.discard_text', { expectedRecoveryId: recoveryId })}
        >
          {inHistory ? GUIDED.dismiss : GUIDED.discard}
        </Button>
        {error && <InlineAlert tone="error" title={GUIDED.failedTitle} detail={error} />}
      </section>
    );
  }

  const view = guidedView(snapshot);
  const spinning = view.kind === 'cancelling' || view.kind === 'preparing' || view.kind === 'processing';
  const icon: IconName = view.kind === 'result' ? 'circle-check' : spinning ? 'loader-circle' : 'mic';
  const status = typeof snapshot.status === 'string' ? snapshot.status : '';
  const runId = snapshot.dictationTestRunId;
  const start = () => {
    if (busy) return;
    act('dictation.start', { source: 'ui', ...testPayload() });
  };

  const buttons = (() => {
    switch (view.kind) {
      case 'cancelling':
        return (
          <Button size="large" fullWidth loading disabled>
            {GUIDED.cancellingTitle}
          </Button>
        );
      case 'preparing':
        return (
          <Button variant="secondary" activityControl="dictation_preparation_cancel" disabled={locked} onClick={() => act('dictation.cancel', testPayload({ testRunId: runId }))}>
            {GUIDED.cancelPreparation}
          </Button>
        );
      case 'listening':
        return (
          <Button size="large" fullWidth activityControl="dictation_stop" disabled={locked} onClick={() => act('dictation.stop', testPayload({ testRunId: runId }))}>
            {GUIDED.doneSpeaking}
          </Button>
        );
      case 'processing':
        return (
          <Button variant="tertiary" disabled={locked} onClick={() => act('dictation.cancel', testPayload({ testRunId: runId }))}>
            {GUIDED.cancelTest}
          </Button>
        );
      case 'result':
        return (
          <>
            {testMode ? (
              <Button size="large" fullWidth disabled={locked} onClick={() => act('dictation.test.finish', { testId: snapshot.dictationTestId })}>
                {GUIDED.done}
              </Button>
            ) : (
              <Button size="large" fullWidth activityControl="onboarding_continue" disabled={locked} onClick={() => act('onboarding.advance', { step: 'try_zuv' })}>
                {GUIDED.continue}
              </Button>
            )}
            <Button variant="secondary" size="large" fullWidth disabled={locked} onClick={start}>
              {GUIDED.speakAgain}
            </Button>
          </>
        );
      case 'ready':
      case 'error':
        return (
          <Button size="large" fullWidth icon="mic" activityControl="dictation_start" loading={acting} disabled={busy} onClick={start}>
            {view.kind === 'error' ? GUIDED.tryAgain : GUIDED.startSpeaking}
          </Button>
        );
      default:
        return (
          <Button variant="secondary" loading={checking} disabled={locked} onClick={onCheck}>
            {GUIDED.checkAgain}
          </Button>
        );
    }
  })();

  const live = view.kind === 'listening' || view.kind === 'processing';
  return (
    <section className={`guided-test guided-test--${view.kind === 'result' ? 'success' : status}`}>
      <div className="guided-test__heading" aria-live="polite">
        <Icon name={icon} className={spinning ? 'guided-test__spinner' : undefined} />
        <div>
          <h2>{view.title}</h2>
          <p className="text-secondary">{view.detail}</p>
        </div>
      </div>
      {view.kind === 'listening' && <MicLevelMeter level={selectedLevel(snapshot)} />}
      {view.kind === 'result' && (
        <p className="guided-test__transcript" aria-label={GUIDED.resultLabel}>
          {String(snapshot.onboardingTestTranscript)}
        </p>
      )}
      {live && (
        <p className="guided-test__transcript guided-test__transcript--live" aria-label={GUIDED.liveLabel}>
          {nonEmptyString(snapshot.partialTranscript) ? snapshot.partialTranscript : GUIDED.livePlaceholder}
        </p>
      )}
      <div className="onboarding__actions">{buttons}</div>
      <p className="text-secondary">{GUIDED.staysInZuv}</p>
      {error && <InlineAlert tone="error" title={GUIDED.failedTitle} detail={error} />}
    </section>
  );
}
