// The row window's arithmetic: a window `w` is the part of the state that row_window.js keeps
// (rows, top, focus, visible, startCursor, endCursor, moreBefore, moreAfter); these functions
// bound it, move its focus, keep the focus on screen and say which ends need rows.
// Pure: no page, no requests; each changes only the window it is given.
// Uses: PAGE (query.js).

// Most rows kept in the window on a screen of ordinary height.
const MAX_WINDOW = 1500;

// The bounds of a window on a screen of `visible` rows: `cap`, the most rows kept; `keep`, how
// many rows may lie above the viewport before trimming drops some; `above`, how many stay above
// it then. Up to about 137 rows on screen they are 1500, 750 and 375. A taller screen raises
// them so that trimming never takes away what the reserve of wantedPages asks for, with a page
// just added at either end: the window cannot extend and trim in a loop.
function windowBounds(visible) {
  const reserve = 2 * visible;
  const above = Math.max(Math.floor(MAX_WINDOW / 4), reserve + PAGE);
  const keep = 2 * above;
  return { cap: Math.max(MAX_WINDOW, keep + visible + reserve + PAGE), keep, above };
}

// Bounds the window to its cap: far down, rows above the viewport are dropped until `above`
// stay there; then whatever lies past the cap is cut. The cut ends become cursors with more
// rows beyond them.
function trimWindow(w) {
  const { cap, keep, above } = windowBounds(w.visible);
  if (w.rows.length <= cap) return;
  if (w.top > keep) {
    const drop = w.top - above;
    w.rows.splice(0, drop);
    w.top -= drop;
    w.focus -= drop;
    w.startCursor = w.rows[0].cursor;
    w.moreBefore = true;
  }
  if (w.rows.length > cap) {
    w.endCursor = w.rows[cap].cursor;
    w.rows.length = cap;
    w.moreAfter = true;
  }
}

// Keeps the focus in the window and on screen, and the screen full as far as the window's rows
// reach: past the window's last row there is never blank space while rows above could fill it
// (the rows below may still be on their way, or not come at all).
function settleWindow(w) {
  const n = w.rows.length;
  w.focus = Math.max(0, Math.min(w.focus, n - 1));
  if (w.focus < w.top) w.top = w.focus;
  else if (w.focus > w.top + w.visible - 1) w.top = w.focus - w.visible + 1;
  if (n - w.top < w.visible) w.top = Math.max(0, n - w.visible);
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
