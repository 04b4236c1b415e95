// Rendering: fills the row elements from the window (row states, cells, highlighted search
// text, the level class), shows the empty grid's placeholder text, then the status line.
// Never builds HTML from data: texts go in as text nodes.
// Uses: st, focused (state.js); rowEls, showPlaceholder, hidePlaceholder (grid.js);
// offsetOf (format.js); updateStatus (status.js).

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
  if (st.failure !== null) return 'The rows could not be read: ' + st.failure;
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
  if (st.rows.length === 0) showPlaceholder(placeholderText());
  else hidePlaceholder();
  updateStatus();
}
