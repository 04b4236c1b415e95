// Views, search and go to line: applyView turns the toolbar into a view on the server and
// reloads the window in it (with a count poll while the view filters rows); findMatch walks to
// the next or previous match of the applied search; gotoLine jumps to a physical line. A later
// request of one kind supersedes an earlier one still on its way.
// Uses: el, st, focused (state.js); api, get, post, wait (api.js); ApiError (request.js);
// message, fail, updateStatus (status.js); fmt (format.js); viewSpec, hasFilters, matchPath
// (query.js); transient, backoff (backoff.js); loadAt, epochAbort (row_window.js).

// Sequence numbers of the latest request of each kind.
const seq = { view: 0, match: 0, goto: 0 };
let countTimer = null;

// The view spec of the toolbar's controls; throws the error to show.
function buildSpec() {
  return viewSpec({
    level: el.level.value,
    exactly: el.levelMode.getAttribute('aria-pressed') === 'true',
    field: el.field.value,
    search: el.search.value,
    matchesOnly: el.matchesOnly.checked,
  });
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
    st.filters = hasFilters(spec);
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
      const reply = await get(matchPath(st.viewId, query), epochAbort.signal);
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
