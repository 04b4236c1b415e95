// The page keeps to the limits of the server: a server that allows fewer rows in one request
// than the page would ask for is never asked for more, a refused copy names the copy limit the
// server gave, a key longer than a request may carry leaves the rows readable, and a rows
// request that fails is shown as a failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  openPage, assertClean, waitForFocusedLine, waitForMessage, sharedSession, startServer, columnTexts, LINES,
} from './harness.mjs';

const session = sharedSession();

const REFUSED = [/Failed to load resource/];
const MAX_PAGE = 30;
const MAX_COPY = 1 << 20;

test('a server with lower limits: rows pages within its page size, a copy refusal with its size', async (t) => {
  const { context } = session.browser;
  // The server's own metadata, with lower limits.
  await context.route('**/api/v1/meta', async (route) => {
    const response = await route.fetch();
    const meta = await response.json();
    meta.limits.max_page_size = MAX_PAGE;
    meta.limits.max_copy_bytes = MAX_COPY;
    await route.fulfill({ response, json: meta });
  });
  t.after(() => context.unroute('**/api/v1/meta'));
  const limits = [];
  const record = (r) => {
    const url = new URL(r.url());
    if (url.pathname.endsWith('/rows')) limits.push(Number(url.searchParams.get('limit')));
  };
  context.on('request', record);
  t.after(() => context.off('request', record));
  const { page, problems } = await openPage(context, session.server.url);
  await page.locator('#table').focus();
  // Down to the end and back, a page at a time and at once: every row is read in pages.
  await page.keyboard.press('End');
  await waitForFocusedLine(page, LINES);
  for (let i = 0; i < 5; i++) await page.keyboard.press('PageUp');
  await page.keyboard.press('Home');
  await waitForFocusedLine(page, 1);
  for (let i = 0; i < 8; i++) await page.keyboard.press('PageDown');
  await page.waitForFunction(() => !/scanning/.test(document.getElementById('status').textContent));
  assert.ok(limits.length > 0);
  assert.deepEqual(limits.filter((n) => n > MAX_PAGE), [], `limits asked for: ${limits}`);
  // The copy is refused as too large: the page names the limit it was given.
  await page.route('**/api/v1/copy', (route) => route.fulfill({
    status: 413,
    contentType: 'application/json',
    body: JSON.stringify({ error: { code: 'COPY_TOO_LARGE', message: 'more than 1 MiB; export to a file instead' } }),
  }));
  await page.keyboard.press('y');
  await waitForMessage(page, /^More than 1 MiB: use Export instead\.$/);
  assertClean(problems, REFUSED);
  await page.close();
});

// The server reads at most 16 KiB of request line and headers. A key longer than that becomes a
// default column all the same; the page leaves it out of what it asks for, says why in the
// column panel, and shows the log's rows.
test('a key too long to name in a request leaves the rows readable', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-long-key-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'long-key.jsonl');
  const key = 'k'.repeat(17000);
  const lines = [];
  for (let n = 1; n <= 40; n++) lines.push(JSON.stringify({ level: 'info', msg: `request ${n} handled` }));
  lines.splice(5, 0, JSON.stringify({ level: 'warn', msg: 'the long one', [key]: 1 }));
  fs.writeFileSync(file, lines.join('\n') + '\n');
  const server = await startServer(file);
  t.after(() => server.stop());
  const meta = await (await fetch(server.url + 'api/v1/meta')).json();
  assert.ok(meta.columns.some((c) => c.id.endsWith(key)), 'the long key is a default column');
  const { context } = session.browser;
  const page = await context.newPage();
  t.after(() => page.close());
  const rowUrls = [];
  page.on('request', (r) => { if (/\/rows\?/.test(r.url())) rowUrls.push(r.url()); });
  await page.goto(server.url);
  await page.waitForFunction(() => document.querySelectorAll('#tbody .row:not([hidden])').length > 0 ||
    /records|read/.test(document.querySelector('#tbody .empty')?.textContent ?? ''));
  assert.ok(await page.locator('#tbody .row:not([hidden])').count() > 7, await page.locator('#tbody').textContent());
  assert.deepEqual(await columnTexts(page, 'MESSAGE').then((t) => t.slice(4, 7)),
    ['request 5 handled', 'the long one', 'request 6 handled']);
  assert.ok(rowUrls.length > 0 && rowUrls.every((u) => u.length < 9000), rowUrls.map((u) => u.length).join(','));
  // The column panel names the key and why it cannot be shown.
  await page.locator('#table').focus();
  await page.keyboard.press('c');
  await page.locator('#columnsDialog').waitFor({ state: 'visible' });
  const item = page.locator('#columnsList li', { hasText: 'cannot be shown' });
  assert.equal(await item.count(), 1);
  assert.match(await item.textContent(), /\(cannot be shown: its name is too long\)/);
  assert.equal(await item.locator('input').isDisabled(), true);
  await page.locator('#columnsCancel').click();
});

// A rows request that fails leaves no empty log on screen: the window says its rows could not
// be read, and why, until a load brings them.
test('a failed first page is shown as a failure, never as an empty log', async (t) => {
  const { context } = session.browser;
  const page = await context.newPage();
  t.after(() => page.close());
  const problems = [];
  page.on('console', (msg) => { if (msg.type() === 'error') problems.push(msg.text()); });
  let refuse = true;
  await page.route(/\/rows\?/, (route) => (refuse
    ? route.fulfill({ status: 431, contentType: 'text/plain', body: '' })
    : route.continue()));
  await page.goto(session.server.url);
  const empty = page.locator('#tbody .empty');
  await page.waitForFunction(() => /could not be read/.test(document.querySelector('#tbody .empty')?.textContent ?? ''));
  assert.equal(await empty.textContent(), 'The rows could not be read: Request Header Fields Too Large');
  assert.equal(await page.locator('#tbody .row:not([hidden])').count(), 0);
  await waitForMessage(page, /^Request Header Fields Too Large$/);
  refuse = false;
  await page.locator('#table').focus();
  await page.keyboard.press('Home');
  await waitForFocusedLine(page, 1);
  assert.equal(await empty.count() === 0 || await empty.isHidden(), true);
  assert.deepEqual(problems.filter((p) => !/Failed to load resource/.test(p)), []);
});
