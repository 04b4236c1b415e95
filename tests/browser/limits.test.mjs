// The page keeps to the limits the server's metadata gives it: a server that allows fewer rows
// in one request than the page would ask for is never asked for more, and a refused copy names
// the copy limit the server gave.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  openPage, assertClean, waitForFocusedLine, waitForMessage, sharedSession, LINES,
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
