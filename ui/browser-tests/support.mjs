// Shared support of the browser tests: the built page served on 127.0.0.1 under the desktop's
// content security policy, Debian's Chromium, a scripted shell that the page finds where the
// desktop shell puts its interface, and the keyboard and layout checks every screen must pass.
import { deepEqual } from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
export const haveChromium = existsSync(CHROMIUM);
const here = dirname(fileURLToPath(import.meta.url));
export const uiDir = join(here, '..');
export const shots = join(here, 'screenshots');

// The policy the desktop shell sends with the page (no script-src: scripts fall under default-src).
export const CSP = [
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

/** Builds the page into a temporary folder and serves it; `close` removes both. */
export async function servePage() {
  const outDir = mkdtempSync(join(tmpdir(), 'zuv-ui-dist-'));
  execFileSync('node', ['scripts/make-logo.mjs'], { cwd: uiDir, stdio: 'inherit' });
  execFileSync(join(uiDir, 'node_modules', '.bin', 'vite'), ['build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: uiDir,
    stdio: 'inherit',
  });
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    let file = join(outDir, path);
    if (!file.startsWith(outDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(outDir, 'index.html');
    const headers = { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = CSP;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    async close() {
      await new Promise((resolve) => server.close(resolve));
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

/** Debian's Chromium, headless, with a throw-away profile; `close` removes the profile. */
export async function launchBrowser() {
  const userDataDir = mkdtempSync(join(tmpdir(), 'zuv-chromium-'));
  mkdirSync(shots, { recursive: true });
  const context = await chromium.launchPersistentContext(userDataDir, {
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
  return {
    context,
    async close() {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

/** Collects console errors, page errors and requests outside the page's origin into `problems`. */
export function watchProblems(page, problems, origin) {
  page.on('console', (message) => {
    if (message.type() === 'error' || /Content Security Policy/i.test(message.text())) problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(String(error)));
  if (origin) {
    page.on('request', (request) => {
      if (!request.url().startsWith(origin)) problems.push(`request outside the page's origin: ${request.url()}`);
    });
  }
}

export const SIGNED_IN = {
  status: 'ready',
  account: { authenticated: true, email: 'alex@example.com', sessionGeneration: 'g1' },
  onboarding: { complete: true, platform: 'linux', step: 'recovery_kit' },
  permissions: { microphone: 'allowed', accessibility: 'not_required' },
  capabilities: { applicationUpdatesManual: true, cloudConfigured: false, localDictationAvailable: true },
  settings: { languageId: 'en-IN', languageIds: ['en-IN'] },
  languages: [{ id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'installed', modelId: 'multi', downloadProgress: 100, downloadSize: '142 MB' }],
};

/**
 * Installs a scripted shell as `window.__ZUV_SHELL__` before the page's script runs, so the page
 * goes through its production bridge. It answers the first snapshot with `base`, and every
 * `zuv_command` with the current snapshot (a new sequence, the fields of the last event kept, as
 * the core keeps its state) unless `window.__zuvTest.answers` names the action. `window.__zuvTest.emit(fields)` sends `base` with `fields` as an event;
 * `window.__zuvTest.commands` lists the actions sent.
 */
export async function installScriptedShell(page, base = SIGNED_IN) {
  await page.addInitScript((initial) => {
    let sequence = 1;
    let current = { ...initial, snapshotSequence: '1' };
    let currentFields = {};
    const listeners = new Set();
    const next = (fields) => {
      sequence += 1;
      currentFields = fields;
      current = { ...initial, ...fields, snapshotSequence: String(sequence) };
      return current;
    };
    window.__zuvTest = {
      commands: [],
      answers: {},
      listening: () => listeners.size > 0,
      emit(fields) {
        const snapshot = next(fields);
        for (const listener of [...listeners]) listener(snapshot);
      },
      next,
    };
    window.__ZUV_SHELL__ = {
      invoke: async (command, args) => {
        if (command === 'get_app_snapshot') return current;
        if (command !== 'zuv_command') return null;
        const action = args?.request?.action;
        window.__zuvTest.commands.push({ action, payload: args?.request?.payload ?? null });
        const scripted = window.__zuvTest.answers[action];
        if (scripted && scripted.failure) throw scripted.failure;
        const snapshot = scripted && scripted.fields ? next(scripted.fields) : next(currentFields);
        return { snapshot };
      },
      listen: async (event, handler) => {
        if (event === 'zuv://snapshot') listeners.add(handler);
        return () => listeners.delete(handler);
      },
    };
  }, base);
}

/** Opens a page in the scripted shell at the given size and waits for the page to listen. */
export async function scriptedPage(context, origin, { width = 1180, height = 760, query = '', base = SIGNED_IN, problems } = {}) {
  const page = await context.newPage();
  if (problems) watchProblems(page, problems);
  await page.setViewportSize({ width, height });
  await installScriptedShell(page, base);
  await page.goto(`${origin}/${query}`);
  await page.waitForFunction(() => window.__zuvTest.listening());
  return page;
}

/**
 * Sends a snapshot event and waits until the page has drawn it. The page is then scrolled to its
 * top, so that each state is measured as a user opening it sees it, not where the keyboard audit
 * of the state before left it.
 */
export async function emit(page, fields, ready) {
  await page.evaluate((f) => window.__zuvTest.emit(f), fields);
  if (ready) await page.locator(ready).first().waitFor();
  await page.evaluate(() => {
    for (const element of document.querySelectorAll('.page, #main-content')) element.scrollTop = 0;
  });
}

/**
 * Tab and Shift+Tab from the start of the page: every enabled, visible control is reached both
 * ways, each has an accessible name, and each draws a focus indicator (its outline or shadow
 * differs from the unfocused control). Returns a list of problems.
 */
export async function auditKeyboard(page, scope = 'body') {
  const controls = await page.evaluate((root) => {
    const selector = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
    const found = [];
    let index = 0;
    for (const element of document.querySelector(root).querySelectorAll(selector)) {
      const box = element.getBoundingClientRect();
      const style = getComputedStyle(element);
      if (box.width === 0 || box.height === 0 || style.visibility === 'hidden' || element.closest('[inert], [aria-hidden="true"]')) continue;
      // The content of a closed disclosure is not shown, whatever size the engine gives it.
      const closed = element.closest('details:not([open])');
      if (closed && !closed.querySelector(':scope > summary')?.contains(element)) continue;
      element.dataset.auditId = String(index);
      found.push(String(index));
      index += 1;
    }
    return found;
  }, scope);
  const problems = [];
  const visit = async (key) => {
    const reached = new Set();
    await page.evaluate(() => {
      document.activeElement?.blur?.();
      window.getSelection()?.removeAllRanges();
    });
    for (let step = 0; step < controls.length * 2 + 10; step += 1) {
      await page.keyboard.press(key);
      const state = await page.evaluate(() => {
        const element = document.activeElement;
        if (!element || element === document.body) return null;
        const id = element.dataset?.auditId ?? null;
        const focused = getComputedStyle(element);
        const look = { outline: `${focused.outlineStyle} ${focused.outlineWidth} ${focused.outlineColor}`, shadow: focused.boxShadow };
        const label = element.getAttribute('aria-labelledby');
        const labelled = label ? label.split(/\s+/).map((ref) => document.getElementById(ref)?.textContent ?? '').join(' ') : '';
        const fieldLabel = element.labels?.[0]?.textContent ?? '';
        const name = (element.getAttribute('aria-label') || labelled || fieldLabel || element.textContent || element.getAttribute('title') || '').trim();
        return { id, look, name, tag: `${element.tagName.toLowerCase()}.${element.className}` };
      });
      if (state === null) continue;
      if (state.id === null) continue;
      if (reached.has(state.id)) break;
      reached.add(state.id);
      if (key === 'Tab') {
        if (state.name === '') problems.push(`${state.tag} has no accessible name`);
        const blurred = await page.evaluate((id) => {
          const element = document.querySelector(`[data-audit-id="${id}"]`);
          element.blur();
          const style = getComputedStyle(element);
          const look = { outline: `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`, shadow: style.boxShadow };
          element.focus({ focusVisible: true });
          return look;
        }, state.id);
        if (blurred.outline === state.look.outline && blurred.shadow === state.look.shadow) {
          problems.push(`${state.tag} "${state.name}" shows no focus indicator`);
        }
      }
    }
    for (const id of controls) if (!reached.has(id)) problems.push(`${key} never reaches control ${id}`);
  };
  await visit('Tab');
  await visit('Shift+Tab');
  return problems;
}

/**
 * The layout rules: no horizontal scroll, no two visible controls overlapping, the given cards
 * and every dialog inside the viewport, and at widths up to 720 px controls at least 44 px high.
 * Returns a list of problems.
 */
export function checkLayout(page, cards = []) {
  return page.evaluate((cardSelectors) => {
    const problems = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`horizontal scroll ${root.scrollWidth} > ${root.clientWidth}`);
    const visible = (element) => {
      const box = element.getBoundingClientRect();
      return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== 'hidden' && !element.closest('.visually-hidden');
    };
    // The part of an element its scrolling ancestors show: what lies beyond a scroll container's
    // edge is clipped, not drawn over its neighbours (such as the narrow layout's tab bar).
    const shownBox = (element) => {
      const box = element.getBoundingClientRect();
      let { left, top, right, bottom } = box;
      for (let node = element.parentElement; node; node = node.parentElement) {
        const style = getComputedStyle(node);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const clip = node.getBoundingClientRect();
        left = Math.max(left, clip.left);
        top = Math.max(top, clip.top);
        right = Math.min(right, clip.right);
        bottom = Math.min(bottom, clip.bottom);
      }
      return right - left > 0 && bottom - top > 0 ? { left, top, right, bottom } : null;
    };
    const controls = [...document.querySelectorAll('button, a[href], input, select, textarea')].filter((element) => visible(element) && shownBox(element) !== null);
    const describe = (element) => `${element.tagName.toLowerCase()} "${(element.textContent || element.getAttribute('aria-label') || '').trim()}"`;
    for (let i = 0; i < controls.length; i += 1) {
      for (let j = i + 1; j < controls.length; j += 1) {
        const a = controls[i];
        const b = controls[j];
        // A password field's reveal button sits inside the field's own box by design.
        if (a.closest('.field__password')?.contains(b) || b.closest('.field__password')?.contains(a)) continue;
        if (a.contains(b) || b.contains(a) || a.closest('label')?.contains(b) || b.closest('label')?.contains(a)) continue;
        const p = shownBox(a);
        const q = shownBox(b);
        const overlapX = Math.min(p.right, q.right) - Math.max(p.left, q.left);
        const overlapY = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
        if (overlapX > 1 && overlapY > 1) problems.push(`${describe(a)} overlaps ${describe(b)}`);
      }
    }
    for (const element of document.querySelectorAll([...cardSelectors, '[role="dialog"]'].join(', '))) {
      if (!visible(element)) continue;
      const box = element.getBoundingClientRect();
      if (box.left < -0.5 || box.top < -0.5 || box.right > window.innerWidth + 0.5 || (element.matches('[role="dialog"]') && box.bottom > window.innerHeight + 0.5)) {
        problems.push(`${element.className || element.tagName} outside the viewport (${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.right)}x${Math.round(box.bottom)})`);
      }
    }
    if (window.innerWidth <= 720) {
      for (const control of document.querySelectorAll('#main-content button, #main-content a[href], #main-content select, [role="dialog"] button')) {
        if (!visible(control)) continue;
        const height = control.getBoundingClientRect().height;
        if (height < 44) problems.push(`${describe(control)} is ${height}px high`);
      }
    }
    return problems;
  }, cards);
}

/**
 * The built page served and Chromium launched before the tests of the enclosing describe block,
 * both closed after them: read `served` and `browser` once the tests run.
 */
export function servedInChromium() {
  const run = { served: null, browser: null };
  before(async () => {
    run.served = await servePage();
    run.browser = await launchBrowser();
  });
  after(async () => {
    await run.browser?.close();
    await run.served?.close();
  });
  return run;
}

/**
 * The keyboard audit and the layout check of the onboarding screen in view, then its screenshot
 * `${prefix}-${name}-${width}.png`. A card taller than the window is checked from the top of its
 * scrolling container.
 */
export async function checkOnboardingScreen(page, prefix, name, width) {
  deepEqual(await auditKeyboard(page, '.onboarding'), [], `keyboard audit of ${name} at ${width}`);
  await page.evaluate(() => {
    document.querySelector('.onboarding').scrollTop = 0;
  });
  deepEqual(await checkLayout(page, ['.onboarding__card']), [], `layout of ${name} at ${width}`);
  await page.screenshot({ path: join(shots, `${prefix}-${name}-${width}.png`) });
}
