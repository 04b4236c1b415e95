// Keys whose requests meet a view the server dropped, or a busy server, while they wait: a move
// past the rows loaded so far goes as far as it would have, and a match search ends on its
// match, in the view made again; a refusal the page got past leaves no error on screen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertClean, waitForFocusedLine, waitForMessage } from './harness.mjs';
import {
  slowSession, open, delay, expectScreen, slice, sleep, all, errorPlus, ROWS, MATCH,
} from './slow_page.mjs';

slowSession();

// The views the server keeps: a view left alone goes once as many newer ones were made.
const MAX_VIEWS = 64;
const RENEWED = /^The filter had expired on the server and was set again\.$/;
const BUSY = { status: 429, contentType: 'application/json',
  body: '{"error":{"code":"BUSY","message":"too many concurrent scans; retry"}}' };
const REFUSED = [/Failed to load resource/, /status of 429/];

// Pushes the page's view out of the server: as many newer views as it keeps.
const dropViews = (page) => page.evaluate(async (max) => {
  for (let i = 0; i < max; i++) {
    await fetch('api/v1/views', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
  }
}, MAX_VIEWS);

// The page's own POSTs of a view with a level filter: the views it applies or makes again.
function levelViews(page) {
  const made = [];
  page.on('request', (r) => {
    if (/\/api\/v1\/views$/.test(r.url()) && /"level"/.test(r.postData() ?? '')) made.push(r);
  });
  return made;
}

// ERROR+ applied and counted: once its count is complete nothing of the page asks for the view,
// so newer views push it out.
async function errorView(page) {
  await page.keyboard.press('3');
  const counted = `ERROR+ · ${errorPlus.length.toLocaleString('en-US')} rows`;
  await page.waitForFunction((want) => document.getElementById('status').textContent.includes(want), counted);
  await page.waitForFunction(() => !/scanning/.test(document.getElementById('status').textContent));
}

test('PageDowns past the rows loaded go on in the view made again', async (t) => {
  const { page, problems, rowCount } = await open(t);
  await errorView(page);
  await waitForFocusedLine(page, errorPlus[0]);
  const made = levelViews(page);
  await dropViews(page);
  // Rows answers held, so that the keys wait for pages that meet the dropped view.
  await delay(page, ROWS, 300);
  for (let i = 0; i < 12; i++) await page.keyboard.press('PageDown');
  const at = 12 * (rowCount - 1);
  await expectScreen(page, { focus: errorPlus[at], lines: slice(errorPlus, at, rowCount) }, 60000);
  await waitForMessage(page, RENEWED);
  assert.equal(made.length, 1, 'the view is made again once');
  assertClean(problems, REFUSED);
});

test('PageDowns past the rows loaded go on after pages a busy server refused', async (t) => {
  const { page, problems, rowCount } = await open(t);
  // The first two pages asked for are refused; the others come, held a while.
  let asked = 0;
  await page.route(ROWS, async (route) => {
    asked += 1;
    if (asked <= 2) return route.fulfill(BUSY);
    await sleep(150);
    return route.continue().catch(() => {});
  });
  for (let i = 0; i < 12; i++) await page.keyboard.press('PageDown');
  const at = 12 * (rowCount - 1);
  await expectScreen(page, { focus: all[at], lines: slice(all, at, rowCount) }, 60000);
  assert.ok(asked > 2);
  // The refusals were got past: their error is gone.
  assert.equal(await page.locator('#message.error').count(), 0, await page.locator('#message').textContent());
  assertClean(problems, REFUSED);
});

test('n goes on in the view made again when a count poll found it dropped meanwhile', async (t) => {
  const { page, problems } = await open(t);
  // The count of the view is never complete (as on a growing input), so the page keeps polling
  // it; while the view is being pushed out, the polls wait.
  let countGate = Promise.resolve();
  await page.route(/\/count$/, async (route) => {
    await countGate;
    const response = await route.fetch().catch(() => null);
    if (!response) return;
    if (!response.ok()) return route.fulfill({ response }).catch(() => {});
    return route.fulfill({ response, json: { ...(await response.json()), complete: false } }).catch(() => {});
  });
  await page.keyboard.press('3');
  await page.waitForFunction(() => /ERROR\+ · ≥/.test(document.getElementById('status').textContent));
  await page.locator('#search').fill('timeout');
  await page.locator('#search').press('Enter');
  await waitForMessage(page, /^match at line 185$/);
  await page.waitForFunction(() => !/scanning/.test(document.getElementById('status').textContent));
  // n: its match answer is held until the poll has found the view gone and made it again.
  let letMatchGo;
  const matchGate = new Promise((resolve) => { letMatchGo = resolve; });
  await page.route(MATCH, async (route) => {
    await matchGate;
    return route.continue().catch(() => {});
  });
  let letCountGo;
  countGate = new Promise((resolve) => { letCountGo = resolve; });
  const made = levelViews(page);
  const asked = page.waitForRequest(MATCH);
  await page.keyboard.press('n');
  await asked;
  await dropViews(page);
  letCountGo();
  await waitForMessage(page, RENEWED);
  letMatchGo();
  await waitForMessage(page, /^match at line 296$/);
  await waitForFocusedLine(page, 296);
  assert.equal(made.length, 1, 'the view is made again once');
  assertClean(problems, REFUSED);
});
