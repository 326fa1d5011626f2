// Create an account or log in: the welcome view, the credentials form, the e-mailed code that
// verifies the address and the authenticator code. Every attempt runs under a flow id; a view
// change by the user abandons the attempt and cancels it in the core, and before a new code
// request or log-in every abandoned flow is cancelled, so no half-finished attempt stays open.
import { useEffect, useId, useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent, ReactNode } from 'react';
import { useLatestRef } from '../../hooks/race';
import { Button, Icon, InlineAlert, TextField } from '../../kit';
import type { Challenge } from '../../bridge';
import { useServices } from '../../services';
import type { Snapshot } from '../../snapshot';
import { AUTH_ERRORS, CODE_FIELD, EMAIL_AUTH, PASSWORD_RULES } from '../../strings';
import { CodeField, focusById, useTickingNow } from './fields';
import {
  NAME_FIELD_LIMIT,
  authErrorMessage,
  expiryLine,
  isSixDigits,
  nameAcceptable,
  passwordProblem,
  resendAllowedAt,
  secondsToExpiry,
  secondsUntil,
} from './rules';

export type AuthView = 'welcome' | 'credentials' | 'verification' | 'mfa';
export type AuthMode = 'signup' | 'login';

export interface EmailAuthFormProps {
  initialStep: string;
  initialEmail: string;
  onAuthenticated: (snapshot: Snapshot) => void;
  onRecovery: (email: string, password: string) => void;
  onResetPassword: (email: string) => void;
  clearError: () => void;
  analyticsEnabled: unknown;
  analyticsEpoch: unknown;
  emailLocked?: boolean;
}

function screenOf(view: AuthView, mode: AuthMode): string {
  if (view === 'welcome') return 'auth_welcome';
  if (view === 'verification') return 'auth_verification';
  if (view === 'mfa') return 'auth_mfa';
  return mode === 'signup' ? 'auth_signup' : 'auth_login';
}

export function EmailAuthForm({
  initialStep,
  initialEmail,
  onAuthenticated,
  onRecovery,
  onResetPassword,
  clearError,
  analyticsEnabled,
  analyticsEpoch,
  emailLocked = false,
}: EmailAuthFormProps) {
  const { bridge, reporter } = useServices();
  const ids = useId();
  const headingId = `${ids}-heading`;
  const codeId = `${ids}-code`;

  const [view, setView] = useState<AuthView>(initialStep === 'welcome' ? 'welcome' : 'credentials');
  const [mode, setMode] = useState<AuthMode>(initialStep === 'create_account' ? 'signup' : 'login');
  const [name, setName] = useState('');
  const [email, setEmail] = useState(initialEmail);
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [code, setCode] = useState('');
  const [challenge, setChallenge] = useState<Challenge | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useTickingNow(challenge !== null);

  const flowId = useRef<string>(crypto.randomUUID());
  const generation = useRef(0);
  const inFlight = useRef(false);
  const abandoned = useRef(new Set<string>());
  const focusCodeNext = useRef(false);
  const latest = useLatestRef({ email, password, name, mode, onAuthenticated, clearError });

  // ---- flow bookkeeping -------------------------------------------------------------------

  const cancelFlow = (id: string) => {
    abandoned.current.add(id);
    bridge.cancelEmailCode(id).then(
      () => abandoned.current.delete(id),
      () => undefined,
    );
  };

  const abandon = () => {
    const old = flowId.current;
    generation.current += 1;
    flowId.current = crypto.randomUUID();
    inFlight.current = false;
    setWorking(false);
    cancelFlow(old);
  };

  /** Closes every abandoned flow and the current one in the core; false when the attempt was abandoned meanwhile. */
  const prepareFreshFlow = async (started: number): Promise<boolean> => {
    for (const id of [...abandoned.current]) {
      await bridge.cancelEmailCode(id);
      abandoned.current.delete(id);
    }
    if (started !== generation.current) return false;
    await bridge.cancelEmailCode(flowId.current);
    if (started !== generation.current) return false;
    flowId.current = crypto.randomUUID();
    return true;
  };

  const runStep = (task: (started: number) => Promise<void>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setWorking(true);
    setError(null);
    latest.current.clearError();
    const started = generation.current;
    task(started)
      .catch((failure: unknown) => {
        if (started === generation.current) setError(authErrorMessage(failure));
      })
      .finally(() => {
        if (started !== generation.current) return;
        inFlight.current = false;
        setWorking(false);
      });
  };

  useEffect(() => {
    const unmountFlow = flowId;
    const unmountGeneration = generation;
    return () => {
      unmountGeneration.current += 1;
      bridge.cancelEmailCode(unmountFlow.current).catch(() => undefined);
    };
  }, [bridge]);

  // ---- screen reporting and focus ---------------------------------------------------------

  const screen = screenOf(view, mode);
  useEffect(() => {
    reporter.view(screen);
  }, [reporter, screen, analyticsEnabled, analyticsEpoch]);

  const shownOnce = useRef(false);
  useEffect(() => {
    if (!shownOnce.current) {
      shownOnce.current = true;
      return;
    }
    if (focusCodeNext.current) {
      focusCodeNext.current = false;
      focusById(codeId);
    } else {
      focusById(headingId);
    }
  }, [view, mode, codeId, headingId]);

  // ---- steps ------------------------------------------------------------------------------

  const switchView = (next: AuthView, nextMode: AuthMode = mode) => {
    abandon();
    setView(next);
    setMode(nextMode);
    setChallenge(null);
    setPassword('');
    setConfirmation('');
    setCode('');
    setError(null);
    setNotice(null);
    clearError();
  };

  const back = () => {
    if (view === 'credentials') switchView('welcome');
    else if (view === 'verification' || view === 'mfa') switchView('credentials');
  };

  const requestCode = async (started: number, resend: boolean) => {
    const { email: typed, password: secret, name: typedName, mode: currentMode } = latest.current;
    const answer = await bridge.requestEmailCode(
      typed.trim(),
      secret,
      flowId.current,
      currentMode === 'signup' ? typedName : undefined,
    );
    if (started !== generation.current) return;
    const at = Date.now();
    setChallenge(answer);
    setEmail(typeof answer.email === 'string' ? answer.email : typed.trim());
    setCode('');
    setNow(at);
    setResendAt(resendAllowedAt(answer.resendAfterSeconds, at));
    setView('verification');
    setNotice(resend ? CODE_FIELD.newCodeSent : null);
    // A resend stays on the code view, so no view change moves the focus there.
    if (resend) setTimeout(() => focusById(codeId), 0);
    else focusCodeNext.current = true;
  };

  const signIn = async (started: number, mfaCode?: string) => {
    const { email: typed, password: secret } = latest.current;
    const payload: Record<string, unknown> = { email: typed.trim(), password: secret, flowId: flowId.current };
    if (mfaCode !== undefined) payload.code = mfaCode;
    const answer = await bridge.command(mfaCode !== undefined ? 'auth.verify_mfa' : 'auth.login', payload);
    if (started !== generation.current) return;
    const authenticated = answer.account?.authenticated === true;
    const step = answer.onboarding?.step;
    if (step === 'mfa' && !authenticated) {
      setCode('');
      setView('mfa');
      setNotice(null);
      return;
    }
    if (step === 'verify_email' && !authenticated) {
      await requestCode(started, false);
      return;
    }
    setPassword('');
    setConfirmation('');
    setCode('');
    latest.current.onAuthenticated(answer);
  };

  const submitCredentials = (event: FormEvent) => {
    event.preventDefault();
    if (mode === 'signup') {
      const problem = !nameAcceptable(name)
        ? AUTH_ERRORS.invalidName
        : (passwordProblem(password) ?? (password !== confirmation ? PASSWORD_RULES.mismatch : null));
      if (problem !== null) {
        setError(problem);
        return;
      }
    }
    runStep(async (started) => {
      if (!(await prepareFreshFlow(started))) return;
      if (latest.current.mode === 'signup') await requestCode(started, false);
      else await signIn(started);
    });
  };

  const expirySeconds = challenge ? secondsToExpiry(challenge.expiresAt, now) : 0;
  const resendSeconds = challenge ? secondsUntil(resendAt, now) : 0;
  const codeReady = isSixDigits(code) && (view === 'mfa' || (challenge !== null && expirySeconds > 0));

  const submitCode = (event: FormEvent) => {
    event.preventDefault();
    if (!codeReady) return;
    const entered = code;
    if (view === 'mfa') {
      runStep((started) => signIn(started, entered));
      return;
    }
    const current = challenge;
    if (current === null) return;
    runStep(async (started) => {
      await bridge.verifyEmailCode(current.challengeId, entered, flowId.current);
      if (started !== generation.current) return;
      setChallenge(null);
      setCode('');
      setView('credentials');
      setMode('login');
      setNotice(EMAIL_AUTH.verified);
      await signIn(started);
    });
  };

  const resend = () => {
    if (resendSeconds > 0) return;
    runStep(async (started) => {
      try {
        if (!(await prepareFreshFlow(started))) return;
        await requestCode(started, true);
      } catch (failure) {
        if (started === generation.current) {
          setChallenge(null);
          setCode('');
          setPassword('');
          setConfirmation('');
          setView('credentials');
          setNotice(EMAIL_AUTH.enterPasswordAgain);
        }
        throw failure;
      }
    });
  };

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape' || view === 'welcome') return;
    event.preventDefault();
    back();
  };

  // ---- content ----------------------------------------------------------------------------

  const heading = (content: ReactNode) => (
    <h1 id={headingId} tabIndex={-1}>
      {content}
    </h1>
  );

  let content: ReactNode;
  if (view === 'welcome') {
    content = (
      <div className="onboarding__step">
        {heading(
          <>
            {EMAIL_AUTH.welcomeTitle}
            <br />
            {EMAIL_AUTH.welcomeTitleSecond}
          </>,
        )}
        <p className="text-secondary">{EMAIL_AUTH.welcomeDetail}</p>
        <Button size="large" fullWidth activityControl="auth_signup" onClick={() => switchView('credentials', 'signup')}>
          {EMAIL_AUTH.createAccount}
        </Button>
        <Button
          variant="secondary"
          size="large"
          fullWidth
          activityControl="auth_login"
          onClick={() => switchView('credentials', 'login')}
        >
          {EMAIL_AUTH.logIn}
        </Button>
      </div>
    );
  } else if (view === 'credentials') {
    const signup = mode === 'signup';
    content = (
      <form className="onboarding__form" onSubmit={submitCredentials}>
        <div className="onboarding__title">
          {heading(signup ? EMAIL_AUTH.signupTitle : EMAIL_AUTH.loginTitle)}
          <p className="text-secondary">{signup ? EMAIL_AUTH.signupDetail : EMAIL_AUTH.loginDetail}</p>
        </div>
        {signup && (
          <TextField
            label={EMAIL_AUTH.name}
            autoComplete="name"
            autoCapitalize="words"
            spellCheck={false}
            maxLength={NAME_FIELD_LIMIT}
            value={name}
            onChange={(event) => setName(event.target.value)}
          />
        )}
        <TextField
          label={EMAIL_AUTH.email}
          type="email"
          autoComplete="email"
          autoCapitalize="none"
          spellCheck={false}
          readOnly={working || emailLocked}
          value={email}
          onChange={(event) => setEmail(event.target.value)}
        />
        <TextField
          key={mode}
          label={EMAIL_AUTH.password}
          type="password"
          autoComplete={signup ? 'new-password' : 'current-password'}
          helper={signup ? PASSWORD_RULES.hint : undefined}
          value={password}
          onChange={(event) => setPassword(event.target.value)}
        />
        {signup && (
          <TextField
            label={EMAIL_AUTH.confirmPassword}
            type="password"
            autoComplete="new-password"
            value={confirmation}
            onChange={(event) => setConfirmation(event.target.value)}
          />
        )}
        <Button type="submit" size="large" fullWidth loading={working} activityControl="auth_submit">
          {signup ? EMAIL_AUTH.createAccount : EMAIL_AUTH.logIn}
        </Button>
        <Button variant="tertiary" onClick={() => switchView('credentials', signup ? 'login' : 'signup')}>
          {signup ? EMAIL_AUTH.logInInstead : EMAIL_AUTH.createInstead}
        </Button>
        {!signup && (
          <Button
            variant="tertiary"
            onClick={() => {
              abandon();
              setPassword('');
              onResetPassword(email);
            }}
          >
            {EMAIL_AUTH.forgotPassword}
          </Button>
        )}
      </form>
    );
  } else {
    const verification = view === 'verification';
    content = (
      <form className="onboarding__form" onSubmit={submitCode}>
        <div className="onboarding__icon">
          <Icon name={verification ? 'mail' : 'shield-check'} />
        </div>
        <div className="onboarding__title">
          {heading(verification ? EMAIL_AUTH.verifyTitle : EMAIL_AUTH.mfaTitle)}
          <p className="text-secondary">
            {verification ? (
              <>
                {EMAIL_AUTH.verifyDetailBefore}
                <strong>{challenge?.email ?? email}</strong>
                {EMAIL_AUTH.verifyDetailAfter}
              </>
            ) : (
              EMAIL_AUTH.mfaDetail
            )}
          </p>
        </div>
        <CodeField
          id={codeId}
          label={verification ? EMAIL_AUTH.emailCode : EMAIL_AUTH.authenticatorCode}
          value={code}
          onValue={setCode}
          helper={verification ? expiryLine(expirySeconds) : undefined}
        />
        <Button type="submit" size="large" fullWidth loading={working} disabled={!codeReady} activityControl="auth_verify">
          {verification ? EMAIL_AUTH.verifyEmail : EMAIL_AUTH.logIn}
        </Button>
        {verification ? (
          <>
            <Button variant="secondary" disabled={working || resendSeconds > 0} activityControl="auth_resend" onClick={resend}>
              {EMAIL_AUTH.resendCode}
            </Button>
            {resendSeconds > 0 && <p className="text-secondary">{CODE_FIELD.resendIn(resendSeconds)}</p>}
            <Button variant="tertiary" activityControl="auth_change_email" onClick={() => switchView('credentials')}>
              {EMAIL_AUTH.changeEmail}
            </Button>
          </>
        ) : (
          <Button
            variant="tertiary"
            onClick={() => {
              abandon();
              onRecovery(email, password);
              setPassword('');
            }}
          >
            {EMAIL_AUTH.useRecoveryCode}
          </Button>
        )}
      </form>
    );
  }

  return (
    // Escape is a shortcut for the Back button, which stays the keyboard's way back.
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div className="email-auth" onKeyDown={keyDown}>
      {view !== 'welcome' && (
        <Button variant="tertiary" icon="arrow-left" className="email-auth__back" activityControl="auth_back" onClick={back}>
          {EMAIL_AUTH.back}
        </Button>
      )}
      {error !== null && (
        <InlineAlert tone="error" title={EMAIL_AUTH.errorTitle} detail={error} onDismiss={() => setError(null)} />
      )}
      <p className="email-auth__notice" role="status">
        {notice}
      </p>
      {content}
    </div>
  );
}
