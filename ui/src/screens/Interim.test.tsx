// The sign-in surface that the root shows before the shell: what a user sees before signing in.
import { screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../snapshot';
import { renderWith } from '../test/services';
import { OnboardingFlow } from './Interim';

function flow(snapshot: Snapshot) {
  return (
    <OnboardingFlow
      snapshot={snapshot}
      updates={null}
      busy={false}
      command={vi.fn().mockResolvedValue(undefined)}
      recoveryRequest={vi.fn()}
      onAuthenticated={vi.fn()}
      onSnapshot={vi.fn()}
      pageError={null}
      clearPageError={vi.fn()}
    />
  );
}

const signedOut: Snapshot = {
  snapshotSequence: '4',
  status: 'ready',
  account: { authenticated: false, email: null, sessionGeneration: null },
  onboarding: { complete: false, step: 'sign_in' },
};

describe('OnboardingFlow', () => {
  it('shows a start-up problem before the user signs in', () => {
    renderWith(flow({ ...signedOut, startupError: 'Zuv cannot reach the key ring. Nothing will be saved in this run.' }));
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Zuv needs attention')).toBeInTheDocument();
    expect(within(alert).getByText('Zuv cannot reach the key ring. Nothing will be saved in this run.')).toBeInTheDocument();
  });

  it.each([[null], [''], [undefined]])('shows no notice for a start-up error of %j', (startupError) => {
    renderWith(flow({ ...signedOut, startupError }));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
