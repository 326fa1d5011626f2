// Offers to send the technical route diagnostic of a failed insertion: no text and no audio.
import { useRenderGeneration } from '../../hooks/generation';
import { Button } from '../../kit';
import type { Snapshot } from '../../snapshot';
import { nonEmptyString } from '../../snapshot';
import { DIAGNOSTICS } from '../../strings';
import type { RunCommand } from '../types';
import { routeDiagnosticValid } from './format';
import { dictationActive } from './status';
import { useViewAction } from './useViewAction';

export function diagnosticEligible(snapshot: Snapshot): boolean {
  return (
    snapshot.recoveryKind === 'insertion' &&
    nonEmptyString(snapshot.recoveryText) &&
    nonEmptyString(snapshot.recoveryId) &&
    !dictationActive(snapshot) &&
    routeDiagnosticValid(snapshot.recoveryRouteDiagnostic)
  );
}

export interface DiagnosticShareProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  disabled?: boolean;
}

export function DiagnosticShare({ snapshot, runCommand, disabled = false }: DiagnosticShareProps) {
  const eligible = diagnosticEligible(snapshot);
  const account = snapshot.account;
  const generation = useRenderGeneration([
    snapshot.recoveryId,
    snapshot.recoveryKind,
    eligible ? JSON.stringify(snapshot.recoveryRouteDiagnostic) : null,
    account?.email,
    account?.authenticated === true,
    account?.sessionGeneration,
    snapshot.status,
  ]);
  const action = useViewAction<'share', 'shared' | 'failed'>(generation);
  if (!eligible) return null;
  const canShare = account?.authenticated === true && nonEmptyString(account.sessionGeneration);
  const shared = action.message === 'shared';

  const share = () => {
    if (disabled || !canShare || shared) return;
    const expectedRecoveryId = snapshot.recoveryId;
    action.start('share', async (_current, show) => {
      try {
        await runCommand('recovery.share_diagnostics', { expectedRecoveryId });
        show('shared');
      } catch {
        show('failed');
      }
    });
  };

  return (
    <div className="recovery-diagnostic-share">
      <Button
        variant="tertiary"
        size="small"
        icon="send"
        disabled={disabled || !canShare || shared}
        loading={action.pending === 'share'}
        onClick={share}
      >
        {DIAGNOSTICS.share}
      </Button>
      <p className="dictation-result__hint">{DIAGNOSTICS.explanation}</p>
      {!canShare && <p className="dictation-result__hint">{DIAGNOSTICS.signIn}</p>}
      {action.message !== null && (
        <p className="dictation-result__notice" role="status">
          {action.message === 'shared' ? DIAGNOSTICS.shared : DIAGNOSTICS.failed}
        </p>
      )}
    </div>
  );
}
