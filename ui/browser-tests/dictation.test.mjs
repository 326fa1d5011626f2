// Browser tests of the dictation views in Chromium: the overlay strip at its real size, and the
// status panel, the result card and every kind of saved-text recovery at 1180 and 700 px, each
// with the keyboard audit and the layout check. States come from the scripted shell through the
// production bridge. Screenshots go to browser-tests/screenshots/ for a person to look at.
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
} from './support.mjs';

const ROUTE = { route: 'native', reason: 'deadline', depth: 3, axError: null, attempts: 2 };
const DIAGNOSTIC = { initial: ROUTE, capture: ROUTE, current: null, warmup: { status: 'read', axError: null }, exhaustedBudget: false };
const RECOVERY = { status: 'needs_attention', recoveryId: 'recovery-1', recoveryText: 'Send the quarterly numbers to Priya before the Thursday review, and copy Sam on it.' };

const OVERLAY_CASES = [
  ['listening', { status: 'listening', focusedApplication: 'A text editor with a very long window title that cannot fit', audioDevices: [{ id: 'm', selected: true, level: 0.7 }] }, 'Listening', 'A text editor with a very long window title that cannot fit'],
  ['preparing', { status: 'preparing', statusDetail: 'Loading your local speech model. Wait for Listening before speaking.' }, 'Preparing', 'Wait for Listening before speaking'],
  ['processing', { status: 'processing', statusDetail: 'Writing your text' }, 'Processing', 'Finishing your text'],
  ['not-inserted', { ...RECOVERY, recoveryKind: 'insertion', recoveryDelivery: 'not_attempted' }, 'Couldn’t insert', 'Copy your text in Zuv'],
  ['unconfirmed', { ...RECOVERY, recoveryKind: 'insertion', recoveryDelivery: 'not_confirmed' }, 'Check for your text', 'Open Zuv if it’s missing'],
  ['rendering', { ...RECOVERY, recoveryKind: 'rendering' }, 'Text needs review', 'Open Zuv to copy your text'],
  ['storage', { ...RECOVERY, recoveryKind: 'in_app_storage' }, 'Couldn’t save your text', 'Copy it from Zuv before closing'],
  ['attention', { status: 'needs_attention' }, 'Needs attention', 'Open Zuv for details'],
];

const TRANSCRIPT = { id: 'transcript-1767607200000', text: 'Book the room for Tuesday at ten.', application: 'zuv-desktop', createdAtUnixMs: 1767607200000 };

// Main-window states: the selector that shows the state is drawn, then the cards to keep inside.
const PAGE_CASES = [
  ['panel-ready', { transcripts: [] }, '.dictation-panel--ready'],
  ['panel-listening', { status: 'listening', statusDetail: 'Speak now', audioDevices: [{ id: 'm', selected: true, level: 0.4 }] }, '.dictation-panel--listening'],
  ['panel-preparing', { status: 'preparing', statusDetail: 'Loading your local speech model.' }, '.dictation-panel--preparing'],
  ['panel-no-speech', { status: 'needs_attention', dictationError: 'Zuv did not hear any speech.' }, '.dictation-panel--needs_attention'],
  ['result', { transcripts: [{ ...TRANSCRIPT, deliveryStatus: 'not_confirmed' }] }, '.dictation-result'],
  ['recovery-not-inserted', { ...RECOVERY, recoveryKind: 'insertion', recoveryDelivery: 'not_attempted', recoveryRouteDiagnostic: DIAGNOSTIC }, '.recovery-diagnostic-share'],
  ['recovery-unconfirmed', { ...RECOVERY, recoveryKind: 'insertion', recoveryDelivery: 'not_confirmed', recoveryMessage: 'The editor lost focus while Zuv was typing.' }, '.dictation-recovery'],
  ['recovery-rendering', { ...RECOVERY, recoveryKind: 'rendering' }, '.dictation-recovery'],
  ['recovery-storage-saved', { ...RECOVERY, recoveryKind: 'in_app_storage', recoveryTranscriptId: TRANSCRIPT.id, transcripts: [{ ...TRANSCRIPT, text: RECOVERY.recoveryText }] }, '.dictation-panel--compact'],
];
const CARDS = ['.dictation-panel', '.dictation-result', '.dictation-recovery', '.dictation-overlay'];

if (!haveChromium) console.log(`SKIP browser tests: ${CHROMIUM} is not installed`);

describe('dictation views in Chromium', { skip: haveChromium ? false : `${CHROMIUM} is not installed` }, () => {
  const run = servedInChromium();
  const problems = [];

  test('the overlay strip at 280 × 60: one line, the card inside the window, the spoken detail as its name', async () => {
    const page = await scriptedPage(run.browser.context, run.served.origin, { width: 280, height: 60, query: '?surface=overlay', problems });
    for (const [name, fields, label, shown] of OVERLAY_CASES) {
      await emit(page, fields, `.dictation-overlay--${fields.status}`);
      await page.waitForFunction((text) => document.querySelector('.dictation-overlay__detail')?.textContent === text, shown);
      const measured = await page.evaluate(() => {
        const card = document.querySelector('.dictation-overlay');
        const detail = card.querySelector('.dictation-overlay__detail');
        const box = card.getBoundingClientRect();
        return {
          box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
          chip: card.querySelector('.status-chip').textContent,
          lineHeight: detail.getBoundingClientRect().height,
          cut: detail.scrollWidth > detail.clientWidth,
          tooltip: detail.title,
          name: card.getAttribute('aria-label'),
          role: card.getAttribute('role'),
          scroll: document.documentElement.scrollWidth > document.documentElement.clientWidth,
        };
      });
      assert.equal(measured.chip, label, name);
      assert.equal(measured.role, 'status');
      assert.ok(measured.name.startsWith(`${label}. `), `${name}: ${measured.name}`);
      assert.ok(measured.box.left >= 0 && measured.box.top >= 0 && measured.box.right <= 280 && measured.box.bottom <= 60, `${name}: card ${JSON.stringify(measured.box)}`);
      assert.ok(measured.lineHeight <= 17, `${name}: the detail is one line (${measured.lineHeight}px)`);
      assert.equal(measured.scroll, false, name);
      if (name === 'listening') {
        assert.equal(measured.cut, true, 'a long application name is cut with an ellipsis');
        assert.equal(measured.tooltip, shown);
      }
      if (name === 'preparing') {
        // The screen asks to wait; the tooltip and the name carry the core's detail.
        assert.equal(measured.tooltip, 'Loading your local speech model. Wait for Listening before speaking.');
        assert.equal(measured.name, 'Preparing. Loading your local speech model. Wait for Listening before speaking.');
      }
      assert.deepEqual(await checkLayout(page, CARDS), [], name);
      await page.screenshot({ path: join(shots, `overlay-${name}-light-280.png`) });
    }
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.screenshot({ path: join(shots, 'overlay-not-inserted-dark-280.png') });
    await page.close();
    assert.deepEqual(problems, []);
  });

  for (const width of [1180, 700]) {
    test(`panel, result and recovery states at ${width} px pass the keyboard audit and the layout check`, async () => {
      const page = await scriptedPage(run.browser.context, run.served.origin, { width, problems });
      await page.locator('.app-shell').waitFor();
      for (const [name, fields, selector] of PAGE_CASES) {
        await emit(page, fields, selector);
        assert.deepEqual(await checkLayout(page, CARDS), [], `${name} at ${width} px`);
        assert.deepEqual(await auditKeyboard(page, '#main-content'), [], `${name} at ${width} px`);
        await page.screenshot({ path: join(shots, `${name}-light-${width}.png`), fullPage: true });
      }
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.screenshot({ path: join(shots, `recovery-storage-saved-dark-${width}.png`), fullPage: true });
      await page.close();
      assert.deepEqual(problems, []);
    });
  }

  test('Copy on a saved text writes the clipboard, then closes that recovery through the bridge', async () => {
    await run.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: run.served.origin });
    const page = await scriptedPage(run.browser.context, run.served.origin, { problems });
    await emit(page, { ...RECOVERY, recoveryKind: 'insertion', recoveryDelivery: 'not_attempted' }, '.dictation-recovery');
    await page.evaluate(() => {
      window.__zuvTest.answers['recovery.discard_text'] = { fields: { status: 'ready', transcripts: [] } };
    });
    await page.locator('.dictation-recovery').getByRole('button', { name: 'Copy' }).click();
    await page.locator('.dictation-panel--ready').waitFor();
    const commands = await page.evaluate(() => window.__zuvTest.commands);
    assert.deepEqual(commands, [{ action: 'recovery.discard_text', payload: { expectedRecoveryId: 'recovery-1' } }]);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), RECOVERY.recoveryText);
    await page.close();
    assert.deepEqual(problems, []);
  });
});
