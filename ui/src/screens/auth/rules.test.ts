// The rules of the sign-in forms, as tables: password strength, names, codes, countdowns and
// the sentences shown for the core's failures.
import { describe, expect, it } from 'vitest';
import { ZuvBridgeError } from '../../bridge/errors';
import {
  authErrorMessage,
  expiryLine,
  nameAcceptable,
  passwordProblem,
  pastedCode,
  resendAllowedAt,
  resetErrorMessage,
  secondsToExpiry,
  setupKey,
  typedCode,
} from './rules';

const TOO_LONG = 'That password is too long.';
const TOO_SHORT = 'Use at least 10 characters.';
const UPPERCASE = 'Add at least one uppercase letter.';
const SPECIAL = 'Add at least one special character, like ! or &.';
const NUMBER = 'Add at least one number.';

describe('passwordProblem', () => {
  it.each([
    ['a strong password', 'Correct-horse7', null],
    ['1025 UTF-8 bytes, other rules also broken', 'a'.repeat(1025), TOO_LONG],
    ['1024 bytes of otherwise good text', `Aa1!${'x'.repeat(1020)}`, null],
    ['342 three-byte letters (1026 bytes)', 'あ'.repeat(342), TOO_LONG],
    ['ten emoji pass the length rule', '😀'.repeat(10), UPPERCASE],
    ['nine three-byte letters fail it', 'あ'.repeat(9), TOO_SHORT],
    ['nine characters', 'Abcdef1!x', TOO_SHORT],
    ['lower case with digit and symbol', 'lowercase1!', UPPERCASE],
    ['upper case only', 'UPPERCASEONLY', SPECIAL],
    ['no digit', 'Upper-case-only', NUMBER],
    ['É is upper case', 'Éclair-cake7', null],
    ['€ is a symbol', 'Euroletter7€', null],
    ['٣ is a digit', 'Arabic-digit٣', null],
  ])('%s', (_name, password, expected) => {
    expect(passwordProblem(password)).toBe(expected);
  });
});

describe('nameAcceptable', () => {
  it.each([
    ['a plain name', 'Ada Lovelace', true],
    ['100 emoji', '😀'.repeat(100), true],
    ['100 letters with spaces around', `  ${'a'.repeat(100)}  `, true],
    ['101 BMP letters', 'é'.repeat(101), false],
    ['blank', '   ', false],
    ['a line separator inside', 'Ada\u2028Lovelace', false],
    ['a C1 control inside', 'Ada\u0085Lovelace', false],
    ['a leading tab, read before trimming', '\tAda', false],
    ['a trailing newline, read before trimming', 'Ada\n', false],
  ])('%s', (_name, name, expected) => {
    expect(nameAcceptable(name)).toBe(expected);
  });
});

describe('code fields', () => {
  it.each([
    ['12a3 4-5', '12345'],
    ['1234567', '123456'],
    ['٣12', '12'],
  ])('typing %j keeps %j', (typed, kept) => {
    expect(typedCode(typed)).toBe(kept);
  });

  it.each([
    ['123 456', '123456'],
    ['12-34-56', '123456'],
    ['1234567', null],
    ['12345', null],
  ])('pasting %j gives %j', (pasted, replaced) => {
    expect(pastedCode(pasted)).toBe(replaced);
  });
});

describe('countdowns', () => {
  const now = Date.parse('2026-01-15T09:30:00Z');
  it.each([
    ['2026-01-15T09:35:00Z', 300, 'Expires in 5:00.'],
    ['2026-01-15T09:30:00.200Z', 1, 'Expires in 0:01.'],
    ['2026-01-15T09:31:05Z', 65, 'Expires in 1:05.'],
    ['2026-01-15T09:29:00Z', 0, 'Code expired. Request a new one.'],
    ['not a time', 0, 'Code expired. Request a new one.'],
    [undefined, 0, 'Code expired. Request a new one.'],
  ])('expiry %j', (expiresAt, seconds, line) => {
    expect(secondsToExpiry(expiresAt, now)).toBe(seconds);
    expect(expiryLine(secondsToExpiry(expiresAt, now))).toBe(line);
  });

  it.each([
    [30, now + 30000],
    [-5, now],
    [undefined, now],
    ['30', now],
    [Number.NaN, now],
  ])('a resend wait of %j allows a resend at the right time', (wait, at) => {
    expect(resendAllowedAt(wait, now)).toBe(at);
  });
});

describe('authErrorMessage', () => {
  const failure = (code: string, message = 'core text') => new ZuvBridgeError(code, message);
  it.each([
    [failure('invalid_or_expired_code'), 'Code incorrect or expired. Try again or resend it.'],
    [failure('rate_limited'), 'Too many attempts. Try again later.'],
    [failure('invalid_mfa'), 'Incorrect authenticator code. Try again.'],
    [failure('invalid_credentials'), 'Incorrect email or password.'],
    [failure('password_too_short'), TOO_SHORT],
    [failure('password_missing_uppercase'), UPPERCASE],
    [failure('password_missing_special'), SPECIAL],
    [failure('password_missing_number'), NUMBER],
    [failure('invalid_display_name'), 'Enter a name with 1–100 characters.'],
    [failure('native_required', 'Open the Zuv desktop app to sign in.'), 'Open the Zuv desktop app to sign in.'],
    [failure('cloud_unavailable', 'Zuv Cloud is not configured. Please contact support.'), 'Zuv Cloud is not configured. Please contact support.'],
    [new Error('A failure without a code'), 'A failure without a code'],
    [new Error(''), 'Couldn’t connect. Check your connection and try again.'],
    ['not an error at all', 'Couldn’t connect. Check your connection and try again.'],
  ])('%s', (given, message) => {
    expect(authErrorMessage(given)).toBe(message);
  });
});

describe('resetErrorMessage', () => {
  const CODE = 'Code incorrect or expired. Request a new code and try again.';
  const UNCONFIRMED = 'We couldn’t confirm the password change. Try logging in with your new password, or request a new code.';
  const CONNECTION = 'Couldn’t connect. Check your connection and try again.';
  it.each([
    ['invalid_or_expired_code', CODE, CODE],
    ['invalid_token', CODE, CODE],
    ['expired_token', CODE, CODE],
    ['invalid_reset_token', CODE, CODE],
    ['invalid_or_expired_challenge', CODE, CODE],
    // the core's own code for a refused reset whose grant is spent
    ['invalid_or_expired_token', CODE, CODE],
    ['rate_limited', 'Too many attempts. Wait before trying again.', 'Too many attempts. Wait before trying again.'],
    ['password_too_short', TOO_SHORT, TOO_SHORT],
    ['password_missing_uppercase', UPPERCASE, UPPERCASE],
    ['password_missing_special', SPECIAL, SPECIAL],
    ['password_missing_number', NUMBER, NUMBER],
    ['native_required', UNCONFIRMED, CONNECTION],
    ['cloud_unavailable', UNCONFIRMED, CONNECTION],
  ])('%s', (code, atPassword, elsewhere) => {
    const failure = new ZuvBridgeError(code, 'core text that is never shown');
    expect(resetErrorMessage(failure, true)).toBe(atPassword);
    expect(resetErrorMessage(failure, false)).toBe(elsewhere);
  });

  it('treats a failure without a code as unknown', () => {
    expect(resetErrorMessage(new Error('invalid_or_expired_code'), true)).toBe(UNCONFIRMED);
    expect(resetErrorMessage(new Error('x'), false)).toBe(CONNECTION);
  });
});

describe('setupKey', () => {
  it.each([
    ['otpauth://totp/Zuv:ada%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Zuv', 'JBSWY3DPEHPK3PXP'],
    ['otpauth://totp/Zuv?issuer=Zuv&secret=ABC%3D', 'ABC='],
    ['otpauth://totp/Zuv?issuer=Zuv', null],
    ['otpauth://totp/Zuv?secret=', null],
    ['not a uri', null],
    ['', null],
    [null, null],
    [42, null],
  ])('%j', (uri, key) => {
    expect(setupKey(uri)).toBe(key);
  });
});
