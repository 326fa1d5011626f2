// The sign-in and recovery frame: which screen each step draws, what each form sends, the
// in-flight guard by action name, and the hand-overs with the sign-in and reset forms.
import { fireEvent, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../../snapshot';
import { fakeShell, snap } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { callsOf, held, press, settle, type } from './fixtures';
import { OnboardingFlow } from './OnboardingFlow';

interface State {
  step: string;
  authenticated?: boolean;
  mfaEnabled?: boolean;
  email?: string | null;
  notice?: string | null;
  security?: Record<string, unknown> | null;
}

const snapshotAt = ({ step, authenticated = false, mfaEnabled = false, email = 'ada@example.com', notice = null, security = null }: State): Snapshot =>
  snap({
    account: { authenticated, email: authenticated ? email : null, sessionGeneration: authenticated ? 'g1' : null, mfaEnabled },
    onboarding: { complete: false, step, email, notice, mfaReenrollmentRequired: false },
    security,
    settings: { analytics: false },
    analyticsConsent: { epoch: '0', enabled: false },
  });

type Command = (action: string, payload?: Record<string, unknown>) => Promise<void>;

function mount(state: State, command = vi.fn<Command>(() => Promise.resolve())) {
  const shell = fakeShell();
  const services = testServices(shell);
  const clearPageError = vi.fn();
  const element = (snapshot: Snapshot) => (
    <OnboardingFlow
      snapshot={snapshot}
      updates={null}
      busy={false}
      command={command}
      recoveryRequest={vi.fn()}
      onAuthenticated={vi.fn()}
      onSnapshot={vi.fn()}
      pageError={null}
      clearPageError={clearPageError}
    />
  );
  const view = renderWith(element(snapshotAt(state)), services);
  return {
    shell,
    services,
    command,
    clearPageError,
    unmount: view.unmount,
    show: (next: State) => view.rerender(element(snapshotAt(next))),
  };
}

const sent = (command: ReturnType<typeof vi.fn>) => command.mock.calls.map(([action, payload]) => [action, payload]);
const heading = () => screen.getByRole('heading', { level: 1 });
const backToLogIn = () => screen.queryByRole('button', { name: 'Back to log in' });
/** The frame's own "Back to log in", not the reset form's. */
const framesBack = () => document.querySelector('.onboarding__card > .email-auth__back');

describe('the frame', () => {
  it.each([
    ['mfa', false, true],
    ['mfa_recovery_success', false, true],
    ['mfa_reenroll', false, true],
    ['new_password', false, true],
    ['an_unknown_step', false, true],
    ['mfa_reenroll', true, false],
    ['reset_password', false, false],
    ['mfa_recovery_codes', false, false],
    ['mfa_recovery_pending', false, false],
    ['mfa_confirmation_pending', false, false],
    ['welcome', false, false],
    ['verify_email', false, false],
  ])('at %s (signed in: %s) offers "Back to log in": %s', (step, authenticated, offered) => {
    mount({ step, authenticated });
    expect(framesBack() !== null).toBe(offered);
  });

  it('draws only the frame for a step it does not know', () => {
    mount({ step: 'an_unknown_step', notice: 'Your Zuv account was deleted.' });
    const main = screen.getByRole('main');
    expect(main).toHaveClass('onboarding');
    expect(main.querySelector('.onboarding__card--an_unknown_step .onboarding__brand')).not.toBeNull();
    expect(within(main).getByRole('status')).toHaveTextContent('Your Zuv account was deleted.');
    expect(within(main).getByText('Zuv processes dictation locally.')).toBeInTheDocument();
    expect(screen.queryByRole('heading')).toBeNull();
    expect(main.querySelector('form')).toBeNull();
  });

  it.each([
    ['mfa', 'auth_recovery'],
    ['mfa_recovery_codes', 'auth_recovery'],
    ['new_password', 'auth_recovery'],
    ['microphone', 'onboarding_microphone'],
    ['sign_in', 'auth_login'],
    ['welcome', 'auth_welcome'],
  ])('reports the screen of %s as %s', (step, reported) => {
    const shell = fakeShell();
    const services = testServices(shell);
    const view = vi.spyOn(services.reporter, 'view');
    renderWith(
      <OnboardingFlow
        snapshot={snapshotAt({ step })}
        updates={null}
        busy={false}
        command={vi.fn()}
        recoveryRequest={vi.fn()}
        onAuthenticated={vi.fn()}
        onSnapshot={vi.fn()}
        pageError={null}
        clearPageError={vi.fn()}
      />,
      services,
    );
    expect(view.mock.calls.map(([name]) => name)).toEqual([reported]);
  });
});

describe('second factor and recovery', () => {
  it('opens on "mfa" with the stored e-mail, and "Back to log in" leads to the log-in form under a new flow', async () => {
    const { shell, command } = mount({ step: 'mfa' });
    expect(heading()).toHaveTextContent('Enter authentication code');
    type('Authentication code', 'ab12 34-56');
    fireEvent.submit(screen.getByRole('button', { name: 'Verify code' }).closest('form')!);
    const [action, payload] = sent(command)[0]!;
    expect(action).toBe('auth.verify_mfa');
    expect(payload).toEqual({ email: 'ada@example.com', password: '', code: '123456', flowId: expect.any(String) });

    press('Back to log in');
    await settle();
    expect(callsOf(shell, 'cancel_auth_flow')[0]).toEqual({ flowId: (payload as { flowId: string }).flowId });
    expect(heading()).toHaveTextContent('Log in to Zuv');
    expect(screen.getByLabelText('Email')).toHaveValue('ada@example.com');
  });

  it('sends one action per name while it runs, and lets it go once settled', async () => {
    const first = held<void>();
    const command = vi.fn<Command>(() => first.promise);
    mount({ step: 'mfa' }, command);
    type('Authentication code', '123456');
    const form = screen.getByRole('button', { name: 'Verify code' }).closest('form')!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(command).toHaveBeenCalledTimes(1);
    first.resolve();
    await settle();
    fireEvent.submit(form);
    expect(command).toHaveBeenCalledTimes(2);
  });

  it('sends an MFA recovery code upper-cased, with the e-mail as it stands', () => {
    const { command, clearPageError } = mount({ step: 'mfa', email: ' ada@example.com' });
    press('Use a recovery code');
    expect(heading()).toHaveTextContent('Use an MFA recovery code');
    expect(screen.getByText('Not your Zuv Recovery Kit')).toBeInTheDocument();
    type('Password', 'Correct-horse7');
    type('MFA recovery code', 'abcd-éfg 12');
    expect(screen.getByLabelText('MFA recovery code')).toHaveValue('ABCD-ÉFG 12');
    press('Use MFA recovery code');
    expect(clearPageError).toHaveBeenCalled();
    expect(sent(command)).toEqual([
      [
        'auth.use_recovery_code',
        { email: ' ada@example.com', password: 'Correct-horse7', recoveryCode: 'ABCD-ÉFG 12', flowId: expect.any(String) },
      ],
    ]);
    press('Back to authenticator code');
    expect(heading()).toHaveTextContent('Enter authentication code');
  });

  it.each([
    ['mfa_recovery_success', 'Recovery successful', 'Account access recovered', 'Set up two-step verification'],
    ['mfa_recovery_pending', 'Finish account recovery', 'Log in to resolve the interrupted request', 'Continue recovery'],
    ['mfa_confirmation_pending', 'Finish two-step verification', 'Your account remains protected', 'Continue securely'],
  ])('at %s shows its notice and asks for the log-in form', (step, title, notice, button) => {
    const { command } = mount({ step });
    expect(heading()).toHaveTextContent(title);
    expect(screen.getByText(notice)).toBeInTheDocument();
    press(button);
    expect(sent(command)).toEqual([['auth.show_sign_in', undefined]]);
  });

  it('drops typed secrets when the core moves to a waiting step', () => {
    const { show } = mount({ step: 'mfa' });
    press('Use a recovery code');
    type('Password', 'Correct-horse7');
    type('MFA recovery code', 'ABCD');
    show({ step: 'mfa_recovery_pending' });
    show({ step: 'mfa' });
    expect(heading()).toHaveTextContent('Enter authentication code');
    press('Use a recovery code');
    expect(screen.getByLabelText('Password')).toHaveValue('');
    expect(screen.getByLabelText('MFA recovery code')).toHaveValue('');
  });
});

describe('authenticator re-enrolment', () => {
  it('adds the current code only when the account has a second factor', async () => {
    const { command, show } = mount({ step: 'mfa_reenroll', authenticated: true, mfaEnabled: true });
    expect(heading()).toHaveTextContent('Set up two-step verification');
    type('Password', 'Correct-horse7');
    type('Current authentication code', '654321');
    press('Continue');
    await settle();
    // The code typed earlier stays out once the account no longer has a second factor.
    show({ step: 'mfa_reenroll', authenticated: true, mfaEnabled: false });
    expect(screen.queryByLabelText('Current authentication code')).toBeNull();
    press('Continue');
    expect(sent(command)).toEqual([
      ['security.begin_mfa', { password: 'Correct-horse7', totp: '654321' }],
      ['security.begin_mfa', { password: 'Correct-horse7' }],
    ]);
  });

  it.each([
    ['otpauth://totp/Zuv:ada%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Zuv', 'JBSWY3DPEHPK3PXP'],
    ['otpauth://totp/Zuv?issuer=Zuv', null],
    ['::not a uri::', null],
  ])('confirms a new authenticator from %s', (uri, key) => {
    const { command } = mount({ step: 'mfa_reenroll', authenticated: true, security: { mfaSetupUri: uri } });
    expect(heading()).toHaveTextContent('Connect a new authenticator');
    type('Authentication code', '123456');
    const verify = screen.getByRole('button', { name: 'Verify authenticator' });
    if (key === null) {
      expect(screen.getByText('Setup key unavailable')).toBeInTheDocument();
      expect(verify).toBeDisabled();
      fireEvent.submit(verify.closest('form')!);
      expect(command).not.toHaveBeenCalled();
    } else {
      expect(screen.getByLabelText('Authenticator setup key')).toHaveTextContent(key);
      press('Verify authenticator');
      expect(sent(command)).toEqual([['security.confirm_mfa', { code: '123456' }]]);
    }
  });

  it.each([
    [['ABCD-1234', 'EFGH-5678'], true],
    [[], false],
    [undefined, false],
  ])('with the codes %j lets "Continue to log in" through once the box is ticked: %s', (codes, allowed) => {
    const { command } = mount({ step: 'mfa_recovery_codes', security: codes === undefined ? {} : { mfaRecoveryCodes: codes } });
    const proceed = screen.getByRole('button', { name: 'Continue to log in' });
    expect(proceed).toBeDisabled();
    if (codes && codes.length > 0) {
      const list = screen.getByRole('list', { name: 'MFA recovery codes' });
      expect(within(list).getAllByRole('listitem').map((item) => item.textContent)).toEqual(codes);
    } else {
      expect(screen.getByText('Recovery codes unavailable')).toBeInTheDocument();
    }
    fireEvent.click(screen.getByLabelText('I saved my MFA recovery codes'));
    expect(proceed.hasAttribute('disabled')).toBe(!allowed);
    fireEvent.click(proceed);
    expect(sent(command)).toEqual(allowed ? [['security.acknowledge_recovery_codes', { saved: true }]] : []);
  });
});

describe('new password from a reset link', () => {
  it.each([
    ['Correct-horse', 'Correct-horse', 'Add at least one number.'],
    ['Correct-horse7', 'Correct-horse8', 'The passwords do not match.'],
  ])('sends nothing for %j / %j', (password, confirmation, message) => {
    const { command } = mount({ step: 'new_password' });
    type('New password', password);
    type('Confirm new password', confirmation);
    press('Change password');
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(command).not.toHaveBeenCalled();
  });

  it('sends the password exactly as typed', () => {
    const { command } = mount({ step: 'new_password' });
    type('New password', ' Correct-horse7 ');
    type('Confirm new password', ' Correct-horse7 ');
    press('Change password');
    expect(sent(command)).toEqual([['auth.reset_password', { password: ' Correct-horse7 ' }]]);
  });
});

describe('hand-overs with the sign-in and reset forms', () => {
  it('goes from a forgotten password to the reset form and back to the log-in form with the e-mail', async () => {
    const { command, show, shell } = mount({ step: 'sign_in', email: null });
    press('Log in');
    type('Email', 'grace@example.com');
    press('Forgot password?');
    expect(sent(command)).toEqual([['auth.show_reset_password', undefined]]);
    show({ step: 'reset_password', email: null });
    expect(heading()).toHaveTextContent('Reset password');
    expect(screen.getByLabelText('Email')).toHaveValue('grace@example.com');
    expect(framesBack()).toBeNull();
    expect(backToLogIn()).not.toBeNull(); // the reset form's own
    press('Back to log in');
    expect(sent(command).at(-1)).toEqual(['auth.show_sign_in', undefined]);
    expect(callsOf(shell, 'cancel_password_reset').length).toBeGreaterThan(0);
    show({ step: 'sign_in', email: null });
    await settle();
    expect(heading()).toHaveTextContent('Log in to Zuv');
    expect(screen.getByLabelText('Email')).toHaveValue('grace@example.com');
  });

  it('cancels its flow when the root removes it', async () => {
    const { shell, command, unmount } = mount({ step: 'mfa' });
    type('Authentication code', '123456');
    press('Verify code');
    const flowId = (sent(command)[0]![1] as { flowId: string }).flowId;
    unmount();
    await settle();
    expect(callsOf(shell, 'cancel_auth_flow')).toContainEqual({ flowId });
  });
});
