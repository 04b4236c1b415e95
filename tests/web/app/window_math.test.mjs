import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { trimWindow, settleWindow, moveFocus, wantedPages, MAX_WINDOW, PAGE } = loadSections(
  ['query.js', 'window_math.js'], ['trimWindow', 'settleWindow', 'moveFocus', 'wantedPages', 'MAX_WINDOW', 'PAGE']);

// A window of `n` rows whose cursors name their index, as the row window keeps it.
function windowOf(n, fields = {}) {
  const rows = Array.from({ length: n }, (_, i) => ({ id: 'r' + i, cursor: 'c' + i }));
  return { rows, top: 0, focus: 0, visible: 20, startCursor: 'start', endCursor: 'end',
    moreBefore: false, moreAfter: false, ...fields };
}
const shape = (w) => ({ n: w.rows.length, first: w.rows.length ? w.rows[0].id : null, top: w.top,
  focus: w.focus, startCursor: w.startCursor, endCursor: w.endCursor,
  moreBefore: w.moreBefore, moreAfter: w.moreAfter });

test('trimming keeps at most 1500 rows and 375 above the viewport when far down', () => {
  assert.equal(MAX_WINDOW, 1500);
  const cases = [
    ['within the bound', windowOf(1500, { top: 1400, focus: 1410 }),
      { n: 1500, first: 'r0', top: 1400, focus: 1410, startCursor: 'start', endCursor: 'end', moreBefore: false, moreAfter: false }],
    ['far down: rows above dropped', windowOf(1600, { top: 1000, focus: 1005 }),
      { n: 975, first: 'r625', top: 375, focus: 380, startCursor: 'c625', endCursor: 'end', moreBefore: true, moreAfter: false }],
    ['near the top: rows below cut', windowOf(1600, { top: 100, focus: 110, moreAfter: false }),
      { n: 1500, first: 'r0', top: 100, focus: 110, startCursor: 'start', endCursor: 'c1500', moreBefore: false, moreAfter: true }],
    ['top at half: still cut below', windowOf(1600, { top: 750, focus: 750 }),
      { n: 1500, first: 'r0', top: 750, focus: 750, startCursor: 'start', endCursor: 'c1500', moreBefore: false, moreAfter: true }],
    ['both ends', windowOf(3000, { top: 800, focus: 800 }),
      { n: 1500, first: 'r425', top: 375, focus: 375, startCursor: 'c425', endCursor: 'c1925', moreBefore: true, moreAfter: true }],
  ];
  for (const [what, w, want] of cases) {
    trimWindow(w);
    assert.deepEqual(shape(w), want, what);
  }
});

test('settling keeps the focus in the window and on screen, and the screen full', () => {
  const cases = [
    // what, rows, fields, want {top, focus}
    ['focus past the end', 50, { focus: 80, top: 0, moreAfter: true }, { top: 30, focus: 49 }],
    ['focus above the screen', 200, { focus: 10, top: 40, moreAfter: true }, { top: 10, focus: 10 }],
    ['focus below the screen', 200, { focus: 70, top: 10, moreAfter: true }, { top: 51, focus: 70 }],
    ['short last screen at the view end', 100, { focus: 95, top: 90 }, { top: 80, focus: 95 }],
    // Rows below still on their way (or failing): the screen shows the rows it has.
    ['short last screen with more below', 100, { focus: 95, top: 90, moreAfter: true }, { top: 80, focus: 95 }],
    ['paged past the rows loaded', 100, { focus: 99, top: 98, moreAfter: true }, { top: 80, focus: 99 }],
    ['fewer rows than a screen', 5, { focus: 3, top: 2 }, { top: 0, focus: 3 }],
    ['empty window', 0, { focus: 4, top: 3 }, { top: 0, focus: 0 }],
  ];
  for (const [what, n, fields, want] of cases) {
    const w = windowOf(n, fields);
    settleWindow(w);
    assert.deepEqual({ top: w.top, focus: w.focus }, want, what);
  }
});

test('moving clamps the focus; page mode moves the viewport as far as the focus moved', () => {
  const cases = [
    ['down one', 100, { focus: 5, top: 0 }, 1, false, { top: 0, focus: 6 }],
    ['up past the start', 100, { focus: 2, top: 0 }, -5, false, { top: 0, focus: 0 }],
    ['page down', 100, { focus: 5, top: 3 }, 19, true, { top: 22, focus: 24 }],
    ['page down near the end', 100, { focus: 90, top: 80 }, 19, true, { top: 89, focus: 99 }],
    ['page up near the start', 100, { focus: 10, top: 4 }, -19, true, { top: 0, focus: 0 }],
  ];
  for (const [what, n, fields, delta, page, want] of cases) {
    const w = windowOf(n, fields);
    assert.equal(moveFocus(w, delta, page), true, what);
    assert.deepEqual({ top: w.top, focus: w.focus }, want, what);
  }
  const empty = windowOf(0);
  assert.equal(moveFocus(empty, 1, false), false);
  assert.deepEqual({ top: empty.top, focus: empty.focus }, { top: 0, focus: 0 });
});

test('two screens of rows are wanted on each side of the viewport', () => {
  const cases = [
    [100, { top: 40 }, { down: false, up: false }],
    [100, { top: 41 }, { down: true, up: false }],
    [100, { top: 39 }, { down: false, up: true }],
    [30, { top: 0 }, { down: true, up: true }],
    [0, { top: 0 }, { down: true, up: true }],
  ];
  for (const [n, fields, want] of cases) {
    assert.deepEqual({ ...wantedPages(windowOf(n, fields)) }, want, JSON.stringify({ n, ...fields }));
  }
});

// A view of `total` rows and a window over part of it that fetches what wantedPages asks for,
// a page at a time, trimming after each page as the row window does; returns how many pages it
// took to come to rest, or Infinity when it still asks after `limit` pages.
function fetchUntilRest(w, total, limit = 200) {
  const at = (i) => ({ id: 'r' + i, cursor: 'c' + i });
  const index = (cursor) => Number(cursor.slice(1));
  for (let pages = 0; pages <= limit; pages++) {
    const wanted = wantedPages(w);
    if (wanted.down && w.moreAfter) {
      const from = index(w.endCursor);
      const to = Math.min(total, from + PAGE);
      for (let i = from; i < to; i++) w.rows.push(at(i));
      w.endCursor = 'c' + to;
      w.moreAfter = to < total;
    } else if (wanted.up && w.moreBefore) {
      const to = index(w.startCursor);
      const from = Math.max(0, to - PAGE);
      w.rows = Array.from({ length: to - from }, (_, k) => at(from + k)).concat(w.rows);
      w.top += to - from;
      w.focus += to - from;
      w.startCursor = 'c' + from;
      w.moreBefore = from > 0;
    } else {
      return pages;
    }
    trimWindow(w);
    settleWindow(w);
    // The window stays one stretch of the view.
    const first = Number(w.rows[0].id.slice(1));
    assert.ok(w.rows.every((r, k) => r.id === 'r' + (first + k)));
    assert.equal(w.startCursor, 'c' + first);
  }
  return Infinity;
}

test('a window comes to rest at any screen height: its bounds never trim what it asks for', () => {
  for (const visible of [1, 20, 45, 137, 138, 171, 172, 250, 300, 350, 400, 1000]) {
    for (const place of ['start', 'middle', 'end']) {
      const total = 100000;
      const from = { start: 0, middle: total / 2, end: total - PAGE }[place];
      const w = {
        rows: Array.from({ length: PAGE }, (_, k) => ({ id: 'r' + (from + k), cursor: 'c' + (from + k) })),
        top: 0, focus: 0, visible, startCursor: 'c' + from, endCursor: 'c' + (from + PAGE),
        moreBefore: from > 0, moreAfter: from + PAGE < total,
      };
      settleWindow(w);
      const what = `${visible} rows on screen, at the ${place}`;
      assert.ok(fetchUntilRest(w, total) < Infinity, what + ': never at rest');
      // Paging down screen after screen, the window comes to rest after every step.
      for (let step = 0; step < 30; step++) {
        moveFocus(w, visible - 1, true);
        settleWindow(w);
        assert.ok(fetchUntilRest(w, total) < Infinity, `${what}, page ${step + 1}: never at rest`);
        const wanted = wantedPages(w);
        assert.ok(!(wanted.down && w.moreAfter) && !(wanted.up && w.moreBefore), what);
      }
    }
  }
});
