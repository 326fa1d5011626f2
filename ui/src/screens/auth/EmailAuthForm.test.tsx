// The sign-in and sign-up form against a scripted shell: the flow bookkeeping that keeps the
// core free of abandoned attempts, the roads from sign-up to a session, and the countdowns.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ActivityReporter } from '../../activity';
import { ZuvBridge } from '../../bridge/bridge';
import { fakeShell, snap } from '../../test/fakeShell';
import type { FakeShell } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import type { TestServices } from '../../test/services';
import { EmailAuthForm } from './EmailAuthForm';
import { callsOf, failure, held, paste, payloadsOf, press, settle, trace, type } from './fixtures';

const NOW = Date.parse('2026-01-15T09:30:00Z');
const inMinutes = (minutes: number) => new Date(Date.now() + minutes * 60000).toISOString();

const challenge = (fields: Record<string, unknown> = {}) => ({
  challengeId: 'ch-1',
  email: 'ada@example.com',
  expiresAt: inMinutes(10),
  resendAfterSeconds: 0,
  ...fields,
});

const signedIn = () => snap({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' }, onboarding: { step: 'microphone' } });
const atStep = (step: string) => snap({ account: { authenticated: false, email: null, sessionGeneration: null }, onboarding: { step } });

interface Mounted {
  shell: FakeShell;
  services: TestServices;
  onAuthenticated: ReturnType<typeof vi.fn>;
  onRecovery: ReturnType<typeof vi.fn>;
  onResetPassword: ReturnType<typeof vi.fn>;
  clearError: ReturnType<typeof vi.fn>;
  unmount: () => void;
}

function mount(initialStep = 'sign_in', shell: FakeShell = fakeShell(), initialEmail = ''): Mounted {
  const services = testServices(shell);
  const onAuthenticated = vi.fn();
  const onRecovery = vi.fn();
  const onResetPassword = vi.fn();
  const clearError = vi.fn();
  const view = renderWith(
    <EmailAuthForm
      initialStep={initialStep}
      initialEmail={initialEmail}
      onAuthenticated={onAuthenticated}
      onRecovery={onRecovery}
      onResetPassword={onResetPassword}
      clearError={clearError}
      analyticsEnabled={false}
      analyticsEpoch="0"
    />,
    services,
  );
  return { shell, services, onAuthenticated, onRecovery, onResetPassword, clearError, unmount: view.unmount };
}

/** Answers `zuv_command` by action; an unscripted action answers a signed-out snapshot. */
function answerCommands(shell: FakeShell, answers: Record<string, (payload: Record<string, unknown>) => unknown>) {
  shell.on('zuv_command', (args) => {
    const request = args?.request as { action: string; payload?: Record<string, unknown> };
    const answer = answers[request.action];
    return answer ? answer(request.payload ?? {}) : { snapshot: atStep('sign_in') };
  });
}

function logIn(email = 'ada@example.com', password = 'Correct-horse7') {
  type('Email', email);
  type('Password', password);
  fireEvent.submit(screen.getByRole('button', { name: 'Log in' }).closest('form')!);
}

function signUp(name = 'Ada', password = 'Correct-horse7', confirmation = password) {
  press('Create account');
  type('Name', name);
  type('Email', ' ada@example.com ');
  type('Password', password);
  type('Confirm password', confirmation);
  fireEvent.submit(screen.getByRole('button', { name: 'Create account' }).closest('form')!);
}

const flowIds = (shell: FakeShell, command: string) => callsOf(shell, command).map((args) => args.flowId);

afterEach(() => {
  vi.useRealTimers();
});

describe('flow bookkeeping', () => {
  it('cancels each abandoned flow, then the current one, before logging in under a new flow id', async () => {
    const shell = fakeShell();
    let offline = true;
    shell.on('cancel_auth_flow', () => (offline ? Promise.reject(failure('state_unavailable')) : null));
    answerCommands(shell, { 'auth.login': () => Promise.reject(failure('invalid_credentials')) });
    mount('welcome', shell);

    // Three view changes by the user; their cancellations fail, so the flows stay open.
    press('Log in');
    press('Create an account instead');
    press('Log in instead');
    await settle();
    const abandoned = flowIds(shell, 'cancel_auth_flow');
    expect(abandoned).toHaveLength(3);
    expect(new Set(abandoned).size).toBe(3);

    offline = false;
    shell.calls.length = 0;
    logIn();
    await settle();
    const sent = trace(shell);
    expect(sent.slice(0, 3)).toEqual(abandoned.map((id) => `cancel_auth_flow ${String(id)}`));
    expect(sent[3]).toMatch(/^cancel_auth_flow /);
    expect(sent[4]).toMatch(/^zuv_command:auth\.login /);
    const current = sent[3]!.split(' ')[1];
    const loginFlow = payloadsOf(shell, 'auth.login')[0]!.flowId;
    expect([...abandoned, current]).not.toContain(loginFlow);
    expect(screen.getByText('Incorrect email or password.')).toBeInTheDocument();

    // The confirmed cancellations left the set: the next attempt closes only the current flow.
    shell.calls.length = 0;
    fireEvent.submit(screen.getByRole('button', { name: 'Log in' }).closest('form')!);
    await settle();
    expect(trace(shell)).toEqual([`cancel_auth_flow ${String(loginFlow)}`, expect.stringMatching(/^zuv_command:auth\.login /)]);
  });

  it.each([
    ['the cancellation of an abandoned flow', 'welcome'],
    ['the cancellation of the current flow', 'sign_in'],
  ])('stops the attempt when the user goes back during %s', async (_name, initialStep) => {
    const shell = fakeShell();
    const pending = held();
    let holdNext = false;
    shell.on('cancel_auth_flow', () => {
      if (holdNext) {
        holdNext = false;
        return pending.promise;
      }
      return initialStep === 'welcome' && callsOf(shell, 'cancel_auth_flow').length === 1
        ? Promise.reject(failure('state_unavailable'))
        : null;
    });
    answerCommands(shell, { 'auth.login': () => ({ snapshot: signedIn() }) });
    const mounted = mount(initialStep, shell);
    if (initialStep === 'welcome') press('Log in');
    await settle();
    const before = callsOf(shell, 'cancel_auth_flow').length;

    holdNext = true;
    logIn();
    await settle();
    expect(callsOf(shell, 'cancel_auth_flow')).toHaveLength(before + 1);
    press('Back');
    pending.resolve(null);
    await settle();
    expect(payloadsOf(shell, 'auth.login')).toEqual([]);
    expect(mounted.onAuthenticated).not.toHaveBeenCalled();
    // Only the cancellations of Back itself followed; the stopped attempt sent nothing more.
    expect(callsOf(shell, 'cancel_auth_flow')).toHaveLength(before + 2);
  });

  it.each([
    ['a log-in', 'sign_in', 'auth.login'],
    ['a code request', 'create_account', 'request_email_code'],
  ])('ignores the answer to %s that the user abandoned', async (_name, initialStep, command) => {
    const shell = fakeShell();
    const pending = held();
    if (command === 'auth.login') answerCommands(shell, { 'auth.login': () => pending.promise });
    else shell.on('request_email_code', () => pending.promise);
    const mounted = mount(initialStep, shell);
    if (command === 'auth.login') logIn();
    else {
      type('Name', 'Ada');
      type('Email', 'ada@example.com');
      type('Password', 'Correct-horse7');
      type('Confirm password', 'Correct-horse7');
      fireEvent.submit(screen.getByRole('button', { name: 'Create account' }).closest('form')!);
    }
    await settle();
    press('Back');
    pending.resolve(command === 'auth.login' ? { snapshot: signedIn() } : challenge());
    await settle();
    expect(mounted.onAuthenticated).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Speak naturally.Zuv types for you.');
    expect(screen.queryByText('Verify your email')).toBeNull();
  });

  it('cancels the current flow when the form goes away', async () => {
    const shell = fakeShell();
    answerCommands(shell, { 'auth.login': () => Promise.reject(failure('invalid_credentials')) });
    const mounted = mount('sign_in', shell);
    logIn();
    await settle();
    const loginFlow = payloadsOf(shell, 'auth.login')[0]!.flowId;
    mounted.unmount();
    await settle();
    expect(trace(shell).at(-1)).toBe(`cancel_auth_flow ${String(loginFlow)}`);
  });
});

describe('roads to a session', () => {
  it('signs up, verifies the e-mailed code and logs in with the same credentials', async () => {
    const shell = fakeShell();
    const login = held();
    shell.on('request_email_code', () => challenge());
    shell.on('verify_email_code', () => atStep('sign_in'));
    answerCommands(shell, { 'auth.login': () => login.promise });
    const mounted = mount('welcome', shell);

    signUp('  Ada Lovelace ');
    await settle();
    const [request] = callsOf(shell, 'request_email_code');
    expect(request).toMatchObject({ email: 'ada@example.com', password: 'Correct-horse7', displayName: 'Ada Lovelace' });
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Verify your email');
    expect(screen.getByText('ada@example.com').tagName).toBe('STRONG');

    const code = screen.getByLabelText('Email code');
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(document.activeElement).toBe(code);
    type('Email code', '12a3 4-5');
    expect(code).toHaveValue('12345');
    expect(screen.getByRole('button', { name: 'Verify email' })).toBeDisabled();
    paste('Email code', '12-34-56');
    expect(code).toHaveValue('123456');
    press('Verify email');
    await settle();

    expect(callsOf(shell, 'verify_email_code')).toEqual([{ challengeId: 'ch-1', code: '123456', flowId: request!.flowId }]);
    expect(screen.getByRole('status')).toHaveTextContent('Email verified. Logging in…');
    expect(payloadsOf(shell, 'auth.login')).toEqual([{ email: 'ada@example.com', password: 'Correct-horse7', flowId: request!.flowId }]);
    const session = signedIn();
    login.resolve({ snapshot: session });
    await settle();
    expect(mounted.onAuthenticated).toHaveBeenCalledWith(expect.objectContaining({ snapshotSequence: session.snapshotSequence }));
  });

  it('requests a code at once when the log-in asks for e-mail verification, then switches to the second factor', async () => {
    const shell = fakeShell();
    shell.on('request_email_code', () => challenge());
    shell.on('verify_email_code', () => atStep('sign_in'));
    let loginStep = 'verify_email';
    answerCommands(shell, {
      'auth.login': () => ({ snapshot: atStep(loginStep) }),
      'auth.verify_mfa': () => Promise.reject(failure('invalid_mfa')),
    });
    mount('sign_in', shell);
    logIn('  ada@example.com ');
    await settle();
    expect(callsOf(shell, 'request_email_code')).toHaveLength(1);
    expect(callsOf(shell, 'request_email_code')[0]).not.toHaveProperty('displayName');
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Verify your email');

    loginStep = 'mfa';
    type('Email code', '654321');
    press('Verify email');
    await settle();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Two-step verification');
    expect(screen.getByRole('status').textContent).toBe('');
    type('Authenticator code', '111222');
    press('Log in');
    await settle();
    const [mfa] = payloadsOf(shell, 'auth.verify_mfa');
    expect(mfa).toMatchObject({ email: 'ada@example.com', password: 'Correct-horse7', code: '111222' });
    expect(screen.getByText('Incorrect authenticator code. Try again.')).toBeInTheDocument();
  });

  it('returns to the credentials with an empty password when a resend fails', async () => {
    const shell = fakeShell();
    let answers = 0;
    shell.on('request_email_code', () => (answers++ === 0 ? challenge() : Promise.reject(failure('rate_limited'))));
    mount('welcome', shell);
    signUp();
    await settle();
    press('Resend code');
    await settle();
    expect(callsOf(shell, 'request_email_code')).toHaveLength(2);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Create your account');
    expect(screen.getByLabelText('Password')).toHaveValue('');
    expect(screen.getByRole('status')).toHaveTextContent('Enter your password to request a new code.');
    expect(screen.getByText('Too many attempts. Try again later.')).toBeInTheDocument();
  });

  it('hands e-mail and password to the recovery road, and the e-mail to the reset road, closing the flow', async () => {
    const shell = fakeShell();
    answerCommands(shell, { 'auth.login': () => ({ snapshot: atStep('mfa') }) });
    const mounted = mount('sign_in', shell);
    logIn();
    await settle();
    const before = callsOf(shell, 'cancel_auth_flow').length;
    press('Use a recovery code');
    expect(mounted.onRecovery).toHaveBeenCalledWith('ada@example.com', 'Correct-horse7');
    expect(callsOf(shell, 'cancel_auth_flow')).toHaveLength(before + 1);

    press('Back');
    type('Email', 'grace@example.com');
    press('Forgot password?');
    expect(mounted.onResetPassword).toHaveBeenCalledWith('grace@example.com');
  });
});

describe('local checks', () => {
  it.each([
    ['a leading tab in the name', '\tAda', 'Correct-horse7', 'Correct-horse7', 'Enter a name with 1–100 characters.'],
    ['101 letters', 'é'.repeat(101), 'Correct-horse7', 'Correct-horse7', 'Enter a name with 1–100 characters.'],
    ['a line separator', 'Ada\u2028', 'Correct-horse7', 'Correct-horse7', 'Enter a name with 1–100 characters.'],
    ['a weak password', 'Ada', 'lowercase1!', 'lowercase1!', 'Add at least one uppercase letter.'],
    ['different passwords', 'Ada', 'Correct-horse7', 'Correct-horse8', 'Passwords don’t match.'],
  ])('refuses %s without a call', async (_name, name, password, confirmation, message) => {
    const shell = fakeShell();
    mount('welcome', shell);
    signUp(name, password, confirmation);
    await settle();
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(callsOf(shell, 'request_email_code')).toEqual([]);
    expect(callsOf(shell, 'cancel_auth_flow')).toHaveLength(1); // only the switch to the form
  });

  it('asks for the desktop app outside the shell', async () => {
    const services = { ...testServices(), bridge: new ZuvBridge({ reporter: new ActivityReporter(() => 0) }) };
    renderWith(
      <EmailAuthForm
        initialStep="create_account"
        initialEmail=""
        onAuthenticated={vi.fn()}
        onRecovery={vi.fn()}
        onResetPassword={vi.fn()}
        clearError={vi.fn()}
        analyticsEnabled={false}
        analyticsEpoch="0"
      />,
      services,
    );
    type('Name', 'Ada');
    type('Email', 'ada@example.com');
    type('Password', 'Correct-horse7');
    type('Confirm password', 'Correct-horse7');
    press('Create account');
    await settle();
    expect(screen.getByText('Open the Zuv desktop app to sign in.')).toBeInTheDocument();
  });

  it('goes back one view on Escape and reports each of its screens', async () => {
    const shell = fakeShell();
    shell.on('request_email_code', () => challenge());
    answerCommands(shell, { 'auth.login': () => ({ snapshot: atStep('verify_email') }) });
    const mounted = mount('welcome', shell);
    const seen: string[] = [];
    vi.spyOn(mounted.services.reporter, 'view').mockImplementation((name) => void seen.push(name));
    press('Create account');
    press('Log in instead');
    logIn();
    await settle();
    fireEvent.keyDown(screen.getByLabelText('Email code'), { key: 'Escape' });
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Log in to Zuv');
    expect(document.activeElement).toBe(screen.getByRole('heading', { level: 1 }));
    fireEvent.keyDown(screen.getByLabelText('Email'), { key: 'Escape' });
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Speak naturally.');
    expect(seen).toEqual(['auth_signup', 'auth_login', 'auth_verification', 'auth_login', 'auth_welcome']);
  });
});

describe('countdowns', () => {
  it('counts down the expiry and the resend wait, and sends a new code when the wait is over', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    vi.setSystemTime(NOW);
    const shell = fakeShell();
    shell.on('request_email_code', () => challenge({ expiresAt: new Date(NOW + 65000).toISOString(), resendAfterSeconds: 30 }));
    mount('welcome', shell);
    signUp();
    await settle();
    expect(screen.getByText('Expires in 1:05.')).toBeInTheDocument();
    expect(screen.getByText('Resend available in 30s.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Resend code' })).toBeDisabled();

    await act(async () => vi.advanceTimersByTimeAsync(29000));
    expect(screen.getByText('Expires in 0:36.')).toBeInTheDocument();
    expect(screen.getByText('Resend available in 1s.')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByText(/Resend available/)).toBeNull();
    press('Resend code');
    await settle();
    expect(callsOf(shell, 'request_email_code')).toHaveLength(2);
    expect(screen.getByRole('status')).toHaveTextContent('New code sent. Use the latest email.');

    // The second challenge runs out while a full code waits in the field.
    type('Email code', '123456');
    expect(screen.getByRole('button', { name: 'Verify email' })).toBeEnabled();
    await act(async () => vi.advanceTimersByTimeAsync(35000));
    expect(screen.getByText('Code expired. Request a new one.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Verify email' })).toBeDisabled();
  });

  it.each([
    ['an expiry that does not parse', { expiresAt: 'soon' }],
    ['a missing expiry', { expiresAt: undefined }],
  ])('treats %s as expired and allows a negative resend wait at once', async (_name, fields) => {
    const shell = fakeShell();
    shell.on('request_email_code', () => challenge({ ...fields, resendAfterSeconds: -20 }));
    mount('welcome', shell);
    signUp();
    await settle();
    expect(screen.getByText('Code expired. Request a new one.')).toBeInTheDocument();
    expect(screen.queryByText(/NaN/)).toBeNull();
    type('Email code', '123456');
    expect(screen.getByRole('button', { name: 'Verify email' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Resend code' })).toBeEnabled();
  });
});
