// Interim content of the setup steps that follow sign-in (microphone, languages, shortcut, wake
// phrase, first dictation, Recovery Kit): a heading and one Continue button that sends what moves
// the step on, until each step has its own screen. It sends through the frame's guard.
import { useState } from 'react';
import { Button, InlineAlert, StatusChip } from '../../kit';
import type { Snapshot } from '../../snapshot';
import { NOTICE } from '../../strings';
import { isDictationStatus } from '../../vocab';
import type { Payload, RunRequest } from '../types';

function stepTitle(step: string): string {
  const words = step.replace(/_/g, ' ');
  return words.charAt(0).toUpperCase() + words.slice(1);
}

export interface InterimSetupStepProps {
  snapshot: Snapshot;
  step: string;
  busy: boolean;
  command: (action: string, payload?: Payload) => Promise<void>;
  recoveryRequest: RunRequest;
  headingId: string;
}

export function InterimSetupStep({ snapshot, step, busy, command, recoveryRequest, headingId }: InterimSetupStepProps) {
  const [error, setError] = useState<string | null>(null);

  const continueStep = () => {
    setError(null);
    const work = async () => {
      const permission = step === 'microphone' || step === 'accessibility' ? step : null;
      if (permission) {
        if (snapshot.permissions?.[permission] !== 'allowed') await command('permission.request', { permission });
        await command('permission.continue', { permission });
      } else if (step === 'language') {
        await recoveryRequest('model.ensure');
        await command('onboarding.advance', { step });
      } else if (step === 'try_zuv' && !snapshot.onboardingTestTranscript) {
        if (snapshot.status === 'listening') {
          await command('dictation.stop', { test: true, testRunId: snapshot.dictationTestRunId });
        } else if (snapshot.status !== 'processing') {
          await command('dictation.start', { source: 'ui', test: true });
        }
      } else if (step === 'recovery_kit') {
        await command('onboarding.defer_recovery_kit');
      } else {
        await command('onboarding.advance', { step });
      }
    };
    work().catch((failure: unknown) => setError(failure instanceof Error ? failure.message : NOTICE.actionFailed));
  };

  return (
    <div className="onboarding__step">
      {error && <InlineAlert tone="error" title={NOTICE.titleAction} detail={error} onDismiss={() => setError(null)} />}
      <h1 id={headingId} tabIndex={-1}>
        {stepTitle(step)}
      </h1>
      {step === 'try_zuv' && snapshot.onboardingTestTranscript ? (
        <p className="text-secondary">{String(snapshot.onboardingTestTranscript)}</p>
      ) : (
        isDictationStatus(snapshot.status) && <StatusChip state={snapshot.status} />
      )}
      <Button size="large" fullWidth loading={busy} onClick={continueStep} activityControl="onboarding_continue">
        Continue
      </Button>
    </div>
  );
}
