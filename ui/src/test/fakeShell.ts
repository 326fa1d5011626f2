// A scriptable stand-in for the desktop shell's page interface, for tests.
import type { ShellInterface } from '../bridge';
import type { Snapshot } from '../snapshot';

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeShell extends ShellInterface {
  calls: Array<{ command: string; args: Record<string, unknown> | undefined }>;
  handlers: Map<string, Handler>;
  /** The event name of every `listen` call, in order. */
  listened: string[];
  on(command: string, handler: Handler): void;
  /** Delivers the payload to the listeners of that event only, as the shell does. */
  emit(payload: unknown, event?: string): void;
  actions(): string[];
}

export function fakeShell(): FakeShell {
  const listeners = new Set<{ event: string; handler: (payload: unknown) => void }>();
  const shell: FakeShell = {
    calls: [],
    handlers: new Map(),
    listened: [],
    on(command, handler) {
      shell.handlers.set(command, handler);
    },
    async invoke(command, args) {
      shell.calls.push({ command, args });
      const handler = shell.handlers.get(command);
      if (!handler) return null;
      return handler(args);
    },
    async listen(event, handler) {
      shell.listened.push(event);
      const entry = { event, handler };
      listeners.add(entry);
      return () => listeners.delete(entry);
    },
    emit(payload, event = 'zuv://snapshot') {
      for (const entry of [...listeners]) if (entry.event === event) entry.handler(payload);
    },
    actions() {
      return shell.calls
        .filter((call) => call.command === 'zuv_command')
        .map((call) => (call.args?.request as { action: string }).action);
    },
  };
  return shell;
}

let sequence = 0;

/** A snapshot with the next sequence number and the given fields. */
export function snap(fields: Partial<Snapshot> = {}): Snapshot {
  sequence += 1;
  return { snapshotSequence: String(sequence), ...fields };
}

/** A signed-in user past onboarding with both permissions allowed, under the next sequence. */
export function readySnapshot(fields: Partial<Snapshot> = {}): Snapshot {
  return snap({
    status: 'ready',
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    onboarding: { complete: true, platform: 'linux', step: 'recovery_kit' },
    permissions: { microphone: 'allowed', accessibility: 'allowed' },
    capabilities: { applicationUpdatesManual: true, cloudConfigured: false, localDictationAvailable: true },
    settings: {},
    ...fields,
  });
}

export function consent(epoch: string, enabled = Number(epoch.at(-1)) % 2 === 1) {
  return { analyticsConsent: { epoch, enabled } };
}

export function signedIn(email = 'a@example.com', sessionGeneration = 'g1') {
  return { account: { authenticated: true, email, sessionGeneration } };
}
