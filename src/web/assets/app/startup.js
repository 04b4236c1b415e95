// Start-up and the metadata refresh. init loads the metadata, sets up the grid and the
// controls, opens this page's selection session and fills the window; while the source or its
// index is incomplete, refreshMeta reads the metadata again every 2 s, takes new default
// columns (unless the user chose columns) and lets the window grow with the input. The last
// section: it starts the page.
// Uses: el, st (state.js); get, post (api.js); ApiError (request.js); message, fail, recovered,
// updateStatus (status.js); NO_SELECTION (selection.js); shownColumns, columnIds (columns.js);
// measureChar, buildHeader, buildRows (grid.js); loadAt, reloadKeepingPlace, expectMoreRows
// (row_window.js); applyView, rememberControls (views.js); setModeButton (dialogs.js);
// transient, backoff (backoff.js); wire (keys.js).

// After a failure that may pass, asked again after `delay` ms, `shown` the error that failure
// showed, which goes once the metadata comes.
async function refreshMeta(delay = 0, shown = null) {
  try {
    const meta = await get('/meta');
    st.meta = meta;
    recovered(shown);
    const columns = shownColumns(meta.columns);
    if (!st.userColumns && columnIds(columns) !== columnIds(st.columns)) {
      st.columns = columns;
      buildHeader();
      buildRows();
      reloadKeepingPlace();
    }
    updateStatus();
    if (!meta.index.complete || !meta.source.complete) {
      if (!meta.source.complete) expectMoreRows();
      setTimeout(refreshMeta, 2000);
    }
  } catch (e) {
    const text = fail(e) ?? shown;
    if (transient(e)) {
      const next = backoff(delay, 2000);
      setTimeout(() => refreshMeta(next, text), next);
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
    if (e instanceof ApiError && e.code === 'TOO_MANY_SELECTIONS') message(NO_SELECTION, true);
    else fail(e);
  }
  rememberControls();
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

init();
