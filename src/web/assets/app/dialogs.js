// The column chooser, the key help and the level controls. The chooser works on its own list
// (pendingColumns) until Apply makes it the grid's columns, the user's choice from then on; the
// help lists the metadata's key table. Columns whose rows the server refuses are put back.
// Uses: el, st (state.js); columnsOf, requestable, unrequestable, fitColumns (columns.js);
// buildHeader, buildRows (grid.js); reloadKeepingPlace (row_window.js); message (status.js);
// applyView (views.js).

// The chooser's working list: columns with `on` (shown or not), in display order.
let pendingColumns = [];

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
  const updateNote = () => {
    note.textContent = fitColumns(pendingColumns.filter((c) => c.on)).note;
    note.hidden = note.textContent === '';
  };
  const items = pendingColumns.map((entry, i) => {
    const li = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    let text = ' ' + entry.label;
    const why = unrequestable(entry);
    if (why !== '') {
      entry.on = false;
      box.disabled = true;
      text += ' (cannot be shown: ' + why + ')';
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

async function applyColumns() {
  const { columns: chosen, note } = fitColumns(pendingColumns.filter((c) => c.on && requestable(c))
    .map(({ on, ...c }) => c));
  el.columnsDialog.close();
  if (chosen.length === 0) {
    message('At least one column must stay visible.', true);
    return;
  }
  if (note !== '') message(note);
  if (!chosen.some((c) => c.flex)) chosen[chosen.length - 1].flex = true;
  const before = { columns: st.columns, userColumns: st.userColumns };
  showColumns(chosen, true);
  const failure = await reloadKeepingPlace();
  // Refused: the window still holds rows of the columns before, which come back with them.
  if (failure && st.columns === chosen && failure.code !== 'UNKNOWN_SELECTION' && failure.code !== 'SESSION_ENDED') {
    showColumns(before.columns, before.userColumns);
    reloadKeepingPlace();
  }
}

function showColumns(columns, userColumns) {
  st.columns = columns;
  st.userColumns = userColumns;
  buildHeader();
  buildRows();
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
