// Browser tests of the setup steps after sign-in in Chromium at 1180 and 700 px: every step on
// Linux, the macOS access steps, the shortcut recorder, and the Recovery Kit section with a
// checkpoint, a saved attempt and a new kit waiting for confirmation, with kit files at and
// around the size limit. Every screen passes the keyboard audit and the layout check;
// screenshots go to browser-tests/screenshots/.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { checkOnboardingScreen, CHROMIUM, emit, haveChromium, scriptedPage, servedInChromium } from './support.mjs';

const WIDTHS = [1180, 700];

const SETUP = {
  status: 'ready',
  account: { authenticated: true, email: 'alex@example.com', sessionGeneration: 'g1' },
  onboarding: { complete: false, platform: 'linux', step: 'microphone', email: 'alex@example.com', notice: null },
  permissions: { microphone: 'not_required', accessibility: 'not_required' },
  capabilities: { applicationUpdatesManual: true, globalShortcutAvailable: true, wakePhraseAvailable: false, permissionAdapterAvailable: true, localDictationAvailable: true },
  settings: { analytics: false, shortcut: ['⌘', 'Shift', 'Space'], wakePhrase: 'Hey Zuv', wakePhraseEnabled: false, languageId: 'en-IN', languageIds: ['en-IN'] },
  languages: [{ id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'installed', modelId: 'multi', downloadProgress: 100, downloadSize: '142 MB' }],
  currentDeviceKeyStatus: 'active',
};

const at = (step, fields = {}) => ({ ...fields, onboarding: { ...SETUP.onboarding, ...(fields.onboarding ?? {}), step } });

// Each screen: a name, the snapshot fields that show it and the heading to wait for.
const SCREENS = [
  ['microphone-linux', at('microphone'), 'Allow microphone access'],
  ['microphone-macos', at('microphone', { onboarding: { platform: 'macos' }, permissions: { microphone: 'denied', accessibility: 'denied' } }), 'Allow microphone access'],
  ['accessibility-macos', at('accessibility', { onboarding: { platform: 'macos' }, permissions: { microphone: 'allowed', accessibility: 'denied' } }), 'Allow Zuv to type'],
  ['language', at('language'), 'Choose your languages'],
  ['shortcut', at('shortcut'), 'Start Zuv with a shortcut'],
  ['wake_phrase', at('wake_phrase'), 'Start Zuv by voice'],
  ['try-ready', at('try_zuv'), 'Try Zuv', 'Give it a try'],
  ['try-listening', at('try_zuv', { status: 'listening', dictationTestRunId: 'run-1', partialTranscript: 'Hello there' }), 'Try Zuv', 'Listening to you'],
  ['try-cancelling', at('try_zuv', { status: 'processing', dictationTestRunId: '' }), 'Try Zuv', 'Wait a moment. Zuv is stopping this test.'],
  ['try-result', at('try_zuv', { onboardingTestTranscript: 'Hello there. This is my first dictation.' }), 'Try Zuv', 'There are your words'],
  ['try-error', at('try_zuv', { dictationError: 'The microphone stopped.' }), 'Try Zuv', 'The microphone stopped.'],
  ['try-not-ready', at('try_zuv', { status: 'needs_attention', statusDetail: 'The speech model is missing.' }), 'Try Zuv', 'The speech model is missing.'],
  ['try-saved-insertion', at('try_zuv', { recoveryText: 'Saved words.', recoveryId: 'r1', recoveryKind: 'insertion' }), 'Try Zuv', 'Check the target app before copying'],
  ['try-saved-rendering', at('try_zuv', { recoveryText: 'Saved words.', recoveryId: 'r2', recoveryKind: 'rendering' }), 'Try Zuv', 'Zuv could not finish formatting this transcript.'],
  ['try-access', at('try_zuv', { permissions: { microphone: 'denied', accessibility: 'not_required' } }), 'Try Zuv', 'Let Zuv hear you'],
  [
    'recovery_kit',
    at('recovery_kit', { currentDeviceKeyStatus: 'pending', recoveryRestorePending: true, recoveryPendingId: 'pending-1', recoveryKitRevision: 'rev-2' }),
    'Protect your personalisation',
  ],
];

const heading = (page, name) => page.getByRole('heading', { level: 1, name, exact: true });

const check = (page, name, width) => checkOnboardingScreen(page, 'setup', name, width);

if (!haveChromium) console.log(`SKIP browser tests: ${CHROMIUM} is not installed`);

describe('setup steps in Chromium', { skip: haveChromium ? false : `${CHROMIUM} is not installed` }, () => {
  const run = servedInChromium();
  const problems = [];

  for (const width of WIDTHS) {
    test(`every setup step passes the keyboard audit and the layout check at ${width} px`, async () => {
      const page = await scriptedPage(run.browser.context, run.served.origin, { width, base: SETUP, problems });
      for (const [name, fields, title, text] of SCREENS) {
        await emit(page, fields);
        await heading(page, title).waitFor();
        if (text) await page.getByText(text).first().waitFor();
        await check(page, name, width);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });

    test(`records a shortcut from held modifiers and a key at ${width} px`, async () => {
      const page = await scriptedPage(run.browser.context, run.served.origin, { width, base: SETUP, problems });
      await emit(page, at('shortcut'));
      await heading(page, 'Start Zuv with a shortcut').waitFor();
      await page.getByRole('button', { name: 'Change shortcut' }).click();
      await page.keyboard.down('Control');
      await page.keyboard.down('Shift');
      await page.keyboard.press('K');
      await page.keyboard.up('Shift');
      await page.keyboard.up('Control');
      await page.getByRole('img', { name: 'Keyboard shortcut: Ctrl + Shift + K' }).waitFor();
      await page.getByRole('button', { name: 'Use this shortcut' }).click();
      await page.waitForFunction(() => window.__zuvTest.commands.some((command) => command.action === 'onboarding.advance'));
      const sent = await page.evaluate(() => window.__zuvTest.commands.filter((command) => command.action.startsWith('settings.') || command.action.startsWith('onboarding.')));
      assert.deepEqual(sent, [
        { action: 'settings.set_shortcut', payload: { keys: ['Ctrl', 'Shift', 'K'] } },
        { action: 'onboarding.advance', payload: null },
      ]);
      await page.close();
    });

    test(`takes kit files up to 16 KB at ${width} px`, async () => {
      const page = await scriptedPage(run.browser.context, run.served.origin, { width, base: SETUP, problems });
      await emit(page, at('recovery_kit', { currentDeviceKeyStatus: 'pending' }));
      await heading(page, 'Protect your personalisation').waitFor();
      const field = page.getByLabel('Recovery Kit text file');
      const refused = page.getByText('Choose the original Recovery Kit text file, no larger than 16 KB.');
      for (const [size, read] of [
        [0, false],
        [16384, true],
        [16385, false],
      ]) {
        await field.setInputFiles({ name: `kit-${size}.txt`, mimeType: 'text/plain', buffer: Buffer.alloc(size, 'a') });
        if (read) {
          await page.getByText(`Selected: kit-${size}.txt`).waitFor();
          assert.equal(await refused.count(), 0);
          assert.equal(await page.getByRole('textbox', { name: 'Recovery Key' }).isDisabled(), true);
        } else {
          await refused.waitFor();
        }
      }
      await page.getByRole('button', { name: 'Clear input' }).click();
      assert.equal(await page.getByRole('textbox', { name: 'Recovery Key' }).isDisabled(), false);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});
