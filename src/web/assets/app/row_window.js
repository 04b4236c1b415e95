// The row window: a bounded list of rows of the current view around the viewport, filled page
// by page through cursors. loadAt replaces it (a new epoch: answers of older loads and
// extensions are dropped and their requests cancelled); extend adds a page at one end;
// prefetch keeps two screens ready on each side; focusIndex and move move the focus. Each
// change ends in settle, render and prefetch.
// Uses: st, focused (state.js); get (api.js); fail (status.js); rowsPath, PAGE (query.js);
// trimWindow, settleWindow, moveFocus, wantedPages (window_math.js); backoff, RETRY_MIN_MS
// (backoff.js); render (render.js); selectionVersion (selection.js).

// The pause before asking again at the live end of a growing input when a page brought nothing.
const LIVE_END_PAUSE_MS = 1000;
// The last downward page was short on a growing input: the window has reached its live end.
let liveEnd = false;
// Cancels every page request of the current window when the window is replaced.
let epochAbort = new AbortController();
// Pacing of repeated extensions: after an error or at the live end of a growing input.
const retry = { up: { delay: 0, timer: null }, down: { delay: 0, timer: null } };

const pageQuery = (extra) => rowsPath(st, extra);

function resetRetries() {
  for (const dir of ['up', 'down']) {
    clearTimeout(retry[dir].timer);
    retry[dir].timer = null;
    retry[dir].delay = 0;
  }
}

function pause(dir, ms) {
  clearTimeout(retry[dir].timer);
  retry[dir].timer = setTimeout(() => {
    retry[dir].timer = null;
    prefetch();
  }, ms);
}

// The rows of the view before `cursor`: backward pages until one brings rows or none are left
// (the window's extension upward brings the rest). A failed page ends the search with nothing:
// that extension asks again.
async function rowsBefore(cursor, epoch, signal) {
  let start = cursor;
  try {
    for (;;) {
      const page = await get(pageQuery({ cursor: start, direction: 'prev' }), signal);
      if (epoch !== st.epoch || page.rows.length > 0 || !page.more_before) {
        return { rows: page.rows, start: page.start_cursor, more: page.more_before };
      }
      start = page.start_cursor;
    }
  } catch (e) {
    if (epoch === st.epoch) fail(e);
    return { rows: [], start, more: true };
  }
}

// Rows read while selection actions were on their way may carry marks from before them: the
// marks the page set itself since the read began stay on the rows that are still there.
function keepLocalMarks(rows) {
  const local = new Map(st.rows.map((r) => [r.id, r.selected]));
  for (const row of rows) if (local.has(row.id)) row.selected = local.get(row.id);
}

// Resolves with the error that left the old window in place (already shown), else null.
async function loadAt({ cursor = null, at = null, direction = 'next', focusId = null } = {}) {
  const epoch = ++st.epoch;
  let failure = null;
  const marksAtStart = selectionVersion;
  epochAbort.abort();
  epochAbort = new AbortController();
  const signal = epochAbort.signal;
  resetRetries();
  liveEnd = false;
  st.loading.up = direction === 'prev';
  st.loading.down = direction === 'next';
  render();
  try {
    let from = cursor;
    let page = await get(pageQuery({ cursor, at, direction }), signal);
    while (epoch === st.epoch && page.rows.length === 0 &&
           (direction === 'next' ? page.more_after : page.more_before)) {
      const growing = st.meta && !st.meta.source.complete;
      if (growing && direction === 'next' && page.end_cursor === from) break;
      from = direction === 'next' ? page.end_cursor : page.start_cursor;
      page = await get(pageQuery({ cursor: from, direction }), signal);
    }
    if (epoch !== st.epoch) return;
    let rows = page.rows;
    let startCursor = page.start_cursor;
    let moreBefore = page.more_before || (direction === 'next' && (cursor !== null || at !== null));
    const growing = st.meta && !st.meta.source.complete;
    const end = direction === 'prev' ? cursor === null && at === null : page.rows.length < PAGE;
    // The page's first row, the one the window shows first when going forward.
    let first = 0;
    if (direction === 'next' && moreBefore && (!page.more_after || (growing && end))) {
      // The forward page reached the end of the view and leaves the screen short from the focused
      // row down: the window starts with the nearest rows above as well, so that `settle` shows
      // the last screen (the extension upward brings more while the screen is still short).
      const asked = focusId !== null ? rows.findIndex((r) => r.id === focusId) : -1;
      if (rows.length - Math.max(0, asked) < st.visible) {
        const above = await rowsBefore(startCursor, epoch, signal);
        if (epoch !== st.epoch) return;
        rows = above.rows.concat(rows);
        first = above.rows.length;
        startCursor = above.start;
        moreBefore = above.more;
      }
    }
    if (marksAtStart !== selectionVersion) keepLocalMarks(rows);
    st.rows = rows;
    st.startCursor = startCursor;
    st.endCursor = page.end_cursor;
    st.moreBefore = moreBefore;
    st.moreAfter = page.more_after;
    liveEnd = growing && end;
    if (direction === 'prev') {
      st.focus = Math.max(0, st.rows.length - 1);
      st.top = Math.max(0, st.rows.length - st.visible);
    } else {
      // Past the last row when the page is empty: `settle` puts the focus on the view's last row.
      st.focus = first;
      st.top = first;
    }
    if (focusId !== null) {
      const i = st.rows.findIndex((r) => r.id === focusId);
      if (i >= 0) st.focus = i;
    }
  } catch (e) {
    if (epoch === st.epoch) {
      failure = e;
      fail(e);
    }
  } finally {
    if (epoch === st.epoch) {
      st.loading.up = false;
      st.loading.down = false;
      settle();
      render();
      prefetch();
    }
  }
  return failure;
}

async function extend(dir) {
  const down = dir === 'down';
  if (st.loading[dir] || !(down ? st.moreAfter : st.moreBefore) || retry[dir].timer !== null) return;
  const cursor = down ? st.endCursor : st.startCursor;
  if (cursor === null) return;
  const epoch = st.epoch;
  // Focus on the last row at the live end of a growing input: it follows the rows that arrive.
  const follow = down && liveEnd && st.focus === st.rows.length - 1;
  const signal = epochAbort.signal;
  st.loading[dir] = true;
  let next = 0;
  try {
    const page = await get(pageQuery({ cursor, direction: down ? 'next' : 'prev' }), signal);
    if (epoch !== st.epoch) return;
    const n = page.rows.length;
    if (down) {
      for (const row of page.rows) st.rows.push(row);
      st.endCursor = page.end_cursor;
      st.moreAfter = page.more_after;
      const growing = st.meta && !st.meta.source.complete;
      if (n === 0 && growing && page.end_cursor === cursor) next = LIVE_END_PAUSE_MS;
      liveEnd = growing && n < PAGE;
      if (follow && n > 0) st.focus = st.rows.length - 1;
    } else {
      st.rows = page.rows.concat(st.rows);
      st.top += n;
      st.focus += n;
      st.startCursor = page.start_cursor;
      st.moreBefore = page.more_before;
    }
    retry[dir].delay = 0;
    trim();
    settle();
  } catch (e) {
    if (epoch !== st.epoch) return;
    fail(e);
    retry[dir].delay = backoff(retry[dir].delay, RETRY_MIN_MS);
    next = retry[dir].delay;
  } finally {
    if (epoch === st.epoch) {
      st.loading[dir] = false;
      if (next > 0) pause(dir, next);
      render();
      prefetch();
    }
  }
}

function prefetch() {
  const wanted = wantedPages(st);
  if (wanted.down) extend('down');
  if (wanted.up) extend('up');
}

const trim = () => trimWindow(st);

// Keeps the focus in the window and on screen, and the screen full when the window ends with
// the view (or with what a growing input holds so far). Runs after every change of the window.
function settle() {
  settleWindow(st, liveEnd);
}

function focusIndex(i) {
  st.focus = i;
  settle();
  render();
  prefetch();
}

function move(delta, page = false) {
  if (!moveFocus(st, delta, page)) return;
  settle();
  render();
  prefetch();
}

// Reloads the window at the top row of the viewport, focusing the focused row again (after a
// change of columns or of what rows show); from the start of the view when the window is empty.
function reloadKeepingPlace() {
  const top = st.rows[st.top];
  const f = focused();
  return top ? loadAt({ cursor: top.cursor, focusId: f ? f.id : null }) : loadAt();
}

// Reloads as reloadKeepingPlace, waiting for it, and puts the focused row back at its distance
// from the top of the screen; an empty window is only rendered again.
async function reloadKeepingScreen() {
  const f = focused();
  const top = st.rows[st.top];
  if (!top) {
    render();
    return;
  }
  const distance = st.focus - st.top;
  await loadAt({ cursor: top.cursor, focusId: f ? f.id : null });
  const again = focused();
  if (f && again && again.id === f.id) {
    st.top = Math.max(0, st.focus - distance);
    settle();
    render();
  }
}

// The input grows: unless a downward page is on its way, the window asks below its end again.
function expectMoreRows() {
  if (st.loading.down) return;
  st.moreAfter = true;
  prefetch();
}
