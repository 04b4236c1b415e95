// Views, search and go to line: applyView turns the toolbar into a view on the server and
// reloads the window in it (with a count poll while the view filters rows); findMatch walks to
// the next or previous match of the applied search; gotoLine jumps to a physical line. A later
// request of one kind supersedes an earlier one still on its way. A view that is refused (by
// the page, by the server, or by the first page of its rows) leaves the view the grid shows,
// and the toolbar is put back to it; a view the server forgot is made again, and the request
// that found it gone (a load, a match search, an action that names the view) goes on in it
// (inView). Applying a view,
// a match search and going to a line are window tasks: keys pressed meanwhile wait for the
// window they bring.
// Uses: el, st, focused (state.js); api, get, post, wait, sessionEnded (api.js); ApiError
// (request.js); message, fail, recovered, updateStatus (status.js); fmt (format.js); viewSpec,
// hasFilters, matchPath (query.js); transient, backoff (backoff.js); loadAt, epochAbort,
// reloadKeepingPlace, windowTask, holdWindow, releaseWindow (row_window.js); setModeButton
// (dialogs.js).

// The most times one match search goes on in a view made again.
const MAX_RENEWALS = 3;
// Sequence numbers of the latest request of each kind.
const seq = { view: 0, match: 0, goto: 0 };
let countTimer = null;
// The making again of a view the server forgot, while it runs.
let viewRenewal = null;
// Views made again since the user last applied one: each lost view's id → the id of the view
// made again in its place.
const renewedAs = new Map();
// The toolbar as it stood for the view the grid shows.
let appliedControls = null;

function readControls() {
  return {
    level: el.level.value,
    exactly: el.levelMode.getAttribute('aria-pressed') === 'true',
    field: el.field.value,
    search: el.search.value,
    matchesOnly: el.matchesOnly.checked,
  };
}

// Takes the toolbar as it stands as the one of the view shown (at start-up, before any view).
function rememberControls() {
  appliedControls = readControls();
}

// Puts the toolbar back to the view the grid shows. Without a level the mode button is only a
// preference, and stays as the user left it.
function restoreControls() {
  const c = appliedControls;
  if (!c) return;
  el.level.value = c.level;
  if (c.level) setModeButton(c.exactly);
  el.field.value = c.field;
  el.search.value = c.search;
  el.matchesOnly.checked = c.matchesOnly;
  updateStatus();
}

// The view spec of the toolbar's controls; throws the error to show.
const buildSpec = () => viewSpec(readControls());

// Makes `view` ({viewId, spec, filters, count}) the current one, with its count poll.
function showView(view) {
  st.viewId = view.viewId;
  st.spec = view.spec;
  st.filters = view.filters;
  st.count = view.count;
  clearTimeout(countTimer);
  countTimer = null;
  if (st.filters && !(st.count && st.count.complete)) pollCount(st.viewId);
}

const applyView = (options) => windowTask(() => applyViewNow(options));

async function applyViewNow({ find = false } = {}) {
  let spec;
  try {
    spec = buildSpec();
  } catch (e) {
    restoreControls();
    message(e.message, true);
    return;
  }
  const mine = ++seq.view;
  const f = focused();
  const controls = readControls();
  const before = { viewId: st.viewId, spec: st.spec, filters: st.filters, count: st.count, controls: appliedControls };
  let reply;
  try {
    reply = await post('/views', spec);
  } catch (e) {
    if (mine !== seq.view) return;
    restoreControls();
    fail(e);
    return;
  }
  if (mine !== seq.view) return;
  showView({ viewId: reply.view_id, spec, filters: hasFilters(spec), count: null });
  renewedAs.clear();
  appliedControls = controls;
  const failure = await loadAt(f ? { cursor: f.cursor, focusId: f.id } : {});
  if (mine !== seq.view) return;
  // The window still holds the rows of the view before (the error was shown). An unknown
  // selection or an ended session is no fault of the view.
  if (failure && failure.code !== 'UNKNOWN_SELECTION' && failure.code !== 'SESSION_ENDED') {
    showView(before);
    appliedControls = before.controls;
    restoreControls();
    reloadKeepingPlace();
    return;
  }
  if (find && spec.search) await findMatch('next', true);
}

// A request that named a view the server no longer has (idle for 10 minutes, or pushed out
// by newer ones).
const viewLost = (e) => e instanceof ApiError && (e.code === 'UNKNOWN_VIEW' || e.code === 'VIEW_EXPIRED');

// Makes the view `lost` (the one a failed request named) again from the applied spec, once for
// concurrent callers, and says so. Resolves true when the request may be sent again in the
// current view: it was made again, now or for a caller before (false when the user applied
// another view meanwhile, or it could not be made). The built-in view never goes.
function renewView(lost) {
  if (lost === 'all') return Promise.resolve(false);
  if (st.viewId !== lost) return Promise.resolve(renewedInto(lost));
  if (!viewRenewal) viewRenewal = makeViewAgain(lost).finally(() => { viewRenewal = null; });
  return viewRenewal;
}

// Whether the current view was made again from `lost`, once or over several renewals.
function renewedInto(lost) {
  let id = lost;
  while (renewedAs.has(id) && id !== st.viewId) id = renewedAs.get(id);
  return id === st.viewId;
}

// Sends a request that names the current view: `send(viewId)`. When the server has dropped
// that view, it is made again and the request sent once more, in the view made again; when it
// could not be made again (said), or the user applied another view meanwhile, the request ends
// with an ABORTED error, which fail ignores.
async function inView(send) {
  const asked = st.viewId;
  try {
    return await send(asked);
  } catch (e) {
    if (!viewLost(e) || asked === 'all') throw e;
    if (!(await renewView(asked))) throw new ApiError(0, 'ABORTED', 'view lost');
    return send(st.viewId);
  }
}

async function makeViewAgain(lost) {
  const mine = seq.view;
  try {
    const reply = await post('/views', st.spec);
    if (mine !== seq.view || st.viewId !== lost) return false;
    renewedAs.set(lost, reply.view_id);
    showView({ viewId: reply.view_id, spec: st.spec, filters: st.filters, count: null });
    message('The filter had expired on the server and was set again.');
    return true;
  } catch (e) {
    fail(e);
    return false;
  }
}

// A request that is not the user's own (a count poll) found the current view gone: it is made
// again, and that is all. The view made again shows the same rows, so the window stays as it
// is, and a load, an extension or a match search on its way in the lost view goes on in the
// one made again (loadAt, extend, findMatch): reading the window again would end the search.
async function viewGone() {
  await renewView(st.viewId);
}

// The count the status line shows goes, with its poll (the session has ended).
function dropCount() {
  clearTimeout(countTimer);
  countTimer = null;
  st.count = null;
}

// Polls the count of the view `viewId`; after a failure that may pass, again after `delay` ms,
// `shown` the error that failure showed, which goes once the count comes.
async function pollCount(viewId, delay = 0, shown = null) {
  if (viewId !== st.viewId) return;
  try {
    const c = await get('/views/' + viewId + '/count');
    if (viewId !== st.viewId || sessionEnded) return;
    st.count = { visible: c.visible, complete: c.complete };
    recovered(shown);
    updateStatus();
    if (!c.complete) countTimer = setTimeout(() => pollCount(viewId), 700);
  } catch (e) {
    if (viewId !== st.viewId) return;
    const text = fail(e) ?? shown;
    if (transient(e)) {
      const next = backoff(delay, 700);
      countTimer = setTimeout(() => pollCount(viewId, next, text), next);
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
    // This search ends here and supersedes any still on its way: "scanning…" stood for those.
    st.searching = false;
    updateStatus();
    message('match at line ' + (f.physical_line ?? '?'));
    return;
  }
  st.searching = true;
  updateStatus();
  const current = () => epoch === st.epoch && mine === seq.match;
  holdWindow();
  try {
    let query = { direction };
    if (f) query.from = f.id;
    let renewals = 0;
    for (;;) {
      const asked = st.viewId;
      let reply;
      try {
        reply = await get(matchPath(asked, query), epochAbort.signal);
      } catch (e) {
        // The server dropped the view: the search goes on in the view made again, however often
        // that happens while it runs, up to a bound for a server that keeps dropping it.
        if (renewals >= MAX_RENEWALS || !current() || !viewLost(e) || !(await renewView(asked))) throw e;
        renewals += 1;
        continue;
      }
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
    releaseWindow();
  }
}

async function gotoLine(text) {
  if (!/^[0-9]+$/.test(text)) {
    message('Enter a line number.', true);
    return;
  }
  const mine = ++seq.goto;
  const n = text;
  holdWindow();
  try {
    for (;;) {
      const r = await api('/lines/' + n);
      if (mine !== seq.goto) return;
      if (r.status === 202) {
        message('Waiting for the index to reach line ' + fmt(n) + '…');
        // However long the index takes, keys act on the window on screen meanwhile.
        releaseWindow();
        await wait(500);
        holdWindow();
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
  } finally {
    releaseWindow();
  }
}
