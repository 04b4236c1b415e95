// Record detail: the panel beside the grid with the focused record, pretty-printed. Records
// are read by the detail worker (detail_worker.js, this same script started as a worker) so
// that a record of several MiB never stops the page; without a worker, here.
// The panel shows rows, not the text: the text's lines are cut into rows of the panel's width
// (detailRows), and only the rows in sight exist as elements, drawn again as the panel
// scrolls. A text of many lines read by the worker is cut there too, so that its millions of
// lines never stop the page: until its rows come the panel is busy (aria-busy), empty when it
// opens, and after a resize showing the rows of the width before. The scrolling room below
// the rows is as tall as they are (up to a bound, beyond which the scroll position maps to rows
// by fraction), so however long the text, a scroll draws one screen of rows and reads no
// layout. A row that holds an end of the selection is kept, out of
// sight, when it scrolls away, and copying from the panel gives the text between the
// selection's ends whatever lies between them (a long one through the asynchronous clipboard,
// encoded by the worker).
// Uses: el, focused (state.js); api (api.js); API, ApiError (request.js); detailModel,
// lineSlice, modelText, utf8Blob, DETAIL_WHOLE_TEXT (detail_text.js); detailRows, cutWork,
// rowSpan, detailScroll, detailRoomPx (detail_rows.js); fail, message (status.js); fmt
// (format.js); charWidth (grid.js).

// The script's own address, for the worker.
const SCRIPT_URL = document.currentScript ? document.currentScript.src : 'assets/app.js';
// Sequence number of the latest detail asked for; an answer of an older one is dropped.
let detailSeq = 0;
// Whether the latest detail asked for is still being read.
let detailLoading = false;

const STATUS_WORDS = {
  valid_object: 'JSON object',
  non_object: 'valid JSON, not an object',
  invalid_json: 'INVALID JSON',
  oversized: 'OVERSIZED',
};

// Records are read by a worker running this script (serveDetails); without one, here. A read
// gives the reply's head and the model of the panel's text.
let detailWorker;
let detailPending = null;
let detailReads = 0;
// Copies whose blob the worker is making, by number.
const copies = new Map();
let copyCount = 0;

// Above this many characters, a copy from the panel goes to the clipboard as a blob of UTF-8
// made by the worker, through the asynchronous clipboard: handed to the copy event as one
// string, tens of MiB stop the page for a second.
const COPY_AT_ONCE = 1 << 20;

async function readDetailHere(path, signal) {
  const { body, text } = await api(path, { signal });
  return { d: body, model: detailModel(body, text), read: null };
}

function startDetailWorker() {
  if (detailWorker !== undefined) return detailWorker;
  try {
    detailWorker = new Worker(SCRIPT_URL);
  } catch (e) {
    detailWorker = null;
    return null;
  }
  detailWorker.addEventListener('message', (e) => {
    const m = e.data;
    if (m.cut !== undefined) {
      tookCut(m);
      return;
    }
    if (m.copied !== undefined) {
      const done = copies.get(m.copied);
      copies.delete(m.copied);
      if (done && m.blob) done.resolve(m.blob);
      else if (done) done.reject(new Error(m.error));
      return;
    }
    const pending = detailPending;
    if (!pending || m.n !== pending.n) return;
    detailPending = null;
    if (m.error) pending.reject(new ApiError(m.error.status, m.error.code, m.error.message));
    else pending.resolve({ d: m.detail, model: m.model, read: m.n });
  });
  detailWorker.addEventListener('error', (e) => {
    // The worker did not start or broke down: records are read here from now on.
    e.preventDefault();
    detailWorker.terminate();
    detailWorker = null;
    for (const done of copies.values()) done.reject(new Error('the detail worker stopped'));
    copies.clear();
    // A cut asked of it never comes: the rows are cut here.
    if (cutAsked) {
      cutAsked = null;
      relayoutDetail();
    }
    const pending = detailPending;
    detailPending = null;
    if (pending) readDetailHere(pending.path, pending.abort.signal).then(pending.resolve, pending.reject);
  });
  return detailWorker;
}

// Drops the read under way, if any: its request is aborted and its answer never shown.
function cancelDetail() {
  if (!detailPending) return;
  detailPending.abort.abort();
  detailPending.reject(new ApiError(0, 'ABORTED', 'request cancelled'));
  detailPending = null;
  if (detailWorker) detailWorker.postMessage({ cancel: true });
}

function readDetail(path) {
  cancelDetail();
  const worker = startDetailWorker();
  const abort = new AbortController();
  return new Promise((resolve, reject) => {
    const n = ++detailReads;
    detailPending = { n, path, abort, resolve, reject };
    if (worker) worker.postMessage({ n, url: new URL(API + path, document.baseURI).href });
    else {
      const finish = (done) => (v) => {
        if (detailPending && detailPending.n === n) detailPending = null;
        done(v);
      };
      readDetailHere(path, abort.signal).then(finish(resolve), finish(reject));
    }
  });
}

// The text shown: {model, read, layout, cols, fraction, rows, ...}, the rows in sight drawn
// by `layout` (null until the first cut comes, when `fraction` is where to show it; cut for
// other columns than the panel's `cols` while a new cut is awaited). live maps a row number to
// its element (rows in sight and kept ones), rowOf the other way.
let detailShown = null;
let detailScrolling = false;

// Up to this much work (cutWork) the rows are cut here at once; more is the worker's to cut.
const CUT_HERE = 1 << 16;
// The cut asked of the worker, {n, read, cols}: one at a time, the latest width asked again
// when it comes.
let cutAsked = null;
let cutCount = 0;

// A row's element: its part of its line, and the line feed after the line's last row.
function detailRowEl(r) {
  const { model, layout } = detailShown;
  const { line, from, to } = rowSpan(model, layout, r);
  const len = model.offsets[line + 1] - model.offsets[line] - 1;
  const div = document.createElement('div');
  const last = line === model.offsets.length - 2;
  div.textContent = lineSlice(model, line, from, to) + (to === len && !last ? '\n' : '');
  return div;
}

// Draws the rows in sight at the panel's scroll position: rows that stay keep their elements
// (and any selection in them), rows that leave are removed unless they hold an end of the
// selection, which are kept out of sight in their place in row order.
function drawDetail() {
  const s = detailShown;
  if (!s || !s.layout) return;
  const { first, shift } = detailScroll(el.detailBody.scrollTop, s.range, s.layout.count, s.rowPx, s.viewPx);
  const last = Math.min(s.layout.count, first + s.fit + 1);
  s.rows.style.transform = shift ? 'translateY(' + -shift + 'px)' : '';
  const selection = window.getSelection();
  const ends = selection && selection.rangeCount ? [selection.anchorNode, selection.focusNode] : [];
  for (const [r, row] of s.live) {
    const inSight = r >= first && r < last;
    if (inSight) {
      row.classList.remove('detail-kept');
    } else if (ends.some((node) => node && row.contains(node))) {
      row.classList.add('detail-kept');
    } else {
      row.remove();
      s.live.delete(r);
      s.rowOf.delete(row);
    }
  }
  const children = Array.from(s.rows.children);
  let at = 0;
  for (let r = first; r < last; r++) {
    if (s.live.has(r)) continue;
    const row = detailRowEl(r);
    s.live.set(r, row);
    s.rowOf.set(row, r);
    while (at < children.length && s.rowOf.get(children[at]) < r) at++;
    s.rows.insertBefore(row, children[at] || null);
  }
}

function clearDetail() {
  detailShown = null;
  el.detailBody.replaceChildren();
  el.detailBody.removeAttribute('aria-busy');
}

// The rows of the model at `cols` columns when they can be had now: cut here when that is
// little work or the model was read here, else asked of the worker (null).
function cutRows(model, read, cols) {
  if (read === null || !detailWorker || cutWork(model) <= CUT_HERE) return detailRows(model, cols);
  if (!cutAsked) {
    cutAsked = { n: ++cutCount, read, cols };
    detailWorker.postMessage({ cut: cutAsked });
  }
  return null;
}

// A cut from the worker: drawn when it is for the text shown at the panel's width. When the
// text shown still waits for rows of its width (the panel was resized, or another text opened,
// meanwhile), they are asked for now; cut here if the worker has lost the text.
function tookCut(m) {
  const asked = cutAsked;
  if (!asked || m.cut !== asked.n) return;
  cutAsked = null;
  const s = detailShown;
  if (!s) return;
  const mine = s.read === asked.read;
  if (mine && m.error) s.read = null;
  const fits = mine && m.layout && m.layout.cols === s.cols;
  if (fits || !s.layout || s.layout.cols !== s.cols) layOutDetail(s.model, shownFraction(s), s.read, fits ? m.layout : null);
}

// How far the panel is scrolled, as a fraction of its range.
const shownFraction = (s) => (s.layout ? (s.range > 0 ? el.detailBody.scrollTop / s.range : 0) : s.fraction);

// Lays the model out for the panel's size and draws it at the scroll fraction `fraction`, with
// `layout` if it was cut for the panel's width. `read` is the worker's number of the read that
// made the model (null for one made here). Until the worker's rows come, the rows of the width
// before stay drawn at the new size, if there are any.
function layOutDetail(model, fraction, read, layout = null) {
  const body = el.detailBody;
  const view = document.createElement('div');
  view.className = 'detail-view';
  const rows = document.createElement('div');
  rows.className = 'detail-rows';
  const room = document.createElement('div');
  view.append(rows);
  body.replaceChildren(view, room);
  // One layout read for the whole text: the panel's size and its character width.
  const probe = document.createElement('span');
  probe.textContent = '0'.repeat(100);
  rows.append(probe);
  const charPx = probe.getBoundingClientRect().width / 100 || charWidth;
  probe.remove();
  const style = getComputedStyle(view);
  const padY = parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
  const padX = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  const height = body.clientHeight;
  const rowPx = parseFloat(style.lineHeight) || 17;
  const cols = Math.max(1, Math.floor((body.clientWidth - padX) / charPx));
  const before = detailShown && detailShown.model === model ? detailShown.layout : null;
  const cut = layout && layout.cols === cols ? layout : before && before.cols === cols ? before : cutRows(model, read, cols);
  if (cut) body.removeAttribute('aria-busy');
  else body.setAttribute('aria-busy', 'true');
  const shown = cut || before;
  const roomPx = shown ? detailRoomPx(shown.count, rowPx, padY) : 0;
  const viewPx = Math.max(rowPx, height - padY);
  view.style.height = height + 'px';
  rows.style.setProperty('--row', rowPx + 'px');
  room.style.height = Math.max(0, roomPx - height) + 'px';
  detailShown = {
    model, read, layout: shown, cols, fraction, rows, rowPx, viewPx,
    range: Math.max(0, roomPx - height),
    fit: Math.ceil(viewPx / rowPx),
    live: new Map(), rowOf: new Map(),
  };
  body.scrollTop = Math.round(fraction * detailShown.range);
  if (!detailScrolling) {
    body.addEventListener('scroll', drawDetail, { passive: true });
    detailScrolling = true;
  }
  drawDetail();
}

function showDetail(model, read) {
  clearDetail();
  layOutDetail(model, 0, read);
}

// After the panel's size changed: the rows are cut again for its new width, at the same
// scroll fraction.
function relayoutDetail() {
  const s = detailShown;
  if (!s || el.detail.hidden) return;
  layOutDetail(s.model, shownFraction(s), s.read);
}

// Offset in the shown text of a boundary point inside the panel's body, or null.
function detailOffset(node, offset) {
  const s = detailShown;
  const { model, layout } = s;
  const rowStart = (row) => {
    const span = rowSpan(model, layout, s.rowOf.get(row));
    return model.offsets[span.line] + span.from;
  };
  let row = node;
  while (row && row.parentNode !== s.rows) row = row.parentNode;
  if (row && s.rowOf.has(row)) {
    if (node !== row) return rowStart(row) + offset;
    return rowStart(row) + (offset === 0 ? 0 : row.textContent.length);
  }
  if (row) return null;
  if (node === s.rows) {
    const child = s.rows.children[offset];
    if (child && s.rowOf.has(child)) return rowStart(child);
    const lastRow = s.rows.lastElementChild;
    return lastRow && s.rowOf.has(lastRow) ? rowStart(lastRow) + lastRow.textContent.length : 0;
  }
  if (!el.detailBody.contains(node)) return null;
  // Before every row, or after them all (the scrolling room stands for the rows below).
  return offset === 0 && node !== el.detailBody.lastChild ? 0 : model.length;
}

// Characters [from, to) of the text shown as a UTF-8 blob: made by the worker from its copy of
// the text, or here for a text read here.
function copyBlob(shown, from, to) {
  if (!detailWorker || shown.read === null) return Promise.resolve(utf8Blob(shown.model, from, to));
  return new Promise((resolve, reject) => {
    const n = ++copyCount;
    copies.set(n, { resolve, reject });
    detailWorker.postMessage({ copy: { n, read: shown.read, from, to } });
  });
}

const asyncClipboard = () => typeof ClipboardItem === 'function' && navigator.clipboard && navigator.clipboard.write;

// Puts characters [from, to) of the text shown on the clipboard without stopping the page: the
// clipboard takes a blob of UTF-8 that the worker makes. Asked for in the copy event, while the
// user's key still counts as theirs; said when done, as it can take a moment.
function copyLarge(shown, from, to) {
  const blob = copyBlob(shown, from, to);
  navigator.clipboard.write([new ClipboardItem({ 'text/plain': blob })]).then(
    () => message('Copied ' + fmt(to - from) + ' characters.'),
    (err) => message('Copying failed: ' + (err && err.message ? err.message : String(err)), true));
}

function copyDetail(e) {
  const s = detailShown;
  const selection = window.getSelection();
  if (!s || !s.layout || !selection || selection.rangeCount === 0 || selection.isCollapsed) return;
  const range = selection.getRangeAt(0);
  const from = detailOffset(range.startContainer, range.startOffset);
  const to = detailOffset(range.endContainer, range.endOffset);
  if (from === null || to === null) return;
  e.preventDefault();
  if (s.model.indent && to - from > DETAIL_WHOLE_TEXT) {
    message('The selection is too long to copy; select less of it.', true);
    return;
  }
  if (to - from > COPY_AT_ONCE && asyncClipboard()) copyLarge(s, from, to);
  else e.clipboardData.setData('text/plain', modelText(s.model, from, to));
}

async function openDetail() {
  const row = focused();
  if (!row) return;
  const mine = ++detailSeq;
  detailLoading = true;
  try {
    const { d, model, read } = await readDetail('/records/' + encodeURIComponent(row.id));
    if (mine !== detailSeq) return;
    const line = d.physical_line ?? '?';
    const word = STATUS_WORDS[d.parse_status] || d.parse_status;
    el.detailTitle.textContent = 'line ' + line + ' · offset ' + fmt(d.byte_offset) + ' · ' + fmt(d.bytes) + ' bytes · ' + word;
    el.detail.hidden = false;
    showDetail(model, read);
  } catch (e) {
    if (mine === detailSeq) fail(e);
  } finally {
    if (mine === detailSeq) detailLoading = false;
  }
}

// Whether Escape has a detail to close: one shown, or one still being read.
const detailOpen = () => !el.detail.hidden || detailLoading;

function closeDetail() {
  ++detailSeq;
  detailLoading = false;
  cancelDetail();
  el.detail.hidden = true;
  clearDetail();
  if (detailWorker) detailWorker.postMessage({ drop: true });
  el.table.focus();
}
