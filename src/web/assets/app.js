// The browser side of kesa's browser mode: one page over the JSON API below "api/v1".
// Every text from the server reaches the document through textContent (or a form control's
// value); nothing is ever parsed as HTML. The grid keeps a bounded window of rows fetched page
// by page through cursors and re-renders a fixed set of row elements as the viewport moves.
// The same script, started as a worker by the page, reads and prepares record details.
(function () {
  'use strict';

  const API = 'api/v1';
  const ROW_H = 22;
  const PAGE = 100;
  const MAX_WINDOW = 1500;
  const REQUEST_TIMEOUT_MS = 20000;
  const RETRY_MIN_MS = 250;
  const RETRY_MAX_MS = 5000;
  const LIVE_END_PAUSE_MS = 1000;

  class ApiError extends Error {
    constructor(status, code, message) {
      super(message);
      this.status = status;
      this.code = code;
    }
  }

  // ---- Requests (page and detail worker) --------------------------------------------------

  function transportError(e, signal) {
    if (signal && signal.aborted) return new ApiError(0, 'ABORTED', 'request cancelled');
    if (e && e.name === 'TimeoutError') {
      return new ApiError(0, 'TIMEOUT', 'the server did not answer within ' + REQUEST_TIMEOUT_MS / 1000 + ' s');
    }
    const detail = e && e.message ? ' (' + e.message + ')' : '';
    return new ApiError(0, 'NETWORK', 'cannot reach the kesa server; is it still running?' + detail);
  }

  async function request(url, options = {}) {
    const { signal, ...rest } = options;
    const signals = [AbortSignal.timeout(REQUEST_TIMEOUT_MS)];
    if (signal) signals.push(signal);
    let res;
    let text;
    try {
      res = await fetch(url, { credentials: 'same-origin', cache: 'no-store', ...rest, signal: AbortSignal.any(signals) });
      text = await res.text();
    } catch (e) {
      throw transportError(e, signal);
    }
    let body;
    try {
      body = JSON.parse(text);
    } catch (e) {
      body = undefined;
    }
    if (res.status < 200 || res.status > 299) {
      const err = body && typeof body === 'object' ? body.error : null;
      if (err && typeof err === 'object') throw new ApiError(res.status, String(err.code), String(err.message));
      const plain = (res.headers.get('content-type') || '').startsWith('text/plain') ? text.trim() : '';
      throw new ApiError(res.status, 'HTTP', plain || res.statusText || 'HTTP ' + res.status);
    }
    if (body === undefined) throw new ApiError(res.status, 'HTTP', 'the server sent a reply that is not JSON');
    return { status: res.status, body };
  }

  // ---- Record detail text -----------------------------------------------------------------

  // Bidirectional and invisible format characters would reorder or hide the text around them;
  // written as JSON escapes the pretty-printed value still denotes the same value.
  const INVISIBLE = /[\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;
  const escapeInvisible = (text) =>
    text.replace(INVISIBLE, (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));

  // The text of the detail panel for a record reply.
  function detailText(d) {
    if (Object.prototype.hasOwnProperty.call(d, 'value')) return escapeInvisible(JSON.stringify(d.value, null, 2));
    return (d.error !== undefined && d.error !== null ? 'Parse error: ' + d.error + '\n\n' : '') +
      (d.raw === '' ? '(empty line)' : d.raw) + (d.raw_truncated ? '\n… (truncated)' : '');
  }

  // The panel lays a long text out a block at a time: blocks of about DETAIL_BLOCK characters,
  // each ending after the last line feed in its second half, else before the last run of spaces
  // there, else anywhere but inside a surrogate pair. The page joins a block that does not start
  // a line to the one before it (joinBlock).
  const DETAIL_BLOCK = 16384;

  function detailBlocks(text) {
    const blocks = [];
    let s = 0;
    while (text.length - s > DETAIL_BLOCK) {
      const half = s + DETAIL_BLOCK / 2;
      const tail = text.slice(half, s + DETAIL_BLOCK);
      const feed = tail.lastIndexOf('\n');
      let space = tail.lastIndexOf(' ');
      while (space > 0 && tail[space - 1] === ' ') space--;
      let e = s + DETAIL_BLOCK;
      if (feed >= 0) e = half + feed + 1;
      else if (space > 0) e = half + space;
      else if (text.charCodeAt(e - 1) >= 0xd800 && text.charCodeAt(e - 1) <= 0xdbff) e -= 1;
      blocks.push(text.slice(s, e));
      s = e;
    }
    blocks.push(text.slice(s));
    return blocks;
  }

  // Started as a worker by the page, this script only reads records: it fetches one, parses the
  // reply and builds the panel's text, work that takes seconds for a record of several MiB and
  // would stop the page. The text goes back in blocks, 16 to a message, so that taking one
  // message in is short work for the page too. A new request, or a cancel message, drops
  // the one running.
  const DETAIL_MESSAGE_BLOCKS = 16;

  function serveDetails() {
    let running = null;
    self.onmessage = async (e) => {
      if (running) running.abort();
      running = null;
      if (e.data.cancel) return;
      const { n, url } = e.data;
      const mine = new AbortController();
      running = mine;
      try {
        const { body } = await request(url, { signal: mine.signal });
        const { physical_line, byte_offset, bytes, parse_status } = body;
        const blocks = detailBlocks(detailText(body));
        for (let i = 0; i < blocks.length && !mine.signal.aborted; i += DETAIL_MESSAGE_BLOCKS) {
          const done = i + DETAIL_MESSAGE_BLOCKS >= blocks.length;
          const part = blocks.slice(i, i + DETAIL_MESSAGE_BLOCKS);
          if (i === 0) self.postMessage({ n, detail: { physical_line, byte_offset, bytes, parse_status }, blocks: part, done });
          else self.postMessage({ n, blocks: part, done });
        }
      } catch (err) {
        if (mine.signal.aborted) return;
        const { status = 0, code = 'INTERNAL', message = String(err) } = err || {};
        self.postMessage({ n, error: { status, code, message } });
      } finally {
        if (running === mine) running = null;
      }
    };
  }

  if (typeof document === 'undefined') {
    serveDetails();
    return;
  }

  // ---- Page state -------------------------------------------------------------------------

  // The script's own address: the detail worker runs it too.
  const SCRIPT_URL = document.currentScript ? document.currentScript.src : 'assets/app.js';
  const api = (path, options) => request(API + path, options);

  const $ = (id) => document.getElementById(id);
  const el = {};
  for (const id of ['source', 'search', 'prevMatch', 'nextMatch', 'matchesOnly', 'field', 'level',
    'levelMode', 'gotoLine', 'columnsBtn', 'copyBtn', 'exportBtn', 'helpBtn', 'table', 'thead',
    'tbody', 'detail', 'detailTitle', 'detailClose', 'detailBody', 'position', 'status', 'message',
    'exportDialog', 'scopeSelected', 'scopeView', 'exportFormat', 'exportNote', 'exportCancel',
    'exportGo', 'columnsDialog', 'columnsList', 'columnsCancel', 'columnsApply', 'helpDialog',
    'helpTable', 'helpClose', 'confirmDialog', 'confirmText', 'confirmNo', 'confirmYes',
    'copyDialog', 'copyText', 'copyClose']) {
    el[id] = $(id);
  }

  let charWidth = 7.2;
  let rowEls = [];
  let messageTimer = null;
  let countTimer = null;
  let selTimer = null;
  // Selection actions go to the server one batch after another, in the order they were made: two
  // quick clicks (mark, then unmark) sent side by side could be applied in either order. The
  // version counts the batches, so a row read that began before one keeps the page's own marks.
  let selectionQueue = Promise.resolve();
  let selectionVersion = 0;
  let resizeTimer = null;
  let pendingColumns = [];
  let placeholder = null;
  // The last downward page was short on a growing input: the window has reached its live end.
  let liveEnd = false;
  // Cancels every page request of the current window when the window is replaced.
  let epochAbort = new AbortController();
  // Later requests of one kind supersede earlier ones: each carries its sequence number.
  const seq = { view: 0, match: 0, goto: 0, detail: 0 };
  // Pacing of repeated extensions: after an error or at the live end of a growing input.
  const retry = { up: { delay: 0, timer: null }, down: { delay: 0, timer: null } };

  const st = {
    meta: null,
    columns: [],
    widths: new Map(),
    viewId: 'all',
    spec: {},
    filters: false,
    selectionId: null,
    selection: { count: 0, complete: true, empty: true },
    rows: [],
    top: 0,
    focus: 0,
    startCursor: null,
    endCursor: null,
    moreBefore: false,
    moreAfter: false,
    loading: { up: false, down: false },
    epoch: 0,
    visible: 20,
    count: null,
    rangeAnchor: null,
    searching: false,
    userColumns: false,
  };

  // ---- API client -------------------------------------------------------------------------

  async function get(path, signal) {
    return (await api(path, { signal })).body;
  }

  async function post(path, data, signal) {
    const r = await api(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(data),
      signal,
    });
    return r.body;
  }

  function message(text, isError = false) {
    el.message.textContent = text;
    el.message.classList.toggle('error', isError);
    clearTimeout(messageTimer);
    messageTimer = null;
    if (!isError) messageTimer = setTimeout(() => { el.message.textContent = ''; }, 6000);
  }

  function fail(e) {
    if (e instanceof ApiError && e.code === 'ABORTED') return;
    if (e instanceof ApiError && e.code === 'STALE_GENERATION') {
      message('The log changed; reload the page.', true);
      return;
    }
    message(e && e.message ? e.message : String(e), true);
  }

  // An error that may pass by itself: no answer at all, a server-side failure or a busy server.
  // Polls go on after one, pausing twice as long each time up to RETRY_MAX_MS; any other
  // error (an unknown or expired view or selection) ends the poll.
  const transient = (e) => e instanceof ApiError && (e.status === 0 || e.status >= 500 || e.code === 'BUSY');
  const backoff = (previous, period) => Math.min(RETRY_MAX_MS, Math.max(period, previous * 2));

  const fmt = (n) => Number(n).toLocaleString('en-US');
  const offsetOf = (id) => parseInt(String(id).slice(2), 16);
  const focused = () => st.rows[st.focus];
  const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function pageQuery(extra) {
    const q = new URLSearchParams();
    q.set('limit', String(PAGE));
    q.set('columns', st.columns.map((c) => c.id).join(','));
    if (st.selectionId !== null) q.set('selection_id', st.selectionId);
    for (const key of ['cursor', 'at', 'direction']) {
      if (extra[key] !== null && extra[key] !== undefined) q.set(key, String(extra[key]));
    }
    return '/views/' + st.viewId + '/rows?' + q.toString();
  }

  // ---- Status line ------------------------------------------------------------------------

  function updateStatus() {
    const parts = [];
    const meta = st.meta;
    const row = focused();
    const total = meta && meta.index && meta.index.total_physical_lines;
    const line = row && row.physical_line !== null && row.physical_line !== undefined ? fmt(row.physical_line) : '?';
    parts.push('L ' + line + '/' + (total === null || total === undefined ? '?' : fmt(total)));
    if (meta && !meta.index.complete) parts.push('indexing…');
    if (meta && !meta.source.complete) parts.push('streaming');
    const spec = st.spec;
    if (spec.level) {
      const name = spec.level.level.toUpperCase();
      parts.push(spec.level.mode === 'exactly' ? '=' + name : name + '+');
    }
    if (spec.field_filter) parts.push(spec.field_filter.path.join('.') + '~' + spec.field_filter.needle);
    if (spec.search) parts.push('/' + el.search.value + (el.matchesOnly.checked ? ' (only)' : ''));
    if (st.filters && st.count) parts.push((st.count.complete ? '' : '≥') + fmt(st.count.visible) + ' rows');
    if (!st.selection.empty) parts.push((st.selection.complete ? '' : '≥') + fmt(st.selection.count) + ' selected');
    if (st.rangeAnchor !== null) parts.push('range…');
    if (st.loading.up || st.loading.down || st.searching) parts.push('scanning…');
    el.status.textContent = parts.join(' · ');
    if (row && meta && meta.source.size_bytes > 0) {
      el.position.value = String(Math.round(offsetOf(row.id) / meta.source.size_bytes * 1000));
    }
  }

  // ---- Columns and row elements -----------------------------------------------------------

  function measureChar() {
    const probe = document.createElement('span');
    probe.className = 'row';
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    probe.textContent = '0'.repeat(40);
    document.body.appendChild(probe);
    charWidth = probe.getBoundingClientRect().width / 40 || 7.2;
    probe.remove();
  }

  function gridTemplate() {
    const parts = ['22px'];
    for (const c of st.columns) {
      const dragged = st.widths.get(c.id);
      if (dragged !== undefined) parts.push(dragged + 'px');
      else if (c.flex) parts.push('minmax(160px, 1fr)');
      else {
        const w = Math.max(c.width * charWidth, c.label.length * charWidth * 1.25, 3 * charWidth);
        parts.push(Math.round(w + 14) + 'px');
      }
    }
    return parts.join(' ');
  }

  function applyTemplate() {
    const t = gridTemplate();
    el.thead.style.gridTemplateColumns = t;
    for (const r of rowEls) r.el.style.gridTemplateColumns = t;
  }

  function buildHeader() {
    el.thead.replaceChildren();
    el.thead.style.gridTemplateColumns = gridTemplate();
    el.thead.appendChild(document.createElement('span'));
    for (const c of st.columns) {
      const cell = document.createElement('span');
      cell.className = 'cell';
      cell.setAttribute('role', 'columnheader');
      cell.textContent = c.label;
      const handle = document.createElement('span');
      handle.className = 'resizer';
      handle.addEventListener('pointerdown', (e) => startResize(e, c, cell));
      cell.appendChild(handle);
      el.thead.appendChild(cell);
    }
  }

  function startResize(e, column, cell) {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = cell.getBoundingClientRect().width;
    const onMove = (m) => {
      st.widths.set(column.id, Math.max(30, Math.round(startWidth + m.clientX - startX)));
      applyTemplate();
    };
    const onUp = () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
  }

  function buildRows() {
    const height = el.tbody.clientHeight;
    st.visible = Math.max(1, Math.floor(height / ROW_H));
    const template = gridTemplate();
    rowEls = [];
    const fresh = [];
    for (let i = 0; i < st.visible; i++) {
      const row = document.createElement('div');
      row.className = 'row';
      row.setAttribute('role', 'row');
      row.style.gridTemplateColumns = template;
      const mark = document.createElement('span');
      mark.className = 'cell mark';
      row.appendChild(mark);
      const cells = [];
      for (let c = 0; c < st.columns.length; c++) {
        const cell = document.createElement('span');
        cell.className = 'cell';
        cell.setAttribute('role', 'gridcell');
        row.appendChild(cell);
        cells.push(cell);
      }
      row.addEventListener('click', (e) => onRowClick(i, e));
      row.addEventListener('dblclick', () => {
        if (!st.rows[st.top + i]) return;
        focusIndex(st.top + i);
        openDetail();
      });
      rowEls.push({ el: row, mark, cells, shown: null });
      fresh.push(row);
    }
    placeholder = null;
    el.tbody.replaceChildren(...fresh);
  }

  // ---- Rendering --------------------------------------------------------------------------

  function escapeRegExp(text) {
    return text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
  }

  function setHighlighted(cell, text, pattern) {
    cell.replaceChildren();
    pattern.lastIndex = 0;
    let last = 0;
    let m;
    while ((m = pattern.exec(text)) !== null) {
      if (m[0].length === 0) break;
      if (m.index > last) cell.appendChild(document.createTextNode(text.slice(last, m.index)));
      const mark = document.createElement('mark');
      mark.textContent = m[0];
      cell.appendChild(mark);
      last = m.index + m[0].length;
    }
    if (last < text.length) cell.appendChild(document.createTextNode(text.slice(last)));
  }

  function inRange(row) {
    if (st.rangeAnchor === null) return false;
    const f = focused();
    if (!f) return false;
    const a = offsetOf(st.rangeAnchor);
    const b = offsetOf(f.id);
    const o = offsetOf(row.id);
    return o >= Math.min(a, b) && o <= Math.max(a, b);
  }

  function placeholderText() {
    const meta = st.meta;
    if (meta && !meta.source.complete && meta.source.bytes_available === 0) return 'Waiting for input…';
    if (st.loading.up || st.loading.down) return 'Scanning…';
    if (st.filters) return 'No matching records';
    return 'No records';
  }

  function renderRow(r, row, index, pattern) {
    const bad = row.parse_status !== 'valid_object' && row.parse_status !== 'non_object';
    const hit = !!row.hit;
    const selected = !!row.selected;
    const cls = 'row' + (index === st.focus ? ' focus' : '') + (selected ? ' selected' : '') +
      (inRange(row) ? ' in-range' : '') + (hit ? ' hit' : '') + (bad ? ' bad' : '');
    r.el.hidden = false;
    if (r.el.className !== cls) r.el.className = cls;
    r.el.setAttribute('aria-selected', selected ? 'true' : 'false');
    r.mark.textContent = selected ? '*' : '';
    const key = hit && pattern ? pattern.source : '';
    if (r.shown === row && r.shownKey === key) return;
    r.shown = row;
    r.shownKey = key;
    for (let c = 0; c < st.columns.length; c++) {
      const column = st.columns[c];
      const cell = r.cells[c];
      const value = row.cells && row.cells[column.id];
      const text = value === undefined || value === null ? '' : String(value);
      if (key) setHighlighted(cell, text, pattern);
      else cell.textContent = text;
      cell.title = text.length > 40 ? text : '';
      if (column.id === 'level') cell.className = row.severity ? 'cell lvl-' + row.severity : 'cell';
    }
  }

  function render() {
    const needle = st.spec.search ? st.spec.search.needle : null;
    const pattern = needle ? new RegExp(escapeRegExp(needle), 'giu') : null;
    for (let i = 0; i < rowEls.length; i++) {
      const r = rowEls[i];
      const row = st.rows[st.top + i];
      if (!row) {
        r.el.hidden = true;
        r.shown = null;
        continue;
      }
      renderRow(r, row, st.top + i, pattern);
    }
    if (st.rows.length === 0) {
      if (!placeholder) {
        placeholder = document.createElement('div');
        placeholder.className = 'empty';
        el.tbody.appendChild(placeholder);
      }
      placeholder.textContent = placeholderText();
    } else if (placeholder) {
      placeholder.remove();
      placeholder = null;
    }
    updateStatus();
  }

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

  // ---- Metadata and start-up --------------------------------------------------------------

  function columnsOf(list) {
    return list.map((c) => ({ id: c.id, label: c.label, width: c.width, flex: c.flex }));
  }

  // A rows request names its columns in one comma-separated parameter of at most 64 ids: a column
  // whose id holds a comma cannot be named there, and columns past the 64th cannot be asked for.
  // Such columns are left out of the grid (the column panel says why) so that pages never fail.
  const MAX_COLUMNS = 64;
  const RAW_COLUMN = { id: 'raw', label: 'LINE', width: 40, flex: true };
  const requestable = (c) => !c.id.includes(',');
  const TOO_MANY_COLUMNS = 'Only the first ' + MAX_COLUMNS + ' checked columns can be shown.';

  function shownColumns(list) {
    const columns = columnsOf(list).filter(requestable).slice(0, MAX_COLUMNS);
    return columns.length > 0 ? columns : [{ ...RAW_COLUMN }];
  }

  const columnIds = (columns) => columns.map((c) => c.id).join(',');

  function reloadKeepingPlace() {
    const top = st.rows[st.top];
    const f = focused();
    if (top) loadAt({ cursor: top.cursor, focusId: f ? f.id : null });
    else loadAt();
  }

  async function refreshMeta(delay = 0) {
    try {
      const meta = await get('/meta');
      st.meta = meta;
      const columns = shownColumns(meta.columns);
      if (!st.userColumns && columnIds(columns) !== columnIds(st.columns)) {
        st.columns = columns;
        buildHeader();
        buildRows();
        reloadKeepingPlace();
      }
      updateStatus();
      if (!meta.index.complete || !meta.source.complete) {
        if (!meta.source.complete && !st.loading.down) {
          st.moreAfter = true;
          prefetch();
        }
        setTimeout(refreshMeta, 2000);
      }
    } catch (e) {
      fail(e);
      if (transient(e)) {
        const next = backoff(delay, 2000);
        setTimeout(() => refreshMeta(next), next);
      }
    }
  }

  async function init() {
    // The selection session does not depend on the metadata: both requests leave at once, so
    // the first rows wait for one round trip less.
    const session = post('/selections', {}).then((r) => r.selection_id);
    session.catch(() => {});
    try {
      st.meta = await get('/meta');
    } catch (e) {
      el.message.textContent = 'Cannot load: ' + (e && e.message ? e.message : String(e));
      return;
    }
    const meta = st.meta;
    document.title = 'kesa · ' + meta.source.display_name;
    el.source.textContent = meta.source.display_name;
    st.columns = shownColumns(meta.columns);
    measureChar();
    buildHeader();
    buildRows();
    wire();
    try {
      st.selectionId = await session;
    } catch (e) {
      fail(e);
    }
    const initial = meta.initial_view && meta.initial_view.level;
    if (initial) {
      el.level.value = initial.level;
      setModeButton(initial.mode === 'exactly');
      await applyView();
    } else {
      loadAt();
    }
    if (!meta.index.complete || !meta.source.complete) setTimeout(refreshMeta, 1000);
    el.table.focus();
  }

  // ---- Views, search and go to line -------------------------------------------------------

  function unescapeText(text) {
    return text.replace(/\\([.:\\])/g, '$1');
  }

  function parseFieldText(text) {
    let colon = -1;
    for (let i = 0; i < text.length; i++) {
      if (text[i] === '\\') { i++; continue; }
      if (text[i] === ':') { colon = i; break; }
    }
    if (colon < 0) return null;
    const prefix = text.slice(0, colon);
    const path = [];
    let part = '';
    for (let i = 0; i < prefix.length; i++) {
      const ch = prefix[i];
      if (ch === '\\' && i + 1 < prefix.length) {
        const nx = prefix[i + 1];
        part += nx === '.' || nx === ':' || nx === '\\' ? nx : ch + nx;
        i++;
      } else if (ch === '.') {
        path.push(part);
        part = '';
      } else {
        part += ch;
      }
    }
    path.push(part);
    return { prefix, path, needle: unescapeText(text.slice(colon + 1)) };
  }

  function searchSpec(text) {
    if (text === '') return null;
    const parsed = parseFieldText(text);
    if (parsed && parsed.prefix !== '' && !/\s/.test(parsed.prefix) && parsed.path.every((p) => p !== '')) {
      if (parsed.needle === '') throw new Error("empty pattern after '" + parsed.prefix + ":'");
      return { scope: { kind: 'field', path: parsed.path }, needle: parsed.needle };
    }
    return { scope: { kind: 'full_raw' }, needle: unescapeText(text) };
  }

  function buildSpec() {
    const spec = {};
    if (el.level.value) {
      spec.level = { level: el.level.value, mode: el.levelMode.getAttribute('aria-pressed') === 'true' ? 'exactly' : 'at_least' };
    }
    const fieldText = el.field.value.trim();
    if (fieldText !== '') {
      const parsed = parseFieldText(fieldText);
      if (!parsed || parsed.needle === '' || parsed.path.some((p) => p === '')) {
        throw new Error('field filter must be field:text, e.g. service:api');
      }
      spec.field_filter = { path: parsed.path, needle: parsed.needle };
    }
    const search = searchSpec(el.search.value);
    if (search) spec.search = search;
    spec.matches_only = el.matchesOnly.checked && !!search;
    return spec;
  }

  async function applyView({ find = false } = {}) {
    let spec;
    try {
      spec = buildSpec();
    } catch (e) {
      message(e.message, true);
      return;
    }
    const mine = ++seq.view;
    const f = focused();
    try {
      const reply = await post('/views', spec);
      if (mine !== seq.view) return;
      st.viewId = reply.view_id;
      st.spec = spec;
      st.filters = !!(spec.level || spec.field_filter || spec.matches_only);
      st.count = null;
      clearTimeout(countTimer);
      countTimer = null;
      if (st.filters) pollCount(st.viewId);
      await loadAt(f ? { cursor: f.cursor, focusId: f.id } : {});
      if (find && spec.search && mine === seq.view) await findMatch('next', true);
    } catch (e) {
      if (mine === seq.view) fail(e);
    }
  }

  async function pollCount(viewId, delay = 0) {
    if (viewId !== st.viewId) return;
    try {
      const c = await get('/views/' + viewId + '/count');
      if (viewId !== st.viewId) return;
      st.count = { visible: c.visible, complete: c.complete };
      updateStatus();
      if (!c.complete) countTimer = setTimeout(() => pollCount(viewId), 700);
    } catch (e) {
      if (viewId !== st.viewId) return;
      fail(e);
      if (transient(e)) {
        const next = backoff(delay, 700);
        countTimer = setTimeout(() => pollCount(viewId, next), next);
      }
    }
  }

  async function findMatch(direction, includeFocus = false) {
    if (!st.spec.search) {
      message('No active search: type in the search box and press Enter.');
      return;
    }
    const mine = ++seq.match;
    const f = focused();
    const epoch = st.epoch;
    if (includeFocus && f && f.hit) {
      message('match at line ' + (f.physical_line ?? '?'));
      return;
    }
    st.searching = true;
    updateStatus();
    const current = () => epoch === st.epoch && mine === seq.match;
    try {
      let query = { direction };
      if (f) query.from = f.id;
      for (;;) {
        const reply = await get('/views/' + st.viewId + '/match?' + new URLSearchParams(query).toString(), epochAbort.signal);
        if (!current()) return;
        if (reply.found) {
          st.searching = false;
          await loadAt({ cursor: reply.found_cursor, focusId: reply.found });
          message('match at line ' + (reply.physical_line ?? '?'));
          return;
        }
        if (reply.complete || !reply.cursor) {
          message(direction === 'next' ? 'No more matches below.' : 'No more matches above.');
          return;
        }
        query = { direction, cursor: reply.cursor };
      }
    } catch (e) {
      if (current()) fail(e);
    } finally {
      if (mine === seq.match) {
        st.searching = false;
        updateStatus();
      }
    }
  }

  async function gotoLine(text) {
    if (!/^[0-9]+$/.test(text)) {
      message('Enter a line number.', true);
      return;
    }
    const mine = ++seq.goto;
    const n = text;
    try {
      for (;;) {
        const r = await api('/lines/' + n);
        if (mine !== seq.goto) return;
        if (r.status === 202) {
          message('Waiting for the index to reach line ' + fmt(n) + '…');
          await wait(500);
          if (mine !== seq.goto) return;
          continue;
        }
        await loadAt({ cursor: r.body.cursor, focusId: r.body.id });
        const row = focused();
        if (!row || row.id !== r.body.id) message('Line ' + n + ' is hidden by the current filter.', true);
        else message('Line ' + n + '.');
        return;
      }
    } catch (e) {
      if (mine !== seq.goto) return;
      if (e instanceof ApiError && e.code === 'OUT_OF_RANGE') message('Line ' + n + ' does not exist.', true);
      else fail(e);
    }
  }

  // ---- Record detail ----------------------------------------------------------------------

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
    const mine = ++seq.detail;
    try {
      const { n, d, blocks, done } = await readDetail('/records/' + encodeURIComponent(row.id));
      if (mine !== seq.detail) return;
      const line = d.physical_line ?? '?';
      const word = STATUS_WORDS[d.parse_status] || d.parse_status;
      el.detailTitle.textContent = 'line ' + line + ' · offset ' + fmt(d.byte_offset) + ' · ' + fmt(d.bytes) + ' bytes · ' + word;
      el.detail.hidden = false;
      showDetailText(n, blocks, done);
    } catch (e) {
      if (mine === seq.detail) fail(e);
    }
  }

  function closeDetail() {
    ++seq.detail;
    cancelDetail();
    el.detail.hidden = true;
    clearDetail();
    el.table.focus();
  }

  // ---- Columns and help dialogs -----------------------------------------------------------

  function openColumns() {
    if (!st.meta) return;
    const shown = new Set(st.columns.map((c) => c.id));
    pendingColumns = st.columns.map((c) => ({ ...c, on: true }));
    for (const c of columnsOf(st.meta.all_columns)) {
      if (!shown.has(c.id)) pendingColumns.push({ ...c, on: false });
    }
    renderColumns();
    el.columnsDialog.showModal();
  }

  function moveButton(text, label, disabled, onClick) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.setAttribute('aria-label', label);
    b.disabled = disabled;
    b.addEventListener('click', onClick);
    return b;
  }

  function renderColumns() {
    const swap = (i, j) => {
      [pendingColumns[i], pendingColumns[j]] = [pendingColumns[j], pendingColumns[i]];
      renderColumns();
    };
    const note = document.createElement('li');
    note.className = 'note';
    note.textContent = TOO_MANY_COLUMNS;
    const updateNote = () => {
      note.hidden = pendingColumns.filter((c) => c.on).length <= MAX_COLUMNS;
    };
    const items = pendingColumns.map((entry, i) => {
      const li = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      let text = ' ' + entry.label;
      if (!requestable(entry)) {
        entry.on = false;
        box.disabled = true;
        text += ' (cannot be shown: a comma in its name)';
      }
      box.checked = entry.on;
      box.addEventListener('change', () => {
        entry.on = box.checked;
        updateNote();
      });
      label.append(box, document.createTextNode(text));
      li.append(label,
        moveButton('↑', 'Move ' + entry.label + ' up', i === 0, () => swap(i, i - 1)),
        moveButton('↓', 'Move ' + entry.label + ' down', i === pendingColumns.length - 1, () => swap(i, i + 1)));
      return li;
    });
    updateNote();
    el.columnsList.replaceChildren(...items, note);
  }

  function applyColumns() {
    let chosen = pendingColumns.filter((c) => c.on && requestable(c)).map(({ on, ...c }) => c);
    el.columnsDialog.close();
    if (chosen.length === 0) {
      message('At least one column must stay visible.', true);
      return;
    }
    if (chosen.length > MAX_COLUMNS) {
      chosen = chosen.slice(0, MAX_COLUMNS);
      message(TOO_MANY_COLUMNS);
    }
    if (!chosen.some((c) => c.flex)) chosen[chosen.length - 1].flex = true;
    st.columns = chosen;
    st.userColumns = true;
    buildHeader();
    buildRows();
    reloadKeepingPlace();
  }

  function openHelp() {
    const rows = ((st.meta && st.meta.keys) || []).map((k) => {
      const tr = document.createElement('tr');
      const keys = document.createElement('td');
      keys.textContent = k.keys;
      const action = document.createElement('td');
      action.textContent = k.action;
      tr.append(keys, action);
      return tr;
    });
    el.helpTable.replaceChildren(...rows);
    el.helpDialog.showModal();
  }

  function setLevel(value) {
    el.level.value = value;
    applyView();
  }

  function setModeButton(exactly) {
    el.levelMode.setAttribute('aria-pressed', exactly ? 'true' : 'false');
    el.levelMode.textContent = exactly ? '=' : '≥';
    el.levelMode.setAttribute('aria-label', exactly ? 'Level mode: exactly' : 'Level mode: at least');
  }

  function toggleMode() {
    setModeButton(el.levelMode.getAttribute('aria-pressed') !== 'true');
    if (el.level.value) applyView();
  }

  // ---- Selection, copy and export ---------------------------------------------------------

  const EXPORT_NOTES = {
    jsonl: 'Original lines, byte for byte; malformed lines are kept as they are.',
    json: 'One JSON array; invalid lines are wrapped in {"_kesa": …} objects.',
    csv: "Original values; strings starting with = + - @ get a ' prefix.",
    html: 'Standalone page without scripts; each row keeps its raw event.',
  };

  function selectionPath() {
    return '/selections/' + encodeURIComponent(String(st.selectionId));
  }

  function takeSelection(status) {
    st.selection = { count: status.count, complete: status.complete, empty: status.empty };
  }

  async function selectionActions(actions, refresh = true) {
    selectionVersion += 1;
    const sent = selectionQueue.then(() => post(selectionPath() + '/actions', { actions }));
    selectionQueue = sent.catch(() => {});
    try {
      takeSelection(await sent);
    } catch (e) {
      fail(e);
      return false;
    }
    clearTimeout(selTimer);
    selTimer = null;
    if (!st.selection.complete) pollSelection();
    if (refresh) {
      const f = focused();
      const top = st.rows[st.top];
      if (top) {
        const distance = st.focus - st.top;
        await loadAt({ cursor: top.cursor, focusId: f ? f.id : null });
        const again = focused();
        if (f && again && again.id === f.id) {
          st.top = Math.max(0, st.focus - distance);
          settle();
          render();
        }
      } else {
        render();
      }
    } else {
      render();
    }
    return true;
  }

  async function pollSelection(delay = 0) {
    selTimer = null;
    try {
      takeSelection(await get(selectionPath()));
      updateStatus();
      if (!st.selection.complete && selTimer === null) selTimer = setTimeout(pollSelection, 600);
    } catch (e) {
      fail(e);
      if (transient(e) && selTimer === null) {
        const next = backoff(delay, 600);
        selTimer = setTimeout(() => pollSelection(next), next);
      }
    }
  }

  function toggleMark(index = st.focus) {
    const row = st.rows[index];
    if (!row) return;
    const was = !!row.selected;
    row.selected = !was;
    selectionActions([{ op: was ? 'unmark' : 'mark', ids: [row.id] }], false);
  }

  function toggleRange() {
    const f = focused();
    if (!f) return;
    if (st.rangeAnchor === null) {
      st.rangeAnchor = f.id;
      message('Range started: move, then press v again (Esc cancels).');
      render();
    } else {
      finishRange(st.rangeAnchor, f.id);
    }
  }

  function finishRange(from, to) {
    const action = { op: 'range', first: from, last: to };
    if (st.filters) action.view_id = st.viewId;
    st.rangeAnchor = null;
    selectionActions([action], true);
    message('Range selected.');
  }

  function selectView() {
    selectionActions([{ op: 'select_view', view_id: st.viewId }], true);
    message(st.filters ? 'Selected all rows matching the current filter (snapshot).' : 'Selected all rows.');
  }

  function confirm(text) {
    return new Promise((resolve) => {
      el.confirmText.textContent = text;
      const finish = (answer) => {
        el.confirmYes.removeEventListener('click', yes);
        el.confirmNo.removeEventListener('click', no);
        el.confirmDialog.removeEventListener('cancel', no);
        if (el.confirmDialog.open) el.confirmDialog.close();
        resolve(answer);
      };
      const yes = () => finish(true);
      const no = (e) => {
        if (e) e.preventDefault();
        finish(false);
      };
      el.confirmYes.addEventListener('click', yes);
      el.confirmNo.addEventListener('click', no);
      el.confirmDialog.addEventListener('cancel', no);
      el.confirmDialog.showModal();
    });
  }

  async function clearSelection() {
    if (st.selection.empty) {
      message('Nothing is selected.');
      return;
    }
    if (!st.selection.complete || st.selection.count > 1000) {
      if (!(await confirm('Clear the whole selection?'))) return;
    }
    st.rangeAnchor = null;
    if (await selectionActions([{ op: 'clear' }], true)) message('Selection cleared.');
  }

  async function writeClipboard(text) {
    if (!navigator.clipboard || !navigator.clipboard.writeText) return false;
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
      return false;
    }
  }

  async function copy() {
    const f = focused();
    let scope;
    if (!st.selection.empty) scope = { kind: 'selected', selection_id: st.selectionId };
    else if (f) scope = { kind: 'record', id: f.id };
    else return;
    let reply;
    try {
      reply = await post('/copy', { scope });
    } catch (e) {
      if (e instanceof ApiError && e.code === 'COPY_TOO_LARGE') message('More than 10 MiB: use Export instead.', true);
      else fail(e);
      return;
    }
    const lines = fmt(reply.records) + ' line' + (reply.records === 1 ? '' : 's');
    const lossy = reply.lossy ? ' (invalid UTF-8 replaced)' : '';
    if (await writeClipboard(reply.text)) {
      message('Copied ' + lines + lossy + '.');
      return;
    }
    el.copyText.value = reply.text;
    el.copyDialog.showModal();
    el.copyText.focus();
    el.copyText.select();
    message('Clipboard not available: ' + lines + ' shown for manual copy.', true);
  }

  function openExport() {
    const has = !st.selection.empty;
    el.scopeSelected.disabled = !has;
    el.scopeSelected.checked = has;
    el.scopeView.checked = !has;
    el.exportNote.textContent = EXPORT_NOTES[el.exportFormat.value] || '';
    el.exportDialog.showModal();
  }

  async function startExport() {
    const chosen = (name) => {
      const r = el.exportDialog.querySelector('input[name="' + name + '"]:checked');
      return r ? r.value : null;
    };
    const scope = chosen('scope') === 'selected'
      ? { kind: 'selected', selection_id: st.selectionId }
      : { kind: 'view', view_id: st.viewId };
    const columns = chosen('cols') === 'all' ? 'all' : st.columns.map((c) => c.id);
    const format = el.exportFormat.value;
    el.exportDialog.close();
    try {
      const reply = await post('/exports', { format, scope, columns });
      const link = document.createElement('a');
      link.href = API + '/exports/' + encodeURIComponent(reply.ticket) + '/download';
      link.download = reply.filename;
      document.body.appendChild(link);
      link.click();
      link.remove();
      message('Download of ' + reply.filename + ' started.');
    } catch (e) {
      fail(e);
    }
  }

  function onRowClick(i, event) {
    const index = st.top + i;
    const row = st.rows[index];
    if (!row) return;
    el.table.focus();
    const ctrl = event.ctrlKey || event.metaKey;
    if (event.shiftKey) {
      const f = focused();
      const anchor = st.rangeAnchor !== null ? st.rangeAnchor : (f ? f.id : null);
      focusIndex(index);
      if (anchor !== null) finishRange(anchor, row.id);
    } else if (ctrl) {
      focusIndex(index);
      toggleMark(index);
    } else {
      focusIndex(index);
      if (!el.detail.hidden) openDetail();
    }
  }

  // ---- Keys and controls ------------------------------------------------------------------

  const KEYS = {
    ArrowDown: (e) => { if (e.shiftKey) anchorHere(); move(1); },
    ArrowUp: (e) => { if (e.shiftKey) anchorHere(); move(-1); },
    j: () => move(1),
    k: () => move(-1),
    PageDown: () => move(st.visible - 1, true),
    PageUp: () => move(-(st.visible - 1), true),
    Home: () => loadAt(),
    g: () => loadAt(),
    End: () => loadAt({ direction: 'prev' }),
    G: () => loadAt({ direction: 'prev' }),
    Enter: () => openDetail(),
    ' ': () => toggleMark(),
    v: () => toggleRange(),
    u: () => clearSelection(),
    n: () => findMatch('next'),
    N: () => findMatch('prev'),
    M: () => { el.matchesOnly.checked = !el.matchesOnly.checked; applyView(); },
    f: () => focusBox(el.field),
    1: () => setLevel(''),
    2: () => setLevel('warn'),
    3: () => setLevel('error'),
    L: () => el.level.focus(),
    '=': () => toggleMode(),
    ':': () => focusBox(el.gotoLine),
    y: () => copy(),
    e: () => openExport(),
    c: () => openColumns(),
    '?': () => openHelp(),
  };

  function anchorHere() {
    const f = focused();
    if (st.rangeAnchor === null && f) st.rangeAnchor = f.id;
  }

  function focusBox(box) {
    box.focus();
    box.select();
  }

  function onKey(e) {
    if (document.querySelector('dialog[open]')) return;
    const t = e.target;
    const typing = t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement;
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key === 'Escape') {
      if (!el.detail.hidden) closeDetail();
      else if (st.rangeAnchor !== null) {
        st.rangeAnchor = null;
        render();
      } else if (typing) el.table.focus();
      return;
    }
    if ((ctrl && (e.key === 'f' || e.key === 'F')) || (!typing && !ctrl && e.key === '/')) {
      e.preventDefault();
      focusBox(el.search);
      return;
    }
    if (e.key === 'F3') {
      e.preventDefault();
      findMatch(e.shiftKey ? 'prev' : 'next');
      return;
    }
    if (typing) return;
    if (ctrl) {
      if (e.key === 'a' || e.key === 'A') {
        e.preventDefault();
        selectView();
      } else if (e.key === 'g' || e.key === 'G') {
        e.preventDefault();
        focusBox(el.gotoLine);
      }
      return;
    }
    if (e.altKey) return;
    const action = Object.prototype.hasOwnProperty.call(KEYS, e.key) ? KEYS[e.key] : null;
    if (!action) return;
    e.preventDefault();
    action(e);
  }

  function onEnter(box, action) {
    box.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter') return;
      e.preventDefault();
      action();
      el.table.focus();
    });
  }

  function wire() {
    document.addEventListener('keydown', onKey);
    onEnter(el.search, () => applyView({ find: true }));
    onEnter(el.field, () => applyView());
    onEnter(el.gotoLine, () => gotoLine(el.gotoLine.value.trim()));
    el.level.addEventListener('change', () => applyView());
    el.levelMode.addEventListener('click', toggleMode);
    el.matchesOnly.addEventListener('change', () => applyView());
    el.nextMatch.addEventListener('click', () => findMatch('next'));
    el.prevMatch.addEventListener('click', () => findMatch('prev'));
    el.columnsBtn.addEventListener('click', openColumns);
    el.copyBtn.addEventListener('click', copy);
    el.exportBtn.addEventListener('click', openExport);
    el.helpBtn.addEventListener('click', openHelp);
    el.detailClose.addEventListener('click', closeDetail);
    el.detailBody.addEventListener('copy', copyDetail);
    el.exportCancel.addEventListener('click', () => el.exportDialog.close());
    el.exportGo.addEventListener('click', startExport);
    el.exportFormat.addEventListener('change', () => {
      el.exportNote.textContent = EXPORT_NOTES[el.exportFormat.value] || '';
    });
    el.columnsCancel.addEventListener('click', () => el.columnsDialog.close());
    el.columnsApply.addEventListener('click', applyColumns);
    el.helpClose.addEventListener('click', () => el.helpDialog.close());
    el.copyClose.addEventListener('click', () => el.copyDialog.close());
    el.position.addEventListener('change', () => {
      const size = st.meta ? st.meta.source.size_bytes : 0;
      loadAt({ at: Math.floor(size * Number(el.position.value) / 1000) });
    });
    el.tbody.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (e.deltaY > 0) move(3, true);
      else if (e.deltaY < 0) move(-3, true);
    }, { passive: false });
    window.addEventListener('resize', () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        rejoinDetail();
        buildRows();
        settle();
        render();
        prefetch();
      }, 100);
    });
  }

  init();
})();
