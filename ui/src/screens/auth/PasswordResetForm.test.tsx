// The four-step password reset against a scripted shell: the steps, the ways back that cancel
// the reset in the core, the time-out and the answers that arrive after it.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ActivityReporter } from '../../activity';
import { ZuvBridge } from '../../bridge/bridge';
import { fakeShell } from '../../test/fakeShell';
import type { FakeShell } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { callsOf, failure, held, press, settle, type } from './fixtures';
import { PasswordResetForm } from './PasswordResetForm';

const NOW = Date.parse('2026-01-15T09:30:00Z');
const CODE_WRONG = 'Code incorrect or expired. Request a new code and try again.';
const UNCONFIRMED = 'We couldn’t confirm the password change. Try logging in with your new password, or request a new code.';

const challenge = (fields: Record<string, unknown> = {}) => ({
  challengeId: 'reset-1',
  email: 'ada@example.com',
  expiresAt: new Date(Date.now() + 600000).toISOString(),
  resendAfterSeconds: 0,
  ...fields,
});

function mount(shell: FakeShell = fakeShell(), services = testServices(shell)) {
  const onSignIn = vi.fn();
  const view = renderWith(<PasswordResetForm initialEmail=" ada@example.com " onSignIn={onSignIn} />, services);
  return { shell, onSignIn, unmount: view.unmount };
}

/** A shell that answers every reset command at once. */
function resettingShell() {
  const shell = fakeShell();
  shell.on('request_password_reset_code', () => challenge());
  shell.on('verify_password_reset_code', () => null);
  shell.on('complete_password_reset', () => null);
  return shell;
}

const heading = () => screen.getByRole('heading', { level: 1 });

async function toCode() {
  press('Send code');
  await settle();
}

async function toPassword() {
  await toCode();
  type('Email code', '123456');
  press('Verify code');
  await settle();
}

function choose(password: string, confirmation = password) {
  type('New password', password);
  type('Confirm new password', confirmation);
  press('Change password');
}

afterEach(() => {
  vi.useRealTimers();
});

describe('PasswordResetForm', () => {
  it('resets a password in four steps under one flow id', async () => {
    const { shell, onSignIn } = mount(resettingShell());
    expect(heading()).toHaveTextContent('Reset password');
    await toCode();
    const [request] = callsOf(shell, 'request_password_reset_code');
    expect(request).toEqual({ email: 'ada@example.com', flowId: expect.any(String) });
    expect(heading()).toHaveTextContent('Check your email');
    expect(document.activeElement).toBe(heading());
    expect(screen.getByText('ada@example.com').tagName).toBe('STRONG');

    type('Email code', '123456');
    press('Verify code');
    await settle();
    expect(callsOf(shell, 'verify_password_reset_code')).toEqual([{ challengeId: 'reset-1', code: '123456', flowId: request!.flowId }]);
    expect(heading()).toHaveTextContent('Choose a new password');

    // Local checks come first and send nothing.
    choose('lowercase1!');
    expect(screen.getByText('Add at least one uppercase letter.')).toBeInTheDocument();
    choose('Correct-horse7', 'Correct-horse8');
    expect(screen.getByText('Passwords don’t match.')).toBeInTheDocument();
    expect(callsOf(shell, 'complete_password_reset')).toEqual([]);

    choose('Correct-horse7');
    await settle();
    expect(callsOf(shell, 'complete_password_reset')).toEqual([{ password: 'Correct-horse7', flowId: request!.flowId }]);
    expect(heading()).toHaveTextContent('Password changed');
    expect(screen.queryByRole('button', { name: /Back/ })).toBeNull();

    press('Log in');
    expect(onSignIn).toHaveBeenCalledWith('ada@example.com');
    expect(callsOf(shell, 'cancel_password_reset').at(-1)).toEqual({ flowId: request!.flowId });
  });

  it('sends a new code when the resend wait is over and says so', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    vi.setSystemTime(NOW);
    const shell = resettingShell();
    shell.on('request_password_reset_code', () => challenge({ resendAfterSeconds: 20, expiresAt: new Date(NOW + 300000).toISOString() }));
    mount(shell);
    await toCode();
    expect(screen.getByText('Expires in 5:00.')).toBeInTheDocument();
    expect(screen.getByText('Resend available in 20s.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Resend code' })).toBeDisabled();
    await act(async () => vi.advanceTimersByTimeAsync(20000));
    press('Resend code');
    await settle();
    expect(callsOf(shell, 'request_password_reset_code')).toHaveLength(2);
    expect(screen.getByRole('status')).toHaveTextContent('New code sent. Use the latest email.');
  });

  it.each([
    ['Escape at the code step restarts', toCode, () => fireEvent.keyDown(screen.getByLabelText('Email code'), { key: 'Escape' }), 'Reset password'],
    ['"Change email" restarts', toCode, () => press('Change email'), 'Reset password'],
    ['Back at the password step restarts', toPassword, () => press('Back'), 'Reset password'],
    ['"Request a new code" restarts', toPassword, () => press('Request a new code'), 'Reset password'],
    ['Escape at the password step restarts', toPassword, () => fireEvent.keyDown(screen.getByLabelText('New password'), { key: 'Escape' }), 'Reset password'],
  ])('%s and cancels the reset', async (_name, reach, leave, title) => {
    const { shell } = mount(resettingShell());
    await reach();
    const flow = callsOf(shell, 'request_password_reset_code')[0]!.flowId;
    leave();
    await settle();
    expect(heading()).toHaveTextContent(title);
    expect(callsOf(shell, 'cancel_password_reset')).toEqual([{ flowId: flow }]);
    expect(screen.getByLabelText('Email')).toHaveValue('ada@example.com');
    await toCode();
    expect(callsOf(shell, 'request_password_reset_code')[1]!.flowId).not.toBe(flow);
  });

  it.each([
    ['Back to log in', () => press('Back to log in')],
    ['Escape', () => fireEvent.keyDown(screen.getByLabelText('Email'), { key: 'Escape' })],
  ])('%s at the e-mail step leaves to sign-in with the trimmed e-mail', async (_name, leave) => {
    const { shell, onSignIn } = mount(resettingShell());
    leave();
    expect(onSignIn).toHaveBeenCalledWith('ada@example.com');
    expect(callsOf(shell, 'cancel_password_reset')).toHaveLength(1);
  });

  it.each([
    ['the e-mail step', 'request_password_reset_code', async () => press('Send code'), 'The request timed out. Request a new code and try again.'],
    ['the code step', 'verify_password_reset_code', async () => {
      await toCode();
      type('Email code', '123456');
      press('Verify code');
    }, 'The request timed out. Request a new code and try again.'],
    ['the password step', 'complete_password_reset', async () => {
      await toPassword();
      choose('Correct-horse7');
    }, UNCONFIRMED],
  ])('gives up after 35 s at %s, cancels, and ignores the late answer', async (_name, command, start, message) => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    vi.setSystemTime(NOW);
    const shell = resettingShell();
    const late = held();
    shell.on(command, () => late.promise);
    mount(shell);
    await start();
    await settle();
    const flow = callsOf(shell, command)[0]!.flowId;
    await act(async () => vi.advanceTimersByTimeAsync(34999));
    expect(screen.queryByText(message)).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(heading()).toHaveTextContent('Reset password');
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(callsOf(shell, 'cancel_password_reset')).toContainEqual({ flowId: flow });

    late.resolve(command === 'request_password_reset_code' ? challenge() : null);
    await settle();
    expect(heading()).toHaveTextContent('Reset password');
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Send code' })).toBeEnabled();
  });

  it.each([
    ['a spent grant at the password step', 'complete_password_reset', 'invalid_or_expired_token', CODE_WRONG],
    ['an unknown failure at the password step', 'complete_password_reset', 'cloud_unavailable', UNCONFIRMED],
    ['a wrong code', 'verify_password_reset_code', 'invalid_or_expired_code', CODE_WRONG],
    ['an unknown failure at the code step', 'verify_password_reset_code', 'network', 'Couldn’t connect. Check your connection and try again.'],
  ])('shows its own sentence for %s', async (_name, command, code, message) => {
    const shell = resettingShell();
    shell.on(command, () => Promise.reject(failure(code, 'Text from the core.')));
    mount(shell);
    await toPassword();
    if (command === 'complete_password_reset') {
      choose('Correct-horse7');
      await settle();
    }
    expect(screen.getByText(message)).toBeInTheDocument();
    expect(screen.queryByText('Text from the core.')).toBeNull();
  });

  it('sends one request for a double submit and cancels its flow when it goes away', async () => {
    const shell = resettingShell();
    const pending = held();
    shell.on('request_password_reset_code', () => pending.promise);
    const { unmount } = mount(shell);
    // The form's submit event twice, before the busy button could refuse the second press.
    const form = screen.getByRole('button', { name: 'Send code' }).closest('form')!;
    fireEvent.submit(form);
    fireEvent.submit(form);
    await settle();
    expect(callsOf(shell, 'request_password_reset_code')).toHaveLength(1);
    const flow = callsOf(shell, 'request_password_reset_code')[0]!.flowId;
    unmount();
    expect(callsOf(shell, 'cancel_password_reset')).toEqual([{ flowId: flow }]);
  });

  it('cannot connect outside the shell', async () => {
    const services = { ...testServices(), bridge: new ZuvBridge({ reporter: new ActivityReporter(() => 0) }) };
    mount(fakeShell(), services);
    press('Send code');
    await settle();
    expect(screen.getByText('Couldn’t connect. Check your connection and try again.')).toBeInTheDocument();
  });
});
