// Support of the row window's timing tests: a log of 30,000 lines, a browser whose pages record
// every frame the grid draws (a mutation observer counts the rows shown after each change, so a
// short screen drawn for a moment shows too), answers held back through route interception, the
// API requests a page sends, and the screen read back as line numbers.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launch, openPage, screenOf } from './harness.mjs';

export const LEVELS = ['info', 'debug', 'info', 'warn', 'info', 'error', 'trace', 'info', 'fatal'];
export const levelOf = (n) => LEVELS[n % LEVELS.length];
export const isMatch = (n) => n % 37 === 0;
export const logLine = (n) => JSON.stringify({
  time: '2026-03-01T10:00:00Z',
  level: levelOf(n),
  msg: isMatch(n) ? `request ${n} failed: upstream timeout` : `request ${n} handled`,
}) + '\n';
export const logLines = (from, to) => {
  let text = '';
  for (let n = from; n <= to; n++) text += logLine(n);
  return text;
};

export const TOTAL = 30000;
export const all = Array.from({ length: TOTAL }, (_, i) => i + 1);
export const errorPlus = all.filter((n) => ['error', 'fatal'].includes(levelOf(n)));
export const matches = all.filter(isMatch);
export const firstFrom = (view, line) => view.find((n) => n >= line);

// The log and the browser of a test file, made before its tests; each test has a server of its
// own (a server keeps at most eight selection sessions, one per page opened).
export const session = { file: null, browser: null };

export function slowSession() {
  before(async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-timing-'));
    session.file = path.join(dir, 'big.jsonl');
    fs.writeFileSync(session.file, logLines(1, TOTAL));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    session.browser = await launch();
    await session.browser.context.addInitScript(() => {
      window.__frames = [];
      document.addEventListener('DOMContentLoaded', () => {
        const body = document.getElementById('tbody');
        new MutationObserver(() => {
          window.__frames.push(body.querySelectorAll('.row:not([hidden])').length);
        }).observe(body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
    });
  });
  after(async () => {
    await session.browser?.close();
  });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Holds back every answer whose URL matches `re` by `ms`; a request the page cancels meanwhile
// is simply dropped.
export async function delay(page, re, ms) {
  await page.route(re, async (route) => {
    await sleep(ms);
    await route.continue().catch(() => {});
  });
}
export const ROWS = /\/rows\?/;

// Cuts every rows page whose URL matches `re` to its first `keep` rows (a backward page: its
// last), as a server does whose scans stop at their time budget early: the page says the scan
// ran out of budget and that more rows may lie beyond its cut end. Each answer is held `ms` too.
export async function shortPages(page, re, keep, ms) {
  await page.route(re, async (route) => {
    await sleep(ms);
    const response = await route.fetch().catch(() => null);
    if (!response) return;
    const body = await response.json();
    if (body.rows.length > keep) {
      if (new URL(route.request().url()).searchParams.get('direction') === 'prev') {
        body.rows = body.rows.slice(-keep);
        body.start_cursor = body.rows[0].cursor;
        body.more_before = true;
      } else {
        body.end_cursor = body.rows[keep].cursor;
        body.rows = body.rows.slice(0, keep);
        body.more_after = true;
      }
      body.scan.budget_exhausted = true;
    }
    await route.fulfill({ response, json: body }).catch(() => {});
  });
}
export const MATCH = /\/match\?/;

// The API requests the page sends, in order, with their times and the requests themselves.
export function recordRequests(page) {
  const sent = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/v1/')) sent.push({ url: r.url(), at: Date.now(), request: r });
  });
  return sent;
}

// Waits until no API request was sent for `quietMs` (at most `limitMs`); false on the limit.
export async function quiet(sent, quietMs, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    const last = sent.length ? sent[sent.length - 1].at : 0;
    if (Date.now() - last >= quietMs) return true;
    if (Date.now() > deadline) return false;
    await sleep(100);
  }
}

// The screen as `screenOf` reads it.
export const screen = (page) => page.evaluate(screenOf, null);

// Waits for the screen to show `want`; on a time-out the assertion shows what it holds.
export async function expectScreen(page, want, timeout = 15000) {
  await page.waitForFunction(screenOf, want, { timeout }).catch(() => {});
  assert.deepEqual(await screen(page), want);
}

// `count` lines of `view` from the one at `index`, as a screen shows them.
export const slice = (view, index, count) => view.slice(index, index + count);

// A server over the log and a page on it, both closed when the test ends.
export async function open(t, options = {}) {
  const server = await startServer(session.file);
  t.after(() => server.stop());
  const { page, problems } = await openPage(session.browser.context, server.url);
  t.after(() => page.close());
  if (options.viewport) await page.setViewportSize(options.viewport);
  await page.locator('#table').focus();
  const rowCount = await page.locator('#tbody .row').count();
  return { page, problems, rowCount };
}

export async function goTo(page, line) {
  await page.locator('#gotoLine').fill(String(line));
  await page.locator('#gotoLine').press('Enter');
}

export const frames = (page) => page.evaluate(() => window.__frames.length);
export const framesSince = (page, from) => page.evaluate((i) => window.__frames.slice(i), from);

