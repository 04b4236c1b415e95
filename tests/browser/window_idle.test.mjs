// The row window left alone: an idle page sends no requests at any screen height, "scanning…"
// stays only while a search or a load runs, and a growing input is followed at its end, a few
// requests a second, up to its last line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openPage, assertClean, waitForFocusedLine } from './harness.mjs';
import {
  slowSession, session, open, goTo, delay, recordRequests, quiet, screen, sleep, logLines, ROWS, MATCH,
} from './slow_page.mjs';

slowSession();

// An idle page sends nothing, however tall its grid: the window's bounds never make it fetch
// rows that it then trims again.
for (const height of [720, 8000]) {
  test(`an idle page sends no requests, ${height} px tall`, async (t) => {
    const { page, problems } = await open(t, { viewport: { width: 1280, height } });
    const sent = recordRequests(page);
    // A tall grid holds hundreds of rows once its first page has been drawn at that height.
    if (height >= 1000) {
      await page.waitForFunction(() => document.querySelectorAll('#tbody .row').length > 300, null,
        { timeout: 60000 });
    }
    await goTo(page, 15000);
    await waitForFocusedLine(page, 15000);
    await page.waitForFunction(() => !/indexing|scanning/.test(document.getElementById('status').textContent));
    const settled = await quiet(sent, 1500, 20000);
    const recent = sent.filter((r) => r.at > Date.now() - 3000).length;
    assert.ok(settled, `still asking after 20 s: ${recent} requests in the last 3 s`);
    const before = sent.length;
    await sleep(3000);
    assert.deepEqual(sent.slice(before).map((r) => r.url), []);
    assert.doesNotMatch(await page.locator('#status').textContent(), /scanning/);
    assertClean(problems);
  });
}

test('the status line shows scanning only while a search or a load runs', async (t) => {
  const { page, problems } = await open(t);
  await delay(page, ROWS, 200);
  await delay(page, MATCH, 500);
  // The focus on a match: the search from there stops at once, while the previous match is
  // still being looked for.
  await goTo(page, 370);
  await waitForFocusedLine(page, 370);
  await page.locator('#search').fill('timeout');
  const rows = page.waitForRequest(ROWS);
  await page.locator('#search').press('Enter');
  await rows;
  await page.keyboard.press('Shift+N');
  await page.keyboard.press('Shift+N');
  await page.waitForFunction(() => !/scanning/.test(document.getElementById('status').textContent),
    null, { timeout: 10000 }).catch(() => {});
  assert.doesNotMatch(await page.locator('#status').textContent(), /scanning/);
  await waitForFocusedLine(page, 296);
  await page.locator('#search').fill('');
  await page.locator('#search').press('Enter');
  await page.waitForFunction(() => !/timeout/.test(document.getElementById('status').textContent));
  await sleep(1500);
  assert.doesNotMatch(await page.locator('#status').textContent(), /scanning/);
  assertClean(problems);
});

test('a growing input is followed at its end at any rate, and its last line reached', async () => {
  const live = await startServer('-');
  let writer = null;
  try {
    live.child.stdin.write(logLines(1, 300));
    let written = 300;
    const write = (count) => {
      live.child.stdin.write(logLines(written + 1, written + count));
      written += count;
    };
    const { page, problems } = await openPage(session.browser.context, live.url);
    const sent = recordRequests(page);
    // Downward pages as they arrive: when, their request, how many rows each asked for and how
    // many it brought.
    const pages = [];
    page.on('response', async (r) => {
      if (!ROWS.test(r.url()) || !r.url().includes('direction=next')) return;
      const at = Date.now();
      const limit = Number(new URL(r.url()).searchParams.get('limit'));
      try {
        pages.push({ at, request: r.request(), limit, rows: (await r.json()).rows.length });
      } catch {
        // A page the window cancelled has no body.
      }
    });
    await page.locator('#table').focus();
    await page.keyboard.press('End');
    await waitForFocusedLine(page, 300);
    // The window is at the live end. More lines than a page at once, then 120 lines a second.
    write(250);
    writer = setInterval(() => write(12), 100);
    const following = (n) => page.waitForFunction((want) => {
      const m = /^L ([\d,]+)\//.exec(document.getElementById('status').textContent);
      return m && Number(m[1].replace(/,/g, '')) >= want;
    }, n, { timeout: 60000 });
    await following(1000);
    // Following the end costs a few requests a second, not one per answer.
    const rowRequests = () => sent.filter((r) => ROWS.test(r.url)).length;
    const from = Date.now();
    const before = rowRequests();
    await sleep(4000);
    const asked = rowRequests() - before;
    const seconds = (Date.now() - from) / 1000;
    assert.ok(asked / seconds < 5, `${asked} row requests in ${seconds} s`);
    // After a page that brought less than a full page, the next one is asked for a while later:
    // the downward request sent after that page's own, by the browser's clocks of the two (the
    // events of a request and its answer may come in the same millisecond here).
    const downward = sent.filter((r) => ROWS.test(r.url) && r.url.includes('direction=next'));
    const short = pages.filter((p) => p.at >= from && p.rows < p.limit);
    assert.ok(short.length > 0);
    for (const p of short) {
      const own = downward.findIndex((r) => r.request === p.request);
      assert.ok(own >= 0, 'the short page\'s request was recorded');
      const next = downward[own + 1];
      if (!next) continue;
      const answered = p.request.timing();
      const gap = next.request.timing().startTime - (answered.startTime + answered.responseEnd);
      assert.ok(answered.responseEnd > 0 && gap >= 800, `asked again ${gap} ms after a page of ${p.rows} rows`);
    }
    await following(written - 200);
    clearInterval(writer);
    writer = null;
    live.child.stdin.end();
    const last = written;
    await page.waitForFunction((n) => new RegExp(`^L ${n.toLocaleString('en-US')}/${n.toLocaleString('en-US')}`)
      .test(document.getElementById('status').textContent), last, { timeout: 30000 });
    const s = await screen(page);
    assert.equal(s.lines.at(-1), last);
    assertClean(problems);
    await page.close();
  } finally {
    if (writer) clearInterval(writer);
    await live.stop();
  }
});

// The most of `times` (ascending) that fall within any one second.
const mostInASecond = (times) => Math.max(0, ...times.map((t, i) => times.slice(i).filter((u) => u - t < 1000).length));

// A fast input on a slow server (rows answers held), followed at its end on a short and on a
// very tall screen: the page asks a few times a second whatever the rate, and however far the
// input ran ahead, once it ends the page reaches its last line within a few requests, not one
// request per page of rows it missed.
for (const height of [720, 9000]) {
  test(`a fast input is followed at its end, ${height} px tall`, async () => {
    const live = await startServer('-');
    let writer = null;
    try {
      live.child.stdin.write(logLines(1, 300));
      let written = 300;
      const { page, problems } = await openPage(session.browser.context, live.url);
      await page.setViewportSize({ width: 1280, height });
      await page.waitForFunction((tall) => document.querySelectorAll('#tbody .row').length > (tall ? 300 : 20),
        height > 1000, { timeout: 60000 });
      const rowCount = await page.locator('#tbody .row').count();
      const sent = recordRequests(page);
      const rowRequests = () => sent.filter((r) => ROWS.test(r.url)).map((r) => r.at);
      await page.locator('#table').focus();
      await page.keyboard.press('End');
      await waitForFocusedLine(page, 300);
      await delay(page, ROWS, 300);
      // 800 lines a second for six seconds.
      const from = Date.now();
      writer = setInterval(() => {
        live.child.stdin.write(logLines(written + 1, written + 80));
        written += 80;
      }, 100);
      await sleep(6000);
      clearInterval(writer);
      writer = null;
      live.child.stdin.end();
      const ended = Date.now();
      const following = rowRequests().filter((t) => t >= from && t < ended);
      assert.ok(mostInASecond(following) <= 4, `row requests in one second: ${mostInASecond(following)}`);
      await page.waitForFunction((n) => new RegExp(`^L ${n.toLocaleString('en-US')}/`)
        .test(document.getElementById('status').textContent), written, { timeout: 120000 });
      const catchingUp = rowRequests().filter((t) => t >= ended).length;
      assert.ok(catchingUp <= 8, `${catchingUp} row requests to reach the last line after the input ended`);
      const s = await screen(page);
      assert.deepEqual(s.lines, Array.from({ length: rowCount }, (_, i) => written - rowCount + 1 + i));
      assertClean(problems);
      await page.close();
    } finally {
      if (writer) clearInterval(writer);
      await live.stop();
    }
  });
}
