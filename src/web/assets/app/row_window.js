// The row window: a bounded list of rows of the current view around the viewport, filled page
// by page through cursors. loadAt replaces it (a new epoch: answers of older loads and
// extensions are dropped and their requests cancelled), reading on until the screen is full
// or the view ends; extend adds a page at one end, if that end is still where it was asked
// from; prefetch keeps two screens ready on each side; focusIndex and move move the focus, a
// move past the rows loaded so far waiting for the rows on their way. At the live end of a
// growing input the downward pages are those live_end.js asks for. Each change ends in settle,
// render and prefetch.
// Window tasks: a load, the searches and jumps that end in one, and a move waiting for rows
// hold the window while they run; afterWindow runs a user's action at once, or, while a task
// holds the window, after the last one ends, in the order the actions came.
// Uses: st, focused (state.js); get (api.js); fail, recovered (status.js); rowsPath, pageSize
// (query.js); trimWindow, settleWindow, moveFocus, wantedPages (window_math.js); backoff,
// transient, RETRY_MIN_MS (backoff.js); render (render.js); selectionVersion (selection.js);
// viewLost, renewView, inView (views.js); liveEnd, following, leaveBehind, setLiveEnd,
// downwardPage, downwardPageTaken, tailRows, tailTaken (live_end.js).

// Cancels every page request of the current window when the window is replaced.
let epochAbort = new AbortController();
// Pacing of repeated extensions at each end: after an error or at the live end of a growing
// input. `failures` counts the pages that failed in a row there, `retrying` says the pause
// running follows one that may pass by itself (a busy server), and `shown`, the error text that
// failure showed, which goes once a page there comes back.
const retry = { up: newRetry(), down: newRetry() };
function newRetry() {
  return { delay: 0, timer: null, failures: 0, retrying: false, shown: null };
}
// A move past the window waits through the pauses after this many failed pages in a row at one
// end: a busy server's refusals pass, a server that keeps failing leaves the move at the
// window's end.
const MOVE_RETRIES = 4;
// The load under way ({epoch, direction}), or null: while it runs, the window on screen is
// about to go and is not extended.
let loading = null;
// The extension under way at each end ({cursor}), or null. An extension belongs to the window it
// was asked for and to the end it was asked from: a load clears both, so the answer of one asked
// for a window that has gone finds another extension, or none, in its place and is dropped.
const extending = { up: null, down: null };
// Window tasks running, and the actions waiting for them to end.
let windowTasks = 0;
const waiting = [];

const pageQuery = (extra) => rowsPath(st, extra);

// A page that came back short, and not for the scan budget, reached the end of the data there:
// on a growing input, the live end.
const reachedEnd = (page, limit = pageSize(st.meta)) =>
  page.rows.length < limit && !(page.scan && page.scan.budget_exhausted);

// Moves waiting for rows wait for the window's next change: the end of a load or an extension.
let changeWaiters = [];
const nextChange = () => new Promise((resolve) => changeWaiters.push(resolve));
function windowChanged() {
  const waiters = changeWaiters;
  changeWaiters = [];
  for (const resolve of waiters) resolve();
}

// The status line's "scanning…" and the placeholder read the loading flags.
function showLoading() {
  st.loading.down = (loading !== null && loading.direction === 'next') || extending.down !== null;
  st.loading.up = (loading !== null && loading.direction === 'prev') || extending.up !== null;
}

function holdWindow() {
  windowTasks += 1;
}

function releaseWindow() {
  windowTasks -= 1;
  while (windowTasks === 0 && waiting.length > 0) {
    const action = waiting.shift();
    try {
      action();
    } catch (e) {
      fail(e);
    }
  }
}

// Runs `body` (an async function) as a window task.
async function windowTask(body) {
  holdWindow();
  try {
    return await body();
  } finally {
    releaseWindow();
  }
}

// A key or control acts on the window the user sees once the loads under way have ended: the
// window on screen is about to be replaced.
function afterWindow(action) {
  if (windowTasks > 0 || waiting.length > 0) waiting.push(action);
  else action();
}

function resetRetries() {
  for (const dir of ['up', 'down']) {
    clearTimeout(retry[dir].timer);
    retry[dir] = newRetry();
  }
}

function pause(dir, ms) {
  clearTimeout(retry[dir].timer);
  retry[dir].timer = setTimeout(() => {
    retry[dir].timer = null;
    prefetch();
    // A move waiting through the pause looks again whether rows are coming.
    windowChanged();
  }, ms);
}

// At least `want` rows of the view before `cursor` (fewer where the view starts): backward pages
// until they bring that many or none are left (the window's extension upward brings the rest).
// A failed page ends the search with the rows so far: that extension asks again.
async function rowsBefore(cursor, want, epoch, signal) {
  let rows = [];
  let start = cursor;
  let more = true;
  try {
    while (epoch === st.epoch && rows.length < want && more) {
      const page = await get(pageQuery({ cursor: start, direction: 'prev' }), signal);
      rows = page.rows.concat(rows);
      start = page.start_cursor;
      more = page.more_before;
    }
  } catch (e) {
    if (epoch === st.epoch) fail(e);
  }
  return { rows, start, more };
}

// Rows read while selection actions were on their way may carry marks from before them: the
// marks the page set itself since the read began stay on the rows that are still there.
function keepLocalMarks(rows) {
  const local = new Map(st.rows.map((r) => [r.id, r.selected]));
  for (const row of rows) if (local.has(row.id)) row.selected = local.get(row.id);
}

// Replaces the window, as a window task. Resolves with the error that left the old window in
// place (already shown), else null. A view the server dropped is made again and read in.
function loadAt(where = {}) {
  return windowTask(() => load(where));
}

async function load(where) {
  const { cursor = null, at = null, direction = 'next', focusId = null, again = false } = where;
  const asked = st.viewId;
  const epoch = ++st.epoch;
  let failure = null;
  const marksAtStart = selectionVersion;
  epochAbort.abort();
  epochAbort = new AbortController();
  const signal = epochAbort.signal;
  // Errors of the window's extensions go once a window has been read.
  const shown = [retry.up.shown, retry.down.shown];
  resetRetries();
  leaveBehind();
  loading = { epoch, direction };
  extending.up = null;
  extending.down = null;
  showLoading();
  render();
  try {
    const forward = direction === 'next';
    const growing = st.meta && !st.meta.source.complete;
    let page = await get(pageQuery({ cursor, at, direction }), signal);
    let rows = page.rows;
    let startCursor = page.start_cursor;
    let endCursor = page.end_cursor;
    let moreBefore = page.more_before || (forward && (cursor !== null || at !== null));
    let moreAfter = page.more_after;
    // Pages that leave the screen short are followed by the next ones in the same direction
    // before the window is shown (a sparse view, or a server whose scans stop at their budget
    // early): a short screen is never drawn while the rows to fill it exist. Forward, the pages
    // stop at the live end of a growing input, where no rows exist yet.
    while (epoch === st.epoch && rows.length < st.visible && (forward ? moreAfter : moreBefore) &&
           !(growing && forward && reachedEnd(page))) {
      page = await get(pageQuery({ cursor: forward ? endCursor : startCursor, direction }), signal);
      if (forward) {
        rows = rows.concat(page.rows);
        endCursor = page.end_cursor;
        moreAfter = page.more_after;
      } else {
        rows = page.rows.concat(rows);
        startCursor = page.start_cursor;
        moreBefore = page.more_before;
      }
    }
    if (epoch !== st.epoch) return null;
    const end = forward ? reachedEnd(page) : cursor === null && at === null;
    // The page's first row, the one the window shows first when going forward.
    let first = 0;
    if (forward && moreBefore && (!moreAfter || (growing && end))) {
      // The forward pages reached the end of the view and leave the screen short from the
      // focused row down: the window starts with the nearest rows above as well, enough to fill
      // it, so that the first screen drawn is the view's last one.
      const focusAt = focusId !== null ? rows.findIndex((r) => r.id === focusId) : -1;
      const below = rows.length - Math.max(0, focusAt);
      if (below < st.visible) {
        const above = await rowsBefore(startCursor, st.visible - below, epoch, signal);
        if (epoch !== st.epoch) return null;
        rows = above.rows.concat(rows);
        first = above.rows.length;
        startCursor = above.start;
        moreBefore = above.more;
      }
    }
    if (marksAtStart !== selectionVersion) keepLocalMarks(rows);
    st.rows = rows;
    st.startCursor = startCursor;
    st.endCursor = endCursor;
    st.moreBefore = moreBefore;
    st.moreAfter = moreAfter;
    setLiveEnd(growing && end);
    if (!forward) {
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
    st.failure = null;
    for (const text of shown) recovered(text);
  } catch (e) {
    if (epoch === st.epoch) {
      // The server dropped the view: the same load, as the user asked for it, in the view made
      // again (a new epoch, so this one's ending leaves the window to it).
      if (!again && viewLost(e) && (await renewView(asked)) && epoch === st.epoch) return load({ ...where, again: true });
      failure = e;
      const text = fail(e) ?? (e && e.message ? e.message : String(e));
      // An empty window says why it is empty: its rows could not be read, not that none exist.
      if (st.rows.length === 0) st.failure = text;
    }
  } finally {
    if (epoch === st.epoch) {
      loading = null;
      showLoading();
      settle();
      render();
      prefetch();
      windowChanged();
    }
  }
  return failure;
}

async function extend(dir) {
  const down = dir === 'down';
  if (loading !== null || extending[dir] !== null || retry[dir].timer !== null) return;
  if (!(down ? st.moreAfter : st.moreBefore)) return;
  const cursor = down ? st.endCursor : st.startCursor;
  if (cursor === null) return;
  const mine = { cursor };
  // Downward, the page live_end.js asks for: at the live end, as many rows as have arrived, or
  // the input's last rows.
  const plan = down ? downwardPage() : { tail: false, limit: pageSize(st.meta) };
  const marksAtStart = selectionVersion;
  const signal = epochAbort.signal;
  extending[dir] = mine;
  showLoading();
  let next = 0;
  try {
    // A view the server dropped is made again and the page asked for in it, at once: making it
    // again is no failure, and a move waiting for these rows goes on waiting.
    if (plan.tail) {
      const tail = await inView(() => tailRows(signal));
      if (extending[dir] !== mine || cursor !== st.endCursor) return;
      if (marksAtStart !== selectionVersion) keepLocalMarks(tail.rows);
      next = tailTaken(tail);
    } else {
      const query = { cursor, direction: down ? 'next' : 'prev', limit: plan.limit };
      const page = await inView(() => get(pageQuery(query), signal));
      // The page continues the window only if that end is still where it was asked from: a load
      // may have replaced the window, or trimming moved that end, meanwhile.
      if (extending[dir] !== mine || cursor !== (down ? st.endCursor : st.startCursor)) return;
      const n = page.rows.length;
      if (down) {
        for (const row of page.rows) st.rows.push(row);
        st.endCursor = page.end_cursor;
        st.moreAfter = page.more_after;
        next = downwardPageTaken(page, plan);
      } else {
        st.rows = page.rows.concat(st.rows);
        st.top += n;
        st.focus += n;
        st.startCursor = page.start_cursor;
        st.moreBefore = page.more_before;
      }
    }
    recovered(retry[dir].shown);
    retry[dir] = newRetry();
    const end = st.endCursor;
    trim();
    // Rows cut at the bottom: the window no longer ends at the live end.
    if (st.endCursor !== end) setLiveEnd(false);
    settle();
  } catch (e) {
    if (extending[dir] !== mine) return;
    const r = retry[dir];
    r.shown = fail(e) ?? r.shown;
    r.failures += 1;
    r.retrying = transient(e) && r.failures <= MOVE_RETRIES;
    r.delay = backoff(r.delay, RETRY_MIN_MS);
    next = r.delay;
  } finally {
    if (extending[dir] === mine) {
      extending[dir] = null;
      showLoading();
      if (next > 0) pause(dir, next);
      render();
      prefetch();
      windowChanged();
    }
  }
}

// Asks for the pages the window wants. Following the live end, the rows above wait until the
// focus leaves the last row: a window that took the input's last rows in place of its own does
// not read two screens back each time.
function prefetch() {
  const wanted = wantedPages(st);
  if (wanted.down || liveEnd) extend('down');
  if (wanted.up && !following()) extend('up');
}

const trim = () => trimWindow(st);

// Keeps the focus in the window and on screen, and the screen full as far as the window's rows
// reach. Runs after every change of the window.
function settle() {
  settleWindow(st);
}

function focusIndex(i) {
  st.focus = i;
  settle();
  render();
  prefetch();
}

// Moves the focus by `delta` rows (page mode: the viewport along). A move past the rows loaded
// so far, towards rows that are on their way, waits for them as a window task, so that it moves
// as far as it would over rows already there and the keys after it act in the order typed; it
// moves only as far as the window reaches when no more rows can come (the view's end, the live
// end of a growing input, a page that failed other than for a busy server, or failed again and
// again).
function move(delta, page = false) {
  const dir = delta > 0 ? 'down' : 'up';
  if (pastWindow(delta, page) && rowsComing(dir)) windowTask(() => moveWhenLoaded(delta, page));
  else moveNow(delta, page);
}

function moveNow(delta, page) {
  if (!moveFocus(st, delta, page)) return;
  settle();
  render();
  prefetch();
}

// Whether a move goes past the rows loaded so far: the focus, and in page mode the screen moved
// along with it.
function pastWindow(delta, page) {
  if (st.rows.length === 0) return false;
  const reach = page ? (delta > 0 ? st.top + st.visible - 1 : st.top) : st.focus;
  return delta > 0 ? Math.max(st.focus, reach) + delta > st.rows.length - 1 : Math.min(st.focus, reach) + delta < 0;
}

// Whether rows beyond that end of the window are on their way: a load, an extension, which
// this starts when none runs and none is paced, or the next try after a page that a busy
// server refused (MOVE_RETRIES). Past the live end of a growing input no rows exist yet.
function rowsComing(dir) {
  if (loading !== null) return true;
  const down = dir === 'down';
  if (!(down ? st.moreAfter : st.moreBefore) || (down && liveEnd)) return false;
  if (extending[dir] === null) extend(dir);
  return extending[dir] !== null || (retry[dir].timer !== null && retry[dir].retrying);
}

async function moveWhenLoaded(delta, page) {
  const dir = delta > 0 ? 'down' : 'up';
  while (pastWindow(delta, page) && rowsComing(dir)) await nextChange();
  moveNow(delta, page);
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
