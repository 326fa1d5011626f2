// The surface the main window shows until an account is signed in and set up. The core drives
// it through `/onboarding/step`; the flow draws the step's screen inside one frame, turns what
// the user enters into actions, and keeps only form values and a few flags of its own.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import type { FormEvent, ReactNode } from 'react';
import { onboardingScreen } from '../../activity';
import { Button, Icon, InlineAlert, TextField } from '../../kit';
import { useServices } from '../../services';
import { Brand } from '../../shell/blocks';
import { nonEmptyString } from '../../snapshot';
import { NOTICE, PASSWORD_RULES, SIGN_IN_FLOW } from '../../strings';
import type { Tone } from '../../vocab';
import type { OnboardingFlowProps, Payload } from '../types';
import { EmailAuthForm } from './EmailAuthForm';
import { CodeField } from './fields';
import { PermissionStep } from '../setup/PermissionStep';
import { RecoveryKitRestore } from '../setup/RecoveryKitRestore';
import { TryStep } from '../setup/TryStep';
import { SETUP_STEPS, SetupStep, StepTitle, useSetupState } from '../setup/SetupSteps';
import { PasswordResetForm } from './PasswordResetForm';
import { passwordProblem, setupKey } from './rules';

/** Steps on which the e-mail sign-in form is always shown. */
export const SIGN_IN_STEPS: ReadonlySet<string> = new Set(['welcome', 'create_account', 'sign_in', 'verify_email']);
const WAITING_STEPS: ReadonlySet<string> = new Set(['mfa_recovery_success', 'mfa_recovery_pending', 'mfa_confirmation_pending']);
/** Steps where "Back to log in" would abandon something the core must finish first. */
const NO_BACK_STEPS: ReadonlySet<string> = new Set([
  'reset_password',
  'mfa_recovery_codes',
  'mfa_recovery_pending',
  'mfa_confirmation_pending',
]);

const WAITING_SCREENS: Readonly<
  Record<string, { title: string; detail: string; tone: Tone; noticeTitle: string; notice: string; button: string }>
> = {
  mfa_recovery_success: {
    title: SIGN_IN_FLOW.recoverySuccessTitle,
    detail: SIGN_IN_FLOW.recoverySuccessDetail,
    tone: 'success',
    noticeTitle: SIGN_IN_FLOW.recoverySuccessNoticeTitle,
    notice: SIGN_IN_FLOW.recoverySuccessNotice,
    button: SIGN_IN_FLOW.recoverySuccessButton,
  },
  mfa_recovery_pending: {
    title: SIGN_IN_FLOW.recoveryPendingTitle,
    detail: SIGN_IN_FLOW.recoveryPendingDetail,
    tone: 'warning',
    noticeTitle: SIGN_IN_FLOW.recoveryPendingNoticeTitle,
    notice: SIGN_IN_FLOW.recoveryPendingNotice,
    button: SIGN_IN_FLOW.recoveryPendingButton,
  },
  mfa_confirmation_pending: {
    title: SIGN_IN_FLOW.confirmationPendingTitle,
    detail: SIGN_IN_FLOW.confirmationPendingDetail,
    tone: 'warning',
    noticeTitle: SIGN_IN_FLOW.confirmationPendingNoticeTitle,
    notice: SIGN_IN_FLOW.confirmationPendingNotice,
    button: SIGN_IN_FLOW.confirmationPendingButton,
  },
};

export function OnboardingFlow({
  snapshot,
  updates,
  busy,
  command,
  recoveryRequest,
  onAuthenticated,
  onSnapshot,
  pageError,
  clearPageError,
}: OnboardingFlowProps) {
  const { bridge, reporter } = useServices();
  const ids = useId();
  const headingId = `${ids}-heading`;
  const step = typeof snapshot.onboarding?.step === 'string' ? snapshot.onboarding.step : '';
  const onboardingEmail: unknown = snapshot.onboarding?.email;
  const authenticated = snapshot.account?.authenticated === true;
  const mfaEnabled = snapshot.account?.mfaEnabled === true;
  const setupUri: unknown = snapshot.security?.mfaSetupUri;
  const key = setupKey(setupUri);
  const analytics: unknown = snapshot.settings?.analytics;
  const analyticsEpoch: unknown = snapshot.analyticsConsent?.epoch;

  const [startedOnSignIn, setStartedOnSignIn] = useState(() => SIGN_IN_STEPS.has(step));
  const [signInRequested, setSignInRequested] = useState(false);
  const [leftSignIn, setLeftSignIn] = useState(false);
  const [email, setEmail] = useState(() => (typeof onboardingEmail === 'string' ? onboardingEmail : ''));
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [code, setCode] = useState('');
  const [currentCode, setCurrentCode] = useState('');
  const [recoveryCode, setRecoveryCode] = useState('');
  const [recoveryCodeMode, setRecoveryCodeMode] = useState(false);
  const [codesSaved, setCodesSaved] = useState(false);
  const [passwordError, setPasswordError] = useState<string | null>(null);

  const flowId = useRef<string>(crypto.randomUUID());
  const inFlight = useRef(new Set<string>());
  const main = useRef<HTMLElement>(null);
  const setup = useSetupState(snapshot, step);

  // Values that belong to one step are dropped as the core moves on.
  const [seenStep, setSeenStep] = useState(step);
  if (seenStep !== step) {
    setSeenStep(step);
    if (WAITING_STEPS.has(step)) {
      setPassword('');
      setCode('');
      setCurrentCode('');
      setRecoveryCode('');
      setRecoveryCodeMode(false);
    } else if (step === 'mfa_reenroll') {
      setPassword('');
      setCode('');
      setCurrentCode('');
    }
    if (step !== 'mfa_recovery_codes') setCodesSaved(false);
  }

  const showEmailSignIn = SIGN_IN_STEPS.has(step) || (!leftSignIn && (signInRequested || startedOnSignIn));

  /** One request per action name at a time; a second call while it runs sends nothing. */
  const send = (action: string, payload?: Payload): Promise<void> => {
    if (inFlight.current.has(action)) return Promise.resolve();
    inFlight.current.add(action);
    return command(action, payload).finally(() => inFlight.current.delete(action));
  };

  /** The same guard for a request whose failure the step shows itself. */
  const sendRequest = (action: string, payload?: Payload): Promise<void> => {
    if (inFlight.current.has(action)) return Promise.resolve();
    inFlight.current.add(action);
    return recoveryRequest(action, payload)
      .then(() => undefined)
      .finally(() => inFlight.current.delete(action));
  };

  useEffect(() => {
    const unmountFlow = flowId;
    return () => {
      bridge.cancelEmailCode(unmountFlow.current).catch(() => undefined);
    };
  }, [bridge]);

  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [step]);

  // Focus follows the step to its heading; the sign-in form moves focus itself while it stays.
  const shown = useRef<{ step: string; form: boolean } | null>(null);
  useEffect(() => {
    const before = shown.current;
    shown.current = { step, form: showEmailSignIn };
    if (before === null || (before.form && showEmailSignIn)) return;
    if (before.step === step && before.form === showEmailSignIn) return;
    main.current?.querySelector<HTMLElement>('h1')?.focus();
  }, [step, showEmailSignIn]);

  useEffect(() => {
    if (!showEmailSignIn) reporter.view(onboardingScreen(step));
  }, [reporter, step, showEmailSignIn, analytics, analyticsEpoch]);

  // ---- hand-overs with the two forms --------------------------------------------------------

  const signedIn = (answer: typeof snapshot) => {
    setLeftSignIn(false);
    setSignInRequested(false);
    setStartedOnSignIn(false);
    onAuthenticated(answer);
  };

  const toRecovery = (typedEmail: string, typedPassword: string) => {
    setEmail(typedEmail);
    setPassword(typedPassword);
    setRecoveryCodeMode(true);
    setStartedOnSignIn(false);
    setSignInRequested(false);
    setLeftSignIn(true);
    clearPageError();
  };

  const toReset = (typedEmail: string) => {
    setEmail(typedEmail);
    setStartedOnSignIn(false);
    setSignInRequested(false);
    setLeftSignIn(true);
    clearPageError();
    void send('auth.show_reset_password');
  };

  const resetToSignIn = (typedEmail: string) => {
    setEmail(typedEmail);
    setLeftSignIn(false);
    setSignInRequested(true);
    clearPageError();
    void send('auth.show_sign_in');
  };

  const backToLogIn = () => {
    bridge.cancelEmailCode(flowId.current).catch(() => undefined);
    flowId.current = crypto.randomUUID();
    setPassword('');
    setConfirmation('');
    setCode('');
    setRecoveryCode('');
    setRecoveryCodeMode(false);
    setPasswordError(null);
    setLeftSignIn(false);
    setSignInRequested(true);
    clearPageError();
  };

  // ---- submissions --------------------------------------------------------------------------

  const submitRecoveryCode = (event: FormEvent) => {
    event.preventDefault();
    clearPageError();
    void send('auth.use_recovery_code', { email, password, recoveryCode, flowId: flowId.current });
  };

  // The previous failure stays in view until the new answer replaces it.
  const verifyMfa = (event: FormEvent) => {
    event.preventDefault();
    void send('auth.verify_mfa', { email, password, code, flowId: flowId.current });
  };

  const confirmMfa = (event: FormEvent) => {
    event.preventDefault();
    if (key === null) return;
    clearPageError();
    void send('security.confirm_mfa', { code });
  };

  const beginMfa = (event: FormEvent) => {
    event.preventDefault();
    clearPageError();
    const payload: Payload = { password };
    if (mfaEnabled) payload.totp = currentCode;
    void send('security.begin_mfa', payload);
  };

  const acknowledgeCodes = () => void send('security.acknowledge_recovery_codes', { saved: true });

  const resetPassword = (event: FormEvent) => {
    event.preventDefault();
    clearPageError();
    const problem = passwordProblem(password);
    if (problem !== null) {
      setPasswordError(problem);
      return;
    }
    if (password !== confirmation) {
      setPasswordError(SIGN_IN_FLOW.passwordsDiffer);
      return;
    }
    setPasswordError(null);
    void send('auth.reset_password', { password });
  };

  // ---- step screens -------------------------------------------------------------------------

  const passwordField = (autoComplete: 'current-password' | 'new-password', label: string = SIGN_IN_FLOW.password) => (
    <TextField
      label={label}
      type="password"
      autoComplete={autoComplete}
      required
      value={password}
      onChange={(event) => setPassword(event.target.value)}
    />
  );

  const stepScreen = (): ReactNode => {
    if (step === 'mfa' && recoveryCodeMode) {
      return (
        <form className="onboarding__form" onSubmit={submitRecoveryCode}>
          <StepTitle icon="shield-check" title={SIGN_IN_FLOW.recoveryTitle} detail={SIGN_IN_FLOW.recoveryDetail} headingId={headingId} />
          <InlineAlert tone="information" title={SIGN_IN_FLOW.notKitTitle} detail={SIGN_IN_FLOW.notKitDetail} />
          <TextField
            label={SIGN_IN_FLOW.email}
            type="email"
            autoComplete="email"
            required
            value={email}
            onChange={(event) => setEmail(event.target.value)}
          />
          {passwordField('current-password')}
          <TextField
            label={SIGN_IN_FLOW.recoveryCode}
            autoComplete="one-time-code"
            autoCapitalize="characters"
            spellCheck={false}
            maxLength={128}
            required
            helper={SIGN_IN_FLOW.recoveryCodeHint}
            value={recoveryCode}
            onChange={(event) => setRecoveryCode(event.target.value.toUpperCase())}
          />
          <Button type="submit" size="large" fullWidth loading={busy}>
            {SIGN_IN_FLOW.useRecoveryCode}
          </Button>
          <Button variant="tertiary" onClick={() => setRecoveryCodeMode(false)}>
            {SIGN_IN_FLOW.backToAuthenticator}
          </Button>
        </form>
      );
    }
    if (step === 'mfa') {
      return (
        <form className="onboarding__form" onSubmit={verifyMfa}>
          <StepTitle icon="lock-keyhole" title={SIGN_IN_FLOW.mfaTitle} detail={SIGN_IN_FLOW.mfaDetail} headingId={headingId} />
          <CodeField id={`${ids}-code`} label={SIGN_IN_FLOW.authenticationCode} value={code} onValue={setCode} />
          <Button type="submit" size="large" fullWidth loading={busy}>
            {SIGN_IN_FLOW.verifyCode}
          </Button>
          <Button variant="secondary" onClick={() => setRecoveryCodeMode(true)}>
            {SIGN_IN_FLOW.useARecoveryCode}
          </Button>
        </form>
      );
    }
    const waiting = Object.hasOwn(WAITING_SCREENS, step) ? WAITING_SCREENS[step] : undefined;
    if (waiting) {
      return (
        <div className="onboarding__step">
          <StepTitle icon="shield-check" title={waiting.title} detail={waiting.detail} headingId={headingId} />
          <InlineAlert tone={waiting.tone} title={waiting.noticeTitle} detail={waiting.notice} />
          <Button size="large" fullWidth loading={busy} onClick={() => void send('auth.show_sign_in')}>
            {waiting.button}
          </Button>
        </div>
      );
    }
    if (step === 'mfa_reenroll' && nonEmptyString(setupUri)) {
      return (
        <form className="onboarding__form" onSubmit={confirmMfa}>
          <StepTitle
            icon="lock-keyhole"
            title={SIGN_IN_FLOW.reenrollConfirmTitle}
            detail={SIGN_IN_FLOW.reenrollConfirmDetail}
            headingId={headingId}
          />
          {key !== null ? (
            <code className="setup-key" aria-label={SIGN_IN_FLOW.setupKeyLabel}>
              {key}
            </code>
          ) : (
            <InlineAlert tone="error" title={SIGN_IN_FLOW.setupKeyUnavailableTitle} detail={SIGN_IN_FLOW.setupKeyUnavailable} />
          )}
          <CodeField id={`${ids}-code`} label={SIGN_IN_FLOW.authenticationCode} value={code} onValue={setCode} />
          <InlineAlert tone="information" title={SIGN_IN_FLOW.codesNextTitle} detail={SIGN_IN_FLOW.codesNext} />
          <Button type="submit" size="large" fullWidth loading={busy} disabled={key === null}>
            {SIGN_IN_FLOW.verifyAuthenticator}
          </Button>
        </form>
      );
    }
    if (step === 'mfa_reenroll') {
      return (
        <form className="onboarding__form" onSubmit={beginMfa}>
          <StepTitle
            icon="shield-check"
            title={SIGN_IN_FLOW.reenrollBeginTitle}
            detail={SIGN_IN_FLOW.reenrollBeginDetail}
            headingId={headingId}
          />
          {passwordField('current-password')}
          {mfaEnabled && (
            <CodeField
              id={`${ids}-current-code`}
              label={SIGN_IN_FLOW.currentCode}
              value={currentCode}
              onValue={setCurrentCode}
              helper={SIGN_IN_FLOW.currentCodeHint}
            />
          )}
          <Button type="submit" size="large" fullWidth loading={busy}>
            {SIGN_IN_FLOW.continue}
          </Button>
        </form>
      );
    }
    if (step === 'mfa_recovery_codes') {
      const listed: unknown = snapshot.security?.mfaRecoveryCodes;
      const codes = Array.isArray(listed) ? listed.filter((item): item is string => typeof item === 'string') : [];
      return (
        <div className="onboarding__step">
          <StepTitle icon="shield-check" title={SIGN_IN_FLOW.codesTitle} detail={SIGN_IN_FLOW.codesDetail} headingId={headingId} />
          <InlineAlert tone="warning" title={SIGN_IN_FLOW.saveNowTitle} detail={SIGN_IN_FLOW.saveNow} />
          {codes.length > 0 ? (
            <ul className="recovery-code-list" aria-label={SIGN_IN_FLOW.codesLabel}>
              {codes.map((item, index) => (
                <li key={`${index}-${item}`}>
                  <code>{item}</code>
                </li>
              ))}
            </ul>
          ) : (
            <InlineAlert tone="error" title={SIGN_IN_FLOW.codesUnavailableTitle} detail={SIGN_IN_FLOW.codesUnavailable} />
          )}
          <label className="acknowledgement">
            <span>
              <input type="checkbox" checked={codesSaved} onChange={(event) => setCodesSaved(event.target.checked)} />{' '}
              {SIGN_IN_FLOW.codesSaved}
            </span>
          </label>
          <Button size="large" fullWidth loading={busy} disabled={!codesSaved || codes.length === 0} onClick={acknowledgeCodes}>
            {SIGN_IN_FLOW.continueToLogIn}
          </Button>
        </div>
      );
    }
    if (step === 'reset_password') {
      return <PasswordResetForm initialEmail={email} onSignIn={resetToSignIn} />;
    }
    if (step === 'new_password') {
      return (
        <form className="onboarding__form" onSubmit={resetPassword}>
          <StepTitle
            icon="lock-keyhole"
            title={SIGN_IN_FLOW.newPasswordTitle}
            detail={PASSWORD_RULES.hint}
            headingId={headingId}
          />
          {passwordField('new-password', SIGN_IN_FLOW.newPassword)}
          <TextField
            label={SIGN_IN_FLOW.confirmNewPassword}
            type="password"
            autoComplete="new-password"
            required
            error={passwordError ?? undefined}
            value={confirmation}
            onChange={(event) => setConfirmation(event.target.value)}
          />
          <Button type="submit" size="large" fullWidth loading={busy}>
            {SIGN_IN_FLOW.changePassword}
          </Button>
        </form>
      );
    }
    if (step === 'microphone' || step === 'accessibility') {
      return <PermissionStep key={step} permission={step} snapshot={snapshot} onSnapshot={onSnapshot} />;
    }
    if (SETUP_STEPS.has(step)) {
      return (
        <SetupStep
          snapshot={snapshot}
          step={step}
          busy={busy}
          headingId={headingId}
          state={setup}
          send={send}
          sendRequest={sendRequest}
          recoveryRequest={recoveryRequest}
          pageError={pageError}
          clearPageError={clearPageError}
          kitSection={(section) => <RecoveryKitRestore {...section} />}
          tryStep={<TryStep snapshot={snapshot} onSnapshot={onSnapshot} command={send} busy={busy} />}
        />
      );
    }
    return null;
  };

  const backOffered = !showEmailSignIn && !authenticated && !NO_BACK_STEPS.has(step);
  const formEmail = signInRequested || typeof onboardingEmail !== 'string' ? email : onboardingEmail;

  return (
    <main ref={main} className="onboarding">
      {updates && <div className="onboarding__updates">{updates}</div>}
      <div className={`onboarding__card onboarding__card--${step}`}>
        <Brand variant="hero" className="onboarding__brand" />
        {backOffered && (
          <Button variant="tertiary" icon="arrow-left" className="email-auth__back" activityControl="auth_back" onClick={backToLogIn}>
            {SIGN_IN_FLOW.backToLogIn}
          </Button>
        )}
        {/* A start-up problem (for example, nothing can be saved in this run) must be seen
            before the user signs in, not only inside the signed-in shell. */}
        {nonEmptyString(snapshot.startupError) && (
          <InlineAlert tone="error" title={NOTICE.titleAttention} detail={snapshot.startupError} />
        )}
        {pageError && <InlineAlert tone="error" title={NOTICE.titleAction} detail={pageError} onDismiss={clearPageError} />}
        {!showEmailSignIn && nonEmptyString(snapshot.onboarding?.notice) && (
          <InlineAlert tone="information" title={SIGN_IN_FLOW.noticeTitle} detail={snapshot.onboarding.notice} />
        )}
        {showEmailSignIn ? (
          <EmailAuthForm
            initialStep={signInRequested ? 'sign_in' : step}
            initialEmail={formEmail}
            onAuthenticated={signedIn}
            onRecovery={toRecovery}
            onResetPassword={toReset}
            clearError={clearPageError}
            analyticsEnabled={analytics}
            analyticsEpoch={analyticsEpoch}
            emailLocked={snapshot.onboarding?.mfaReenrollmentRequired === true}
          />
        ) : (
          stepScreen()
        )}
      </div>
      <p className="onboarding__footer">
        <Icon name="shield-check" /> {SIGN_IN_FLOW.footer}
      </p>
    </main>
  );
}
