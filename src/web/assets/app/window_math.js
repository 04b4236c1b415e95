// The row window's arithmetic: a window `w` is the part of the state that row_window.js keeps
// (rows, top, focus, visible, startCursor, endCursor, moreBefore, moreAfter); these functions
// bound it, move its focus, keep the focus on screen and say which ends need rows.
// Pure: no page, no requests; each changes only the window it is given.
// Uses: nothing.

// Most rows kept in the window.
const MAX_WINDOW = 1500;

// Bounds the window to MAX_WINDOW rows: far down, rows above the viewport are dropped until
// MAX_WINDOW / 4 stay there; then whatever lies past MAX_WINDOW is cut. The cut ends become
// cursors with more rows beyond them.
function trimWindow(w) {
  if (w.rows.length <= MAX_WINDOW) return;
  const keep = Math.floor(MAX_WINDOW / 2);
  if (w.top > keep) {
    const drop = w.top - Math.floor(keep / 2);
    w.rows.splice(0, drop);
    w.top -= drop;
    w.focus -= drop;
    w.startCursor = w.rows[0].cursor;
    w.moreBefore = true;
  }
  if (w.rows.length > MAX_WINDOW) {
    w.endCursor = w.rows[MAX_WINDOW].cursor;
    w.rows.length = MAX_WINDOW;
    w.moreAfter = true;
  }
}

// Keeps the focus in the window and on screen, and the screen full when the window ends with
// the view (or, `atLiveEnd`, with what a growing input holds so far).
function settleWindow(w, atLiveEnd) {
  const n = w.rows.length;
  w.focus = Math.max(0, Math.min(w.focus, n - 1));
  if (w.focus < w.top) w.top = w.focus;
  else if (w.focus > w.top + w.visible - 1) w.top = w.focus - w.visible + 1;
  if ((!w.moreAfter || atLiveEnd) && n - w.top < w.visible) w.top = Math.max(0, n - w.visible);
  w.top = Math.max(0, w.top);
}

// Moves the focus by `delta` rows, clamped to the window; in page mode the viewport moves as
// far as the focus did. False (and nothing changes) in an empty window. The caller settles.
function moveFocus(w, delta, page) {
  if (w.rows.length === 0) return false;
  const before = w.focus;
  w.focus = Math.max(0, Math.min(w.rows.length - 1, w.focus + delta));
  if (page) w.top = Math.max(0, w.top + (w.focus - before));
  return true;
}

// Which ends want another page: fewer than two screens of rows below the viewport, or above it.
function wantedPages(w) {
  const reserve = 2 * w.visible;
  return { down: w.rows.length - (w.top + w.visible) < reserve, up: w.top < reserve };
}
