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
