// Reset a forgotten password by an e-mailed code: e-mail, code, new password, success. Every
// way back (Back, Escape, "Change email", "Request a new code", the time-out, leaving) cancels
// the reset in the core and starts a new attempt, so no half-finished reset stays behind.
import { useEffect, useId, useRef, useState } from 'react';
import type { FormEvent, KeyboardEvent, ReactNode } from 'react';
import { useLatestRef } from '../../hooks/race';
import { Button, Icon, InlineAlert, TextField } from '../../kit';
import type { Challenge } from '../../bridge';
import { useBridge } from '../../services';
import { CODE_FIELD, EMAIL_AUTH, PASSWORD_RESET, PASSWORD_RULES, RESET_ERRORS } from '../../strings';
import { CodeField, focusById, useTickingNow } from './fields';
import {
  expiryLine,
  isSixDigits,
  passwordProblem,
  resendAllowedAt,
  resetErrorMessage,
  secondsToExpiry,
  secondsUntil,
} from './rules';

export const RESET_TIMEOUT_MS = 35000;

export type ResetStep = 'email' | 'code' | 'password' | 'success';

export interface PasswordResetFormProps {
  initialEmail: string;
  onSignIn: (email: string) => void;
}

export function PasswordResetForm({ initialEmail, onSignIn }: PasswordResetFormProps) {
  const bridge = useBridge();
  const ids = useId();
  const headingId = `${ids}-heading`;

  const [step, setStep] = useState<ResetStep>('email');
  const [email, setEmail] = useState(initialEmail);
  const [code, setCode] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [challenge, setChallenge] = useState<Challenge | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [resendAt, setResendAt] = useState(0);
  const [now, setNow] = useTickingNow(challenge !== null);

  const flowId = useRef<string>(crypto.randomUUID());
  const generation = useRef(0);
  const inFlight = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useLatestRef({ email, onSignIn });

  const clearTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const abandon = () => {
    const old = flowId.current;
    generation.current += 1;
    flowId.current = crypto.randomUUID();
    inFlight.current = false;
    clearTimer();
    setWorking(false);
    bridge.cancelPasswordReset(old).catch(() => undefined);
  };

  const clearSecrets = () => {
    setCode('');
    setPassword('');
    setConfirmation('');
  };

  const restart = () => {
    abandon();
    setStep('email');
    setChallenge(null);
    clearSecrets();
    setError(null);
    setNotice(null);
  };

  const leave = () => {
    abandon();
    clearSecrets();
    latest.current.onSignIn(latest.current.email.trim());
  };

  useEffect(() => {
    const unmountFlow = flowId;
    const unmountGeneration = generation;
    const unmountTimer = timer;
    return () => {
      unmountGeneration.current += 1;
      if (unmountTimer.current !== null) clearTimeout(unmountTimer.current);
      bridge.cancelPasswordReset(unmountFlow.current).catch(() => undefined);
    };
  }, [bridge]);

  const shownOnce = useRef(false);
  useEffect(() => {
    if (!shownOnce.current) {
      shownOnce.current = true;
      return;
    }
    focusById(headingId);
  }, [step, headingId]);

  const runStep = (from: ResetStep, task: (started: number, flow: string) => Promise<void>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setWorking(true);
    setError(null);
    setNotice(null);
    const started = generation.current;
    timer.current = setTimeout(() => {
      if (started !== generation.current) return;
      abandon();
      setStep('email');
      setChallenge(null);
      clearSecrets();
      setError(from === 'password' ? RESET_ERRORS.unconfirmed : RESET_ERRORS.timedOut);
    }, RESET_TIMEOUT_MS);
    task(started, flowId.current)
      .catch((failure: unknown) => {
        if (started === generation.current) setError(resetErrorMessage(failure, from === 'password'));
      })
      .finally(() => {
        if (started !== generation.current) return;
        clearTimer();
        inFlight.current = false;
        setWorking(false);
      });
  };

  const requestCode = async (started: number, flow: string) => {
    const answer = await bridge.requestPasswordResetCode(latest.current.email.trim(), flow);
    if (started !== generation.current) return false;
    const at = Date.now();
    setChallenge(answer);
    if (typeof answer.email === 'string') setEmail(answer.email);
    setNow(at);
    setResendAt(resendAllowedAt(answer.resendAfterSeconds, at));
    setCode('');
    setStep('code');
    return true;
  };

  const expirySeconds = challenge ? secondsToExpiry(challenge.expiresAt, now) : 0;
  const resendSeconds = challenge ? secondsUntil(resendAt, now) : 0;
  const codeReady = challenge !== null && isSixDigits(code) && expirySeconds > 0;

  const submitEmail = (event: FormEvent) => {
    event.preventDefault();
    runStep('email', async (started, flow) => {
      await requestCode(started, flow);
    });
  };

  const submitCode = (event: FormEvent) => {
    event.preventDefault();
    if (!codeReady || challenge === null) return;
    const { challengeId } = challenge;
    const entered = code;
    runStep('code', async (started, flow) => {
      await bridge.verifyPasswordResetCode(challengeId, entered, flow);
      if (started !== generation.current) return;
      setCode('');
      setStep('password');
    });
  };

  const resend = () => {
    if (resendSeconds > 0) return;
    runStep('code', async (started, flow) => {
      if (await requestCode(started, flow)) setNotice(CODE_FIELD.newCodeSent);
    });
  };

  const submitPassword = (event: FormEvent) => {
    event.preventDefault();
    const problem = passwordProblem(password) ?? (password !== confirmation ? PASSWORD_RULES.mismatch : null);
    if (problem !== null) {
      setError(problem);
      return;
    }
    const chosen = password;
    runStep('password', async (started, flow) => {
      await bridge.completePasswordReset(chosen, flow);
      if (started !== generation.current) return;
      clearSecrets();
      setChallenge(null);
      setStep('success');
    });
  };

  const keyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    if (step === 'code' || step === 'password') restart();
    else leave();
  };

  const heading = (text: string) => (
    <h1 id={headingId} tabIndex={-1}>
      {text}
    </h1>
  );

  let content: ReactNode;
  if (step === 'email') {
    content = (
      <form className="onboarding__form" onSubmit={submitEmail}>
        <div className="onboarding__title">
          {heading(PASSWORD_RESET.emailTitle)}
          <p className="text-secondary">{PASSWORD_RESET.emailDetail}</p>
        </div>
        <TextField
          label={PASSWORD_RESET.email}
          type="email"
          autoComplete="email"
          autoCapitalize="none"
          spellCheck={false}
          required
          readOnly={working}
          value={email}
          onChange={(event) => setEmail(event.target.value)}
        />
        <Button type="submit" size="large" fullWidth loading={working}>
          {PASSWORD_RESET.sendCode}
        </Button>
      </form>
    );
  } else if (step === 'code') {
    content = (
      <form className="onboarding__form" onSubmit={submitCode}>
        <div className="onboarding__icon">
          <Icon name="mail" />
        </div>
        <div className="onboarding__title">
          {heading(PASSWORD_RESET.codeTitle)}
          <p className="text-secondary">
            {PASSWORD_RESET.codeDetailBefore}
            <strong>{email}</strong>
            {PASSWORD_RESET.codeDetailAfter}
          </p>
        </div>
        <CodeField
          id={`${ids}-code`}
          label={PASSWORD_RESET.emailCode}
          value={code}
          onValue={setCode}
          helper={expiryLine(expirySeconds)}
        />
        <Button type="submit" size="large" fullWidth loading={working} disabled={!codeReady}>
          {PASSWORD_RESET.verifyCode}
        </Button>
        <Button variant="secondary" disabled={working || resendSeconds > 0} onClick={resend}>
          {PASSWORD_RESET.resendCode}
        </Button>
        {resendSeconds > 0 && <p className="text-secondary">{CODE_FIELD.resendIn(resendSeconds)}</p>}
        <Button variant="tertiary" onClick={restart}>
          {PASSWORD_RESET.changeEmail}
        </Button>
      </form>
    );
  } else if (step === 'password') {
    content = (
      <form className="onboarding__form" onSubmit={submitPassword}>
        <div className="onboarding__title">
          {heading(PASSWORD_RESET.passwordTitle)}
          <p className="text-secondary">{PASSWORD_RULES.hint}</p>
        </div>
        <TextField
          label={PASSWORD_RESET.newPassword}
          type="password"
          autoComplete="new-password"
          value={password}
          onChange={(event) => setPassword(event.target.value)}
        />
        <TextField
          label={PASSWORD_RESET.confirmNewPassword}
          type="password"
          autoComplete="new-password"
          value={confirmation}
          onChange={(event) => setConfirmation(event.target.value)}
        />
        <Button type="submit" size="large" fullWidth loading={working}>
          {PASSWORD_RESET.changePassword}
        </Button>
        <Button variant="tertiary" onClick={restart}>
          {PASSWORD_RESET.requestNewCode}
        </Button>
      </form>
    );
  } else {
    content = (
      <div className="onboarding__step">
        <div className="onboarding__icon">
          <Icon name="circle-check" />
        </div>
        <div className="onboarding__title">
          {heading(PASSWORD_RESET.successTitle)}
          <p className="text-secondary">{PASSWORD_RESET.successDetail}</p>
        </div>
        <Button size="large" fullWidth onClick={leave}>
          {PASSWORD_RESET.logIn}
        </Button>
      </div>
    );
  }

  return (
    // Escape is a shortcut for the Back button, which stays the keyboard's way back.
    // eslint-disable-next-line jsx-a11y/no-static-element-interactions
    <div className="email-auth" onKeyDown={keyDown}>
      {step !== 'success' && (
        <Button
          variant="tertiary"
          icon="arrow-left"
          className="email-auth__back"
          onClick={step === 'email' ? leave : restart}
        >
          {step === 'email' ? PASSWORD_RESET.backToLogIn : PASSWORD_RESET.back}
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
