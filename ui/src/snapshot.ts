// The frontend snapshot as the page reads it. The core owns the document; the page treats
// every field as possibly missing or mistyped and checks before it relies on a value.

export type DictationStatus =
  | 'ready'
  | 'waiting_for_wake_phrase'
  | 'preparing'
  | 'listening'
  | 'processing'
  | 'offline'
  | 'needs_attention';

export interface Account {
  authenticated?: boolean;
  email?: string | null;
  sessionGeneration?: string | null;
  displayName?: string | null;
  mfaEnabled?: boolean;
  photoDataUrl?: string | null;
}

export interface Settings {
  languageId?: string;
  languageIds?: string[];
  modelSetupPaused?: boolean;
  shortcut?: string[];
  wakePhrase?: string;
  wakePhraseEnabled?: boolean;
  inputDeviceId?: string;
  learnFromCorrections?: boolean;
  useNearbyText?: boolean;
  appBehaviour?: boolean;
  encryptedSync?: boolean;
  analytics?: boolean;
  productImprovement?: boolean;
  marketingMessages?: boolean;
  [key: string]: unknown;
}

export interface Language {
  id: string;
  name?: string;
  enabled?: boolean;
  modelState?: string;
  modelId?: string;
  downloadProgress?: number;
  downloadSize?: string;
  outputScript?: string | null;
  example?: string | null;
}

export interface Snapshot {
  snapshotSequence?: unknown;
  appVersion?: string;
  account?: Account;
  analyticsConsent?: { epoch?: unknown; enabled?: unknown };
  accountAnalytics?: { enabled?: boolean; status?: string; revision?: string | null; version?: string; error?: string | null };
  capabilities?: Record<string, boolean | undefined>;
  status?: string;
  statusDetail?: string;
  startupError?: string | null;
  dictationError?: string | null;
  online?: boolean;
  permissions?: { microphone?: string; accessibility?: string };
  onboarding?: {
    complete?: boolean;
    step?: string;
    platform?: string;
    email?: string | null;
    notice?: string | null;
    mfaReenrollmentRequired?: boolean;
    recoveryKitDeferred?: boolean;
  };
  settings?: Settings;
  languages?: Language[];
  wakeListener?: { state?: string; reason?: string | null };
  recoveryText?: string | null;
  recoveryId?: string | null;
  cleanupReview?: Record<string, unknown>;
  cloudCleanup?: Record<string, unknown> | null;
  security?: Record<string, unknown> | null;
  dictationTestActive?: boolean;
  [key: string]: unknown;
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function nonEmptyString(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0;
}
