// Record detail: the panel beside the grid with the focused record, pretty-printed. Records
// are read by the detail worker (detail_worker.js, this same script started as a worker) so
// that a record of several MiB never stops the page; without a worker, here. A long text is
// laid out a block at a time as it comes near the visible part of the panel, and copying from
// the panel gives the text between the selection's ends whether its blocks are filled or not.
// Uses: el, focused (state.js); get (api.js); API, ApiError (request.js); detailText,
// detailBlocks (detail_text.js); fail (status.js); fmt (format.js); charWidth (grid.js).

// The script's own address, for the worker.
const SCRIPT_URL = document.currentScript ? document.currentScript.src : 'assets/app.js';
// Sequence number of the latest detail shown.
let detailSeq = 0;

const STATUS_WORDS = {
  valid_object: 'JSON object',
  non_object: 'valid JSON, not an object',
  invalid_json: 'INVALID JSON',
  oversized: 'OVERSIZED',
};

// Records are read by a worker running this script (serveDetails); without one, here. A read
// gives the reply's head and the first blocks of the text; the worker's further messages of the
// same read bring the rest to the panel (appendDetailBlocks).
let detailWorker;
let detailPending = null;
let detailReads = 0;

async function readDetailHere(path) {
  const d = await get(path);
  return { n: 0, d, blocks: detailBlocks(detailText(d)), done: true };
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
    const pending = detailPending;
    if (pending && m.n === pending.n) {
      detailPending = null;
      if (m.error) pending.reject(new ApiError(m.error.status, m.error.code, m.error.message));
      else pending.resolve({ n: m.n, d: m.detail, blocks: m.blocks, done: m.done });
    } else if (detailShown && m.n === detailShown.n && m.blocks) {
      appendDetailBlocks(m.blocks);
    }
  });
  detailWorker.addEventListener('error', (e) => {
    // The worker did not start or broke down: records are read here from now on.
    e.preventDefault();
    detailWorker.terminate();
    detailWorker = null;
    const pending = detailPending;
    detailPending = null;
    if (pending) readDetailHere(pending.path).then(pending.resolve, pending.reject);
  });
  return detailWorker;
}

function cancelDetail() {
  if (!detailPending) return;
  detailPending.reject(new ApiError(0, 'ABORTED', 'request cancelled'));
  detailPending = null;
  if (detailWorker) detailWorker.postMessage({ cancel: true });
}

function readDetail(path) {
  cancelDetail();
  const worker = startDetailWorker();
  if (!worker) return readDetailHere(path);
  return new Promise((resolve, reject) => {
    const n = ++detailReads;
    detailPending = { n, path, resolve, reject };
    worker.postMessage({ n, url: new URL(API + path, document.baseURI).href });
  });
}

// A text of more than one block: each block is an element that gets its text only when it
// comes near the visible part of the panel, and until then stands empty at the height its
// text is estimated to take; so opening and scrolling lay out a few blocks at a time. Copying a
// selection that starts and ends in the panel gives the text between its ends, filled blocks
// or not.
let detailShown = null;
let detailObserver = null;

// Lines a block's text takes at `cols` characters a line.
function lineCount(text, cols) {
  let lines = 0;
  for (let p = 0; p < text.length;) {
    const feed = text.indexOf('\n', p);
    const end = feed < 0 ? text.length : feed;
    lines += Math.max(1, Math.ceil((end - p) / cols));
    p = end + 1;
  }
  return lines;
}

// Where the text of a filled block ends on its last line, in px from its left edge.
function textEnd(block, text) {
  const range = document.createRange();
  const last = text.charCodeAt(text.length - 1);
  const low = text.length > 1 && last >= 0xdc00 && last <= 0xdfff;
  range.setStart(block.firstChild, text.length - (low ? 2 : 1));
  range.setEnd(block.firstChild, text.length);
  const rects = range.getClientRects();
  return rects.length ? rects[rects.length - 1].right - block.getBoundingClientRect().left : null;
}

// A block whose text goes on with the line the block before it ends in starts its first line
// in that line's row, where its text ends, so the line wraps as one text would. (Not after a
// full line, unless the block starts with the spaces that would hang at that line's end.)
// Returns whether the block's place changed.
function joinBlock(i) {
  const shown = detailShown;
  const block = shown.els[i];
  const before = shown.els[i - 1];
  let indent = '';
  if (before && before.firstChild && block.firstChild && !shown.parts[i - 1].endsWith('\n')) {
    const x = textEnd(before, shown.parts[i - 1]);
    if (x !== null && (x < before.clientWidth - charWidth / 2 || shown.parts[i][0] === ' ')) {
      indent = Math.round(x * 100) / 100 + 'px';
    }
  }
  const margin = indent ? -shown.lineHeight + 'px' : '';
  if (block.style.textIndent === indent && block.style.marginTop === margin) return false;
  block.style.textIndent = indent;
  block.style.marginTop = margin;
  return true;
}

// Joins the filled blocks from i on while each join moves the next; a block away from the
// visible part is joined when it comes near it.
function joinFrom(i) {
  const shown = detailShown;
  const view = el.detailBody.getBoundingClientRect();
  for (; i < shown.els.length && shown.els[i].firstChild; i++) {
    const box = shown.els[i].getBoundingClientRect();
    if (box.top > view.bottom + view.height || box.bottom < view.top - view.height) {
      detailObserver.observe(shown.els[i]);
      return;
    }
    if (!joinBlock(i)) return;
  }
}

// A block came near the visible part: it gets its text if it has none, and is joined.
function nearBlock(block) {
  const shown = detailShown;
  const i = shown ? shown.index.get(block) : undefined;
  if (i === undefined) return;
  detailObserver.unobserve(block);
  const fill = !block.firstChild;
  if (fill) {
    block.style.height = '';
    block.textContent = shown.parts[i];
  }
  if (joinBlock(i) || fill) joinFrom(i + 1);
}

// After the panel's width changed: every filled block is joined again when near.
function rejoinDetail() {
  const shown = detailShown;
  if (!shown) return;
  for (const block of shown.els) if (block.firstChild) detailObserver.observe(block);
}

function appendDetailBlocks(blocks) {
  const shown = detailShown;
  const added = blocks.map((text) => {
    const block = document.createElement('div');
    block.style.height = Math.round(lineCount(text, shown.cols) * shown.lineHeight) + 'px';
    shown.index.set(block, shown.parts.length);
    shown.els.push(block);
    shown.parts.push(text);
    shown.starts.push(shown.length);
    shown.length += text.length;
    return block;
  });
  el.detailBody.append(...added);
  for (const block of added) detailObserver.observe(block);
}

function clearDetail() {
  if (detailObserver) detailObserver.disconnect();
  detailObserver = null;
  detailShown = null;
  el.detailBody.replaceChildren();
}

function showDetailText(n, blocks, done) {
  clearDetail();
  const body = el.detailBody;
  body.scrollTop = 0;
  if (done && blocks.length === 1) {
    body.textContent = blocks[0];
    return;
  }
  const style = getComputedStyle(body);
  const width = body.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  detailShown = {
    n, parts: [], starts: [], els: [], length: 0, index: new Map(),
    cols: Math.max(1, Math.floor(width / charWidth)),
    lineHeight: parseFloat(style.lineHeight) || 17,
  };
  detailObserver = new IntersectionObserver((entries) => {
    for (const entry of entries) if (entry.isIntersecting) nearBlock(entry.target);
  }, { root: body, rootMargin: '100% 0px' });
  appendDetailBlocks(blocks);
  nearBlock(body.firstChild);
}

// Offset in the shown text of a boundary point inside the panel's body, or null.
function detailOffset(node, offset) {
  const shown = detailShown;
  const body = el.detailBody;
  if (node === body) return offset < shown.parts.length ? shown.starts[offset] : shown.length;
  let block = node;
  while (block && block.parentNode !== body) block = block.parentNode;
  const i = block ? shown.index.get(block) : undefined;
  if (i === undefined) return null;
  if (node === block) return offset === 0 ? shown.starts[i] : shown.starts[i] + shown.parts[i].length;
  return shown.starts[i] + offset;
}

function copyDetail(e) {
  const shown = detailShown;
  const selection = window.getSelection();
  if (!shown || !selection || selection.rangeCount === 0 || selection.isCollapsed) return;
  const range = selection.getRangeAt(0);
  const from = detailOffset(range.startContainer, range.startOffset);
  const to = detailOffset(range.endContainer, range.endOffset);
  if (from === null || to === null) return;
  const pieces = [];
  shown.parts.forEach((text, i) => {
    const a = Math.max(from - shown.starts[i], 0);
    const b = Math.min(to - shown.starts[i], text.length);
    if (a < b) pieces.push(a === 0 && b === text.length ? text : text.slice(a, b));
  });
  e.clipboardData.setData('text/plain', pieces.join(''));
  e.preventDefault();
}

async function openDetail() {
  const row = focused();
  if (!row) return;
  const mine = ++detailSeq;
  try {
    const { n, d, blocks, done } = await readDetail('/records/' + encodeURIComponent(row.id));
    if (mine !== detailSeq) return;
    const line = d.physical_line ?? '?';
    const word = STATUS_WORDS[d.parse_status] || d.parse_status;
    el.detailTitle.textContent = 'line ' + line + ' · offset ' + fmt(d.byte_offset) + ' · ' + fmt(d.bytes) + ' bytes · ' + word;
    el.detail.hidden = false;
    showDetailText(n, blocks, done);
  } catch (e) {
    if (mine === detailSeq) fail(e);
  }
}

function closeDetail() {
  ++detailSeq;
  cancelDetail();
  el.detail.hidden = true;
  clearDetail();
  el.table.focus();
}
