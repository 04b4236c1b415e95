// ---- Row window -------------------------------------------------------------------------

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

async function loadAt({ cursor = null, at = null, direction = 'next', focusId = null } = {}) {
  const epoch = ++st.epoch;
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
    if (epoch === st.epoch) fail(e);
  } finally {
    if (epoch === st.epoch) {
      st.loading.up = false;
      st.loading.down = false;
      settle();
      render();
      prefetch();
    }
  }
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
    retry[dir].delay = Math.min(RETRY_MAX_MS, Math.max(RETRY_MIN_MS, retry[dir].delay * 2));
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
  const reserve = 2 * st.visible;
  if (st.rows.length - (st.top + st.visible) < reserve) extend('down');
  if (st.top < reserve) extend('up');
}

function trim() {
  if (st.rows.length <= MAX_WINDOW) return;
  const keep = Math.floor(MAX_WINDOW / 2);
  if (st.top > keep) {
    const drop = st.top - Math.floor(keep / 2);
    st.rows.splice(0, drop);
    st.top -= drop;
    st.focus -= drop;
    st.startCursor = st.rows[0].cursor;
    st.moreBefore = true;
  }
  if (st.rows.length > MAX_WINDOW) {
    st.endCursor = st.rows[MAX_WINDOW].cursor;
    st.rows.length = MAX_WINDOW;
    st.moreAfter = true;
  }
}

// Keeps the focus in the window and on screen, and the screen full when the window ends with
// the view (or with what a growing input holds so far). Runs after every change of the window.
function settle() {
  const n = st.rows.length;
  st.focus = Math.max(0, Math.min(st.focus, n - 1));
  if (st.focus < st.top) st.top = st.focus;
  else if (st.focus > st.top + st.visible - 1) st.top = st.focus - st.visible + 1;
  if ((!st.moreAfter || liveEnd) && n - st.top < st.visible) st.top = Math.max(0, n - st.visible);
  st.top = Math.max(0, st.top);
}

function focusIndex(i) {
  st.focus = i;
  settle();
  render();
  prefetch();
}

function move(delta, page = false) {
  if (st.rows.length === 0) return;
  const before = st.focus;
  st.focus = Math.max(0, Math.min(st.rows.length - 1, st.focus + delta));
  if (page) st.top = Math.max(0, st.top + (st.focus - before));
  settle();
  render();
  prefetch();
}
