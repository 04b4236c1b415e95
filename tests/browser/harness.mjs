// Shared support of the browser tests: a fixture log, a real `kesa --web` on a free port, and
// Debian's chromium driven by playwright-core with a fresh profile. Every page records console
// errors, uncaught exceptions and content-security-policy violations, so a test can assert that
// none happened.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';
import { before, after } from 'node:test';

// How many times longer a sanitized kesa may take (the build's KESA_TEST_TIME_SCALE): the bounds
// on waiting for the server grow with it.
const timeScale = Number(process.env.KESA_TEST_TIME_SCALE ?? 1);

// A bound on waiting for the server, in ms, grown with the time scale.
export const scaled = (ms) => ms * timeScale;

// The build installs playwright-core outside the source tree and names it in KESA_BROWSER_DEPS;
// run by hand after `npm ci` here, the local node_modules serves.
const deps = process.env.KESA_BROWSER_DEPS;
const { chromium } = deps
  ? createRequire(path.join(deps, 'package.json'))('playwright-core')
  : await import('playwright-core');

export const BINARY = process.env.KESA_BINARY;
if (!BINARY) throw new Error('KESA_BINARY must name the kesa binary under test');

const LEVELS = ['info', 'debug', 'info', 'warn', 'info', 'error', 'trace', 'info', 'fatal'];
const SERVICES = ['api', 'db', 'web'];
export const LINES = 450;
export const BAD_LINE = 100;
export const NON_OBJECT_LINE = 200;
export const HOSTILE_LINE = 300;
export const HOSTILE_MSG = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>' +
  '\u001b[31mred\u202eevil\u2066x';

// Lines whose message holds "timeout": the search tests' hits.
export const TIMEOUT_LINES = [];

function fixtureLine(n) {
  if (n === BAD_LINE) return 'not json at all {';
  if (n === NON_OBJECT_LINE) return '[1,2,3]';
  const time = `2026-03-01T10:${String(Math.floor(n / 60) % 60).padStart(2, '0')}:${String(n % 60).padStart(2, '0')}Z`;
  const level = LEVELS[n % LEVELS.length];
  const service = SERVICES[n % SERVICES.length];
  let msg = `request ${n} handled`;
  if (n === HOSTILE_LINE) msg = HOSTILE_MSG;
  else if (n % 37 === 0) msg = `request ${n} failed: upstream timeout`;
  return JSON.stringify({ time, level, service, msg, user: `u${n % 7}` });
}

// Temporary directories of this process, removed when it exits.
const scratch = [];
process.on('exit', () => {
  for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

export function makeFixture() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-browser-'));
  scratch.push(dir);
  const file = path.join(dir, 'fixture.jsonl');
  const lines = [];
  TIMEOUT_LINES.length = 0;
  for (let n = 1; n <= LINES; n++) {
    lines.push(fixtureLine(n));
    if (n % 37 === 0 && n !== HOSTILE_LINE && n !== BAD_LINE && n !== NON_OBJECT_LINE) TIMEOUT_LINES.push(n);
  }
  fs.writeFileSync(file, lines.join('\n') + '\n');
  return { dir, file, lines };
}

export function levelOfLine(n) {
  if (n === BAD_LINE || n === NON_OBJECT_LINE) return null;
  return LEVELS[n % LEVELS.length];
}

export function serviceOfLine(n) {
  return SERVICES[n % SERVICES.length];
}

// Starts `kesa --web --no-open --port PORT FILE` (PORT 0: one the system chooses) and resolves
// with its session URL. With FILE "-" the log comes from `child.stdin`, written by the test.
export async function startServer(file, port = 0) {
  const child = spawn(BINARY, ['--web', '--no-open', '--port', String(port), file], {
    stdio: [file === '-' ? 'pipe' : 'ignore', 'pipe', 'pipe'],
    env: { ...process.env, TZ: 'UTC' },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('kesa printed no URL in time: ' + stderr)), 10000 * timeScale);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      const m = / at (http:\/\/127\.0\.0\.1:\d+\/s\/[^ ]+\/)$/.exec(line);
      if (m) resolve(m[1]);
      else reject(new Error('unexpected first line: ' + line));
    });
    child.once('exit', (code) => reject(new Error(`kesa exited with ${code}: ${stderr}`)));
  });
  return {
    url,
    child,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGINT');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000 * timeScale);
      await exited;
      clearTimeout(timer);
    },
  };
}

export function plainOutput(file) {
  return execFileSync(BINARY, ['--plain', file], { env: { ...process.env, TZ: 'UTC' }, maxBuffer: 1 << 26 });
}

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A browser context on a fresh profile directory, removed again by close().
export async function launch(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 720 },
    acceptDownloads: true,
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page and waits for the first rows. `problems` collects console errors, uncaught
// exceptions and CSP violations; `allowed` lists console texts a test expects (for example
// the browser's own line about a refused request).
export async function openPage(context, url) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error' && msg.type() !== 'warning') return;
    // The browser asks for /favicon.ico on its own; the server has none.
    if (/\/favicon\.ico$/.test(msg.location().url || '')) return;
    problems.push(`console ${msg.type()}: ${msg.text()} (${msg.location().url})`);
  });
  page.on('pageerror', (err) => problems.push('page error: ' + err.message));
  page.on('dialog', (d) => { problems.push('unexpected dialog: ' + d.message()); d.dismiss(); });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI);
    });
  });
  await page.goto(url);
  await page.locator('#tbody .row:not([hidden])').first().waitFor();
  return { page, problems };
}

// Fails when anything but the expected console lines was recorded.
export function assertClean(problems, allowed = []) {
  const unexpected = problems.filter((p) => !allowed.some((re) => re.test(p)));
  if (unexpected.length) throw new Error('browser reported problems:\n' + unexpected.join('\n'));
}

// The longest one step of a test waits for an answer that Playwright does not time itself: an
// evaluation in the page that awaits something there (a frame, the clipboard), or an event of
// the test's own. A step that never gets one fails with its name instead of holding the test
// until ctest ends it; generous, as a loaded machine with a checked build is slow, not stuck.
export const STEP_MS = 120000;

export async function within(step, promise, ms = STEP_MS) {
  let timer;
  const expired = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${step}: no answer within ${ms / 1000} s`)), ms);
  });
  try {
    return await Promise.race([promise, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// The text on the clipboard. The browser answers a read only for a focused page allowed to read
// it; either missing fails here at once, named, instead of leaving the read unanswered.
export const readClipboard = (page) => within('reading the clipboard', page.evaluate(async () => {
  if (!document.hasFocus()) throw new Error('the page has no focus to read the clipboard with');
  const allowed = await navigator.permissions.query({ name: 'clipboard-read' });
  if (allowed.state !== 'granted') throw new Error('reading the clipboard is ' + allowed.state);
  return navigator.clipboard.readText();
}));

export const status = (page) => page.locator('#status').textContent();
export const messageText = (page) => page.locator('#message').textContent();

// The physical line of the focused row, read from the status line "L n/total".
export async function focusedLine(page) {
  const text = await status(page);
  const m = /^L ([\d,?]+)\//.exec(text);
  return m && m[1] !== '?' ? Number(m[1].replace(/,/g, '')) : null;
}

export async function waitForFocusedLine(page, line) {
  await page.waitForFunction((want) => {
    const m = /^L ([\d,]+)\//.exec(document.getElementById('status').textContent);
    return m && Number(m[1].replace(/,/g, '')) === want;
  }, line);
}

export async function waitForMessage(page, re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('message').textContent), re.source);
}

// Waits until the status line counts `n` (a number or its text with separators) selected rows.
export const waitForSelected = (page, n) => page.waitForFunction(
  (want) => document.getElementById('status').textContent.includes(' · ' + want + ' selected'), String(n));

// Texts of one column's cells in the visible rows, by header label.
export async function columnTexts(page, label) {
  return page.evaluate((want) => {
    const heads = [...document.querySelectorAll('#thead .cell')].map((c) => c.textContent);
    const col = heads.indexOf(want);
    if (col < 0) return null;
    return [...document.querySelectorAll('#tbody .row:not([hidden])')]
      .map((r) => r.querySelectorAll('.cell:not(.mark)')[col].textContent);
  }, label);
}

export const rowElementCount = (page) => page.locator('#tbody .row').count();

// Waits until the window shows rows and every visible cell of one column matches `re`.
export async function waitForColumn(page, label, re) {
  await page.waitForFunction(([want, src]) => {
    const heads = [...document.querySelectorAll('#thead .cell')].map((c) => c.textContent);
    const col = heads.indexOf(want);
    const rows = [...document.querySelectorAll('#tbody .row:not([hidden])')];
    if (col < 0 || rows.length === 0) return false;
    const re = new RegExp(src);
    return rows.every((r) => re.test(r.querySelectorAll('.cell:not(.mark)')[col].textContent));
  }, [label, re.source]);
}

// The focused line from the status line and the physical lines of the rows on screen, read from
// their messages ("request N ..."); with `want`, whether they are those. Runs in the page: pass
// it to page.evaluate or page.waitForFunction.
export function screenOf(want) {
  const heads = [...document.querySelectorAll('#thead .cell')].map((c) => c.textContent);
  const col = heads.indexOf('MESSAGE');
  const lines = [...document.querySelectorAll('#tbody .row:not([hidden])')].map((r) => {
    const m = /^request (\d+) /.exec(r.querySelectorAll('.cell:not(.mark)')[col].textContent);
    return m ? Number(m[1]) : null;
  });
  const focus = /^L ([\d,]+)\//.exec(document.getElementById('status').textContent);
  const got = { focus: focus ? Number(focus[1].replace(/,/g, '')) : null, lines };
  return want ? JSON.stringify(got) === JSON.stringify(want) : got;
}

// The usual set-up of a test file: the fixture log, one server over it and one browser, made
// before its tests and closed after them. The returned object's fields are set once `before` ran.
export function sharedSession() {
  const session = { fixture: null, server: null, browser: null };
  before(async () => {
    session.fixture = makeFixture();
    session.server = await startServer(session.fixture.file);
    session.browser = await launch();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.stop();
  });
  return session;
}
