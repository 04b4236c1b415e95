// The page shows what the server holds when the server refuses or forgets: a refused mark, a
// selection session that expired or is gone, no room for a session after eight page loads, a
// refused view or column choice, and a server restarted on the same port. Where the real server
// cannot be brought to the state in a test's time (a session idle for 10 minutes), the page's
// requests are answered with the server's own error reply.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  openPage, assertClean, status, waitForMessage, waitForSelected, waitForFocusedLine, columnTexts,
  plainOutput, readClipboard, startServer, sharedSession, LINES,
} from './harness.mjs';

const session = sharedSession();

// The browser's own console line about an answer with an error status.
const REFUSED = [/Failed to load resource/];

// An error reply as the server writes it.
const errorReply = (status, code, message) => ({
  status, contentType: 'application/json', body: JSON.stringify({ error: { code, message } }),
});
const UNKNOWN_SELECTION = errorReply(404, 'UNKNOWN_SELECTION', 'unknown or expired selection');

const ACTIONS = '**/api/v1/selections/*/actions';
const SELECTION_LOST = /^The selection expired on the server and was cleared\.$/;
const NO_SELECTION = /^Selecting is unavailable: too many selection sessions/;
// The views the server keeps: a view left alone goes once as many newer ones were made.
const MAX_VIEWS = 64;
const SESSION_ENDED = /^This kesa session has ended: the server was stopped or restarted\./;

const markedCount = (page) => page.locator('#tbody .row.selected').count();
const waitForNoMarks = (page) => page.waitForFunction(() => document.querySelectorAll('#tbody .row.selected').length === 0 &&
  [...document.querySelectorAll('#tbody .cell.mark')].every((c) => c.textContent === '') &&
  !/selected/.test(document.getElementById('status').textContent));

// Nothing of an ended session on screen: no marks, no count of rows or selected rows, no range.
// Runs in the page.
const nothingHeld = () => document.querySelectorAll('#tbody .row.selected, #tbody .row.in-range').length === 0 &&
  [...document.querySelectorAll('#tbody .cell.mark')].every((c) => c.textContent === '') &&
  !/ rows| selected|range…/.test(document.getElementById('status').textContent);
const waitForNothingHeld = (page) => page.waitForFunction(nothingHeld);

// A server of its own, for a test that needs its session ids or its session store to itself.
async function ownServer(t) {
  const server = await startServer(session.fixture.file);
  t.after(() => server.stop());
  return server;
}

test('a refused mark is taken back, and the next Space marks the row', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.route(ACTIONS, (route) => route.fulfill(errorReply(409, 'SELECTION',
    'at most 100000 individual marks; use a range (v) or Ctrl+A')), { times: 1 });
  await page.locator('#table').focus();
  await page.keyboard.press(' ');
  await waitForMessage(page, /^at most 100000 individual marks/);
  // Drawn again after a move, the row shows what the server holds.
  await page.keyboard.press('j');
  await page.keyboard.press('k');
  await waitForFocusedLine(page, 1);
  await waitForNoMarks(page);
  await page.keyboard.press(' ');
  await waitForSelected(page, 1);
  assert.equal(await markedCount(page), 1);
  assertClean(problems, REFUSED);
  await page.close();
});

test('an expired session that the server still holds comes back with its selection', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press(' ');
  await waitForSelected(page, 1);
  // Idle for 10 minutes: actions are refused while reading the status revives the session.
  await page.route(ACTIONS, (route) => route.fulfill(UNKNOWN_SELECTION), { times: 1 });
  await page.keyboard.press('j');
  await page.keyboard.press(' ');
  await waitForSelected(page, 2);
  assert.equal(await markedCount(page), 2);
  assert.doesNotMatch(await page.locator('#message').textContent(), /unknown or expired/);
  assertClean(problems, REFUSED);
  await page.close();
});

test('a lost selection is said once, cleared, and a new session takes its place', async (t) => {
  const server = await ownServer(t);
  await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  t.after(() => session.browser.context.clearPermissions());
  const { page, problems } = await openPage(session.browser.context, server.url);
  await page.locator('#table').focus();
  await page.keyboard.press(' ');
  await page.keyboard.press('j');
  await page.keyboard.press(' ');
  await waitForSelected(page, 2);
  // The first session of a fresh server is sel1; from now on the server knows it no more (a
  // creation purged it after it had been idle for 10 minutes).
  const namesSel1 = (url) => /\/selections\/sel1(\/|$)|[?&]selection_id=sel1(&|$)/.test(url.href);
  await page.route(namesSel1, (route) => route.fulfill(UNKNOWN_SELECTION));
  await page.keyboard.press('j');
  await page.keyboard.press(' ');
  await waitForNoMarks(page);
  await waitForMessage(page, SELECTION_LOST);
  // The new session works: a mark, a copy of the selection, and rows read in it.
  await page.keyboard.press(' ');
  await waitForSelected(page, 1);
  await page.keyboard.press('y');
  await waitForMessage(page, /^Copied 1 line\.$/);
  assert.equal(await readClipboard(page), session.fixture.lines[2] + '\n');
  await page.keyboard.press('End');
  await waitForFocusedLine(page, LINES);
  await page.keyboard.press('g');
  await waitForFocusedLine(page, 1);
  await page.waitForFunction(() => document.querySelectorAll('#tbody .row.selected').length === 1);
  assert.equal(await page.locator('#tbody .row').nth(2).getAttribute('aria-selected'), 'true');
  assert.match(await status(page), / · 1 selected/);
  assertClean(problems, REFUSED);
  await page.close();
});

test('after eight page loads the ninth has no selection session: nothing is marked, copy and export still work', async (t) => {
  const server = await ownServer(t);
  await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  t.after(() => session.browser.context.clearPermissions());
  // One page keeps its session (sel1, the first of a fresh server); another is loaded eight times.
  const first = await openPage(session.browser.context, server.url);
  await first.page.locator('#table').focus();
  await first.page.keyboard.press(' ');
  await waitForSelected(first.page, 1);
  const { page, problems } = await openPage(session.browser.context, server.url);
  for (let i = 0; i < 7; i++) {
    await page.reload();
    await page.locator('#tbody .row:not([hidden])').first().waitFor();
  }
  await waitForMessage(page, NO_SELECTION);
  await page.locator('#table').focus();
  // Space asks for a session again and is told there is no room.
  const asked = page.waitForResponse((r) => /\/api\/v1\/selections$/.test(r.url()) && r.request().method() === 'POST');
  await page.keyboard.press(' ');
  assert.equal((await asked).status(), 429);
  await page.keyboard.press('j');
  await page.keyboard.press('k');
  await waitForFocusedLine(page, 1);
  await waitForNoMarks(page);
  assert.match(await page.locator('#message').textContent(), NO_SELECTION);
  await page.keyboard.press('y');
  await waitForMessage(page, /^Copied 1 line\.$/);
  assert.equal(await readClipboard(page), session.fixture.lines[0] + '\n');
  await page.keyboard.press('e');
  await page.locator('#exportDialog').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#scopeSelected').isDisabled(), true);
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#exportGo').click()]);
  assert.deepEqual(fs.readFileSync(await download.path()), plainOutput(session.fixture.file));
  assertClean(problems, REFUSED);
  await page.close();
  // The first page's session is lost while the server has no room for another: said, and cleared.
  await first.page.route((url) => /\/selections\/sel1(\/|$)|[?&]selection_id=sel1(&|$)/.test(url.href),
    (route) => route.fulfill(UNKNOWN_SELECTION));
  await first.page.keyboard.press('j');
  await first.page.keyboard.press(' ');
  await waitForNoMarks(first.page);
  await waitForMessage(first.page, /^The selection expired on the server and was cleared; no new one can be made now: too many selection sessions\.$/);
  assertClean(first.problems, REFUSED);
  await first.page.close();
});

test('a refused view puts the toolbar back to the view the grid shows', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  const unfiltered = await columnTexts(page, 'LEVEL');
  assert.ok(unfiltered.includes('INFO'));
  // Refused by the server: a search text over 4 KiB typed but not applied, then the level key.
  await page.locator('#search').fill('x'.repeat(5000));
  await page.locator('#table').focus();
  await page.keyboard.press('3');
  await waitForMessage(page, /^query text is limited to 4 KiB$/);
  await page.waitForFunction(() => document.getElementById('level').value === '');
  assert.equal(await page.locator('#search').inputValue(), '');
  assert.doesNotMatch(await status(page), /ERROR|· \//);
  assert.deepEqual(await columnTexts(page, 'LEVEL'), unfiltered);
  // Refused by the page itself.
  await page.locator('#field').fill('nocolon');
  await page.locator('#field').press('Enter');
  await waitForMessage(page, /^field filter must be field:text, e\.g\. service:api$/);
  assert.equal(await page.locator('#field').inputValue(), '');
  // The view is made but its first page is refused: the grid keeps the rows before.
  await page.route((url) => /\/views\/v\d+\/rows/.test(url.pathname),
    (route) => route.fulfill(errorReply(429, 'BUSY', 'too many concurrent scans; retry')), { times: 1 });
  await page.keyboard.press('=');
  await page.keyboard.press('3');
  await waitForMessage(page, /^too many concurrent scans; retry$/);
  await page.waitForFunction(() => document.getElementById('level').value === '');
  assert.doesNotMatch(await status(page), /ERROR/);
  await page.waitForFunction(() => /INFO/.test(document.getElementById('tbody').textContent));
  assert.deepEqual(await columnTexts(page, 'LEVEL'), unfiltered);
  // Applied again, the same level filters.
  await page.keyboard.press('3');
  await page.waitForFunction(() => /=ERROR/.test(document.getElementById('status').textContent));
  assertClean(problems, REFUSED);
  await page.close();
});

test('a view the server forgot is made again from the applied filter', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  const made = page.waitForResponse((r) => /\/api\/v1\/views$/.test(r.url()));
  await page.keyboard.press('3');
  const { view_id: viewId } = await (await made).json();
  await page.waitForFunction(() => /ERROR\+ · [\d,]+ rows/.test(document.getElementById('status').textContent));
  const rows = /· ([\d,]+) rows/.exec(await status(page))[1];
  // Idle for 10 minutes: the server answers once that the view expired, then that it is unknown.
  let expired = false;
  await page.route((url) => url.pathname.includes('/views/' + viewId + '/'), (route) => {
    const reply = expired ? errorReply(404, 'UNKNOWN_VIEW', 'unknown view')
      : errorReply(404, 'VIEW_EXPIRED', 'view expired; create it again');
    expired = true;
    return route.fulfill(reply);
  });
  // The key that met the expired view acts in the view made again.
  await page.keyboard.press('End');
  await waitForMessage(page, /^The filter had expired on the server and was set again\.$/);
  await waitForFocusedLine(page, 449);
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes('ERROR+ · ' + n + ' rows'), rows);
  assert.deepEqual([...new Set(await columnTexts(page, 'LEVEL'))].sort(), ['ERROR', 'FATAL']);
  assertClean(problems, REFUSED);
  await page.close();
});

// Lines of the fixture that ERROR+ shows: the levels of lines 5 and 8 of every nine.
const ERROR_LINES = [];
for (let n = 1; n <= LINES; n++) if (n % 9 === 5 || n % 9 === 8) ERROR_LINES.push(n);

test('a key that loads acts on the view made again after newer views pushed it out of the server', async (t) => {
  const server = await ownServer(t);
  const { page, problems } = await openPage(session.browser.context, server.url);
  await page.locator('#table').focus();
  const goTo = (line) => async () => {
    await page.locator('#gotoLine').fill(String(line));
    await page.locator('#gotoLine').press('Enter');
  };
  const press = (key) => () => page.keyboard.press(key);
  const search = (text, match) => async () => {
    await page.locator('#search').fill(text);
    await page.locator('#search').press('Enter');
    await waitForMessage(page, new RegExp(`^match at line ${match}$`));
  };
  const cases = [
    { name: 'End', act: press('End'), focus: ERROR_LINES.at(-1), said: /^The filter had expired on the server and was set again\.$/ },
    { name: 'Home', act: press('Home'), focus: ERROR_LINES[0], said: /^The filter had expired on the server and was set again\.$/ },
    { name: 'G', act: press('Shift+G'), focus: ERROR_LINES.at(-1), said: /^The filter had expired on the server and was set again\.$/ },
    { name: 'g', act: press('g'), focus: ERROR_LINES[0], said: /^The filter had expired on the server and was set again\.$/ },
    { name: 'go to a shown line', act: goTo(230), focus: 230, said: /^Line 230\.$/ },
    { name: 'go to a hidden line', act: goTo(100), focus: 104, said: /^Line 100 is hidden by the current filter\.$/ },
    // The view made again keeps the search: the next match among ERROR+ lines after 185.
    { name: 'next match', before: search('timeout', 185), act: press('n'), focus: 296, said: /^match at line 296$/ },
  ];
  await page.keyboard.press('3');
  for (const c of cases) {
    if (c.before) await c.before();
    // Nothing of the page asks for its view any more (the count is complete) when the server is
    // given as many newer views as it keeps: the page's view is the least recently used, and goes.
    await page.waitForFunction(() => /ERROR\+.* · 100 rows/.test(document.getElementById('status').textContent));
    const gone = await page.evaluate(async (max) => {
      const made = [];
      for (let i = 0; i < max; i++) {
        const r = await fetch('api/v1/views', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
        made.push((await r.json()).view_id);
      }
      return made;
    }, MAX_VIEWS);
    assert.equal(gone.length, MAX_VIEWS, c.name);
    const renewed = page.waitForResponse((r) => /\/api\/v1\/views$/.test(r.url()) && r.request().method() === 'POST');
    await c.act();
    assert.equal((await renewed).status(), 200, c.name);
    await waitForMessage(page, c.said);
    await waitForFocusedLine(page, c.focus);
    assert.match(await status(page), /ERROR\+/, c.name);
    assert.deepEqual([...new Set(await columnTexts(page, 'LEVEL'))].sort(), ['ERROR', 'FATAL'], c.name);
  }
  assertClean(problems, REFUSED);
  await page.close();
});

test('columns whose rows the server refuses are put back', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  const heads = await page.locator('#thead .cell').allTextContents();
  const first = await columnTexts(page, heads[0]);
  await page.route((url) => url.pathname.endsWith('/rows') && !url.searchParams.get('columns').includes('time'),
    (route) => route.fulfill(errorReply(400, 'BAD_COLUMN', 'unknown column id')));
  await page.locator('#table').focus();
  await page.keyboard.press('c');
  await page.locator('#columnsDialog').waitFor({ state: 'visible' });
  await page.locator('#columnsList input[type=checkbox]').first().uncheck();
  await page.locator('#columnsApply').click();
  await waitForMessage(page, /^unknown column id$/);
  await page.waitForFunction((want) => [...document.querySelectorAll('#thead .cell')].map((c) => c.textContent)
    .join('|') === want, heads.join('|'));
  await page.waitForFunction((want) => {
    const row = document.querySelector('#tbody .row:not([hidden]) .cell:not(.mark)');
    return row && row.textContent === want;
  }, first[0]);
  assertClean(problems, REFUSED);
  await page.close();
});

test('a server restarted on the same port: the old page says that its session has ended and shows nothing it held', async (t) => {
  const first = await startServer(session.fixture.file);
  t.after(() => first.stop());
  const { page, problems } = await openPage(session.browser.context, first.url);
  // A filter with its count, three marks, and the focus on a marked row.
  await page.locator('#table').focus();
  await page.keyboard.press('3');
  await page.waitForFunction(() => /ERROR\+ · 100 rows/.test(document.getElementById('status').textContent));
  for (const key of [' ', 'j', ' ', 'j', ' ', 'k']) await page.keyboard.press(key);
  await waitForSelected(page, 3);
  await first.stop();
  const second = await startServer(session.fixture.file, Number(new URL(first.url).port));
  t.after(() => second.stop());
  // The first key after the restart unmarks a marked row: refused, it is not put back.
  await page.keyboard.press(' ');
  await waitForMessage(page, SESSION_ENDED);
  await waitForNothingHeld(page);
  // No later key brings a count, a selection, a mark or a range back, and every request gets the
  // same answer without asking the server.
  for (const key of [' ', 'j', ' ', 'v', 'j', 'Shift+ArrowDown', 'End', 'g', '2', 'y', 'Control+a']) {
    await page.evaluate(() => { document.getElementById('message').textContent = ''; });
    await page.keyboard.press(key);
    if (key !== 'j') await waitForMessage(page, SESSION_ENDED);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100))));
    assert.equal(await page.evaluate(nothingHeld), true, `after ${key}: ${await status(page)}`);
  }
  assertClean(problems, REFUSED);
  await page.close();
});
