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
