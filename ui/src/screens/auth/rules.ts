// The rules of the sign-in and password forms: password strength, names, six-digit codes,
// countdowns, and the sentences shown for the core's failure codes.
import { ZuvBridgeError } from '../../bridge/errors';
import { AUTH_ERRORS, CODE_FIELD, PASSWORD_RULES, RESET_ERRORS } from '../../strings';

const MAX_PASSWORD_BYTES = 1024;
const MIN_PASSWORD_CHARACTERS = 10;
const UPPERCASE = /\p{Lu}/u;
const SPECIAL = /[\p{P}\p{S}]/u;
const DIGIT = /\p{Nd}/u;

/** The sentence for the first password rule the text breaks, or null when it keeps them all. */
export function passwordProblem(password: string): string | null {
  if (new TextEncoder().encode(password).length > MAX_PASSWORD_BYTES) return PASSWORD_RULES.tooLong;
  if ([...password].length < MIN_PASSWORD_CHARACTERS) return PASSWORD_RULES.tooShort;
  if (!UPPERCASE.test(password)) return PASSWORD_RULES.uppercase;
  if (!SPECIAL.test(password)) return PASSWORD_RULES.special;
  if (!DIGIT.test(password)) return PASSWORD_RULES.number;
  return null;
}

export const MAX_NAME_CHARACTERS = 100;
/** The name field's own limit, in UTF-16 units as the browser counts them. */
export const NAME_FIELD_LIMIT = 200;
// Control characters are exactly what this pattern looks for.
// eslint-disable-next-line no-control-regex
const NAME_CONTROLS = /[\u0000-\u001F\u007F-\u009F\u2028\u2029]/;

/** True when the name as typed is 1 to 100 code points after trimming and has no control character anywhere. */
export function nameAcceptable(name: string): boolean {
  if (NAME_CONTROLS.test(name)) return false;
  const length = [...name.trim()].length;
  return length >= 1 && length <= MAX_NAME_CHARACTERS;
}

export const CODE_LENGTH = 6;
const SIX_DIGITS = /^[0-9]{6}$/;

export function isSixDigits(code: string): boolean {
  return SIX_DIGITS.test(code);
}

/** What a code field keeps of typed text: its ASCII digits, in order, at most six. */
export function typedCode(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

/** The pasted text's digits when there are exactly six of them, else null (the paste is typed). */
export function pastedCode(text: string): string | null {
  const digits = text.replace(/[^0-9]/g, '');
  return digits.length === CODE_LENGTH ? digits : null;
}

/** Whole seconds from `now` until `until` (milliseconds), rounded up, never below 0. */
export function secondsUntil(until: number, now: number): number {
  if (!Number.isFinite(until)) return 0;
  return Math.max(0, Math.ceil((until - now) / 1000));
}

/**
 * Seconds until a challenge's code expires. A time that does not parse counts as already
 * expired: showing a countdown of nonsense would invite a code the core will refuse.
 */
export function secondsToExpiry(expiresAt: unknown, now: number): number {
  return typeof expiresAt === 'string' ? secondsUntil(Date.parse(expiresAt), now) : 0;
}

/** When a resend is allowed: a wait that is missing, negative or not a number allows it at once. */
export function resendAllowedAt(resendAfterSeconds: unknown, now: number): number {
  const wait = typeof resendAfterSeconds === 'number' && Number.isFinite(resendAfterSeconds) ? resendAfterSeconds : 0;
  return now + Math.max(0, wait) * 1000;
}

export function expiryLine(seconds: number): string {
  if (seconds <= 0) return CODE_FIELD.expired;
  return CODE_FIELD.expiresIn(Math.floor(seconds / 60), seconds % 60);
}

function failureCode(failure: unknown): string | null {
  return failure instanceof ZuvBridgeError ? failure.code : null;
}

const AUTH_MESSAGES: Readonly<Record<string, string>> = {
  invalid_or_expired_code: AUTH_ERRORS.invalidCode,
  rate_limited: AUTH_ERRORS.rateLimited,
  invalid_mfa: AUTH_ERRORS.invalidMfa,
  invalid_credentials: AUTH_ERRORS.invalidCredentials,
  password_too_short: PASSWORD_RULES.tooShort,
  password_missing_uppercase: PASSWORD_RULES.uppercase,
  password_missing_special: PASSWORD_RULES.special,
  password_missing_number: PASSWORD_RULES.number,
  invalid_display_name: AUTH_ERRORS.invalidName,
};

/** The sign-in form's sentence for a failure: a known code's own sentence, else the failure's message. */
export function authErrorMessage(failure: unknown): string {
  const code = failureCode(failure);
  if (code !== null && Object.hasOwn(AUTH_MESSAGES, code)) return AUTH_MESSAGES[code] as string;
  const message = failure instanceof Error ? failure.message : '';
  return message !== '' ? message : AUTH_ERRORS.connection;
}

const RESET_MESSAGES: Readonly<Record<string, string>> = {
  invalid_or_expired_code: RESET_ERRORS.invalidCode,
  invalid_token: RESET_ERRORS.invalidCode,
  expired_token: RESET_ERRORS.invalidCode,
  invalid_reset_token: RESET_ERRORS.invalidCode,
  invalid_or_expired_challenge: RESET_ERRORS.invalidCode,
  // The core ends a refused reset with this code and the kept grant is gone: the user needs a
  // new code, and must not be told that the new password may already be in force.
  invalid_or_expired_token: RESET_ERRORS.invalidCode,
  rate_limited: RESET_ERRORS.rateLimited,
  password_too_short: PASSWORD_RULES.tooShort,
  password_missing_uppercase: PASSWORD_RULES.uppercase,
  password_missing_special: PASSWORD_RULES.special,
  password_missing_number: PASSWORD_RULES.number,
};

/** The reset form's sentence for a failure; the failure's own message is never shown. */
export function resetErrorMessage(failure: unknown, atPasswordStep: boolean): string {
  const code = failureCode(failure);
  if (code !== null && Object.hasOwn(RESET_MESSAGES, code)) return RESET_MESSAGES[code] as string;
  return atPasswordStep ? RESET_ERRORS.unconfirmed : RESET_ERRORS.connection;
}

/** The "secret" of an authenticator set-up address, or null when it does not parse or has none. */
export function setupKey(uri: unknown): string | null {
  if (typeof uri !== 'string' || uri === '') return null;
  let parsed: URL;
  try {
    parsed = new URL(uri);
  } catch {
    return null;
  }
  const secret = parsed.searchParams.get('secret');
  return secret === null || secret === '' ? null : secret;
}
