// `npm run bench`: builds the benchmark page, opens it in Debian's Chromium and prints, per
// surface, the time from a snapshot event to React's commit, as a ratio to the bridge's accept
// and merge of the same snapshots measured in the same run, and as a fraction of the 50 ms
// between two level snapshots of a dictation.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { dirname } from 'node:path';
import { haveChromium, CHROMIUM, launchBrowser } from '../browser-tests/support.mjs';
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { extname, normalize } from 'node:path';

const COUNT = 400;
const LABELS = {
  overlay: 'overlay, event to commit',
  main: 'main window, event to commit',
  dictate: 'Dictate page with a draft, a rewrite review and two languages, event to commit',
  rewriteAnswer: 'requestRewrite answer check (same sequence: JSON of /explicitRewrite and 500 /transcripts)',
};
const here = dirname(fileURLToPath(import.meta.url));
const uiDir = join(here, '..');

if (!haveChromium) {
  console.log(`SKIP benchmark: ${CHROMIUM} is not installed`);
  process.exit(0);
}

const outDir = mkdtempSync(join(tmpdir(), 'zuv-ui-bench-'));
execFileSync('node', ['scripts/make-logo.mjs'], { cwd: uiDir, stdio: 'inherit' });
execFileSync(join(uiDir, 'node_modules', '.bin', 'vite'), ['build', '--config', join(here, 'vite.config.ts'), '--outDir', outDir, '--logLevel', 'warn'], {
  cwd: uiDir,
  stdio: 'inherit',
});
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };
const server = createServer((request, response) => {
  const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
  let file = join(outDir, path);
  if (!file.startsWith(outDir) || !existsSync(file) || statSync(file).isDirectory()) file = join(outDir, 'index.html');
  response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
  await page.waitForFunction(() => window.__bench !== undefined);
  const result = await page.evaluate((count) => window.__bench.run(count), COUNT);
  const stats = (times) => {
    const sorted = [...times].sort((a, b) => a - b);
    const mean = times.reduce((sum, t) => sum + t, 0) / times.length;
    return { mean, median: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(sorted.length * 0.95)] };
  };
  const base = stats(result.baseline);
  console.log(`${COUNT} snapshots, each with a new level and 500 transcripts`);
  console.log(`baseline (bridge accept + merge): mean ${base.mean.toFixed(3)} ms, median ${base.median.toFixed(3)} ms`);
  for (const surface of ['overlay', 'main', 'dictate', 'rewriteAnswer']) {
    const s = stats(result[surface]);
    console.log(
      `${LABELS[surface]}: mean ${s.mean.toFixed(3)} ms, median ${s.median.toFixed(3)} ms, p95 ${s.p95.toFixed(3)} ms; ` +
        `ratio to baseline (mean) ${(s.mean / base.mean).toFixed(1)}; fraction of 50 ms (mean) ${(s.mean / 50).toFixed(3)}, (p95) ${(s.p95 / 50).toFixed(3)}`,
    );
  }
} finally {
  await browser.close();
  server.close();
  rmSync(outDir, { recursive: true, force: true });
}
