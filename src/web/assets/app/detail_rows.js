// The detail panel's rows: the lines of a detail model (detail_text.js) cut into rows of the
// panel's width, wide characters taking two columns, and the rows shown for a scroll position
// of a room whose height browsers can lay out. Built in the detail worker for a long text (or in
// the page); every part of a layout is a typed array, so it crosses to the page by its buffers.
// Pure: no page.
// Uses: modelLine, lastAtMost (detail_text.js).

// Columns a character takes: two for the wide East Asian ranges and most emoji, else one.
function charCols(c) {
  return c >= 0x1100 && (c <= 0x115f || (c >= 0x2e80 && c <= 0xa4cf && c !== 0x303f) ||
    (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) ||
    (c >= 0xff00 && c <= 0xff60) || (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1faff) ||
    (c >= 0x20000 && c <= 0x3fffd)) ? 2 : 1;
}

// Where the rows of a line that holds wide characters start, at `cols` columns a row: a
// character that would cross the row's end starts the next row, and a pair of surrogates is
// never split.
function wideRowStarts(text, cols) {
  const out = [0];
  let col = 0;
  for (let k = 0; k < text.length;) {
    const cp = text.codePointAt(k);
    const w = charCols(cp);
    if (col + w > cols && col > 0) {
      out.push(k);
      col = 0;
    }
    col += w;
    k += cp > 0xffff ? 2 : 1;
  }
  return out;
}

// The model cut into rows of `cols` columns: rowStarts[i] is the first row of line i (and
// rowStarts[n] the number of rows); a line takes at least one row. A line without wide
// characters is cut every `cols` characters; one with them where wideRowStarts says, kept in
// `wide`: its lines in order, and for the k-th of them, its rows' starts at
// starts[at[k], at[k + 1]). Every part is a typed array, so a layout made by the detail worker
// crosses to the page by its buffers alone (layoutBuffers).
function detailRows(m, cols) {
  const n = m.offsets.length - 1;
  const rowStarts = new Float64Array(n + 1);
  const widened = [];
  const wideAt = [0];
  const wideStarts = [];
  let rows = 0;
  for (let i = 0; i < n; i++) {
    rowStarts[i] = rows;
    const len = m.offsets[i + 1] - m.offsets[i] - 1;
    if (m.wide && m.wide[i]) {
      const starts = wideRowStarts(modelLine(m, i), cols);
      widened.push(i);
      for (const k of starts) wideStarts.push(k);
      wideAt.push(wideStarts.length);
      rows += starts.length;
    } else {
      rows += len > cols ? Math.ceil(len / cols) : 1;
    }
  }
  rowStarts[n] = rows;
  const wide = { lines: Float64Array.from(widened), at: Float64Array.from(wideAt), starts: Float64Array.from(wideStarts) };
  return { cols, rowStarts, wide, count: rows };
}

// The buffers that hold a layout of detailRows, to transfer it.
const layoutBuffers = (layout) => [layout.rowStarts, layout.wide.lines, layout.wide.at, layout.wide.starts].map((a) => a.buffer);

// How much work cutting the model into rows is, in lines: a line each, and each character of a
// text with wide characters (their lines are cut character by character).
const cutWork = (m) => m.offsets.length - 1 + (m.wide ? m.length : 0);

// Row r of the layout: its line and the span [from, to) of that line's characters it shows.
function rowSpan(m, layout, r) {
  const n = m.offsets.length - 1;
  const line = lastAtMost(layout.rowStarts, n, r);
  const j = r - layout.rowStarts[line];
  const len = m.offsets[line + 1] - m.offsets[line] - 1;
  if (m.wide && m.wide[line]) {
    const { lines, at, starts } = layout.wide;
    const w = lastAtMost(lines, lines.length, line);
    const k = at[w] + j;
    return { line, from: starts[k], to: k + 1 < at[w + 1] ? starts[k + 1] : len };
  }
  return { line, from: j * layout.cols, to: Math.min(len, (j + 1) * layout.cols) };
}

// The tallest the panel's scrolling room grows, in px: well under the largest height a
// browser lays out (2^25 px in one, less in others). Taller texts scroll through it scaled.
const DETAIL_ROOM_PX = 1 << 22;

// The room's height for `rows` rows of `rowPx` px (plus `padPx` around them).
const detailRoomPx = (rows, rowPx, padPx) => Math.min(rows * rowPx + padPx, DETAIL_ROOM_PX);

// The rows shown at scroll position `scrollTop` of `range` px (the room's height less the
// viewport's) over `rows` rows of `rowPx` px in a viewport `viewPx` tall: the first row and
// how far it is scrolled out of sight (px). Unscaled when the room holds every row; else the
// position is the same fraction of the rows as of the range, so the last row comes to rest at
// the bottom of the viewport.
function detailScroll(scrollTop, range, rows, rowPx, viewPx) {
  const hidden = Math.max(0, rows * rowPx - viewPx);
  const y = range > 0 ? Math.min(hidden, Math.max(0, scrollTop) * (hidden / range)) : 0;
  const first = Math.min(Math.floor(y / rowPx), Math.max(0, rows - 1));
  return { first, shift: y - first * rowPx };
}
