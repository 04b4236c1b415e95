// The row window against a model of the server: row_window.js with its page-facing neighbours
// stubbed (state, rendering, messages) and rows requests answered by a view held in memory,
// each answer released at once or held until the test lets it go. Every window the page could
// draw is one stretch of the view, and keys that move past the rows loaded so far act once
// those rows are there.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

// Cursors and ids as the server writes them: "c:" + generation + ":" + offset and "r:" + offset,
// in 16 hexadecimal digits; here the offset is the row's index in the view.
const hex = (n) => n.toString(16).padStart(16, '0');
const cur = (i) => 'c:' + hex(0) + ':' + hex(i);
const indexOfCursor = (cursor) => parseInt(cursor.slice(cursor.lastIndexOf(':') + 1), 16);

// A view of `total` rows: row i (0-based) has the id "r:" + i and the cursor of i, the boundary
// just before it; the cursor of `total` is its end. While `growing`, the view may grow at its
// end (the test raises `total`) and every page says more rows may follow. A page asks for at
// most `maxPage` rows (a request for more is refused, as the server refuses it) and brings at
// most `keep`, cut short there as a busy server's scans stop at their budget.
function modelServer(total, growing = false, { maxPage = 200, keep = Infinity } = {}) {
  const server = { total, growing, maxPage, hold: { next: false, prev: false }, held: [], asked: [] };
  const row = (i) => ({ id: 'r:' + hex(i), cursor: cur(i), physical_line: i + 1 });
  const page = (query) => {
    const direction = query.get('direction') || 'next';
    const limit = Number(query.get('limit'));
    const cursor = query.get('cursor');
    const last = server.total;
    const from = cursor !== null ? indexOfCursor(cursor) : direction === 'next' ? 0 : last;
    let [start, end] = direction === 'next' ? [from, Math.min(last, from + limit)] : [Math.max(0, from - limit), from];
    const cut = end - start > keep;
    if (cut && direction === 'next') end = start + keep;
    else if (cut) start = end - keep;
    return {
      rows: Array.from({ length: end - start }, (_, k) => row(start + k)),
      start_cursor: cur(start),
      end_cursor: cur(end),
      more_before: start > 0,
      more_after: end < last || server.growing,
      scan: { budget_exhausted: cut },
    };
  };
  server.get = (path, signal) => new Promise((resolve, reject) => {
    const query = new URLSearchParams(path.slice(path.indexOf('?') + 1));
    const direction = query.get('direction') || 'next';
    const limit = Number(query.get('limit'));
    server.asked.push({ direction, cursor: query.get('cursor'), limit, at: Date.now() });
    const answer = () => {
      if (signal && signal.aborted) reject(new Error('aborted'));
      else if (!(limit >= 1 && limit <= server.maxPage)) reject(new Error(`limit ${limit}: at most ${server.maxPage}`));
      else resolve(page(query));
    };
    if (server.hold[direction]) server.held.push({ direction, answer });
    else setImmediate(answer);
  });
  // Lets the held answers of one direction go, in the order they were asked for.
  server.release = (direction) => {
    const go = server.held.filter((h) => h.direction === direction);
    server.held = server.held.filter((h) => h.direction !== direction);
    for (const h of go) setImmediate(h.answer);
  };
  return server;
}

// The row window over `server`, on a screen of `visible` rows.
function rowWindow(server, visible = 20) {
  const st = {
    meta: { source: { complete: !server.growing }, limits: { max_page_size: server.maxPage } }, viewId: 'all', columns: [], selectionId: null, spec: {},
    rows: [], top: 0, focus: 0, startCursor: null, endCursor: null, moreBefore: false, moreAfter: false,
    loading: { up: false, down: false }, epoch: 0, visible,
  };
  const failures = [];
  const names = ['loadAt', 'move', 'afterWindow'];
  const w = loadSections(['backoff.js', 'format.js', 'query.js', 'window_math.js', 'row_window.js', 'live_end.js'], names, {
    st,
    focused: () => st.rows[st.focus],
    get: server.get,
    fail: (e) => failures.push(e),
    viewLost: () => false,
    inView: (send) => send(),
    recovered: () => {},
    render: () => {},
    selectionVersion: 0,
    setTimeout,
    clearTimeout,
    AbortController,
    URLSearchParams,
  });
  return { st, failures, ...w };
}

// Lets every answer that is not held arrive, and what they set off run.
async function idle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

const indexOf = (row) => indexOfCursor(row.cursor);

// The window is one stretch of the view and its cursors border it.
function assertStretch(st, what) {
  const first = indexOf(st.rows[0]);
  const gaps = st.rows.filter((r, k) => indexOf(r) !== first + k).length;
  assert.equal(gaps, 0, `${what}: the window skips rows`);
  assert.equal(st.startCursor, cur(first), what);
  assert.equal(st.endCursor, cur(first + st.rows.length), what);
}

test('a page upward that comes back after trimming moved the top is not joined to the window', async () => {
  const server = modelServer(30000);
  const { st, failures, loadAt, move, afterWindow } = rowWindow(server);
  server.hold.prev = true;
  await loadAt({ cursor: cur(20000) });
  await idle();
  const askedFrom = st.startCursor;
  assert.equal(server.held.length, 1, 'the page above the first window is on its way');
  // Down until trimming drops rows at the top.
  let steps = 0;
  while (st.startCursor === askedFrom) {
    afterWindow(() => move(st.visible - 1, true));
    await idle();
    assertStretch(st, `PageDown ${++steps}`);
    assert.ok(steps < 500, 'the window never trimmed its top');
  }
  server.hold.prev = false;
  server.release('prev');
  await idle();
  assertStretch(st, 'the late page upward answered');
  // Back up past where the window started: every screen shows consecutive rows.
  while (indexOf(st.rows[st.focus]) > 19000) {
    afterWindow(() => move(-(st.visible - 1), true));
    await idle();
    assertStretch(st, `PageUp at row ${indexOf(st.rows[st.focus])}`);
  }
  assert.deepEqual(failures, []);
});

// Keys typed faster than rows arrive: each moves as far as it would over rows already loaded,
// in the order typed; at the view's end they stop there.
test('a move past the rows loaded so far waits for them', async () => {
  const total = 30000;
  const cases = [
    // what, where the window is loaded, the answers held, the moves, the rows focused and at the
    // top of the screen at the end (page keys move the screen along, j and k only as needed)
    ['twenty PageDowns from the start', {}, 'next', Array(20).fill([19, true]), [380, 380]],
    ['150 j from the start', {}, 'next', Array(150).fill([1, false]), [150, 131]],
    ['twenty PageUps from the middle', { cursor: cur(20000) }, 'prev', Array(20).fill([-19, true]), [19620, 19620]],
    ['150 k from the middle', { cursor: cur(20000) }, 'prev', Array(150).fill([-1, false]), [19850, 19850]],
    ['PageDowns past the end of the view', { cursor: cur(29900) }, 'next', Array(10).fill([19, true]), [total - 1, total - 20]],
    ['PageUps past the start of the view', { cursor: cur(100) }, 'prev', Array(10).fill([-19, true]), [0, 0]],
    // A busy server's short pages: a key waits for as many of them as its move needs.
    ['twenty PageDowns over pages of 7 rows', {}, 'next', Array(20).fill([19, true]), [380, 380], 7],
    ['twenty PageUps over pages of 7 rows', { cursor: cur(20000) }, 'prev', Array(20).fill([-19, true]), [19620, 19620], 7],
    ['60 j over pages of 3 rows', {}, 'next', Array(60).fill([1, false]), [60, 41], 3],
    // A server that allows fewer rows in one request than the page would ask for.
    ['twenty PageDowns, 30 rows a request', {}, 'next', Array(20).fill([19, true]), [380, 380], Infinity, 30],
  ];
  for (const [what, where, held, moves, want, keep = Infinity, maxPage = 200] of cases) {
    const server = modelServer(total, false, { keep, maxPage });
    const { st, failures, loadAt, move, afterWindow } = rowWindow(server);
    await loadAt(where);
    await idle();
    server.hold[held] = true;
    for (const [delta, page] of moves) afterWindow(() => move(delta, page));
    let done = false;
    afterWindow(() => { done = true; });
    for (let rounds = 0; server.held.length > 0 || !done; rounds++) {
      assert.ok(rounds < 1000, what + ': the keys never acted');
      server.release(held);
      await idle();
    }
    assert.deepEqual([indexOf(st.rows[st.focus]), indexOf(st.rows[st.top])], want, what);
    assertStretch(st, what);
    assert.deepEqual(failures, [], what);
  }
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Following the live end of a growing input: rows that arrive a few at a time are appended; when
// the input runs far ahead, the window takes its last rows in a few requests instead of reading
// every page between (joined to the window's own rows where they reach back to them), and stays
// one stretch of the view with the focus on the newest row. Each request there asks for as many
// rows as the server allows in one.
test('the live end follows a growing input, taking its last rows when it runs far ahead', async () => {
  // 300 rows ahead: a full page of 200, then the input's last 200 rows, which reach back into the
  // window by 100.
  for (const [visible, ahead] of [[20, 50], [20, 300], [20, 5000], [450, 5000]]) {
    const what = `${visible} rows on screen, ${ahead} rows ahead`;
    const server = modelServer(300, true);
    const { st, failures, loadAt } = rowWindow(server, visible);
    try {
      await loadAt({ direction: 'prev' });
      await sleep(1500);
      assert.equal(indexOf(st.rows[st.focus]), 299, what);
      const before = server.asked.length;
      server.total += ahead;
      await sleep(2500);
      const newest = server.total - 1;
      assert.equal(indexOf(st.rows[st.focus]), newest, what);
      assert.equal(st.focus, st.rows.length - 1, what);
      assert.ok(st.rows.length >= Math.min(visible, server.total), what + ': a short screen');
      assertStretch(st, what);
      const asked = server.asked.slice(before);
      assert.ok(asked.length <= 6, `${what}: ${asked.length} requests`);
      assert.deepEqual(asked.filter((a) => a.limit !== server.maxPage), [], what);
      assert.deepEqual(failures, [], what);
    } finally {
      // The input ends: the window's next page finds its end and it stops asking.
      server.growing = false;
      st.meta.source.complete = true;
      await sleep(1500);
    }
  }
});

// Following an input that grows far faster than a page a request: the window keeps up at a few
// requests a second, each at least the live end's shortest pause after the one before (a
// slower machine only spaces them further), and is on the newest row once the input rests.
// Where the server allows fewer rows in one request, the window asks for no more.
test('following a fast input paces its requests', async () => {
  for (const maxPage of [200, 50]) {
    const what = `at most ${maxPage} rows a request`;
    const server = modelServer(300, true, { maxPage });
    const { st, failures, loadAt } = rowWindow(server);
    try {
      await loadAt({ direction: 'prev' });
      await sleep(1500);
      assert.equal(indexOf(st.rows[st.focus]), 299, what);
      const before = server.asked.length;
      const from = Date.now();
      const grow = setInterval(() => { server.total += 500; }, 10);
      await sleep(3000);
      clearInterval(grow);
      const seconds = (Date.now() - from) / 1000;
      const asked = server.asked.slice(before);
      const gaps = asked.slice(1).map((a, k) => a.at - asked[k].at);
      assert.ok(asked.length >= 2, `${what}: the window stopped following`);
      assert.ok(asked.length <= 4 * seconds + 1, `${what}: ${asked.length} requests in ${seconds} s`);
      assert.deepEqual(gaps.filter((ms) => ms < 250), [], `${what}: requests too close, gaps ${gaps}`);
      assert.ok(asked.every((a) => a.limit <= maxPage), what);
      await sleep(2500);
      assert.equal(indexOf(st.rows[st.focus]), server.total - 1, what);
      assertStretch(st, what);
      assert.deepEqual(failures, [], what);
    } finally {
      server.growing = false;
      st.meta.source.complete = true;
      await sleep(1500);
    }
  }
});
