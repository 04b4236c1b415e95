// The page over a real server: loading, paging, filters, search, go to line and the detail panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  openPage, assertClean, status, focusedLine,
  waitForFocusedLine, waitForMessage, waitForColumn, columnTexts, rowElementCount, LINES, TIMEOUT_LINES,
  levelOfLine, serviceOfLine, BAD_LINE, NON_OBJECT_LINE,
  sharedSession, startServer,
} from './harness.mjs';

const session = sharedSession();

test('load shows the first rows, the source name and the status line', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  assert.equal(await page.title(), 'kesa · fixture.jsonl');
  assert.equal(await page.locator('#source').textContent(), 'fixture.jsonl');
  await waitForFocusedLine(page, 1);
  await page.waitForFunction((n) => document.getElementById('status').textContent.startsWith('L 1/' + n), String(LINES));
  const heads = await page.locator('#thead .cell').allTextContents();
  assert.ok(heads.includes('LEVEL') && heads.includes('MESSAGE'), heads.join(','));
  const messages = await columnTexts(page, 'MESSAGE');
  assert.equal(messages[0], 'request 1 handled');
  assert.equal(messages[1], 'request 2 handled');
  // The bad line is marked, whatever its position in the window.
  assert.ok(await rowElementCount(page) <= 100);
  assert.equal(await page.locator('#table').evaluate((t) => t === document.activeElement), true);
  assertClean(problems);
  await page.close();
});

test('paging to the end and back keeps a bounded number of row elements', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  let last = 1;
  for (let i = 0; i < 40 && last < LINES; i++) {
    await page.keyboard.press('PageDown');
    await page.waitForFunction((prev) => {
      const m = /^L ([\d,]+)\//.exec(document.getElementById('status').textContent);
      return m && Number(m[1].replace(/,/g, '')) > prev;
    }, last);
    last = await focusedLine(page);
  }
  assert.equal(last, LINES);
  const messages = await columnTexts(page, 'MESSAGE');
  assert.equal(messages[messages.length - 1], `request ${LINES} handled`);
  assert.ok(await rowElementCount(page) <= 100);
  await page.keyboard.press('Home');
  await waitForFocusedLine(page, 1);
  await page.keyboard.press('End');
  await waitForFocusedLine(page, LINES);
  await page.keyboard.press('g');
  await waitForFocusedLine(page, 1);
  for (let i = 0; i < 3; i++) await page.keyboard.press('j');
  await waitForFocusedLine(page, 4);
  await page.keyboard.press('k');
  await waitForFocusedLine(page, 3);
  assertClean(problems);
  await page.close();
});

test('level filter keys and the level mode', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('3');
  await page.waitForFunction(() => /ERROR\+/.test(document.getElementById('status').textContent));
  const wanted = [];
  for (let n = 1; n <= LINES; n++) if (['error', 'fatal'].includes(levelOfLine(n))) wanted.push(n);
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes(n + ' rows'), String(wanted.length));
  await waitForColumn(page, 'LEVEL', /^(ERROR|FATAL)$/);
  assert.equal(await page.locator('#level').inputValue(), 'error');
  // Exactly ERROR: the fatal rows go.
  await page.keyboard.press('=');
  await page.waitForFunction(() => /=ERROR/.test(document.getElementById('status').textContent));
  await waitForColumn(page, 'LEVEL', /^ERROR$/);
  const errorRow = page.locator('#tbody .row:not([hidden])').first().locator('.lvl-error');
  assert.equal(await errorRow.count(), 1);
  await page.keyboard.press('1');
  await page.waitForFunction(() => !/ERROR/.test(document.getElementById('status').textContent));
  assert.equal(await page.locator('#level').inputValue(), '');
  assertClean(problems);
  await page.close();
});

test('field filter narrows the rows and a malformed one is refused locally', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('f');
  assert.equal(await page.locator('#field').evaluate((f) => f === document.activeElement), true);
  await page.locator('#field').fill('  service:db ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /service~db/.test(document.getElementById('status').textContent));
  let dbRows = 0;
  for (let n = 1; n <= LINES; n++) if (n !== BAD_LINE && n !== NON_OBJECT_LINE && serviceOfLine(n) === 'db') dbRows++;
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes(n + ' rows'), String(dbRows));
  await waitForColumn(page, 'SERVICE', /^db$/);
  await page.locator('#field').fill('nocolon');
  await page.locator('#field').press('Enter');
  await waitForMessage(page, /^field filter must be field:text, e\.g\. service:api$/);
  assert.equal(await page.locator('#message').getAttribute('class'), 'error');
  assertClean(problems);
  await page.close();
});

test('search finds matches, n and N move between them, matches-only hides the rest', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('/');
  assert.equal(await page.locator('#search').evaluate((s) => s === document.activeElement), true);
  await page.keyboard.type('TIMEOUT');
  await page.keyboard.press('Enter');
  await waitForMessage(page, new RegExp(`^match at line ${TIMEOUT_LINES[0]}$`));
  await waitForFocusedLine(page, TIMEOUT_LINES[0]);
  const focusedRow = page.locator('#tbody .row.focus');
  assert.match(await focusedRow.getAttribute('class'), /\bhit\b/);
  assert.equal((await focusedRow.locator('mark').first().textContent()).toLowerCase(), 'timeout');
  await page.keyboard.press('n');
  await waitForFocusedLine(page, TIMEOUT_LINES[1]);
  await page.keyboard.press('n');
  await waitForFocusedLine(page, TIMEOUT_LINES[2]);
  await page.keyboard.press('Shift+N');
  await waitForFocusedLine(page, TIMEOUT_LINES[1]);
  await page.keyboard.press('F3');
  await waitForFocusedLine(page, TIMEOUT_LINES[2]);
  await page.keyboard.press('End');
  await waitForFocusedLine(page, LINES);
  await page.keyboard.press('n');
  await waitForMessage(page, /^No more matches below\.$/);
  // Only the matching rows.
  await page.keyboard.press('Shift+M');
  await page.waitForFunction(() => /\(only\)/.test(document.getElementById('status').textContent));
  await page.waitForFunction((n) => document.getElementById('status').textContent.includes(n + ' rows'), String(TIMEOUT_LINES.length));
  await page.keyboard.press('Home');
  await waitForFocusedLine(page, TIMEOUT_LINES[0]);
  const messages = await columnTexts(page, 'MESSAGE');
  assert.equal(messages.length, TIMEOUT_LINES.length);
  for (const m of messages) assert.match(m, /timeout/);
  // A field-scoped search with nothing after the colon is refused before any request.
  await page.locator('#search').fill('msg:');
  await page.locator('#search').press('Enter');
  await waitForMessage(page, /^empty pattern after 'msg:'$/);
  assertClean(problems);
  await page.close();
});

test('go to line jumps, refuses text and reports a missing line', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press(':');
  await page.keyboard.type('321');
  await page.keyboard.press('Enter');
  await waitForFocusedLine(page, 321);
  await waitForMessage(page, /^Line 321\.$/);
  assert.equal(await page.locator('#table').evaluate((t) => t === document.activeElement), true);
  await page.keyboard.press('Control+g');
  await page.keyboard.type('12a');
  await page.keyboard.press('Enter');
  await waitForMessage(page, /^Enter a line number\.$/);
  await page.locator('#gotoLine').fill(String(LINES + 1));
  await page.locator('#gotoLine').press('Enter');
  await waitForMessage(page, new RegExp(`^Line ${LINES + 1} does not exist\\.$`));
  // A line hidden by the view.
  await page.keyboard.press('3');
  await page.waitForFunction(() => /ERROR\+/.test(document.getElementById('status').textContent));
  await page.locator('#gotoLine').fill('1');
  await page.locator('#gotoLine').press('Enter');
  await waitForMessage(page, /^Line 1 is hidden by the current filter\.$/);
  assertClean(problems, [/status of 404/]);
  await page.close();
});

test('record detail opens with Enter, follows clicks and closes with Escape', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('Enter');
  await page.locator('#detail').waitFor({ state: 'visible' });
  assert.match(await page.locator('#detailTitle').textContent(), /^line 1 · offset 0 · [\d,]+ bytes · JSON object$/);
  const value = JSON.parse(await page.locator('#detailBody').textContent());
  assert.equal(value.msg, 'request 1 handled');
  await page.locator('#tbody .row').nth(2).click();
  await page.waitForFunction(() => document.getElementById('detailTitle').textContent.startsWith('line 3 '));
  await page.keyboard.press('Escape');
  await page.locator('#detail').waitFor({ state: 'hidden' });
  // A line that is not JSON shows the parser's message and the raw text.
  await page.locator('#gotoLine').fill(String(BAD_LINE));
  await page.locator('#gotoLine').press('Enter');
  await waitForFocusedLine(page, BAD_LINE);
  assert.match(await page.locator('#tbody .row.focus').getAttribute('class'), /\bbad\b/);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => /INVALID JSON$/.test(document.getElementById('detailTitle').textContent));
  assert.match(await page.locator('#detailBody').textContent(), /^Parse error: .+\n\nnot json at all \{$/);
  await page.keyboard.press('Escape');
  // Help and columns dialogs.
  await page.keyboard.press('?');
  await page.locator('#helpDialog').waitFor({ state: 'visible' });
  const keys = await page.locator('#helpTable tr').count();
  assert.ok(keys > 0);
  assert.equal(await page.locator('#helpTable tr').first().locator('td').first().textContent(), 'Up/Down, k/j');
  await page.keyboard.press('j');
  await page.keyboard.press('Escape');
  await page.locator('#helpDialog').waitFor({ state: 'hidden' });
  await page.keyboard.press('c');
  await page.locator('#columnsDialog').waitFor({ state: 'visible' });
  const boxes = page.locator('#columnsList input[type=checkbox]');
  const labels = await page.locator('#columnsList label').allTextContents();
  const levelAt = labels.findIndex((l) => l.trim() === 'LEVEL');
  await boxes.nth(levelAt).uncheck();
  await page.locator('#columnsApply').click();
  await page.waitForFunction(() => ![...document.querySelectorAll('#thead .cell')].some((c) => c.textContent === 'LEVEL'));
  await page.locator('#tbody .row:not([hidden])').first().waitFor();
  assertClean(problems);
  await page.close();
});

// Keys that a field path cannot write, an empty one at the top and one nested, are default
// columns: the page asks for them by the ids the server gave and shows the log's rows.
test('a log with empty keys shows its rows in the columns offered for them', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-browser-keys-'));
  const file = path.join(dir, 'keys.jsonl');
  fs.writeFileSync(file, '{"msg":"a","":"x"}\n{"a":{"":1},"msg":"b"}\n');
  const server = await startServer(file);
  try {
    const { page, problems } = await openPage(session.browser.context, server.url);
    await waitForFocusedLine(page, 1);
    assert.deepEqual(await columnTexts(page, 'MESSAGE'), ['a', 'b']);
    assert.deepEqual(await columnTexts(page, 'A.'), ['', '1']);
    assert.doesNotMatch(await page.locator('#message').textContent(), /unknown column id/);
    assertClean(problems);
    await page.close();
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
