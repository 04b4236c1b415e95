// The page over a real server when things go wrong: hostile log text, refused and hanging
// requests, a server that goes away, and narrow windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  startServer, openPage, assertClean, waitForFocusedLine, waitForMessage,
  HOSTILE_LINE, LINES,
  sharedSession,
} from './harness.mjs';

const session = sharedSession();

// Controls that reorder or hide text, and C0/C1 controls: none may reach the document raw.
const UNSAFE = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069]/;

test('a hostile record is shown as text in the grid and in the detail panel', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press(':');
  await page.keyboard.type(String(HOSTILE_LINE));
  await page.keyboard.press('Enter');
  await waitForFocusedLine(page, HOSTILE_LINE);
  const row = page.locator('#tbody .row.focus');
  const text = await row.textContent();
  assert.match(text, /<img src=x onerror="window.__pwned=1"><script>window.__pwned=2<\/script>/);
  assert.doesNotMatch(text, UNSAFE);
  assert.equal(await page.locator('#tbody img, #tbody script, #detail img, #detail script').count(), 0);
  await page.keyboard.press('Enter');
  await page.locator('#detail').waitFor({ state: 'visible' });
  const detail = await page.locator('#detailBody').textContent();
  const value = JSON.parse(detail);
  assert.equal(value.msg, session.fixture.lines[HOSTILE_LINE - 1] && JSON.parse(session.fixture.lines[HOSTILE_LINE - 1]).msg);
  assert.doesNotMatch(detail, UNSAFE);
  assert.equal(await page.locator('#detail img, #detail script').count(), 0);
  // A search for markup highlights it as text.
  await page.locator('#search').fill('<script>');
  await page.locator('#search').press('Enter');
  await waitForMessage(page, new RegExp(`^match at line ${HOSTILE_LINE}$`));
  assert.equal(await page.locator('#tbody .row.focus mark').first().textContent(), '<script>');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assertClean(problems);
  await page.close();
});

test('a refused page keeps the window and shows the server message', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  const before = await page.locator('#tbody .row:not([hidden])').first().textContent();
  await page.route('**/rows?*', (route) => route.fulfill({
    status: 429,
    contentType: 'application/json',
    body: '{"error":{"code":"BUSY","message":"too many concurrent scans; retry"}}',
  }));
  await page.keyboard.press('End');
  await waitForMessage(page, /^too many concurrent scans; retry$/);
  assert.equal(await page.locator('#message').getAttribute('class'), 'error');
  assert.equal(await page.locator('#tbody .row:not([hidden])').first().textContent(), before);
  await page.unroute('**/rows?*');
  await page.keyboard.press('End');
  await waitForFocusedLine(page, LINES);
  assertClean(problems, [/status of 429/]);
  await page.close();
});

test('a superseded match search is cancelled', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#search').fill('timeout');
  await page.locator('#search').press('Enter');
  await waitForMessage(page, /^match at line \d+$/);
  let hanging = null;
  await page.route('**/match?*', (route) => { hanging = route; });
  const failed = page.waitForEvent('requestfailed', (r) => /\/match\?/.test(r.url()));
  await page.keyboard.press('n');
  await page.waitForFunction(() => /scanning…/.test(document.getElementById('status').textContent));
  await page.keyboard.press('Home');
  await failed;
  await waitForFocusedLine(page, 1);
  await page.waitForFunction(() => !/scanning…/.test(document.getElementById('status').textContent));
  assert.ok(hanging);
  assertClean(problems);
  await page.close();
});

test('a server that went away is reported instead of freezing the page', async () => {
  const own = await startServer(session.fixture.file);
  const { page, problems } = await openPage(session.browser.context, own.url);
  await page.locator('#table').focus();
  own.child.kill('SIGKILL');
  await new Promise((resolve) => own.child.once('exit', resolve));
  await page.keyboard.press('End');
  await waitForMessage(page, /^cannot reach the kesa server; is it still running\?/);
  assert.equal(await page.locator('#message').getAttribute('class'), 'error');
  // The page still answers keys with what it holds.
  await page.keyboard.press('j');
  await waitForFocusedLine(page, 2);
  assertClean(problems, [/ERR_CONNECTION_REFUSED|ERR_EMPTY_RESPONSE|ERR_CONNECTION_RESET/]);
  await page.close();
});

test('narrow windows keep every control reachable; the detail covers the grid at 700 px; dark scheme', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  for (const width of [800, 700]) {
    await page.setViewportSize({ width, height: 600 });
    await page.waitForFunction((w) => window.innerWidth === w, width);
    for (const id of ['search', 'field', 'level', 'gotoLine', 'columnsBtn', 'copyBtn', 'exportBtn', 'helpBtn', 'status']) {
      const box = await page.locator('#' + id).boundingBox();
      assert.ok(box && box.x >= 0 && box.x + box.width <= width + 1 && box.y + box.height <= 600, `${id} at ${width}px`);
    }
    await page.locator('#tbody .row:not([hidden])').first().waitFor();
  }
  await page.locator('#table').focus();
  await page.keyboard.press('Enter');
  await page.locator('#detail').waitFor({ state: 'visible' });
  const detail = await page.locator('#detail').boundingBox();
  assert.deepEqual([detail.x, detail.y, detail.width, detail.height], [0, 0, 700, 600]);
  await page.locator('#detailClose').click();
  await page.locator('#detail').waitFor({ state: 'hidden' });
  // The colour scheme follows the system's preference at once.
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: 'light' });
  assert.equal(await background(), 'rgb(255, 255, 255)');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal(await background(), 'rgb(20, 20, 22)');
  assertClean(problems);
  await page.close();
});
