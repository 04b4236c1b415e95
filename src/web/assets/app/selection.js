// Selection, copy and export. The selection lives on the server in this page's selection
// session; the page sends actions one batch after another and shows the status that comes back
// (polling it while a count runs). Copy puts the selected (or focused) lines on the clipboard,
// or in a dialog when the browser refuses; export asks for a ticket and lets the browser
// download it. Also the row clicks, which focus, mark or finish a range.
// Uses: el, st, focused (state.js); post, get (api.js); API, ApiError (request.js); message,
// fail, updateStatus (status.js); fmt (format.js); transient, backoff (backoff.js);
// reloadKeepingScreen, focusIndex (row_window.js); render (render.js); openDetail (detail.js).

let selTimer = null;
// Selection actions go to the server one batch after another, in the order they were made: two
// quick clicks (mark, then unmark) sent side by side could be applied in either order. The
// version counts the batches, so a row read that began before one keeps the page's own marks.
let selectionQueue = Promise.resolve();
let selectionVersion = 0;

// The export dialog's note for each format: the engine's notes of its export formats, with "…"
// where the terminal writes "..." (tests/web/assets_test.cpp holds the two to one text).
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
  if (refresh) await reloadKeepingScreen();
  else render();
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

// Shift with an arrow key: a range starts at the focused row unless one is pending.
function anchorHere() {
  const f = focused();
  if (st.rangeAnchor === null && f) st.rangeAnchor = f.id;
}

function cancelRange() {
  st.rangeAnchor = null;
  render();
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
