// Browser tests of the sign-in surface in Chromium at 1180 and 700 px: the log-in road against
// the preview backend, and against a scripted shell the sign-up road with its e-mailed code, the
// second-factor and account-recovery screens and the four reset steps. Every screen passes the
// keyboard audit and the layout check; screenshots go to browser-tests/screenshots/.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  checkOnboardingScreen,
  CHROMIUM,
  emit,
  haveChromium,
  installScriptedShell,
  servedInChromium,
  watchProblems,
} from './support.mjs';

const WIDTHS = [1180, 700];
const SETUP_KEY = 'JBSWY3DPEHPK3PXP';

const signedOut = (step, fields = {}) => ({
  status: 'ready',
  account: { authenticated: false, email: null, sessionGeneration: null, mfaEnabled: false },
  onboarding: { complete: false, platform: 'linux', step, email: 'alex@example.com', notice: null, mfaReenrollmentRequired: false },
  permissions: { microphone: 'allowed', accessibility: 'not_required' },
  capabilities: { applicationUpdatesManual: true, cloudConfigured: true, localDictationAvailable: true },
  settings: { analytics: false },
  security: null,
  ...fields,
});

const SIGNED_IN_SETUP = {
  account: { authenticated: true, email: 'alex@example.com', sessionGeneration: 'g1', mfaEnabled: false },
  onboarding: { complete: false, platform: 'linux', step: 'microphone', email: 'alex@example.com', notice: null },
};

// The screens of the recovery steps: the snapshot fields that show each, and a text to wait for.
const RECOVERY_SCREENS = [
  ['mfa', signedOut('mfa'), 'Enter authentication code'],
  ['mfa_recovery_success', signedOut('mfa_recovery_success'), 'Recovery successful'],
  ['mfa_recovery_pending', signedOut('mfa_recovery_pending', { onboarding: { ...signedOut('').onboarding, step: 'mfa_recovery_pending', notice: 'Zuv is finishing an earlier recovery.' } }), 'Finish account recovery'],
  ['mfa_confirmation_pending', signedOut('mfa_confirmation_pending'), 'Finish two-step verification'],
  ['mfa_reenroll-begin', signedOut('mfa_reenroll', { account: { ...SIGNED_IN_SETUP.account, mfaEnabled: true } }), 'Set up two-step verification'],
  [
    'mfa_reenroll-confirm',
    signedOut('mfa_reenroll', { security: { mfaSetupUri: `otpauth://totp/Zuv:alex%40example.com?secret=${SETUP_KEY}&issuer=Zuv` } }),
    'Connect a new authenticator',
  ],
  ['mfa_recovery_codes', signedOut('mfa_recovery_codes', { security: { mfaRecoveryCodes: ['ABCD-EFGH-1234', 'JKLM-NPQR-5678', 'STUV-WXYZ-9012', 'AAAA-BBBB-3456'] } }), 'Save your MFA recovery codes'],
  ['new_password', signedOut('new_password'), 'Choose a new password'],
];

/**
 * Answers the sign-in and reset shell commands on top of the scripted shell: a code request gets
 * a challenge, a verification the current snapshot, and everything else nothing.
 */
async function answerFlowCommands(page) {
  await page.addInitScript(() => {
    const shell = window.__ZUV_SHELL__;
    const invoke = shell.invoke;
    window.__zuvFlow = { calls: [] };
    shell.invoke = async (command, args) => {
      if (command === 'zuv_command' || command === 'get_app_snapshot') return invoke(command, args);
      window.__zuvFlow.calls.push({ command, args });
      if (command === 'request_email_code' || command === 'request_password_reset_code') {
        return { challengeId: 'challenge-1', email: args.email, expiresAt: new Date(Date.now() + 600000).toISOString(), resendAfterSeconds: 30 };
      }
      if (command === 'verify_email_code') return window.__zuvTest.next({});
      return null;
    };
  });
}

async function flowPage(context, origin, width, base, problems) {
  const page = await context.newPage();
  watchProblems(page, problems, origin);
  await page.setViewportSize({ width, height: 760 });
  await installScriptedShell(page, base);
  await answerFlowCommands(page);
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => window.__zuvTest.listening());
  return page;
}

const heading = (page, name) => page.getByRole('heading', { level: 1, name, exact: true });

/** The keyboard audit and the layout check of the screen in view, then its screenshot. */
const check = (page, name, width) => checkOnboardingScreen(page, 'auth', name, width);

if (!haveChromium) console.log(`SKIP browser tests: ${CHROMIUM} is not installed`);

describe('sign-in screens in Chromium', { skip: haveChromium ? false : `${CHROMIUM} is not installed` }, () => {
  const run = servedInChromium();
  const problems = [];

  for (const width of WIDTHS) {
    test(`logs in against the preview backend at ${width} px, and asks for the desktop app to sign up`, async () => {
      const page = await run.browser.context.newPage();
      watchProblems(page, problems, run.served.origin);
      await page.setViewportSize({ width, height: 760 });
      await page.goto(`${run.served.origin}/?platform=linux`);
      await page.getByRole('heading', { level: 1, name: /^Speak naturally\./ }).waitFor();
      await check(page, 'welcome', width);

      await page.getByRole('button', { name: 'Create account' }).click();
      await heading(page, 'Create your account').waitFor();
      await page.getByLabel('Name').fill('Alex Morgan');
      await page.getByLabel('Email').fill('alex@example.com');
      await page.getByLabel('Password', { exact: true }).fill('Correct-horse7');
      await page.getByLabel('Confirm password', { exact: true }).fill('Correct-horse7');
      await page.getByRole('button', { name: 'Create account' }).click();
      await page.getByText('Open the Zuv desktop app to sign in.').waitFor();
      await check(page, 'signup-refused', width);

      // Keyboard only from here: the switch to the log-in form, the fields and Enter.
      await page.getByRole('button', { name: 'Log in instead' }).focus();
      await page.keyboard.press('Enter');
      await heading(page, 'Log in to Zuv').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'H1');
      await check(page, 'login', width);
      await page.getByLabel('Email').focus();
      await page.keyboard.type('alex@example.com');
      await page.keyboard.press('Tab');
      await page.keyboard.type('correct horse');
      await page.keyboard.press('Enter');
      await page.locator('.onboarding__card--microphone').waitFor();
      assert.deepEqual(problems, []);
      await page.close();
    });

    test(`signs up with an e-mailed code and logs in at ${width} px`, async () => {
      const page = await flowPage(run.browser.context, run.served.origin, width, signedOut('welcome'), problems);
      await page.evaluate((fields) => {
        window.__zuvTest.answers['auth.login'] = { fields };
      }, SIGNED_IN_SETUP);
      await page.getByRole('button', { name: 'Create account' }).click();
      await page.getByLabel('Name').fill('  Alex Morgan ');
      await page.getByLabel('Email').fill('alex@example.com');
      await page.getByLabel('Password', { exact: true }).fill('Correct-horse7');
      await page.getByLabel('Confirm password', { exact: true }).fill('Correct-horse7');
      await check(page, 'signup', width);
      await page.getByRole('button', { name: 'Create account' }).click();
      await heading(page, 'Verify your email').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('autocomplete')), 'one-time-code');
      await page.keyboard.type('12a3 45-6');
      assert.equal(await page.getByLabel('Email code').inputValue(), '123456');
      await page.getByText('Resend available in 30s.').waitFor();
      await check(page, 'verification', width);
      await page.keyboard.press('Enter');
      await page.locator('.onboarding__card--microphone').waitFor();
      const calls = await page.evaluate(() => window.__zuvFlow.calls.map(({ command, args }) => ({ command, args })));
      const request = calls.find((call) => call.command === 'request_email_code');
      assert.equal(request.args.displayName, 'Alex Morgan');
      const verify = calls.find((call) => call.command === 'verify_email_code');
      assert.deepEqual(verify.args, { challengeId: 'challenge-1', code: '123456', flowId: request.args.flowId });
      const login = await page.evaluate(() => window.__zuvTest.commands.find((command) => command.action === 'auth.login'));
      assert.deepEqual(login.payload, { email: 'alex@example.com', password: 'Correct-horse7', flowId: request.args.flowId });
      assert.deepEqual(problems, []);
      await page.close();
    });

    test(`draws every second-factor and recovery screen at ${width} px`, async () => {
      const page = await flowPage(run.browser.context, run.served.origin, width, signedOut('an_unknown_step'), problems);
      // An unknown step: the frame alone.
      await page.locator('.onboarding__card--an_unknown_step').waitFor();
      assert.equal(await page.locator('.onboarding h1').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Back to log in' }).count(), 1);
      for (const [name, fields, title] of RECOVERY_SCREENS) {
        await emit(page, fields);
        await heading(page, title).waitFor();
        await check(page, name, width);
        if (name === 'mfa') {
          await page.getByRole('button', { name: 'Use a recovery code' }).click();
          await heading(page, 'Use an MFA recovery code').waitFor();
          await page.getByLabel('MFA recovery code').pressSequentially('abcd-efgh');
          assert.equal(await page.getByLabel('MFA recovery code').inputValue(), 'ABCD-EFGH');
          await check(page, 'mfa-recovery-code', width);
          await page.getByRole('button', { name: 'Back to authenticator code' }).click();
        }
      }
      // The setup key comes from this browser's own parsing of the "otpauth" address.
      await emit(page, RECOVERY_SCREENS.find(([name]) => name === 'mfa_reenroll-confirm')[1]);
      assert.equal(await page.getByLabel('Authenticator setup key').innerText(), SETUP_KEY);
      assert.deepEqual(problems, []);
      await page.close();
    });

    test(`resets a password in four steps at ${width} px`, async () => {
      const page = await flowPage(run.browser.context, run.served.origin, width, signedOut('reset_password'), problems);
      await heading(page, 'Reset password').waitFor();
      assert.equal(await page.getByLabel('Email').inputValue(), 'alex@example.com');
      await check(page, 'reset-email', width);
      await page.getByRole('button', { name: 'Send code' }).click();
      await heading(page, 'Check your email').waitFor();
      await page.getByLabel('Email code').fill('654321');
      await check(page, 'reset-code', width);
      await page.getByRole('button', { name: 'Verify code' }).click();
      await heading(page, 'Choose a new password').waitFor();
      await page.getByLabel('New password', { exact: true }).fill('Correct-horse7');
      await page.getByLabel('Confirm new password', { exact: true }).fill('Correct-horse7');
      await check(page, 'reset-password', width);
      await page.getByRole('button', { name: 'Change password' }).click();
      await heading(page, 'Password changed').waitFor();
      await check(page, 'reset-success', width);
      const flows = await page.evaluate(() => window.__zuvFlow.calls.map(({ command, args }) => [command, args.flowId]));
      const used = new Set(flows.filter(([command]) => command !== 'cancel_auth_flow').map(([, flowId]) => flowId));
      assert.equal(used.size, 1, `one flow id for the reset: ${JSON.stringify(flows)}`);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
