// Browser tests of the Dictate page and its languages dialog in Chromium, at 1180 and 700 px:
// every state passes the keyboard audit and the layout check. States come from the scripted
// shell through the production bridge. Screenshots go to browser-tests/screenshots/.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  auditKeyboard,
  checkLayout,
  CHROMIUM,
  emit,
  haveChromium,
  scriptedPage,
  servedInChromium,
  shots,
  SIGNED_IN,
} from './support.mjs';

const EN = { id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'installed', modelId: 'multi', downloadProgress: 100, downloadSize: '142 MB' };
const HI = { id: 'hi-IN', name: 'Hindi', enabled: true, modelState: 'installed', modelId: 'multi', downloadProgress: 100, downloadSize: '142 MB' };
const HINGLISH = { id: 'hi-en', name: 'Hinglish', enabled: false, modelState: 'not_installed', modelId: 'multi', downloadProgress: 0, downloadSize: '142 MB' };
const OLD = { id: 'transcript-1', text: 'Book the room for Tuesday at ten.', application: 'Mail', createdAtUnixMs: 1767607200000 };
const DRAFT = { id: 'transcript-2', text: 'hey sam can u send the deck before the call tmrw', application: 'Notes', createdAtUnixMs: 1767610800000 };
const BINDING = { accountId: 'acct-1', sessionGeneration: 'g1', sourceId: DRAFT.id, sourceRevision: '1', consentRevision: '3' };
const REVIEW = {
  exposed: true,
  authenticated: true,
  evaluated: true,
  cloudOptIn: true,
  english: true,
  busy: false,
  source: DRAFT.text,
  binding: BINDING,
  review: {
    requestId: 'rewrite-1',
    state: 'review',
    binding: BINDING,
    original: DRAFT.text,
    candidate: 'Hi Sam, could you send the deck before tomorrow’s call?',
    style: 'formal',
    canApply: true,
    canUndo: false,
  },
};

const BASE = {
  ...SIGNED_IN,
  online: true,
  settings: { languageId: 'en-IN', languageIds: ['en-IN'], shortcut: ['⌘', 'Shift', 'Space'] },
  languages: [EN, HI, HINGLISH],
  modelSetup: { state: 'ready', progress: 100, totalBytes: 148897792, error: null },
  capabilities: { ...SIGNED_IN.capabilities, modelManagerAvailable: true },
  audioDevices: [{ id: 'mic', name: 'USB headset', state: 'available', selected: true }],
  transcripts: [OLD],
  currentDraftId: null,
  recoveryText: null,
};

// Page states: the fields, the selector that shows the state is drawn, and texts it must show.
const PAGE_CASES = [
  ['ready-latest', {}, '.latest-history', ['Latest in History']],
  ['offline', { online: false, status: 'offline' }, '.inline-alert--information', ['Offline', 'Available features keep working offline.']],
  ['model-missing', { languages: [{ ...EN, modelState: 'not_installed' }, HI, HINGLISH] }, '.inline-alert--warning', ['Language model is not installed']],
  [
    'recovery',
    { status: 'needs_attention', recoveryText: 'Send the quarterly numbers to Priya before the review.', recoveryId: 'recovery-1', recoveryKind: 'insertion', recoveryDelivery: 'not_attempted' },
    '.dictation-recovery',
    [],
  ],
  ['rewrite-review', { transcripts: [DRAFT, OLD], currentDraftId: DRAFT.id, explicitRewrite: REVIEW }, '.cleanup-review__versions', ['Formal preview', 'Apply rewrite']],
  [
    'cleanup-original',
    {
      transcripts: [DRAFT, OLD],
      currentDraftId: DRAFT.id,
      cloudCleanup: { editId: 'edit-1', originalText: 'hey sam can u send the deck b4 the call tmrw', sourceId: DRAFT.id, canUndo: false, originalMatchesSource: false, nativeOriginalCopy: true },
    },
    'details.latest-history',
    ['Original before cleanup'],
  ],
  ['two-languages', { settings: { ...BASE.settings, languageIds: ['en-IN', 'hi-IN'] } }, '.dictation-details select', ['Dictation language']],
];

// States of the languages dialog, drawn over the page.
const DIALOG_CASES = [
  ['downloading', { modelSetup: { state: 'downloading', progress: 42, totalBytes: 148897792, error: null } }, 'Downloading · 42%'],
  ['paused', { modelSetup: { state: 'paused', progress: 42, totalBytes: 148897792, error: null }, settings: { ...BASE.settings, modelSetupPaused: true } }, 'Download cancelled'],
  ['failed', { modelSetup: { state: 'failed', progress: 0, totalBytes: 148897792, error: 'The download could not be verified. Try again.' } }, 'Language setup needs attention'],
  ['shared-model', { modelSetup: { state: 'idle', progress: 0, totalBytes: 0, error: null }, settings: { ...BASE.settings, languageIds: ['en-IN', 'hi-IN'] }, status: 'processing' }, 'Preparing your languages'],
];
const NOT_INSTALLED = [
  { ...EN, modelState: 'not_installed', downloadProgress: 0 },
  { ...HI, modelState: 'not_installed', downloadProgress: 0 },
  HINGLISH,
];
const CARDS = ['.dictation-panel', '.dictation-result', '.dictation-recovery', '.cleanup-review', '.latest-history', '.dictation-details'];

/**
 * The layout check of a dialog: the page behind it is covered by the dialog's layer, so only the
 * dialog's own controls are measured (the page is hidden for the check and shown again).
 */
async function dialogLayout(page) {
  await page.evaluate(() => document.getElementById('root').style.setProperty('visibility', 'hidden'));
  try {
    return await checkLayout(page, ['[role="dialog"]']);
  } finally {
    await page.evaluate(() => document.getElementById('root').style.removeProperty('visibility'));
  }
}

if (!haveChromium) console.log(`SKIP browser tests: ${CHROMIUM} is not installed`);

describe('the Dictate page in Chromium', { skip: haveChromium ? false : `${CHROMIUM} is not installed` }, () => {
  const run = servedInChromium();
  const problems = [];

  for (const width of [1180, 700]) {
    test(`page states at ${width} px pass the keyboard audit and the layout check`, async () => {
      const page = await scriptedPage(run.browser.context, run.served.origin, { width, base: BASE, problems });
      await page.locator('.dictate-page').waitFor();
      for (const [name, fields, selector, texts] of PAGE_CASES) {
        await emit(page, fields, selector);
        for (const text of texts) assert.ok(await page.locator('.dictate-page').getByText(text, { exact: true }).first().isVisible(), `${name}: ${text}`);
        if (name === 'recovery') assert.equal(await page.locator('.dictation-panel').count(), 0, 'the saved text carries the page');
        if (name === 'rewrite-review') {
          const columns = await page.locator('.cleanup-review__versions > *').evaluateAll((nodes) => nodes.map((node) => Math.round(node.getBoundingClientRect().top)));
          assert.equal(columns.length, 2);
          if (width === 1180) assert.equal(columns[0], columns[1], 'original and preview side by side');
        }
        if (name === 'cleanup-original') await page.locator('details.latest-history summary', { hasText: 'Original before cleanup' }).click();
        assert.deepEqual(await checkLayout(page, CARDS), [], `${name} at ${width} px`);
        assert.deepEqual(await auditKeyboard(page, '#main-content'), [], `${name} at ${width} px`);
        await page.screenshot({ path: join(shots, `dictate-${name}-light-${width}.png`), fullPage: true });
      }
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.screenshot({ path: join(shots, `dictate-two-languages-dark-${width}.png`), fullPage: true });
      await page.close();
      assert.deepEqual(problems, []);
    });

    test(`the languages dialog at ${width} px: progress, pause, failure, offline and a shared model`, async () => {
      const page = await scriptedPage(run.browser.context, run.served.origin, { width, base: { ...BASE, languages: NOT_INSTALLED }, problems });
      await page.getByRole('button', { name: 'Open language settings' }).click();
      const dialog = page.getByRole('dialog', { name: 'Dictation languages' });
      await dialog.waitFor();
      assert.ok(await dialog.getByRole('group', { name: 'Languages 1 of 2 selected' }).isVisible());
      for (const [name, fields, title] of DIALOG_CASES) {
        await emit(page, { languages: NOT_INSTALLED, ...fields });
        await dialog.getByRole('heading', { name: title }).waitFor();
        if (name === 'downloading') assert.equal(await dialog.getByRole('progressbar', { name: 'Speech model download' }).getAttribute('value'), '42');
        if (name === 'shared-model') {
          assert.ok(await dialog.getByText('Both languages use one shared speech model. It only downloads once.').isVisible());
          assert.ok(await dialog.getByText('142 MB download for both languages').isVisible());
          assert.ok(await dialog.getByRole('checkbox', { name: /Hinglish/ }).isDisabled(), 'no third language');
        }
        assert.deepEqual(await dialogLayout(page), [], `${name} at ${width} px`);
        assert.deepEqual(await auditKeyboard(page, '[role="dialog"]'), [], `${name} at ${width} px`);
        await page.screenshot({ path: join(shots, `languages-${name}-light-${width}.png`) });
      }
      await run.browser.context.setOffline(true);
      await emit(page, { languages: NOT_INSTALLED, modelSetup: { state: 'idle', progress: 0, totalBytes: 148897792, error: null } });
      await dialog.getByRole('heading', { name: 'Waiting for an internet connection' }).waitFor();
      assert.ok(await dialog.getByRole('button', { name: 'Waiting for connection…' }).isDisabled());
      assert.deepEqual(await dialogLayout(page), [], `offline at ${width} px`);
      await page.screenshot({ path: join(shots, `languages-offline-light-${width}.png`) });
      await run.browser.context.setOffline(false);
      // Escape closes the dialog and gives the focus back to the button that opened it.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Open language settings');
      const ensures = await page.evaluate(() => window.__zuvTest.commands.filter((command) => command.action === 'model.ensure').length);
      // The dialog's first state needs its models, and offline then online again allows one more.
      assert.ok(ensures >= 1);
      await page.close();
      assert.deepEqual(problems, []);
    });
  }
});
