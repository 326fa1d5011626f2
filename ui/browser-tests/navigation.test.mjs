// Browser tests: the built page, served on 127.0.0.1 under the desktop's content security
// policy, driven in Debian's Chromium against the preview backend. Screenshots go to
// browser-tests/screenshots/ (git-ignored) for a person to look at. Server, browser and the
// scripted shell come from support.mjs.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { CHROMIUM, haveChromium, launchBrowser, servePage, shots, SIGNED_IN, installScriptedShell, watchProblems } from './support.mjs';

const CAPABILITIES = { applicationUpdatesManual: true, cloudConfigured: false, localDictationAvailable: true };

// Every status the sidebar can show, by the label it shows (null: the chip is hidden because the
// dictate page explains the failure).
const STATUS_CASES = [
  ['Listening', { status: 'listening' }],
  ['Ready', { status: 'ready' }],
  [
    'Waiting for wake phrase',
    {
      status: 'waiting_for_wake_phrase',
      wakeListener: { state: 'listening' },
      settings: { wakePhraseEnabled: true },
      capabilities: { ...CAPABILITIES, wakePhraseAvailable: true },
    },
  ],
  ['Preparing', { status: 'preparing' }],
  ['Processing', { status: 'processing' }],
  ['Offline', { status: 'offline' }],
  ['Needs attention', { status: 'needs_attention' }],
  ['Access needed', { status: 'ready', permissions: { microphone: 'denied', accessibility: 'not_required' } }],
  [null, { status: 'needs_attention', dictationError: 'Zuv did not hear any speech.' }],
];

/** Elements of the page that reach past the window's edges, or a page that scrolls sideways. */
function overflowing(target) {
  return target.evaluate(() => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`document ${root.scrollWidth} > ${root.clientWidth}`);
    for (const element of document.querySelectorAll('#root *')) {
      if (element.closest('.visually-hidden')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      if (box.left < -0.5 || box.right > window.innerWidth + 0.5) {
        found.push(`${element.tagName.toLowerCase()}.${element.className} ${Math.round(box.left)}..${Math.round(box.right)}`);
      }
    }
    return found;
  });
}

if (!haveChromium) console.log(`SKIP browser tests: ${CHROMIUM} is not installed`);

describe('interface in Chromium', { skip: haveChromium ? false : `${CHROMIUM} is not installed` }, () => {
  let served;
  let browser;
  let origin;
  let context;
  let page;
  const problems = [];
  const fontRequests = new Set();

  before(async () => {
    served = await servePage();
    origin = served.origin;
    browser = await launchBrowser();
    context = browser.context;
    page = context.pages()[0] ?? (await context.newPage());
    watchProblems(page, problems, origin);
    page.on('request', (request) => {
      if (/\.woff2?$/.test(request.url())) fontRequests.add(new URL(request.url()).pathname);
    });
  });

  after(async () => {
    await browser?.close();
    await served?.close();
  });

  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
  const heading = (name) => page.getByRole('heading', { level: 1, name, exact: true });
  const card = (step) => page.locator(`.onboarding__card--${step}`);

  // A page inside a scripted shell: it answers the snapshot request with a signed-in, set-up
  // account and lets the test send snapshot events, so every status can be shown.
  async function scriptedPage(width) {
    const scripted = await context.newPage();
    scripted.scripts = [];
    scripted.on('request', (request) => {
      if (request.url().endsWith('.js')) scripted.scripts.push(new URL(request.url()).pathname);
    });
    scripted.on('pageerror', (error) => problems.push(String(error)));
    scripted.on('console', (message) => {
      if (message.type() === 'error') problems.push(message.text());
    });
    await scripted.setViewportSize({ width, height: 760 });
    await installScriptedShell(scripted, SIGNED_IN);
    await scripted.goto(`${origin}/`);
    await scripted.locator('.app-shell').waitFor();
    await scripted.waitForFunction(() => window.__zuvTest.listening());
    return scripted;
  }

  test('signs in and walks through setup on linux against the preview backend', async () => {
    const scripts = [];
    const collect = (request) => request.url().endsWith('.js') && scripts.push(new URL(request.url()).pathname);
    page.on('request', collect);
    await page.goto(`${origin}/?platform=linux`);
    await page.getByRole('heading', { level: 1, name: /^Speak naturally\./ }).waitFor();
    page.off('request', collect);
    // Outside the shell the preview backend arrives as a script of its own.
    assert.equal(scripts.length, 2, `scripts loaded: ${scripts.join(', ')}`);
    assert.equal(await page.evaluate(() => document.body.dataset.surface), 'main');
    assert.equal(await page.title(), 'Zuv · ready');
    await shot('welcome-light-1180');

    await page.getByRole('button', { name: 'Log in' }).click();
    await heading('Log in to Zuv').waitFor();
    await page.getByLabel('Email').fill('alex@example.com');
    await page.getByLabel('Password', { exact: true }).fill('correct horse');
    await page.getByRole('button', { name: 'Log in' }).click();

    // Linux takes the non-macOS order: no Accessibility step.
    await card('microphone').waitFor();
    await page.getByRole('button', { name: 'Allow microphone access' }).click();
    await page.getByText('Access granted').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await card('language').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await card('shortcut').waitFor();
    await page.getByRole('button', { name: 'Use this shortcut' }).click();
    await card('wake_phrase').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await card('try_zuv').waitFor();
    await page.getByRole('button', { name: 'Start speaking' }).click();
    await page.waitForFunction(() => document.title === 'Zuv · listening');
    await page.getByRole('button', { name: 'Done speaking' }).click();
    await page.waitForFunction(() => document.title === 'Zuv · processing');
    await page.waitForFunction(() => document.title === 'Zuv · ready');
    await page.getByRole('button', { name: 'Continue' }).click();
    await card('recovery_kit').waitFor();
    await page.getByRole('button', { name: 'Do this later' }).click();
    await page.locator('.app-shell').waitFor();
    const sidebar = page.getByRole('navigation', { name: 'Zuv navigation' }).first();
    assert.equal(await sidebar.getByRole('button', { name: 'Dictate' }).getAttribute('aria-current'), 'page');
    assert.deepEqual(problems, []);
  });

  test('navigates between the five destinations with a back history', async () => {
    const sidebar = page.getByRole('navigation', { name: 'Zuv navigation' }).first();
    const current = () => sidebar.locator('[aria-current="page"]').innerText();
    assert.equal(await page.locator('.sidebar').isVisible(), true);
    assert.equal(await page.locator('.mobile-tabbar').isVisible(), false);
    // The microphone was allowed during setup, so the chip shows the plain status.
    assert.equal(await page.locator('.sidebar .status-chip').innerText(), 'Ready');
    await shot('dictate-light-1180');

    for (const item of ['History', 'Personalise', 'Settings', 'Profile']) {
      await sidebar.getByRole('button', { name: item }).click();
      await page.waitForFunction(() => document.activeElement?.id === 'main-content');
      assert.equal(await current(), item);
      assert.equal(await page.locator('#main-content h1').count(), 1);
    }
    await shot('profile-light-1180');

    for (const item of ['Settings', 'Personalise', 'History', 'Dictate']) {
      await page.getByRole('button', { name: 'Back' }).click();
      assert.equal(await current(), item);
    }
    assert.equal(await page.getByRole('button', { name: 'Back' }).count(), 0);

    await sidebar.getByRole('button', { name: 'History' }).click();
    assert.equal(await current(), 'History');
    await shot('history-light-1180');
    assert.deepEqual(problems, []);
  });

  test('focus moved to the main region after keyboard navigation draws no halo; controls keep theirs', async () => {
    const sidebar = page.getByRole('navigation', { name: 'Zuv navigation' }).first();
    await sidebar.getByRole('button', { name: 'Personalise' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'main-content');
    const main = await page.evaluate(() => {
      const element = document.getElementById('main-content');
      const style = getComputedStyle(element);
      return { keyboard: element.matches(':focus-visible'), shadow: style.boxShadow, outline: style.outlineStyle };
    });
    // The focus arrived by keyboard, which is when a halo would be drawn.
    assert.equal(main.keyboard, true);
    assert.equal(main.shadow, 'none');
    assert.equal(main.outline, 'none');
    await shot('personalise-keyboard-focus-1180');

    await page.keyboard.press('Tab');
    const control = await page.evaluate(() => ({
      name: document.activeElement?.textContent,
      shadow: getComputedStyle(document.activeElement).boxShadow,
    }));
    assert.equal(control.name, 'Back');
    assert.notEqual(control.shadow, 'none');
    assert.deepEqual(problems, []);
  });

  test('draws the dark scheme at once and the narrow layout at 700 px', async () => {
    const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(await background(), 'rgb(245, 243, 239)');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await background(), 'rgb(24, 26, 31)');
    const onDestructive = await page.evaluate(() =>
      getComputedStyle(document.documentElement).getPropertyValue('--zuv-text-on-destructive').trim(),
    );
    assert.equal(onDestructive, '#fff');
    await shot('personalise-dark-1180');

    await page.setViewportSize({ width: 700, height: 760 });
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    const tabbar = page.locator('.mobile-tabbar');
    assert.equal(await tabbar.isVisible(), true);
    await shot('personalise-dark-700');
    await tabbar.getByRole('button', { name: 'Dictate' }).click();
    assert.equal(await tabbar.getByRole('button', { name: 'Dictate' }).getAttribute('aria-current'), 'page');
    // At this width buttons are touch-sized and the tab bar's items at least 64px square.
    const heights = await page.locator('#main-content .button').evaluateAll((buttons) =>
      buttons.map((button) => button.getBoundingClientRect().height),
    );
    assert.ok(heights.length > 0 && heights.every((height) => height >= 44), `button heights ${heights}`);
    for (const box of await tabbar.locator('button').evaluateAll((items) => items.map((item) => item.getBoundingClientRect()))) {
      assert.ok(box.width >= 64 && box.height >= 64, `tab ${box.width}x${box.height}`);
    }
    assert.deepEqual(await overflowing(page), []);
    await shot('dictate-dark-700');

    await page.emulateMedia({ colorScheme: 'light' });
    await tabbar.getByRole('button', { name: 'Settings' }).click();
    assert.equal(await tabbar.getByRole('button', { name: 'Settings' }).getAttribute('aria-current'), 'page');
    assert.deepEqual(await overflowing(page), []);
    await shot('settings-light-700');
    await page.setViewportSize({ width: 1180, height: 760 });
    assert.deepEqual(await overflowing(page), []);
    assert.deepEqual(problems, []);
  });

  test('the navigation keeps its place and the full status shows for every status', async () => {
    for (const width of [1180, 700]) {
      const scripted = await scriptedPage(width);
      const places = new Set();
      for (const [label, fields] of STATUS_CASES) {
        await scripted.evaluate((f) => window.__zuvTest.emit(f), fields);
        await scripted.waitForFunction(
          (expected) => document.querySelector('.app-shell > [role="status"]')?.textContent === expected,
          label ?? '',
        );
        const measured = await scripted.evaluate(() => {
          const nav = document.querySelector(window.innerWidth <= 720 ? '.mobile-tabbar' : '.sidebar__nav');
          const label = document.querySelector('.sidebar .status-chip > span');
          return {
            nav: JSON.stringify(nav.getBoundingClientRect()),
            main: JSON.stringify(document.getElementById('main-content').getBoundingClientRect()),
            clipped: label ? label.scrollWidth > label.clientWidth : false,
            chip: label ? label.textContent : null,
          };
        });
        places.add(`${measured.nav} ${measured.main}`);
        if (width === 1180) {
          assert.equal(measured.chip, label, `chip for ${label}`);
          assert.equal(measured.clipped, false, `the chip shows "${label}" in full`);
          await scripted.screenshot({ path: join(shots, `status-${String(label ?? 'hidden').replace(/ /g, '-')}-1180.png`) });
        }
        assert.deepEqual(await overflowing(scripted), [], `nothing overflows at ${width} px with ${label}`);
      }
      assert.equal(places.size, 1, `navigation and main area at ${width} px: ${[...places].join(' | ')}`);
      // Inside the shell the page loads its one script and never the preview backend's.
      assert.equal(scripted.scripts.length, 1, `scripts loaded: ${scripted.scripts.join(', ')}`);
      await scripted.close();
    }
    assert.deepEqual(problems, []);
  });

  test('loads the web fonts as files under the security policy', async () => {
    await page.evaluate(() => document.fonts.ready);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((face) => face.status === 'loaded').map((face) => face.family.replace(/"/g, '')),
    );
    assert.ok(loaded.includes('Inter Variable'), `loaded faces: ${loaded.join(', ')}`);
    assert.ok([...fontRequests].some((path) => /^\/assets\/inter-latin-wght-normal-[\w-]{8}\.woff2$/.test(path)));
    // Devanagari in the sans stack is drawn with Noto Sans Devanagari.
    const devanagari = await page.evaluate(async () => {
      await document.fonts.load('14px "Noto Sans Devanagari"', 'कल');
      return document.fonts.check('14px "Noto Sans Devanagari"', 'कल');
    });
    assert.equal(devanagari, true);
    assert.deepEqual(problems, []);
  });

  test('the overlay surface draws the compact status card only', async () => {
    await page.setViewportSize({ width: 280, height: 60 });
    await page.goto(`${origin}/index.html?surface=overlay&platform=linux`);
    await page.locator('.dictation-overlay').waitFor();
    assert.equal(await page.evaluate(() => document.body.dataset.surface), 'overlay');
    assert.equal(await page.locator('.app-shell, .onboarding').count(), 0);
    const box = await page.locator('.dictation-overlay').boundingBox();
    assert.ok(box.height <= 58 && box.width <= 278, `overlay card ${box.width}x${box.height}`);
    await shot('overlay-light-280');
    await page.emulateMedia({ colorScheme: 'dark' });
    await shot('overlay-dark-280');
    assert.deepEqual(problems, []);
  });
});
