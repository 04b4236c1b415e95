// The row window near the end of a view: whatever brought the window there (a view change after
// End, a search, the previous match, go to line, a filter set near the end), the screen ends up
// full: the view's last screen, or all of the view's rows when it has fewer, with the focus on
// the row that was asked for, or on the view's last row when none lies at or after it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  openPage, assertClean, waitForFocusedLine, waitForMessage, LINES, TIMEOUT_LINES, levelOfLine,
  sharedSession, screenOf,
} from './harness.mjs';

const session = sharedSession();

const allLines = Array.from({ length: LINES }, (_, i) => i + 1);
const errorPlus = allLines.filter((n) => ['error', 'fatal'].includes(levelOfLine(n)));
const lastOf = (view) => view[view.length - 1];

const press = (key) => async (page) => page.keyboard.press(key);
const focusOn = (line) => async (page) => waitForFocusedLine(page, line);
const search = (text) => async (page) => {
  await page.locator('#search').fill(text);
  await page.locator('#search').press('Enter');
  await waitForMessage(page, /^(match at line \d+|No more matches below\.)$/);
};
const goTo = (line) => async (page) => {
  await page.locator('#gotoLine').fill(String(line));
  await page.locator('#gotoLine').press('Enter');
};
const filtered = (text) => async (page) =>
  page.waitForFunction((t) => document.getElementById('status').textContent.includes(t), text);

const firstFrom = (view, line) => view.find((n) => n >= line);

const cases = [
  { name: 'End, then the ERROR+ filter', view: errorPlus, focus: lastOf(errorPlus),
    steps: [press('End'), focusOn(LINES), press('3'), filtered('ERROR+')] },
  { name: 'End, the ERROR+ filter, then none: the focus stays', view: allLines, focus: lastOf(errorPlus),
    steps: [press('End'), focusOn(LINES), press('3'), focusOn(lastOf(errorPlus)), press('1')] },
  { name: 'End, then only the matches of a search', view: TIMEOUT_LINES, focus: lastOf(TIMEOUT_LINES),
    steps: [press('End'), focusOn(LINES), search('timeout'), press('Shift+M'), filtered('(only)')] },
  { name: 'a search that lands near the end of a filtered view', view: errorPlus, focus: 440,
    steps: [press('3'), filtered('ERROR+'), search('request 440 ')] },
  { name: 'the previous match from the end', view: allLines, focus: lastOf(TIMEOUT_LINES),
    steps: [search('timeout'), press('End'), focusOn(LINES), press('Shift+N')] },
  { name: 'go to the last line', view: allLines, focus: LINES, steps: [goTo(LINES)] },
  { name: 'go to a line the filter hides after the view\'s last row', view: errorPlus, focus: lastOf(errorPlus),
    steps: [press('3'), filtered('ERROR+'), goTo(LINES)] },
  { name: 'a filter set a few rows before the end', view: errorPlus, focus: firstFrom(errorPlus, 430),
    steps: [goTo(430), focusOn(430), press('3'), filtered('ERROR+')] },
];

for (const c of cases) {
  test(`the screen is full after ${c.name}`, async () => {
    const { page, problems } = await openPage(session.browser.context, session.server.url);
    await page.locator('#table').focus();
    for (const step of c.steps) await step(page);
    const want = { focus: c.focus, lines: c.view.slice(-(await page.locator('#tbody .row').count())) };
    // Wait for the screen to settle there; on a time-out the comparison below shows what it holds.
    await page.waitForFunction(screenOf, want, { timeout: 10000 }).catch(() => {});
    assert.deepEqual(await page.evaluate(screenOf, null), want);
    assert.match(await page.locator('#tbody .row.focus:not([hidden])').textContent(), new RegExp(`request ${c.focus} `));
    assertClean(problems);
    await page.close();
  });
}
