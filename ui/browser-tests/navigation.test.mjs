// Browser tests: the built page, served on 127.0.0.1 under the desktop's content security
// policy, driven in Debian's Chromium against the preview backend. Screenshots go to
// browser-tests/screenshots/ (git-ignored) for a person to look at.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..');
const shots = join(here, 'screenshots');

// The policy the desktop shell sends with the page (no script-src: scripts fall under default-src).
const CSP = [
  "default-src 'self'",
  "connect-src 'self' ipc: http://ipc.localhost",
  "font-src 'self'",
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
].join('; ');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

const haveChromium = existsSync(CHROMIUM);
if (!haveChromium) console.log(`SKIP browser tests: ${CHROMIUM} is not installed`);

describe('interface in Chromium', { skip: haveChromium ? false : `${CHROMIUM} is not installed` }, () => {
  let outDir;
  let userDataDir;
  let server;
  let origin;
  let context;
  let page;
  const problems = [];
  const fontRequests = new Set();

  before(async () => {
    outDir = mkdtempSync(join(tmpdir(), 'zuv-ui-dist-'));
    execFileSync('node', ['scripts/make-logo.mjs'], { cwd: uiDir, stdio: 'inherit' });
    execFileSync(join(uiDir, 'node_modules', '.bin', 'vite'), ['build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
      cwd: uiDir,
      stdio: 'inherit',
    });
    server = createServer((request, response) => {
      const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
      let file = join(outDir, path);
      if (!file.startsWith(outDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(outDir, 'index.html');
      const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' };
      if (file.endsWith('.html')) headers['Content-Security-Policy'] = CSP;
      response.writeHead(200, headers);
      response.end(readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    userDataDir = mkdtempSync(join(tmpdir(), 'zuv-chromium-'));
    mkdirSync(shots, { recursive: true });
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      viewport: { width: 1180, height: 760 },
      colorScheme: 'light',
      reducedMotion: 'reduce',
    });
    page = context.pages()[0] ?? (await context.newPage());
    page.on('console', (message) => {
      if (message.type() === 'error' || /Content Security Policy/i.test(message.text())) problems.push(message.text());
    });
    page.on('pageerror', (error) => problems.push(String(error)));
    page.on('request', (request) => {
      if (/\.woff2?$/.test(request.url())) fontRequests.add(new URL(request.url()).pathname);
      if (!request.url().startsWith(origin)) problems.push(`request outside the page's origin: ${request.url()}`);
    });
  });

  after(async () => {
    await context?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (outDir) rmSync(outDir, { recursive: true, force: true });
    if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
  });

  const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
  const heading = (name) => page.getByRole('heading', { level: 1, name, exact: true });

  test('signs in and walks through setup on linux against the preview backend', async () => {
    await page.goto(`${origin}/?platform=linux`);
    await heading('Log in to Zuv').waitFor();
    assert.equal(await page.evaluate(() => document.body.dataset.surface), 'main');
    assert.equal(await page.title(), 'Zuv · ready');
    await shot('welcome-light-1180');

    await page.getByLabel('Email').fill('alex@example.com');
    await page.getByLabel('Password', { exact: true }).fill('correct horse');
    await page.getByRole('button', { name: 'Log in' }).click();

    // Linux takes the non-macOS order: no Accessibility step.
    for (const step of ['Microphone', 'Language', 'Shortcut', 'Wake phrase']) {
      await heading(step).waitFor();
      await page.getByRole('button', { name: 'Continue' }).click();
    }
    await heading('Try zuv').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click(); // starts the test dictation
    await page.getByText('Listening', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Continue' }).click(); // stops it
    await page.getByText(/design review to Thursday/).waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await heading('Recovery kit').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    await heading('Dictate').waitFor();
    assert.deepEqual(problems, []);
  });

  test('navigates between the five destinations with a back history', async () => {
    const sidebar = page.getByRole('navigation', { name: 'Zuv navigation' }).first();
    assert.equal(await page.locator('.sidebar').isVisible(), true);
    assert.equal(await page.locator('.mobile-tabbar').isVisible(), false);
    // The microphone was allowed during setup, so the chip shows the plain status.
    assert.equal(await page.locator('.sidebar .status-chip').innerText(), 'Ready');
    await shot('dictate-light-1180');

    const pages = [
      ['History', 'History'],
      ['Personalise', 'Personalisation'],
      ['Settings', 'Settings'],
      ['Profile', 'Profile'],
    ];
    for (const [item, title] of pages) {
      await sidebar.getByRole('button', { name: item }).click();
      await heading(title).waitFor();
      assert.equal(await sidebar.getByRole('button', { name: item }).getAttribute('aria-current'), 'page');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'main-content');
    }
    await shot('profile-light-1180');

    await page.getByRole('button', { name: 'Back' }).click();
    await heading('Settings').waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await heading('Personalisation').waitFor();
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('button', { name: 'Back' }).click();
    await heading('Dictate').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Back' }).count(), 0);

    await sidebar.getByRole('button', { name: 'History' }).click();
    await heading('History').waitFor();
    await shot('history-light-1180');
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
    await shot('history-dark-1180');

    await page.setViewportSize({ width: 700, height: 760 });
    assert.equal(await page.locator('.sidebar').isVisible(), false);
    const tabbar = page.locator('.mobile-tabbar');
    assert.equal(await tabbar.isVisible(), true);
    await shot('history-dark-700');
    await tabbar.getByRole('button', { name: 'Dictate' }).click();
    await heading('Dictate').waitFor();
    assert.equal(await tabbar.getByRole('button', { name: 'Dictate' }).getAttribute('aria-current'), 'page');
    const smallButton = await page.getByRole('button', { name: 'Test dictation' }).boundingBox();
    assert.ok(smallButton.height >= 44, `narrow buttons are touch-sized, got ${smallButton.height}`);
    await shot('dictate-dark-700');

    await page.emulateMedia({ colorScheme: 'light' });
    await tabbar.getByRole('button', { name: 'Settings' }).click();
    await heading('Settings').waitFor();
    await shot('settings-light-700');
    await page.setViewportSize({ width: 1180, height: 760 });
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
