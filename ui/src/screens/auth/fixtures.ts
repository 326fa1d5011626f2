// Helpers of the sign-in screens' tests: a scripted shell that records the flow commands and
// lets a test hold an answer until it chooses to settle it.
import { act, fireEvent, screen } from '@testing-library/react';
import type { FakeShell } from '../../test/fakeShell';

export interface Held<T = unknown> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function held<T = unknown>(): Held<T> {
  let resolve: (value: T) => void = () => undefined;
  let reject: (reason: unknown) => void = () => undefined;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Lets every pending promise and the renders they cause run. */
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

/** The arguments of every call of one shell command, in order. */
export function callsOf(shell: FakeShell, command: string): Array<Record<string, unknown>> {
  return shell.calls.filter((call) => call.command === command).map((call) => call.args ?? {});
}

/** Each call as "command" or "command:action", with its flow id when it has one. */
export function trace(shell: FakeShell): string[] {
  return shell.calls.map((call) => {
    const request = call.args?.request as { action?: string; payload?: Record<string, unknown> } | undefined;
    const name = request?.action ? `${call.command}:${request.action}` : call.command;
    const flow = request?.payload?.flowId ?? call.args?.flowId;
    return typeof flow === 'string' ? `${name} ${flow}` : name;
  });
}

/** The payload of every `zuv_command` of this action. */
export function payloadsOf(shell: FakeShell, action: string): Array<Record<string, unknown>> {
  return shell.calls
    .filter((call) => call.command === 'zuv_command' && (call.args?.request as { action: string }).action === action)
    .map((call) => ((call.args?.request as { payload?: Record<string, unknown> }).payload ?? {}));
}

export function type(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

export function paste(label: string, text: string) {
  fireEvent.paste(screen.getByLabelText(label), { clipboardData: { getData: () => text } });
}

export function press(name: string) {
  fireEvent.click(screen.getByRole('button', { name }));
}

export function failure(code: string, message = 'Text from the core.') {
  return { code, message };
}
