// The row window while its requests are on their way (row answers held back, or cut short as a
// server's whose scans stop at their budget early): an extension asked for one window never
// lands in the window that replaced it, keys pressed while a load runs act on what it loads,
// keys that move past the rows loaded so far wait for them, and no frame shows a short screen,
// after a view change, while paging faster than rows arrive, or while pages fail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { assertClean, waitForFocusedLine, waitForMessage } from './harness.mjs';
import {
  slowSession, open, goTo, delay, shortPages, screen, expectScreen, frames, framesSince, slice, sleep,
  all, errorPlus, matches, firstFrom, TOTAL, ROWS, MATCH,
} from './slow_page.mjs';

slowSession();

test('an extension asked for the old place never lands in the window that replaced it', async (t) => {
  const { page, problems, rowCount } = await open(t);
  await goTo(page, 20000);
  await waitForFocusedLine(page, 20000);
  await delay(page, ROWS, 300);
  await page.keyboard.press('Home');
  await page.keyboard.press('j');
  await expectScreen(page, { focus: 2, lines: slice(all, 0, rowCount) });
  await page.keyboard.press('k');
  await page.keyboard.press('k');
  await expectScreen(page, { focus: 1, lines: slice(all, 0, rowCount) });
  // Far down and back: every screen on the way shows consecutive lines.
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('PageDown');
    const s = await screen(page);
    assert.deepEqual(s.lines, slice(all, s.lines[0] - 1, rowCount), `after PageDown ${i + 1}`);
  }
  assertClean(problems);
});

const press = (...keys) => async (page) => {
  for (const key of keys) await page.keyboard.press(key);
};
const level3 = (page) => page.waitForFunction(() => /ERROR\+/.test(document.getElementById('status').textContent));

// Keys pressed at once after a key or a control that reloads the window act on the window that
// load brings, in the order typed.
const keyCases = [
  { name: 'End, then 3', steps: [press('End', '3')], view: errorPlus, focus: errorPlus.at(-1), last: true },
  { name: 'End, then k', steps: [press('End', 'k')], view: all, focus: TOTAL - 1, last: true },
  { name: '3, then j j j', steps: [press('3', 'j', 'j', 'j')], view: errorPlus, focus: errorPlus[3], top: errorPlus[0] },
  {
    name: 'go to a line, then 3',
    steps: [async (page) => goTo(page, 12345), press('3'), level3],
    view: errorPlus, focus: firstFrom(errorPlus, 12345),
  },
  {
    name: 'a search, then twenty quick n',
    steps: [
      async (page) => {
        await page.locator('#search').fill('timeout');
        await page.locator('#search').press('Enter');
        await waitForMessage(page, /^match at line 37$/);
      },
      press(...Array(20).fill('n')),
    ],
    view: all, focus: matches[20], message: new RegExp(`^match at line ${matches[20]}$`),
  },
];

for (const c of keyCases) {
  test(`keys typed while the window loads act on what it loads: ${c.name}`, async (t) => {
    const { page, problems, rowCount } = await open(t);
    await delay(page, ROWS, 250);
    await delay(page, MATCH, 100);
    for (const step of c.steps) await step(page);
    await waitForFocusedLine(page, c.focus).catch(() => {});
    const s = await screen(page);
    assert.equal(s.focus, c.focus);
    if (c.last) assert.deepEqual(s.lines, c.view.slice(-rowCount));
    else if (c.top) assert.deepEqual(s.lines, slice(c.view, c.view.indexOf(c.top), rowCount));
    else assert.ok(s.lines.includes(c.focus) && s.lines.every((n) => c.view.includes(n)), JSON.stringify(s));
    if (c.message) await waitForMessage(page, c.message);
    assert.doesNotMatch(await page.locator('#message').textContent(), /hidden/);
    assertClean(problems);
  });
}

test('a view change after End never draws a short screen on its way', async (t) => {
  const { page, problems, rowCount } = await open(t);
  await delay(page, ROWS, 150);
  await page.keyboard.press('End');
  await expectScreen(page, { focus: TOTAL, lines: all.slice(-rowCount) });
  const from = await frames(page);
  await page.keyboard.press('3');
  await expectScreen(page, { focus: errorPlus.at(-1), lines: errorPlus.slice(-rowCount) });
  await page.keyboard.press('1');
  await expectScreen(page, { focus: errorPlus.at(-1), lines: all.slice(-rowCount) });
  const drawn = await framesSince(page, from);
  assert.ok(drawn.length > 0);
  assert.deepEqual(drawn.filter((n) => n !== rowCount), [], `frames: ${drawn.join(',')}`);
  assertClean(problems);
});

test('paging faster than rows arrive, or while pages fail, keeps the screen full', async (t) => {
  const { page, problems, rowCount } = await open(t);
  await delay(page, ROWS, 150);
  let from = await frames(page);
  for (let i = 0; i < 60; i++) await page.keyboard.press('PageDown', { delay: 5 });
  let drawn = await framesSince(page, from);
  assert.deepEqual(drawn.filter((n) => n !== rowCount), [], `fast paging, frames: ${drawn.join(',')}`);

  // The server refuses every further page: the screen keeps the rows it has.
  await page.unroute(ROWS);
  await page.route(ROWS, (route) => route.fulfill({
    status: 429,
    contentType: 'application/json',
    body: '{"error":{"code":"BUSY","message":"too many concurrent scans; retry"}}',
  }));
  from = await frames(page);
  // Down to the last row the window holds, the refusal shown: a key past it waits through a few
  // refusals, then stops there.
  let last = null;
  for (const deadline = Date.now() + 120000; Date.now() < deadline;) {
    await page.keyboard.press('PageDown');
    const s = await screen(page);
    const refused = /too many concurrent scans/.test(await page.locator('#message').textContent());
    if (s.focus === last && refused && s.lines.at(-1) === s.focus) break;
    last = s.focus;
    await sleep(20);
  }
  await waitForMessage(page, /^too many concurrent scans; retry$/);
  const s = await screen(page);
  assert.deepEqual(s.lines, slice(all, s.lines[0] - 1, rowCount));
  assert.equal(s.lines.at(-1), s.focus);
  drawn = await framesSince(page, from);
  assert.deepEqual(drawn.filter((n) => n !== rowCount), [], `failing pages, frames: ${drawn.join(',')}`);
  assertClean(problems, [/status of 429/]);
});


// A key that moves past the rows loaded so far waits for them, as keys wait for a load: typed
// faster than rows arrive, each PageDown moves one page, each j one row, in the order typed.
// Rows pages are held `hold` ms and the keys typed `gap` ms apart; j and k go faster than the
// two screens kept ready on each side.
const edgeCases = [
  { name: 'twenty PageDowns from the start', key: 'PageDown', times: 20, step: (r) => r - 1, from: 1, top: true },
  { name: 'twenty PageUps from line 20000', key: 'PageUp', times: 20, step: (r) => -(r - 1), from: 20000, top: true },
  { name: '120 j from the start', key: 'j', times: 120, step: () => 1, from: 1, hold: 3000, gap: 0 },
  { name: '120 k from line 20000', key: 'k', times: 120, step: () => -1, from: 20000, top: true, hold: 3000, gap: 0 },
];

for (const c of edgeCases) {
  test(`keys typed faster than rows arrive each move as far as over rows loaded: ${c.name}`, async (t) => {
    const { page, problems, rowCount } = await open(t);
    if (c.from !== 1) {
      await goTo(page, c.from);
      await waitForFocusedLine(page, c.from);
    }
    await delay(page, ROWS, c.hold ?? 300);
    for (let i = 0; i < c.times; i++) {
      await page.keyboard.press(c.key);
      await sleep(c.gap ?? 30);
    }
    const focus = c.from + c.times * c.step(rowCount);
    // Page keys move the screen with the focus; j and k keep it at the screen's nearest edge.
    const top = c.top ? focus : focus - rowCount + 1;
    await expectScreen(page, { focus, lines: slice(all, top - 1, rowCount) }, 30000);
    assertClean(problems);
  });
}

// A server whose scans stop at their budget early sends short pages: a view change, End or a
// key after them still shows a full screen in every frame, never the first page's rows alone.
const shortCases = [
  { name: '3, then j j j', keys: ['3', 'j', 'j', 'j'], view: errorPlus, focus: errorPlus[3], top: errorPlus[0] },
  { name: 'End', keys: ['End'], view: all, focus: TOTAL, last: true },
  { name: 'End, then 3', keys: ['End', '3'], view: errorPlus, focus: errorPlus.at(-1), last: true },
];

for (const c of shortCases) {
  test(`short pages never make a short screen: ${c.name}`, async (t) => {
    const { page, problems, rowCount } = await open(t);
    await shortPages(page, ROWS, 15, 150);
    const from = await frames(page);
    for (const key of c.keys) await page.keyboard.press(key);
    const lines = c.last ? c.view.slice(-rowCount) : slice(c.view, c.view.indexOf(c.top), rowCount);
    await expectScreen(page, { focus: c.focus, lines }, 30000);
    const drawn = await framesSince(page, from);
    assert.deepEqual(drawn.filter((n) => n !== rowCount), [], `frames: ${drawn.join(',')}`);
    assertClean(problems);
  });
}
