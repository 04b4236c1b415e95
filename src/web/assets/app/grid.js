// The grid's elements: the header row with its resize handles, the fixed set of row elements
// that fills the grid body (as many as fit; render.js fills them from the window), and the
// placeholder shown in an empty grid.
// Uses: el, st (state.js); gridTemplateOf (columns.js); on clicks onRowClick (selection.js),
// focusIndex (row_window.js) and openDetail (detail.js).

// Row height in px: the stylesheet's row height.
const ROW_H = 22;
// Px of one monospace character, once measured.
let charWidth = 7.2;
// The row elements, each {el, mark, cells, shown}: `shown` is the row whose cells they hold.
let rowEls = [];
let placeholder = null;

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

const gridTemplate = () => gridTemplateOf(st.columns, st.widths, charWidth);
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

function showPlaceholder(text) {
  if (!placeholder) {
    placeholder = document.createElement('div');
    placeholder.className = 'empty';
    el.tbody.appendChild(placeholder);
  }
  placeholder.textContent = text;
}

function hidePlaceholder() {
  if (!placeholder) return;
  placeholder.remove();
  placeholder = null;
}
