// The page over a real server: marks, ranges, selecting the view, copy through the browser's
// clipboard (granted and refused) and an export download.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  openPage, assertClean, status, waitForFocusedLine,
  waitForMessage, waitForSelected, plainOutput, LINES,
  readClipboard, sharedSession,
} from './harness.mjs';

const session = sharedSession();

const markedLines = (page) => page.evaluate(() => [...document.querySelectorAll('#tbody .row.selected:not([hidden])')]
  .map((r) => r.querySelector('.cell.mark').textContent));

test('marks, ranges by key and by Shift-click, Ctrl-click, select all and clear', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press(' ');
  await waitForSelected(page, 1);
  assert.deepEqual(await markedLines(page), ['*']);
  assert.equal(await page.locator('#tbody .row.focus').getAttribute('aria-selected'), 'true');
  // Space again unmarks.
  await page.keyboard.press(' ');
  await page.waitForFunction(() => !/selected/.test(document.getElementById('status').textContent));
  // v, three rows down, v: lines 1 to 4.
  await page.keyboard.press('v');
  await waitForMessage(page, /^Range started/);
  await page.waitForFunction(() => /range…/.test(document.getElementById('status').textContent));
  for (let i = 0; i < 3; i++) await page.keyboard.press('j');
  assert.equal(await page.locator('#tbody .row.in-range').count(), 4);
  await page.keyboard.press('v');
  await waitForSelected(page, 4);
  await page.waitForFunction(() => document.querySelectorAll('#tbody .row.selected').length === 4);
  // Shift+click from the focused row (line 4) to line 8 adds lines 5 to 8.
  await page.locator('#tbody .row').nth(7).click({ modifiers: ['Shift'] });
  await waitForSelected(page, 8);
  // Ctrl+click toggles one row.
  await page.locator('#tbody .row').nth(10).click({ modifiers: ['Control'] });
  await waitForSelected(page, 9);
  await page.locator('#tbody .row').nth(10).click({ modifiers: ['Control'] });
  await waitForSelected(page, 8);
  // Shift+Down starts a range at the focused row; Escape cancels it.
  await page.keyboard.press('Shift+ArrowDown');
  await page.waitForFunction(() => /range…/.test(document.getElementById('status').textContent));
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !/range…/.test(document.getElementById('status').textContent));
  // Ctrl+A selects the whole view; u asks before clearing more than 1000 rows only.
  await page.keyboard.press('Control+a');
  await waitForMessage(page, /^Selected all rows\.$/);
  await waitForSelected(page, LINES);
  await page.keyboard.press('u');
  await waitForMessage(page, /^Selection cleared\.$/);
  await page.waitForFunction(() => !/selected/.test(document.getElementById('status').textContent));
  assert.equal(await page.locator('#tbody .row.selected').count(), 0);
  await page.keyboard.press('u');
  await waitForMessage(page, /^Nothing is selected\.$/);
  assertClean(problems);
  await page.close();
});

test('copy writes the focused line, or the selection, to the clipboard', async () => {
  await session.browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('y');
  await waitForMessage(page, /^Copied 1 line\.$/);
  assert.equal(await readClipboard(page), session.fixture.lines[0] + '\n');
  await page.keyboard.press(' ');
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  await page.keyboard.press(' ');
  await waitForSelected(page, 2);
  await page.keyboard.press('y');
  await waitForMessage(page, /^Copied 2 lines\.$/);
  assert.equal(await readClipboard(page),
    session.fixture.lines[0] + '\n' + session.fixture.lines[2] + '\n');
  assertClean(problems);
  await page.close();
  await session.browser.context.clearPermissions();
});

test('copy shows the text for manual copying when the clipboard is refused', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  const cdp = await session.browser.context.newCDPSession(page);
  await cdp.send('Browser.setPermission', {
    permission: { name: 'clipboard-write' }, setting: 'denied', origin: new URL(session.server.url).origin,
  });
  await page.locator('#table').focus();
  await page.keyboard.press('j');
  await page.keyboard.press('y');
  await page.locator('#copyDialog').waitFor({ state: 'visible' });
  await waitForMessage(page, /^Clipboard not available: 1 line shown for manual copy\.$/);
  assert.equal(await page.locator('#message').getAttribute('class'), 'error');
  assert.equal(await page.locator('#copyText').inputValue(), session.fixture.lines[1] + '\n');
  const selected = await page.evaluate(() => {
    const t = document.getElementById('copyText');
    return t.selectionEnd - t.selectionStart;
  });
  assert.equal(selected, session.fixture.lines[1].length + 1);
  // Grid keys do nothing while a dialog is open.
  await page.keyboard.press('j');
  await page.keyboard.press('Escape');
  await page.locator('#copyDialog').waitFor({ state: 'hidden' });
  await waitForFocusedLine(page, 2);
  assertClean(problems);
  await page.close();
});

test('export of the view downloads the same bytes as --plain', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('e');
  await page.locator('#exportDialog').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#scopeSelected').isDisabled(), true);
  assert.equal(await page.locator('#scopeView').isChecked(), true);
  assert.match(await page.locator('#exportNote').textContent(), /^Original lines, byte for byte/);
  await page.locator('#exportFormat').selectOption('csv');
  assert.match(await page.locator('#exportNote').textContent(), /^Original values/);
  await page.locator('#exportFormat').selectOption('jsonl');
  const [download] = await Promise.all([page.waitForEvent('download'), page.locator('#exportGo').click()]);
  await waitForMessage(page, /^Download of .+\.jsonl started\.$/);
  const saved = await download.path();
  assert.ok(saved, await download.failure());
  assert.deepEqual(fs.readFileSync(saved), plainOutput(session.fixture.file));
  assert.match(download.suggestedFilename(), /\.jsonl$/);
  // With a selection, the selected rows are offered and chosen.
  await page.keyboard.press(' ');
  await waitForSelected(page, 1);
  await page.keyboard.press('e');
  await page.locator('#exportDialog').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#scopeSelected').isChecked(), true);
  const [second] = await Promise.all([page.waitForEvent('download'), page.locator('#exportGo').click()]);
  assert.equal(fs.readFileSync(await second.path(), 'utf8'), session.fixture.lines[0] + '\n');
  assertClean(problems);
  await page.close();
});

test('status line counts the selection of a filtered view', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('3');
  await page.waitForFunction(() => /ERROR\+/.test(document.getElementById('status').textContent));
  await page.keyboard.press('Control+a');
  await waitForMessage(page, /^Selected all rows matching the current filter \(snapshot\)\.$/);
  // Once the view's count is final, the snapshot selects exactly its rows.
  await page.waitForFunction(() => /· [\d,]+ rows/.test(document.getElementById('status').textContent));
  const rows = /· ([\d,]+) rows/.exec(await status(page));
  await waitForSelected(page, rows[1]);
  assertClean(problems);
  await page.close();
});
