// Every sentence and label that the interface foundation shows or raises, in one place, so
// that tests can compare them exactly. Typographic characters (’ “ ” → · –) are deliberate.

export const STATUS_LABELS = {
  ready: { label: 'Ready', detail: 'Use your shortcut to start' },
  waiting_for_wake_phrase: { label: 'Waiting for wake phrase', detail: 'Say "Hey, Zuv" to start' },
  preparing: {
    label: 'Preparing',
    detail: 'Loading your local speech model. Wait for Listening before speaking.',
  },
  listening: { label: 'Listening', detail: 'Speak now' },
  processing: { label: 'Processing', detail: 'Writing your text' },
  offline: { label: 'Offline', detail: 'Zuv has no network connection' },
  needs_attention: { label: 'Needs attention', detail: 'Open Zuv to fix a problem' },
} as const;

export const WAKE_REASON_TEXTS = {
  signed_out: 'Sign in to use the wake phrase.',
  model_unavailable: 'Check the installed dictation language model.',
  microphone_permission: 'Allow microphone access in System Settings.',
  accessibility_permission: 'Allow Accessibility access in System Settings.',
  recovery_pending: 'Copy or dismiss the pending text in Zuv to resume.',
  dictation_active: 'Wake detection resumes after this recording finishes.',
  unsupported_language: 'Wake phrase detection is unavailable for the selected language.',
  runtime_unavailable:
    'Zuv has not started wake detection. Turn it off and on to retry, or use the shortcut.',
  listener_failed:
    'Turn wake phrase off and on to try again. You can also try the dictation button or shortcut.',
  starting: 'Please wait while Zuv opens the wake listener.',
} as const;

export const WAKE_VIEW = {
  unconfirmedLabel: 'Wake listener status unavailable',
  unconfirmedDetail: 'Zuv has not confirmed wake detection. Use the dictation button or shortcut.',
  listeningLabel: 'Listening for ‘Hey, Zuv’',
  listeningDetail: 'Say the wake phrase, then wait for Listening before speaking.',
  startingLabel: 'Starting wake phrase detection',
  pausedLabel: 'Wake phrase detection paused',
  pausedDetail: 'Detection is paused. You can try the dictation button or shortcut.',
  errorLabel: 'Wake phrase detection stopped',
  offLabel: 'Wake phrase detection is off',
  offEnabledDetail: 'Wake phrase is enabled, but detection is not running.',
  offDisabledDetail: 'Turn on wake phrase to enable detection.',
} as const;

export const LANGUAGE_FALLBACK: Readonly<Record<string, { script: string; example: string }>> = {
  'en-IN': { script: 'Latin', example: 'The meeting is at 3 tomorrow.' },
  'hi-IN': { script: 'Devanagari', example: 'कल meeting 3 बजे है' },
  'hi-en': { script: 'Roman Hindi + English', example: 'Kal meeting 3 baje hai' },
};

// Failures that the page raises itself.
export const FAILURES = {
  invalidDisplayName: { code: 'invalid_display_name', message: 'Enter a name with 1–100 characters.' },
  nativeSignIn: { code: 'native_required', message: 'Open the Zuv desktop app to sign in.' },
  nativeReset: { code: 'native_required', message: 'Open Zuv on your Mac to reset your password.' },
  nativeAnalytics: { code: 'native_required', message: 'Open the Zuv desktop app to change this choice.' },
  nativeDiagnostics: { code: 'native_required', message: 'Open the Zuv desktop app to share diagnostics.' },
  nativeRecoveryKit: {
    code: 'native_required',
    message: 'Open the Zuv desktop app to restore a Recovery Kit. Preview does not approve devices.',
  },
  invalidCode: { code: 'invalid_or_expired_code', message: 'That code is incorrect or has expired.' },
  accountChangedForm: { code: 'auth_cancelled', message: 'Your account changed. Open this form again.' },
  accountChangedSync: {
    code: 'auth_cancelled',
    message: 'Your account changed. Review the current Sync status.',
  },
  cleanupSourceChanged: {
    code: 'cleanup_source_changed',
    message: 'The original text has changed. Use the current result instead.',
  },
} as const;

export const PLAIN_ERRORS = {
  invalidSequence: 'Zuv returned an invalid snapshot sequence.',
  accountChanged: 'Your account changed.',
  savedTextChanged: 'Your saved text changed.',
  nativeCopyUnconfirmed: 'Native clipboard copy was not confirmed.',
  clipboardChanged: 'Clipboard support changed. Try copying again.',
} as const;

export const NOTICE = {
  titleStart: 'Zuv could not start',
  titleAction: 'Zuv could not complete that action',
  titleAttention: 'Zuv needs attention',
  loadFailed: 'Zuv could not load its current state.',
  refreshFailed: 'Zuv could not refresh your account.',
  actionFailed: 'Zuv could not complete that action.',
  installFailed: 'Update installation failed.',
  releaseChanged: 'The active Zuv release changed before installation. Review the current signed update.',
} as const;

export const UPDATE = {
  rollbackTitle: (version: string) => `Zuv ${version} rollback is ready`,
  requiredTitle: (version: string) => `Zuv ${version} update is required`,
  readyTitle: (version: string) => `Zuv ${version} is ready`,
  rollbackDetail: 'This signed rollback restores the previous production release.',
  forwardDetail: 'Install the signed production update and restart Zuv.',
  install: 'Install update',
} as const;

export const TITLE_PREFIX = 'Zuv · ';

export const KIT = {
  keyboardShortcut: 'Keyboard shortcut',
  microphoneLevel: 'Microphone level',
  dismissPrefix: 'Dismiss ',
  closePrefix: 'Close ',
  dismissNotification: 'Dismiss notification',
  clearSearch: 'Clear search',
  copyTranscript: 'Copy transcript',
  showPrefix: 'Show ',
  hidePrefix: 'Hide ',
  on: 'On',
  off: 'Off',
} as const;

export const SHELL = {
  brand: 'Zuv',
  navigation: 'Zuv navigation',
  privacy: 'Speech recognition runs on this device.',
  back: 'Back',
  accessNeeded: 'Access needed',
  accessibilityButton: 'Open Privacy & Security → Accessibility',
} as const;

export const DESTINATIONS = [
  { id: 'dictate', label: 'Dictate', icon: 'mic' },
  { id: 'history', label: 'History', icon: 'rotate-ccw-clock' },
  { id: 'personalise', label: 'Personalise', icon: 'sliders-horizontal' },
  { id: 'settings', label: 'Settings', icon: 'settings' },
  { id: 'profile', label: 'Profile', icon: 'user-round' },
] as const;

export const PERMISSION_GUIDE = {
  path: 'System Settings → Privacy & Security → Accessibility',
  targetName: 'In System Settings, turn on the switch beside Zuv',
  targetHint: 'Turn on this switch in System Settings',
  direction: 'Off → On',
  help: 'macOS may ask for your Mac password or Touch ID. Return to Zuv after turning the switch on',
  helpRecovery: ', then start dictation',
  helpContinue: ', then choose Continue',
  disclosure: 'Zuv isn’t listed, or the switch is already on',
  notListed:
    'If Zuv isn’t listed, click +, choose Applications → Zuv.app, then Open. Turn on the switch beside Zuv.',
  stillOff:
    'Use the copy in Applications, not the installer. If the switch is on but access is still not recognised, quit Zuv, remove only Zuv with −, add Applications → Zuv.app with +, then turn it on and reopen Zuv.',
} as const;
