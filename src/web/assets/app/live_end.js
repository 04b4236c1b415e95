// The live end of a growing input: the window that has reached it follows the input at a few
// requests a second, each for as many rows as have arrived up to the most a page may hold;
// following it more than a page behind, it takes the input's last rows in place of the pages
// between. row_window.js asks here what its next downward page is and hands back what came;
// this section keeps whether the window is at the live end and behind it, and the pauses.
// Uses: st (state.js); get (api.js); prefetch, pageQuery, reachedEnd (row_window.js);
// maxPageSize, pageSize (query.js); offsetOf, cursorOffset (format.js).

// The pause after a page that caught up with the input (the rows that arrive meanwhile come in
// one page, not one request per answer), and the shortest pause between two pages while the
// window is behind it, so that following the input costs a few requests a second whatever its
// rate.
const LIVE_END_PAUSE_MS = 1000;
const LIVE_STEP_MS = 300;
// The window has reached the live end of a growing input (a downward page came back short, and
// not for the scan budget) and has only grown at its bottom since: it keeps asking for the next
// page, whatever the focus, so that appended lines appear without a key.
let liveEnd = false;
// Following the live end, the last page came back full: the input is more than a page ahead,
// and the next request reads its last rows (tailRows) instead of the page after the window.
let behind = false;

// The focus is on the last row of a window at the live end: it follows the rows that arrive.
const following = () => liveEnd && st.rows.length > 0 && st.focus === st.rows.length - 1;

// A new window is being read: it is behind nothing. Once it is in, `atEnd` says whether its
// forward pages reached the end of a growing input. Rows cut at the window's bottom leave it
// short of the live end as well.
function leaveBehind() {
  behind = false;
}

function setLiveEnd(atEnd) {
  liveEnd = atEnd;
}

// The next downward page of the window: `live`, it asks at the live end, for as many rows as a
// page may hold; `follow`, the focus follows the rows it brings; `tail`, the input's last rows
// are read instead of the page after the window.
function downwardPage() {
  const live = liveEnd;
  const follow = following();
  return { live, follow, tail: follow && behind, limit: live ? maxPageSize(st.meta) : pageSize(st.meta) };
}

// A downward page `page`, asked for as `plan` says, is in the window: whether the window is at
// the live end and behind it now, the focus on the newest row when it follows them, and the
// pause before the next downward page (0 for none).
function downwardPageTaken(page, plan) {
  const n = page.rows.length;
  let next = 0;
  // A short page that did not stop at the scan budget ends where a growing input ends now; a
  // full one there only catches up with it.
  const growing = st.meta && !st.meta.source.complete;
  if (growing && reachedEnd(page, plan.limit)) {
    liveEnd = true;
    next = LIVE_END_PAUSE_MS;
  } else if (plan.live) {
    next = LIVE_STEP_MS;
  }
  behind = plan.follow && n === plan.limit;
  if (!page.more_after) liveEnd = false;
  if (plan.follow && n > 0) st.focus = st.rows.length - 1;
  return next;
}

// The input's last rows, read backward from its end, back to the window's end or for a screen,
// whichever comes first: {rows, start, end, moreBefore, moreAfter, joins}, joins saying
// whether they reach the window's end.
async function tailRows(signal) {
  const limit = maxPageSize(st.meta);
  const reaches = (start) => cursorOffset(start) <= cursorOffset(st.endCursor);
  let page = await get(pageQuery({ direction: 'prev', limit }), signal);
  const tail = { rows: page.rows, start: page.start_cursor, end: page.end_cursor,
    moreBefore: page.more_before, moreAfter: page.more_after };
  while (!reaches(tail.start) && tail.rows.length < st.visible && tail.moreBefore) {
    page = await get(pageQuery({ cursor: tail.start, direction: 'prev', limit }), signal);
    tail.rows = page.rows.concat(tail.rows);
    tail.start = page.start_cursor;
    tail.moreBefore = page.more_before;
  }
  tail.joins = reaches(tail.start);
  return tail;
}

// Takes the input's last rows into the window that follows the live end: their rows after the
// window's last one where they reach back to it, else in place of the window, a screen or more
// of the newest rows. Returns the pause before the next downward page.
function tailTaken(tail) {
  if (tail.joins) {
    const last = st.rows[st.rows.length - 1];
    const after = last ? offsetOf(last.id) : -1;
    for (const row of tail.rows) if (offsetOf(row.id) > after) st.rows.push(row);
  } else {
    st.rows = tail.rows;
    st.top = 0;
    st.startCursor = tail.start;
    st.moreBefore = tail.moreBefore;
  }
  st.endCursor = tail.end;
  st.moreAfter = tail.moreAfter;
  st.focus = st.rows.length - 1;
  behind = false;
  if (!tail.moreAfter) liveEnd = false;
  return LIVE_END_PAUSE_MS;
}

// The input grows: unless a downward page is on its way or paced, the window asks below its
// end again.
function expectMoreRows() {
  if (st.loading.down) return;
  st.moreAfter = true;
  prefetch();
}
