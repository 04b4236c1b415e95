// Selection, copy and export. The selection lives on the server in this page's selection
// session; the page sends actions one batch after another and shows the status that comes back
// (polling it while a count runs). Copy puts the selected (or focused) lines on the clipboard,
// or in a dialog when the browser refuses; export asks for a ticket and lets the browser
// download it. Also the row clicks, which focus, mark or finish a range.
// The page shows only what the session holds: a refused mark is taken back, and a session the
// server no longer knows (it expired, or none could be made) is said once, its count and marks
// cleared, and replaced by a new one when the server has room for it. Once the page's whole
// session has ended (api.js), nothing is marked and no range starts.
// Uses: el, st, focused (state.js); post, get, sessionEnded, sessionOver (api.js); API, ApiError
// (request.js); message,
// fail, updateStatus (status.js); fmt, sizeText (format.js); transient, backoff (backoff.js);
// reloadKeepingScreen, focusIndex (row_window.js); render (render.js); openDetail (detail.js);
// inView (views.js).

let selTimer = null;
// Selection actions go to the server one batch after another, in the order they were made: two
// quick clicks (mark, then unmark) sent side by side could be applied in either order. The
// version counts the batches, so a row read that began before one keeps the page's own marks.
let selectionQueue = Promise.resolve();
let selectionVersion = 0;

// The export dialog's note for each format: the engine's notes of its export formats, with "…"
// where the terminal writes "..." (tests/web/http/assets_test.cpp holds the two to one text).
const EXPORT_NOTES = {
  jsonl: 'Original lines, byte for byte; malformed lines are kept as they are.',
  json: 'One JSON array; invalid lines are wrapped in {"_kesa": …} objects.',
  csv: "Original values; strings starting with = + - @ get a ' prefix.",
  html: 'Standalone page without scripts; each row keeps its raw event.',
};

const SELECTION_LOST = 'The selection expired on the server and was cleared.';
const SELECTION_LOST_NO_ROOM = 'The selection expired on the server and was cleared; no new one can be made ' +
  'now: too many selection sessions.';
const NO_SELECTION = 'Selecting is unavailable: too many selection sessions (every page load holds one ' +
  'until it has been idle for 10 minutes).';
// The check of a session the server answered "unknown or expired selection" for, while it runs.
let selectionCheck = null;

function selectionPath() {
  return '/selections/' + encodeURIComponent(String(st.selectionId));
}

// A status read before the session ended is kept no more.
function takeSelection(status) {
  if (sessionEnded) return;
  st.selection = { count: status.count, complete: status.complete, empty: status.empty };
}

const unknownSelection = (e) => e instanceof ApiError && e.code === 'UNKNOWN_SELECTION';

// Asks the server for a new selection session; false (said once per attempt) when it has no
// room for one.
async function openSelection() {
  try {
    st.selectionId = (await post('/selections', {})).selection_id;
    return true;
  } catch (e) {
    if (e instanceof ApiError && e.code === 'TOO_MANY_SELECTIONS') message(NO_SELECTION, true);
    else fail(e);
    return false;
  }
}

// Drops the count, the pending range and the marks of a selection the server no longer holds.
function dropSelection() {
  clearTimeout(selTimer);
  selTimer = null;
  selectionVersion += 1;
  st.selection = { count: 0, complete: true, empty: true };
  st.rangeAnchor = null;
  for (const row of st.rows) row.selected = false;
}

// After an "unknown or expired selection": an expired session that no creation has purged yet
// comes back when its status is read, selection and all ('kept'). One the server no longer has
// is gone with everything in it ('lost'): the page drops its count and marks, says so once and
// opens a new session. 'failed' when the check itself could not be made. Concurrent callers
// share one check.
function checkSelection() {
  if (!selectionCheck) selectionCheck = recheckSelection().finally(() => { selectionCheck = null; });
  return selectionCheck;
}

async function recheckSelection() {
  if (st.selectionId !== null) {
    try {
      takeSelection(await get(selectionPath()));
      updateStatus();
      if (!st.selection.complete && selTimer === null) selTimer = setTimeout(pollSelection, 600);
      return 'kept';
    } catch (e) {
      if (!unknownSelection(e)) {
        fail(e);
        return 'failed';
      }
    }
  }
  st.selectionId = null;
  dropSelection();
  render();
  try {
    st.selectionId = (await post('/selections', {})).selection_id;
    message(SELECTION_LOST, true);
  } catch (e) {
    // Without a session the next action asks for one again.
    const full = e instanceof ApiError && e.code === 'TOO_MANY_SELECTIONS';
    message(full ? SELECTION_LOST_NO_ROOM : SELECTION_LOST, true);
  }
  return 'lost';
}

// A request that named the session failed with "unknown or expired selection": the window is
// read again once the session is settled, so its rows carry the flags the server holds.
async function selectionGone() {
  if ((await checkSelection()) !== 'failed') await reloadKeepingScreen();
}

// A request that names the session (actions, or a copy or export of the selection): sent again
// once when the session came back after "unknown or expired selection"; when it was lost, or
// could not be checked, that was said and an ABORTED error (which fail ignores) ends it.
async function onSession(send) {
  try {
    return await send();
  } catch (e) {
    if (!unknownSelection(e)) throw e;
    if ((await checkSelection()) !== 'kept') throw new ApiError(0, 'ABORTED', 'selection lost');
    return send();
  }
}

// One batch on the session; with no session, one is asked for first. `actions` is the batch, or
// a function that makes it for a view id: a batch that names the view goes to the view made
// again when the server has dropped it.
async function sendActions(actions) {
  if (st.selectionId === null && !(await openSelection())) throw new ApiError(0, 'ABORTED', 'no selection session');
  const send = (batch) => onSession(() => post(selectionPath() + '/actions', { actions: batch }));
  return typeof actions === 'function' ? inView((viewId) => send(actions(viewId))) : send(actions);
}

async function selectionActions(actions, refresh = true) {
  selectionVersion += 1;
  const sent = selectionQueue.then(() => sendActions(actions));
  selectionQueue = sent.catch(() => {});
  try {
    takeSelection(await sent);
  } catch (e) {
    fail(e);
    render();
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

// The mark shows at once; a refused one is taken back, on the row with that id wherever the
// window holds it by then (or cleared, when the session it was refused in is gone).
async function toggleMark(index = st.focus) {
  const row = st.rows[index];
  if (!row || sessionOver()) return;
  const was = !!row.selected;
  const session = st.selectionId;
  row.selected = !was;
  if (await selectionActions([{ op: was ? 'unmark' : 'mark', ids: [row.id] }], false)) return;
  const now = st.rows.find((r) => r.id === row.id);
  if (now) now.selected = st.selectionId === session && !sessionEnded ? was : false;
  render();
}

// Shift with an arrow key: a range starts at the focused row unless one is pending.
function anchorHere() {
  const f = focused();
  if (st.rangeAnchor === null && f && !sessionOver()) st.rangeAnchor = f.id;
}

function cancelRange() {
  st.rangeAnchor = null;
  render();
}

function toggleRange() {
  const f = focused();
  if (!f || sessionOver()) return;
  if (st.rangeAnchor === null) {
    st.rangeAnchor = f.id;
    message('Range started: move, then press v again (Esc cancels).');
    render();
  } else {
    finishRange(st.rangeAnchor, f.id);
  }
}

function finishRange(from, to) {
  const range = { op: 'range', first: from, last: to };
  // Under a filter the range covers the view's rows only.
  const actions = st.filters ? (viewId) => [{ ...range, view_id: viewId }] : [range];
  st.rangeAnchor = null;
  selectionActions(actions, true);
  message('Range selected.');
}

function selectView() {
  selectionActions((viewId) => [{ op: 'select_view', view_id: viewId }], true);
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
    reply = await onSession(() => post('/copy', { scope }));
  } catch (e) {
    if (e instanceof ApiError && e.code === 'COPY_TOO_LARGE') {
      message('More than ' + sizeText(st.meta.limits.max_copy_bytes) + ': use Export instead.', true);
    } else {
      fail(e);
    }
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
  const selected = chosen('scope') === 'selected';
  const columns = chosen('cols') === 'all' ? 'all' : st.columns.map((c) => c.id);
  const format = el.exportFormat.value;
  el.exportDialog.close();
  const send = (scope) => post('/exports', { format, scope, columns });
  try {
    const reply = selected
      ? await onSession(() => send({ kind: 'selected', selection_id: st.selectionId }))
      : await inView((viewId) => send({ kind: 'view', view_id: viewId }));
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
