// The page over a log that is still arriving on standard input, and over a server whose
// answers keep failing: the window follows the input's end, polls back off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launch, openPage, assertClean, waitForMessage, waitForColumn, scaled } from './harness.mjs';

let browser;

before(async () => {
  browser = await launch();
  // Every wait for the page is a wait for the server behind it.
  browser.context.setDefaultTimeout(scaled(30000));
});

after(async () => {
  await browser?.close();
});

const line = (n) => JSON.stringify({ time: '2026-03-01T10:00:00Z', level: n % 5 ? 'info' : 'error', msg: `event ${n}` }) + '\n';
const lines = (from, to) => {
  let text = '';
  for (let n = from; n <= to; n++) text += line(n);
  return text;
};

test('lines arriving on standard input appear at the bottom without a key', async () => {
  const server = await startServer('-');
  try {
    server.child.stdin.write(lines(1, 300));
    const { page, problems } = await openPage(browser.context, server.url);
    await page.waitForFunction(() => /streaming/.test(document.getElementById('status').textContent));
    await page.locator('#table').focus();
    await page.keyboard.press('End');
    await page.waitForFunction(() => /^L 300\//.test(document.getElementById('status').textContent));
    server.child.stdin.write(lines(301, 310));
    await page.waitForFunction(() => [...document.querySelectorAll('#tbody .row:not([hidden])')]
      .some((r) => r.textContent.includes('event 310')));
    // The end of the input ends streaming; the total line count arrives with the index.
    server.child.stdin.end();
    await page.waitForFunction(() => /^L [\d,]+\/310(?! ·.*streaming)/.test(document.getElementById('status').textContent));
    await page.keyboard.press('3');
    await waitForColumn(page, 'LEVEL', /^ERROR$/);
    await page.waitForFunction(() => / 62 rows/.test(document.getElementById('status').textContent));
    assertClean(problems);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a count that keeps failing is asked again less and less often', async () => {
  const server = await startServer('-');
  try {
    server.child.stdin.end(lines(1, 50));
    const { page, problems } = await openPage(browser.context, server.url);
    const asked = [];
    await page.route('**/count', (route) => {
      asked.push(Date.now());
      route.fulfill({
        status: 500,
        contentType: 'application/json',
        body: '{"error":{"code":"IO","message":"read failed: Input/output error"}}',
      });
    });
    await page.locator('#table').focus();
    await page.keyboard.press('3');
    await waitForMessage(page, /^read failed: Input\/output error$/);
    const deadline = Date.now() + scaled(20000);
    while (asked.length < 5 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.ok(asked.length >= 5, `only ${asked.length} count requests`);
    const gaps = asked.slice(1).map((t, i) => t - asked[i]);
    // 700 ms, then doubling: 1.4 s, 2.8 s, and never more than 5 s (plus each answer's time).
    assert.ok(gaps[1] >= 1350 && gaps[2] >= 2700 && gaps[3] >= 4900 && gaps[3] < 5000 + scaled(3000), gaps.join(','));
    assertClean(problems, [/status of 500/]);
    await page.close();
  } finally {
    await server.stop();
  }
});

test('a field whose name holds a comma never breaks the row pages', async () => {
  const server = await startServer('-');
  try {
    let text = '';
    for (let n = 1; n <= 40; n++) text += JSON.stringify({ level: 'info', msg: `event ${n}`, 'x,y': `v${n}` }) + '\n';
    server.child.stdin.end(text);
    const { page, problems } = await openPage(browser.context, server.url);
    await page.waitForFunction(() => /^L 1\/40/.test(document.getElementById('status').textContent));
    const heads = await page.locator('#thead .cell').allTextContents();
    assert.ok(!heads.some((h) => h.includes(',')), heads.join('|'));
    await page.locator('#table').focus();
    await page.keyboard.press('c');
    const entry = page.locator('#columnsList li', { hasText: 'cannot be shown' });
    assert.equal(await entry.count(), 1);
    assert.equal(await entry.locator('input').isDisabled(), true);
    await page.keyboard.press('Escape');
    await page.keyboard.press('End');
    await page.waitForFunction(() => /^L 40\/40/.test(document.getElementById('status').textContent));
    assertClean(problems);
    await page.close();
  } finally {
    await server.stop();
  }
});
