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

export const PASSWORD_RULES = {
  tooLong: 'That password is too long.',
  tooShort: 'Use at least 10 characters.',
  uppercase: 'Add at least one uppercase letter.',
  special: 'Add at least one special character, like ! or &.',
  number: 'Add at least one number.',
  hint: '10+ characters, one uppercase letter, one number and one special character.',
  mismatch: 'Passwords don’t match.',
} as const;

export const AUTH_ERRORS = {
  invalidCode: 'Code incorrect or expired. Try again or resend it.',
  rateLimited: 'Too many attempts. Try again later.',
  invalidMfa: 'Incorrect authenticator code. Try again.',
  invalidCredentials: 'Incorrect email or password.',
  invalidName: 'Enter a name with 1–100 characters.',
  connection: 'Couldn’t connect. Check your connection and try again.',
} as const;

export const RESET_ERRORS = {
  invalidCode: 'Code incorrect or expired. Request a new code and try again.',
  rateLimited: 'Too many attempts. Wait before trying again.',
  unconfirmed: 'We couldn’t confirm the password change. Try logging in with your new password, or request a new code.',
  connection: 'Couldn’t connect. Check your connection and try again.',
  timedOut: 'The request timed out. Request a new code and try again.',
} as const;

export const CODE_FIELD = {
  expired: 'Code expired. Request a new one.',
  expiresIn: (minutes: number, seconds: number) => `Expires in ${minutes}:${String(seconds).padStart(2, '0')}.`,
  resendIn: (seconds: number) => `Resend available in ${seconds}s.`,
  newCodeSent: 'New code sent. Use the latest email.',
} as const;

export const EMAIL_AUTH = {
  errorTitle: 'Please try again',
  back: 'Back',
  welcomeTitle: 'Speak naturally.',
  welcomeTitleSecond: 'Zuv types for you.',
  welcomeDetail: 'Use your voice to type in the applications you already use.',
  createAccount: 'Create account',
  logIn: 'Log in',
  signupTitle: 'Create your account',
  signupDetail: 'We’ll send a code to verify your email.',
  loginTitle: 'Log in to Zuv',
  loginDetail: 'Enter your email and password.',
  name: 'Name',
  email: 'Email',
  password: 'Password',
  confirmPassword: 'Confirm password',
  logInInstead: 'Log in instead',
  createInstead: 'Create an account instead',
  forgotPassword: 'Forgot password?',
  verifyTitle: 'Verify your email',
  verifyDetailBefore: 'Enter the 6-digit code sent to ',
  verifyDetailAfter: '. You can read the email on any device.',
  mfaTitle: 'Two-step verification',
  mfaDetail: 'Enter the code from your authenticator app.',
  emailCode: 'Email code',
  authenticatorCode: 'Authenticator code',
  verifyEmail: 'Verify email',
  resendCode: 'Resend code',
  changeEmail: 'Change email',
  useRecoveryCode: 'Use a recovery code',
  verified: 'Email verified. Logging in…',
  enterPasswordAgain: 'Enter your password to request a new code.',
} as const;

export const PASSWORD_RESET = {
  backToLogIn: 'Back to log in',
  back: 'Back',
  emailTitle: 'Reset password',
  emailDetail: 'We’ll email a code if this email has an account.',
  email: 'Email',
  sendCode: 'Send code',
  codeTitle: 'Check your email',
  codeDetailBefore: 'Enter the 6-digit code sent to ',
  codeDetailAfter: '. You can read the email on any device, then enter the code here.',
  emailCode: 'Email code',
  verifyCode: 'Verify code',
  resendCode: 'Resend code',
  changeEmail: 'Change email',
  passwordTitle: 'Choose a new password',
  newPassword: 'New password',
  confirmNewPassword: 'Confirm new password',
  changePassword: 'Change password',
  requestNewCode: 'Request a new code',
  successTitle: 'Password changed',
  successDetail: 'Log in with your new password.',
  logIn: 'Log in',
} as const;

export const SIGN_IN_FLOW = {
  backToLogIn: 'Back to log in',
  noticeTitle: 'Zuv account',
  footer: 'Zuv processes dictation locally.',
  email: 'Email',
  password: 'Password',
  recoveryTitle: 'Use an MFA recovery code',
  recoveryDetail: 'Use one of the account recovery codes saved when two-step verification was enabled.',
  notKitTitle: 'Not your Zuv Recovery Kit',
  notKitDetail: 'An MFA recovery code restores account access. Your Zuv Recovery Kit restores encrypted personalisation data.',
  recoveryCode: 'MFA recovery code',
  recoveryCodeHint: 'Each account recovery code works once.',
  useRecoveryCode: 'Use MFA recovery code',
  backToAuthenticator: 'Back to authenticator code',
  mfaTitle: 'Enter authentication code',
  mfaDetail: 'Enter the 6-digit code from your authenticator app.',
  authenticationCode: 'Authentication code',
  verifyCode: 'Verify code',
  useARecoveryCode: 'Use a recovery code',
  recoverySuccessTitle: 'Recovery successful',
  recoverySuccessDetail: 'Your previous authenticator has been removed and its sessions were revoked.',
  recoverySuccessNoticeTitle: 'Account access recovered',
  recoverySuccessNotice: 'Log in again, then Zuv will guide you through setting up a new authenticator.',
  recoverySuccessButton: 'Set up two-step verification',
  recoveryPendingTitle: 'Finish account recovery',
  recoveryPendingDetail: 'Zuv saved a secure checkpoint before changing your authenticator.',
  recoveryPendingNoticeTitle: 'Log in to resolve the interrupted request',
  recoveryPendingNotice:
    'If recovery completed, your password will continue setup. If Zuv still asks for your old authenticator, use the MFA recovery option again.',
  recoveryPendingButton: 'Continue recovery',
  confirmationPendingTitle: 'Finish two-step verification',
  confirmationPendingDetail: 'Authenticator confirmation was interrupted before Zuv safely stored your new recovery codes.',
  confirmationPendingNoticeTitle: 'Your account remains protected',
  confirmationPendingNotice:
    'Log in with the authenticator you just connected. Zuv will rotate setup and generate a fresh set of MFA recovery codes.',
  confirmationPendingButton: 'Continue securely',
  reenrollConfirmTitle: 'Connect a new authenticator',
  reenrollConfirmDetail: 'Add this setup key in your authenticator app, then enter its 6-digit code.',
  reenrollBeginTitle: 'Set up two-step verification',
  reenrollBeginDetail: 'Re-enter your password before linking a new authenticator.',
  setupKeyLabel: 'Authenticator setup key',
  setupKeyUnavailableTitle: 'Setup key unavailable',
  setupKeyUnavailable: 'Return to log in and start authenticator setup again.',
  codesNextTitle: 'MFA recovery codes come next',
  codesNext: 'These one-time account codes are different from your Zuv Recovery Kit.',
  verifyAuthenticator: 'Verify authenticator',
  currentCode: 'Current authentication code',
  currentCodeHint: 'Use the authenticator you most recently connected.',
  continue: 'Continue',
  codesTitle: 'Save your MFA recovery codes',
  codesDetail: 'Each code works once if you cannot use your authenticator.',
  saveNowTitle: 'Save these now',
  saveNow: 'Zuv will not show this set again. These account codes are not your Zuv Recovery Kit.',
  codesLabel: 'MFA recovery codes',
  codesUnavailableTitle: 'Recovery codes unavailable',
  codesUnavailable:
    'Zuv downloaded the codes when setup completed. Log in and restart two-step verification if you cannot find that file.',
  codesSaved: 'I saved my MFA recovery codes',
  continueToLogIn: 'Continue to log in',
  newPasswordTitle: 'Choose a new password',
  newPassword: 'New password',
  confirmNewPassword: 'Confirm new password',
  changePassword: 'Change password',
  passwordsDiffer: 'The passwords do not match.',
} as const;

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

// ---- dictation status, result and recovery ----

export const PANEL = {
  startLabel: 'Start dictation',
  wakeDemoted: 'Start dictation with the button or shortcut.',
  accessNeeded: 'Access needed',
  noSpeech: 'No speech detected',
  noSpeechError: 'Zuv did not hear any speech.',
  tryAgainHeading: 'Try dictation again',
  readyAgain: 'Ready to record again',
  cancelPreparation: 'Cancel preparation',
  doneSpeaking: 'Done speaking',
  tryAgain: 'Try again',
} as const;

export const OVERLAY = {
  speakNow: 'Speak now',
  preparingShown: 'Wait for Listening before speaking',
  processingShown: 'Finishing your text',
  notInserted: { label: 'Couldn’t insert', detail: 'Copy your text in Zuv' },
  unconfirmed: { label: 'Check for your text', detail: 'Open Zuv if it’s missing' },
  rendering: { label: 'Text needs review', detail: 'Open Zuv to copy your text' },
  storage: { label: 'Couldn’t save your text', detail: 'Copy it from Zuv before closing' },
  other: { label: 'Needs attention', detail: 'Open Zuv for details' },
} as const;

export const RESULT = {
  section: 'Latest dictation result',
  heading: 'Your transcript',
  copy: 'Copy',
  dismiss: 'Dismiss',
  savedInHistory: 'Saved in History',
  copied: 'Copied to clipboard',
  copyFailed:
    'Could not finish copying and closing this result. Your text is still here. Select it to copy manually, or try again.',
  dismissFailed: 'Could not dismiss this result. Your transcript is still in History. Try again.',
  notConfirmed: ' · Not confirmed',
  separator: ' · ',
  checkTarget: 'Check the target app before pasting to avoid duplicate text.',
  zuv: 'Zuv',
  unknownApp: 'Unknown app',
  timeUnavailable: 'Time unavailable',
  currentResultChanged: 'The current result changed.',
} as const;

export const RECOVERY = {
  section: 'Dictation recovery',
  heading: 'Your transcript',
  storage: { title: 'Could not save to History', detail: 'Your words are kept here. Copy them before closing Zuv.' },
  rendering: { title: 'Review the original words', detail: 'Zuv could not finish formatting your words.' },
  notInserted: { title: 'Couldn’t insert', detail: 'Your words are kept here. Copy them into your editor.' },
  unconfirmed: {
    title: 'Check the target app',
    detail: 'Zuv could not confirm insertion. Your words are kept here to copy.',
  },
  originalLabel: 'Original transcript',
  recoveredLabel: 'Recovered transcript',
  copy: 'Copy',
  copiedPlain: 'Copied to clipboard.',
  copiedCheck: 'Copied. Check the target app before pasting to avoid duplicate text.',
  copyFailed: 'Could not finish copying. Your words are still here. Select and copy them manually, or try again.',
  dismiss: 'Dismiss',
  discard: 'Discard this text',
  dismissFailed: 'Could not dismiss this result. Your words are still here. Try again.',
  discardFailed: 'Could not discard this text. Your words are still here. Try again.',
  savedHint: 'Saved in History · Not confirmed',
  hintCopy: 'Copy puts these words on your clipboard and closes this result.',
  hintRendering: 'Copy puts these original words on your clipboard and closes this result.',
  hintUnconfirmed:
    'Check the target app before copying or pasting to avoid duplicate text. Copy puts these words on your clipboard and closes this result.',
} as const;

export const DIAGNOSTICS = {
  share: 'Share diagnostics',
  shared: 'Diagnostics shared.',
  failed: 'Couldn’t share diagnostics. Try again.',
  explanation: 'Send technical error information to Zuv’s developers. Your text and audio aren’t included.',
  signIn: 'Sign in to share diagnostics.',
} as const;

export const CLEANUP_REVIEW = {
  heading: 'Review cleanup',
  badge: 'Internal QA',
  applied: 'Cleanup is applied to this draft. You can undo it once before the draft changes.',
  undone: 'Your original words are restored. Undo has been used.',
  running: 'Preparing a cleanup preview. Your words have not changed.',
  review: 'Compare both versions. Applying cleanup changes this draft only.',
  unchanged: 'No cleanup changes were suggested. Your original words are unchanged.',
  failed: 'Zuv could not prepare a cleanup preview. Your original words are unchanged.',
  idle: 'Review a cleanup of your words before applying it.',
  loading: 'Text cleanup is loading on this device. Your words are still available above.',
  preparing: 'Text cleanup is being prepared. Your words are still available above.',
  unavailable:
    'Text cleanup is unavailable. Your original words are unchanged. Resume or retry text cleanup setup in Language settings.',
  dictating: 'Finish the current dictation before reviewing cleanup.',
  original: 'Original',
  appliedCandidate: 'Applied cleanup',
  preview: 'Cleanup preview',
  noText: 'No text remains',
  cancel: 'Cancel cleanup',
  apply: 'Apply cleanup',
  keepOriginal: 'Keep original',
  undo: 'Undo cleanup',
  retry: 'Try cleanup again',
  request: 'Preview cleanup',
  waiting: 'Waiting for Zuv to update this review…',
  failureTitle: 'Cleanup action did not finish',
  failureDetail: 'Review the text before trying again. Zuv has not confirmed a change.',
} as const;

export const CLOUD_CLEANUP = {
  consentVersion: 'zuv-cloud-cleanup-v1',
  title: 'Cloud cleanup',
  detail: 'Automatically clean up English dictation with optional cloud processing. Audio stays on this device.',
  unavailable: 'Cloud cleanup is unavailable on this version of Zuv.',
  checking: 'Checking cloud cleanup settings…',
  checkFailedTitle: 'Cloud cleanup settings could not be checked',
  checkFailedDetail: 'Cloud cleanup cannot be turned on until Zuv confirms your account settings.',
  checkAgain: 'Check again',
  waiting: 'Waiting for Zuv to confirm this setting…',
  revocationTitle: 'Off on this device; account-wide change could not be confirmed',
  revocationDetail: 'Retry turning off to update your account. Cloud cleanup stays off on this device.',
  notConfirmedTitle: 'Cloud cleanup setting was not confirmed',
  notConfirmedDetail: 'The account-wide change could not be confirmed.',
  changeFailed: 'Zuv could not confirm this change. Check the setting before trying again.',
  retryOff: 'Retry turning off',
  dialogTitle: 'Turn on cloud cleanup?',
  dialogDescription:
    'Zuv will send each current English dictation transcript through Zuv’s servers to Microsoft Azure for text cleanup using GPT-5.4 mini in the United States. Your audio stays on this device. Microsoft may retain and review text for abuse monitoring. Cloud cleanup is off by default. You can turn it off in Settings.',
  privacyLink: 'Read Zuv’s privacy policy',
  keepOff: 'Keep cloud cleanup off',
  turnOn: 'Turn on cloud cleanup',
} as const;

export const CLOUD_ORIGINAL = {
  primaryHeading: 'Your transcript',
  heading: 'Original before cleanup',
  canUndo: 'Restore your original words in the same text field while Zuv can still verify the edit.',
  textLabel: 'Original before cloud cleanup',
  undo: 'Undo cloud cleanup',
  copyPrimary: 'Copy',
  copy: 'Copy original',
  dismiss: 'Dismiss',
  hint: 'Copy puts the original on your clipboard. Check the destination before pasting. Dismiss closes this original-text recovery.',
  copied: 'Original copied',
  sourceChanged: 'Original text changed',
  copyFailed: 'Could not copy original',
  copyUnconfirmed: 'Could not confirm copying',
  dismissFailed: 'Could not dismiss this original',
  otherFailed: 'Original-text action was not confirmed',
  copyDetail: 'Your words are still here. Select them to copy manually, or try again.',
  otherDetail: 'Your original words are still here. Try again.',
} as const;

export const DICTATE_PAGE = {
  speakAgain: 'Speak again',
  idleAgain: 'Start a new recording when you’re ready.',
  idleFirst: 'Record here, then choose Done speaking to see your words. Pauses are fine.',
  microphoneBlocked: 'Enable microphone access above to start dictation.',
  accessibilityBlocked: 'Enable Accessibility access above so Zuv can type into other apps.',
} as const;
