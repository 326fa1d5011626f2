// What the root hands to the screens it mounts.
import type { ReactNode } from 'react';
import type { Snapshot } from '../snapshot';

export type Payload = Record<string, unknown>;

/** Queued; applies the answer; failures show in the root's error notice unless they belong to the caller. */
export type RunCommand = (action: string, payload?: Payload) => Promise<void>;

/** Queued; returns the answer and lets failures reach the caller. */
export type RunRequest = (action: string, payload?: Payload) => Promise<Snapshot>;

export type RunSyncRetry = (action: string) => Promise<void>;

export interface NavigateOptions {
  settingsDetail?: string | null;
  personaliseTab?: string;
}

export interface PageErrorProps {
  pageError: string | null;
  clearPageError: () => void;
}

export interface OnboardingFlowProps extends PageErrorProps {
  snapshot: Snapshot;
  updates: ReactNode;
  busy: boolean;
  command: RunCommand;
  recoveryRequest: RunRequest;
  onAuthenticated: (snapshot: Snapshot) => void;
  onSnapshot: (snapshot: Snapshot, base?: Snapshot | null) => void;
}
