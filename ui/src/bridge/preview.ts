// An in-memory stand-in for the core, used when the page is opened in an ordinary browser to
// design and demonstrate it. It holds one snapshot of the full shape and applies a fixed subset
// of actions, following the core's onboarding order and several of its failures. Its sample
// people, devices and transcripts are illustrative only.
import type { Language, Snapshot } from '../snapshot';
import { STATUS_LABELS } from '../strings';
import type { FailureRecord } from './errors';

export type Platform = 'macos' | 'windows' | 'linux';

type Listener = (snapshot: Snapshot) => void;
type Payload = Record<string, unknown>;
/** A list entry of the sample document: an id and whatever else the entry holds. */
type Row = { id: string; [field: string]: unknown };

export const PREVIEW_MODEL_ID = 'preview-multilingual';
export const PREVIEW_PROCESSING_MS = 900;
export const PREVIEW_TRANSCRIPT = 'Let’s move the design review to Thursday at 3 and send the notes to Priya.';

export const PREVIEW_FAILURES = {
  languageUnavailable: { code: 'language_unavailable', message: 'That language is currently unavailable.' },
  languageNotReady: {
    code: 'language_not_ready',
    message: 'Wait for your selected languages to finish preparing before continuing.',
  },
  modelMissing: { code: 'language_not_ready', message: 'Install the selected speech model before starting dictation.' },
  staleTest: { code: 'stale_dictation_test', message: 'The test has changed. Use the controls on the current test.' },
  recoveryPending: {
    code: 'recovery_pending',
    message:
      'Your previous words are only kept here. Choose Copy and continue before starting another recording, or discard them if you no longer need them.',
  },
  testIncomplete: {
    code: 'onboarding_test_incomplete',
    message: 'Complete a test and review your words before continuing.',
  },
  stepRequired: {
    code: 'onboarding_step_required',
    message: 'Complete the current setup step before finishing setup.',
  },
  notListening: { code: 'dictation_not_active', message: 'Zuv is not currently listening.' },
  permissionNotGranted: {
    code: 'permission_not_granted',
    message: 'Access has not been confirmed. Enable Zuv in system settings, then check again.',
  },
  invalidPermission: { code: 'invalid_permission', message: 'Zuv does not recognise that permission.' },
  invalidSetting: { code: 'invalid_setting', message: 'Zuv does not recognise that setting.' },
  invalidShortcut: { code: 'invalid_shortcut', message: 'Use at least one modifier and one key.' },
  chooseLanguages: { code: 'invalid_languages', message: 'Choose one or two languages.' },
  unsupportedLanguage: { code: 'invalid_languages', message: 'Choose a supported language.' },
  duplicateLanguage: { code: 'invalid_languages', message: 'Choose each language only once.' },
  deviceUnavailable: { code: 'input_device_unavailable', message: 'That microphone is not currently available.' },
  notFound: { code: 'item_not_found', message: 'That word is no longer available.' },
  invalidWord: { code: 'invalid_word', message: 'Enter a word to add.' },
  notAuthenticated: { code: 'not_authenticated', message: 'Sign in to Zuv first.' },
  nativeDiagnostics: { code: 'native_required', message: 'Open the Zuv desktop app to share diagnostics.' },
  nativeRecoveryKit: {
    code: 'native_required',
    message: 'Open the Zuv desktop app to restore a Recovery Kit. Preview does not approve devices.',
  },
  rewriteSourceChanged: {
    code: 'rewrite_source_changed',
    message: 'This draft or session changed. Review the current draft before continuing.',
  },
  rewriteUnavailable: {
    code: 'rewrite_unavailable',
    message: 'Style rewriting is not available. Your original draft is unchanged.',
  },
} as const;

const required = (name: string): FailureRecord => ({
  code: 'invalid_request',
  message: `The '${name}' value is required.`,
});

const SIGN_IN_STEPS = new Set([
  'welcome',
  'create_account',
  'sign_in',
  'verify_email',
  'mfa',
  'reset_password',
  'new_password',
]);

const LOCAL_BOOLEANS = new Set(['learnFromCorrections', 'useNearbyText', 'appBehaviour', 'encryptedSync']);
const ACCOUNT_BOOLEANS = new Set(['productImprovement', 'marketingMessages']);

function clone<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function setupSteps(platform: Platform): string[] {
  const steps = ['microphone', 'accessibility', 'language', 'shortcut', 'wake_phrase', 'try_zuv', 'recovery_kit'];
  return platform === 'macos' ? steps : steps.filter((step) => step !== 'accessibility');
}

/** The platform of the preview snapshot from the page address's `platform` parameter. */
export function previewPlatform(search: string): Platform {
  const value = new URLSearchParams(search).get('platform');
  return value === 'windows' || value === 'macos' ? value : 'linux';
}

function signedOutAccount() {
  return { authenticated: false, email: null, sessionGeneration: null, displayName: null, mfaEnabled: false, photoDataUrl: null };
}

export function initialPreviewSnapshot(platform: Platform): Snapshot {
  const minutes = (n: number) => Date.UTC(2026, 0, 15, 9, 30) - n * 60000;
  return {
    snapshotSequence: '1',
    appVersion: '0.1.21',
    account: signedOutAccount(),
    analyticsConsent: { epoch: '0', enabled: false },
    accountAnalytics: { enabled: false, version: '2', revision: null, status: 'unverified', error: null },
    capabilities: {
      localDictationAvailable: true,
      wakePhraseAvailable: true,
      globalShortcutAvailable: true,
      cloudConfigured: false,
      encryptedSyncAvailable: false,
      nearbyTextAvailable: true,
      permissionAdapterAvailable: true,
      modelManagerAvailable: true,
      accountDeletionAvailable: false,
      mfaManagementAvailable: false,
      applicationUpdaterAvailable: false,
      applicationUpdatesManual: true,
    },
    status: 'ready',
    statusDetail: STATUS_LABELS.ready.detail,
    startupError: null,
    dictationError: '',
    online: true,
    permissions: { microphone: 'unknown', accessibility: platform === 'macos' ? 'denied' : 'allowed' },
    onboarding: {
      complete: false,
      step: 'welcome',
      platform,
      email: null,
      notice: null,
      mfaReenrollmentRequired: false,
      recoveryKitDeferred: false,
    },
    settings: {
      languageId: 'en-IN',
      languageIds: ['en-IN'],
      modelSetupPaused: false,
      shortcut: platform === 'macos' ? ['⌘', 'Shift', 'Space'] : ['Ctrl', 'Shift', 'Space'],
      wakePhrase: 'Hey, Zuv',
      wakePhraseEnabled: false,
      inputDeviceId: 'preview-built-in',
      learnFromCorrections: true,
      useNearbyText: false,
      appBehaviour: true,
      encryptedSync: false,
      analytics: false,
      productImprovement: false,
      marketingMessages: false,
    },
    languages: [
      { id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'not_installed', modelId: PREVIEW_MODEL_ID, downloadProgress: 0, downloadSize: '142 MB' },
      { id: 'hi-IN', name: 'Hindi', enabled: true, modelState: 'not_installed', modelId: PREVIEW_MODEL_ID, downloadProgress: 0, downloadSize: '142 MB' },
      // Roman Hindi needs a transliteration runtime that this build does not carry.
      { id: 'hi-en', name: 'Hinglish', enabled: false, modelState: 'not_installed', modelId: PREVIEW_MODEL_ID, downloadProgress: 0, downloadSize: '142 MB' },
    ],
    modelSetup: { state: 'idle', progress: 0, totalBytes: 0, error: null },
    audioDevices: [
      { id: 'preview-built-in', name: 'Built-in microphone', state: 'available', selected: true },
      { id: 'preview-headset', name: 'USB headset', state: 'available', selected: false },
    ],
    wakeListener: { state: 'off', reason: 'signed_out' },
    focusedApplication: '',
    partialTranscript: '',
    dictationTestActive: false,
    dictationTestId: null,
    dictationTestRunId: '',
    onboardingTestTranscript: '',
    transcripts: [
      { id: 'transcript-6f1d8a52-8c1e-4a5b-9f6e-1b2c3d4e5f60', text: 'Remind me to call the printer about the invoice on Monday.', application: 'Notes', createdAtUnixMs: minutes(90), durationSeconds: 6 },
      { id: 'transcript-0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d', text: 'Thanks Maya, the draft looks good. I’ll send comments by Friday.', application: 'Mail', createdAtUnixMs: minutes(240), durationSeconds: 9 },
    ],
    currentDraftId: null,
    recoveryText: '',
    recoveryId: null,
    cloudCleanup: null,
    cleanupReview: { mode: 'disabled', available: false, setup: '', state: 'idle' },
    explicitRewrite: { exposed: false, authenticated: false, evaluated: false, cloudOptIn: false, english: true, busy: false, source: '' },
    security: null,
    syncStatus: 'local_only',
    syncError: '',
    syncErrorScope: '',
    privacyLocalReady: true,
    privacyDeletion: null,
    currentDeviceKeyStatus: 'active',
    devices: [],
    recoveryKitRevision: null,
    recoveryPendingId: null,
    recoveryRestorePending: false,
    vocabulary: [],
    corrections: [],
    learned: [],
    contextGraph: [],
    contextGraphError: null,
    snippets: [],
    applications: [
      { id: 'preview-mail', name: 'Mail', detail: 'Friendly sentences with greetings kept', enabled: true, available: true },
      { id: 'preview-terminal', name: 'Terminal', detail: 'Commands typed exactly as spoken', enabled: true, available: true },
    ],
  };
}

export class PreviewBackend {
  private snapshot: Snapshot;
  private sequence = 1;
  private readonly listeners = new Set<Listener>();
  private readonly platform: Platform;
  private processing: ReturnType<typeof setTimeout> | null = null;
  /** The revision of the current draft's text, as the core counts its edits. */
  private draftRevision = 0;

  constructor(platform: Platform) {
    this.platform = platform;
    this.snapshot = initialPreviewSnapshot(platform);
  }

  getSnapshot(): Snapshot {
    return clone(this.snapshot);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async command(action: string, payload: Payload = {}): Promise<{ snapshot: Snapshot }> {
    const problem = this.apply(action, payload ?? {});
    if (problem) throw { ...problem };
    this.publish();
    return { snapshot: clone(this.snapshot) };
  }

  private publish(): void {
    this.refreshStatus();
    const rewrite = this.s.explicitRewrite;
    if (rewrite) rewrite.busy = this.s.status === 'listening' || this.s.status === 'processing';
    this.sequence += 1;
    this.snapshot.snapshotSequence = String(this.sequence);
    for (const listener of [...this.listeners]) listener(clone(this.snapshot));
  }

  // The preview builds this snapshot itself, so its shape is known here; typing it field by
  // field would copy the whole snapshot schema, which belongs to the core.
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  private get s(): any {
    return this.snapshot;
  }

  private refreshStatus(): void {
    const s = this.s;
    if (s.status === 'listening' || s.status === 'processing') return;
    const wakeOn = s.settings.wakePhraseEnabled && s.capabilities.wakePhraseAvailable && s.account.authenticated;
    s.wakeListener = wakeOn
      ? { state: 'listening', reason: null }
      : { state: 'off', reason: s.account.authenticated ? null : 'signed_out' };
    const status = !s.online ? 'offline' : wakeOn ? 'waiting_for_wake_phrase' : 'ready';
    s.status = status;
    s.statusDetail = STATUS_LABELS[status].detail;
  }

  /**
   * The rewrite state the core builds for the current draft of the signed-in account: offered,
   * bound to account, session, draft and revision, but not evaluated and without cloud consent,
   * since the preview has no cloud. Without a draft or an account there is nothing to rewrite.
   */
  private rebuildRewrite(): void {
    const s = this.s;
    const draft = s.account.authenticated ? s.transcripts.find((t: Row) => t.id === s.currentDraftId) : undefined;
    s.explicitRewrite = draft
      ? {
          exposed: true,
          authenticated: true,
          evaluated: false,
          cloudOptIn: false,
          english: true,
          busy: s.status === 'listening' || s.status === 'processing',
          source: draft.text,
          binding: {
            accountId: `preview-account:${s.account.email}`,
            sessionGeneration: s.account.sessionGeneration,
            sourceId: draft.id,
            sourceRevision: String(this.draftRevision),
            consentRevision: '0',
          },
        }
      : null;
  }

  /** The rewrite payload names the current draft, its revision and this session. */
  private rewriteBindingMatches(p: Payload): boolean {
    const binding = this.s.explicitRewrite?.binding;
    return (
      !!binding &&
      p.sourceId === binding.sourceId &&
      p.sourceRevision === binding.sourceRevision &&
      p.sessionGeneration === binding.sessionGeneration &&
      p.consentRevision === binding.consentRevision &&
      p.expectedSession === this.s.account.sessionGeneration
    );
  }

  private advance(): void {
    const s = this.s;
    const steps = setupSteps(this.platform);
    const next = steps[steps.indexOf(s.onboarding.step) + 1];
    if (next) s.onboarding = { ...s.onboarding, step: next, complete: false, notice: null };
  }

  private selectedInstalled(): boolean {
    const s = this.s;
    const ids: string[] = s.settings.languageIds;
    return ids.every((id) => s.languages.find((l: Language) => l.id === id)?.modelState === 'installed');
  }

  private installModels(): void {
    const s = this.s;
    // The preview's languages share one multilingual model, so one preparation serves all.
    for (const language of s.languages) {
      language.modelState = 'installed';
      language.downloadProgress = 100;
    }
    s.modelSetup = { state: 'ready', progress: 100, totalBytes: 148897792, error: null };
    s.settings.modelSetupPaused = false;
  }

  private finishDictation(test: boolean): void {
    const s = this.s;
    if (test) {
      s.onboardingTestTranscript = PREVIEW_TRANSCRIPT;
      s.dictationTestRunId = '';
    } else {
      const id = `transcript-${crypto.randomUUID()}`;
      s.transcripts = [
        { id, text: PREVIEW_TRANSCRIPT, application: s.focusedApplication || 'Notes', createdAtUnixMs: Date.now(), durationSeconds: 5 },
        ...s.transcripts,
      ];
      s.currentDraftId = id;
      this.draftRevision += 1;
      this.rebuildRewrite();
    }
    s.partialTranscript = '';
    s.focusedApplication = '';
    s.status = 'ready';
  }

  private apply(action: string, p: Payload): FailureRecord | null {
    const s = this.s;
    const authenticated = s.account.authenticated === true;
    switch (action) {
      case 'auth.login':
      case 'auth.verify_mfa': {
        const email = typeof p.email === 'string' ? p.email.trim() : '';
        if (!email) return required('email');
        if (typeof p.password !== 'string' || p.password === '') return required('password');
        s.account = { ...signedOutAccount(), authenticated: true, email, sessionGeneration: crypto.randomUUID(), displayName: 'Alex Morgan' };
        s.onboarding = { ...s.onboarding, step: setupSteps(this.platform)[0], complete: false, notice: null, email };
        s.devices = [{ id: 'preview-device', name: 'This computer', current: true, trustState: 'active', lastSeenAt: 'Now' }];
        this.rebuildRewrite();
        return null;
      }
      case 'auth.sign_out':
        s.account = signedOutAccount();
        s.explicitRewrite = null;
        s.onboarding = { ...s.onboarding, step: 'welcome', complete: false, notice: null };
        s.devices = [];
        return null;
      case 'auth.show_sign_in':
        s.onboarding = { ...s.onboarding, step: 'sign_in', complete: false, notice: null };
        return null;
      case 'auth.show_reset_password':
        s.onboarding = { ...s.onboarding, step: 'reset_password', complete: false, notice: null };
        return null;
      case 'onboarding.advance': {
        if (s.onboarding.complete || SIGN_IN_STEPS.has(s.onboarding.step)) return null;
        if (p.step !== undefined && p.step !== s.onboarding.step) return null;
        if (s.onboarding.step === 'language' && !this.selectedInstalled()) return PREVIEW_FAILURES.languageNotReady;
        if (s.onboarding.step === 'try_zuv') {
          if (s.recoveryText) return PREVIEW_FAILURES.recoveryPending;
          if (!s.onboardingTestTranscript) return PREVIEW_FAILURES.testIncomplete;
        }
        this.advance();
        return null;
      }
      case 'onboarding.finish':
      case 'onboarding.defer_recovery_kit':
        if (s.onboarding.step !== 'recovery_kit') return PREVIEW_FAILURES.stepRequired;
        s.onboarding = {
          ...s.onboarding,
          complete: true,
          recoveryKitDeferred: action === 'onboarding.defer_recovery_kit' || s.onboarding.recoveryKitDeferred,
        };
        return null;
      case 'permission.request':
      case 'permission.open_settings':
      case 'permission.continue': {
        const permission = p.permission;
        if (permission !== 'microphone' && permission !== 'accessibility') return PREVIEW_FAILURES.invalidPermission;
        if (action === 'permission.request') s.permissions = { ...s.permissions, [permission]: 'allowed' };
        if (action === 'permission.continue' && !s.onboarding.complete && s.onboarding.step === permission) {
          if (s.permissions[permission] !== 'allowed') return PREVIEW_FAILURES.permissionNotGranted;
          this.advance();
        }
        return null;
      }
      case 'permission.refresh':
      case 'auth.refresh':
      case 'settings.refresh_account_analytics':
      case 'sync.refresh':
        return null;
      case 'settings.set_languages': {
        const ids = p.ids;
        if (!Array.isArray(ids) || ids.length < 1 || ids.length > 2) return PREVIEW_FAILURES.chooseLanguages;
        if (new Set(ids).size !== ids.length) return PREVIEW_FAILURES.duplicateLanguage;
        for (const id of ids) {
          const language = s.languages.find((l: Language) => l.id === id);
          if (!language) return PREVIEW_FAILURES.unsupportedLanguage;
          if (!language.enabled) return PREVIEW_FAILURES.languageUnavailable;
        }
        s.settings.languageIds = [...ids];
        if (!ids.includes(s.settings.languageId)) s.settings.languageId = ids[0];
        this.installModels();
        return null;
      }
      case 'settings.set_language':
        if (typeof p.id !== 'string' || !s.settings.languageIds.includes(p.id)) return PREVIEW_FAILURES.unsupportedLanguage;
        s.settings.languageId = p.id;
        return null;
      case 'model.ensure':
        this.installModels();
        return null;
      case 'model.cancel':
        s.settings.modelSetupPaused = true;
        s.modelSetup = { ...s.modelSetup, state: 'paused' };
        return null;
      case 'settings.set_boolean': {
        const key = p.key;
        if (typeof key !== 'string') return required('key');
        if (typeof p.enabled !== 'boolean') return required('enabled');
        if (key === 'analytics') {
          const epoch = BigInt(s.analyticsConsent.epoch) + 1n;
          s.analyticsConsent = { epoch: String(epoch), enabled: epoch % 2n === 1n };
          s.settings.analytics = p.enabled;
          return null;
        }
        if (!LOCAL_BOOLEANS.has(key) && !ACCOUNT_BOOLEANS.has(key)) return PREVIEW_FAILURES.invalidSetting;
        s.settings[key] = p.enabled;
        return null;
      }
      case 'settings.set_shortcut': {
        const keys = p.keys;
        if (!Array.isArray(keys) || keys.length < 2 || keys.length > 5 || !keys.every((k) => typeof k === 'string')) {
          return PREVIEW_FAILURES.invalidShortcut;
        }
        s.settings.shortcut = [...keys];
        return null;
      }
      case 'settings.set_wake_phrase':
        if (typeof p.enabled !== 'boolean') return required('enabled');
        s.settings.wakePhraseEnabled = p.enabled;
        return null;
      case 'settings.set_input_device': {
        const device = s.audioDevices.find((d: Row) => d.id === p.id);
        if (!device || device.state !== 'available') return PREVIEW_FAILURES.deviceUnavailable;
        s.settings.inputDeviceId = device.id;
        s.audioDevices = s.audioDevices.map((d: Row) => ({ ...d, selected: d.id === device.id }));
        return null;
      }
      case 'dictation.start': {
        if (s.status === 'listening' || s.status === 'processing') return null;
        if (s.recoveryText) return PREVIEW_FAILURES.recoveryPending;
        if (!this.selectedInstalled()) return PREVIEW_FAILURES.modelMissing;
        if (p.test === true) {
          const testOpen = s.dictationTestActive ? p.testId === s.dictationTestId : s.onboarding.step === 'try_zuv';
          if (!testOpen) return PREVIEW_FAILURES.staleTest;
          s.dictationTestRunId = crypto.randomUUID();
        }
        s.status = 'listening';
        s.statusDetail = STATUS_LABELS.listening.detail;
        s.focusedApplication = p.test === true ? '' : 'Notes';
        return null;
      }
      case 'dictation.stop':
      case 'dictation.cancel': {
        if (s.status !== 'listening') return action === 'dictation.stop' ? PREVIEW_FAILURES.notListening : null;
        const test = s.dictationTestRunId !== '';
        if (p.test === true && (p.testRunId !== s.dictationTestRunId || (s.dictationTestActive && p.testId !== s.dictationTestId))) {
          return PREVIEW_FAILURES.staleTest;
        }
        if (action === 'dictation.cancel') {
          s.dictationTestRunId = '';
          s.status = 'ready';
          return null;
        }
        s.status = 'processing';
        s.statusDetail = STATUS_LABELS.processing.detail;
        if (this.processing) clearTimeout(this.processing);
        this.processing = setTimeout(() => {
          this.processing = null;
          this.finishDictation(test);
          this.publish();
        }, PREVIEW_PROCESSING_MS);
        return null;
      }
      case 'dictation.test.begin':
        if (!authenticated) return PREVIEW_FAILURES.notAuthenticated;
        s.dictationTestActive = true;
        s.dictationTestId = crypto.randomUUID();
        s.dictationTestRunId = '';
        s.onboardingTestTranscript = '';
        return null;
      case 'dictation.test.finish':
        if (p.testId !== s.dictationTestId) return PREVIEW_FAILURES.staleTest;
        s.dictationTestActive = false;
        s.dictationTestId = null;
        s.dictationTestRunId = '';
        s.onboardingTestTranscript = '';
        return null;
      case 'transcript.delete':
        s.transcripts = s.transcripts.filter((t: Row) => t.id !== p.id);
        if (s.currentDraftId === p.id) s.currentDraftId = null;
        this.rebuildRewrite();
        return null;
      case 'rewrite.refresh':
        if (!authenticated) return PREVIEW_FAILURES.notAuthenticated;
        this.rebuildRewrite();
        return null;
      case 'rewrite.dismiss_result':
        if (!authenticated) return PREVIEW_FAILURES.notAuthenticated;
        if (!this.rewriteBindingMatches(p) || p.sourceId !== s.currentDraftId) return PREVIEW_FAILURES.rewriteSourceChanged;
        s.currentDraftId = null;
        s.explicitRewrite = null;
        return null;
      case 'rewrite.request':
      case 'rewrite.apply':
      case 'rewrite.undo':
      case 'rewrite.cancel':
      case 'rewrite.keep_original':
        if (!authenticated) return PREVIEW_FAILURES.notAuthenticated;
        if (!this.rewriteBindingMatches(p)) return PREVIEW_FAILURES.rewriteSourceChanged;
        return PREVIEW_FAILURES.rewriteUnavailable;
      case 'recovery.discard_text':
        s.recoveryText = '';
        s.recoveryId = null;
        return null;
      case 'recovery.share_diagnostics':
        return PREVIEW_FAILURES.nativeDiagnostics;
      case 'recovery.restore_kit':
      case 'recovery.resume_kit':
        return PREVIEW_FAILURES.nativeRecoveryKit;
      case 'vocabulary.add': {
        const word = typeof p.word === 'string' ? p.word.trim() : '';
        if (!word) return PREVIEW_FAILURES.invalidWord;
        const pronunciation = typeof p.pronunciation === 'string' ? p.pronunciation.trim() : '';
        s.vocabulary = [...s.vocabulary, { id: `vocabulary-${crypto.randomUUID()}`, word, pronunciation, source: 'manual' }];
        return null;
      }
      case 'vocabulary.remove':
        if (!s.vocabulary.some((v: Row) => v.id === p.id)) return PREVIEW_FAILURES.notFound;
        s.vocabulary = s.vocabulary.filter((v: Row) => v.id !== p.id);
        return null;
      case 'app_behaviour.set':
        s.applications = s.applications.map((a: Row) => (a.id === p.id ? { ...a, enabled: p.enabled === true } : a));
        return null;
      default:
        return null;
    }
  }
}
