// Actions that name the page's view after the server dropped it: finishing a range under a
// filter, selecting the whole view and exporting it. The view is pushed out of the server's
// store by as many newer views as it keeps; the page makes it again, says so, and the action
// takes effect in the view made again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  openPage, assertClean, waitForMessage, waitForSelected, waitForFocusedLine, sharedSession, LINES,
} from './harness.mjs';

const session = sharedSession();

const REFUSED = [/Failed to load resource/];
// The views the server keeps: a view left alone goes once as many newer ones were made.
const MAX_VIEWS = 64;
const RENEWED = /^The filter had expired on the server and was set again\.$/;

// Lines of the fixture that ERROR+ shows: the levels of lines 5 and 8 of every nine.
const ERROR_LINES = [];
for (let n = 1; n <= LINES; n++) if (n % 9 === 5 || n % 9 === 8) ERROR_LINES.push(n);

// Each case: what is done before the view goes, the action, what shows it took effect, and the
// message the page ends with.
const cases = [
  {
    name: 'v finishes a range under the filter',
    before: async (page) => {
      await page.keyboard.press('v');
      await waitForMessage(page, /^Range started/);
      await page.keyboard.press('j');
      await page.keyboard.press('j');
      await waitForFocusedLine(page, ERROR_LINES[2]);
    },
    act: (page) => page.keyboard.press('v'),
    // The range covers the filter's rows only: three of them, not the ten lines between.
    check: async (page) => {
      await waitForSelected(page, 3);
      await page.waitForFunction(() => document.querySelectorAll('#tbody .row.selected').length === 3);
    },
    said: RENEWED,
  },
  {
    name: 'Ctrl+A selects the filter\'s rows',
    act: (page) => page.keyboard.press('Control+a'),
    check: (page) => waitForSelected(page, ERROR_LINES.length),
    said: RENEWED,
  },
  {
    name: 'an export of the view downloads the filter\'s lines',
    act: async (page) => {
      await page.keyboard.press('e');
      await page.locator('#exportDialog').waitFor({ state: 'visible' });
      assert.equal(await page.locator('#scopeView').isChecked(), true);
      await page.locator('#exportFormat').selectOption('jsonl');
      const downloaded = page.waitForEvent('download');
      await page.locator('#exportGo').click();
      return downloaded;
    },
    check: async (page, download) => {
      const saved = await download.path();
      assert.ok(saved, await download.failure());
      const want = ERROR_LINES.map((n) => session.fixture.lines[n - 1] + '\n').join('');
      assert.equal(fs.readFileSync(saved, 'utf8'), want);
    },
    said: /^Download of .* started\.$/,
  },
];

for (const c of cases) {
  test(`after the server dropped the view: ${c.name}`, async () => {
    const { page, problems } = await openPage(session.browser.context, session.server.url);
    await page.locator('#table').focus();
    await page.keyboard.press('3');
    // Nothing of the page asks for its view any more (the count is complete) when the server
    // is given as many newer views as it keeps: the page's view is the least recently used.
    await page.waitForFunction(() => /ERROR\+ · 100 rows/.test(document.getElementById('status').textContent));
    await waitForFocusedLine(page, ERROR_LINES[0]);
    if (c.before) await c.before(page);
    await page.evaluate(async (max) => {
      for (let i = 0; i < max; i++) {
        await fetch('api/v1/views', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      }
    }, MAX_VIEWS);
    const renewed = page.waitForResponse((r) => /\/api\/v1\/views$/.test(r.url()) && r.request().method() === 'POST');
    const done = await c.act(page);
    assert.equal((await renewed).status(), 200);
    await c.check(page, done);
    await waitForMessage(page, c.said);
    // The window shows the view made again: the filter's rows.
    const rows = await page.evaluate(() => [...document.querySelectorAll('#tbody .row:not([hidden])')]
      .map((r) => r.textContent));
    assert.ok(rows.length > 0 && rows.every((t) => /ERROR|FATAL/.test(t)), c.name);
    assertClean(problems, REFUSED);
    await page.close();
  });
}

// An action on its way when the view went, and the user applied another view before it came
// back: it belonged to the view the user left, and never acts in the new one.
test('an action that met a dropped view after the user applied another one is not sent in the new view', async () => {
  const { page, problems } = await openPage(session.browser.context, session.server.url);
  await page.locator('#table').focus();
  await page.keyboard.press('3');
  await page.waitForFunction(() => /ERROR\+ · 100 rows/.test(document.getElementById('status').textContent));
  await waitForFocusedLine(page, ERROR_LINES[0]);
  // Every batch of actions the page sends, in order; the first one held until the user has
  // applied another view.
  const batches = [];
  let letGo;
  const held = new Promise((resolve) => { letGo = resolve; });
  await page.route(/\/actions$/, async (route) => {
    const batch = JSON.parse(route.request().postData()).actions;
    batches.push(batch);
    if (batches.length === 1) await held;
    await route.continue();
  });
  const first = page.waitForRequest(/\/actions$/);
  await page.keyboard.press('Control+a');
  await first;
  await page.evaluate(async (max) => {
    for (let i = 0; i < max; i++) {
      await fetch('api/v1/views', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    }
  }, MAX_VIEWS);
  // The user applies WARN+; the window shows it.
  const warn = page.waitForResponse((r) => /\/api\/v1\/views$/.test(r.url()) && /"warn"/.test(r.request().postData() ?? ''));
  await page.keyboard.press('2');
  const { view_id: warnView } = await (await warn).json();
  await page.waitForFunction(() => /WARN\+/.test(document.getElementById('status').textContent));
  const refused = page.waitForResponse((r) => /\/actions$/.test(r.url()));
  letGo();
  assert.equal((await refused).status(), 404);
  // A mark after it: batches go one after another, so the mark's comes after anything the
  // select-all sent again.
  const marked = page.waitForResponse((r) => /\/actions$/.test(r.url()) && /"(un)?mark"/.test(r.request().postData()));
  await page.keyboard.press(' ');
  assert.equal((await marked).status(), 200);
  assert.deepEqual(batches.map((b) => b[0].op), ['select_view', 'mark']);
  await waitForSelected(page, 1);
  assert.notEqual(batches[0][0].view_id, warnView);
  assertClean(problems, REFUSED);
  await page.close();
});
