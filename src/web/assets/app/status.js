// The status bar: the message slot (message; fail for a failed request, recovered once it is
// answered again) and the status line with the position slider (updateStatus), both from the
// state as it stands.
// Uses: el, st, focused (state.js); fmt, offsetOf (format.js); ApiError (request.js); takenOver
// (api.js).

let messageTimer = null;

// A non-error message goes away after 6 s; an error stays until the next message.
function message(text, isError = false) {
  el.message.textContent = text;
  el.message.classList.toggle('error', isError);
  clearTimeout(messageTimer);
  messageTimer = null;
  if (!isError) messageTimer = setTimeout(() => { el.message.textContent = ''; }, 6000);
}

// Shows a failed request's error, unless it needs none or another section reports it; returns
// the text shown, else null.
function fail(e) {
  if (e instanceof ApiError && e.code === 'ABORTED') return null;
  if (takenOver(e)) return null;
  const text = e instanceof ApiError && e.code === 'STALE_GENERATION' ? 'The log changed; reload the page.'
    : e && e.message ? e.message : String(e);
  message(text, true);
  return text;
}

// A request whose failure showed the error `text` (null for none) has since been answered: the
// error goes, unless another message has taken its place.
function recovered(text) {
  if (text === null || el.message.textContent !== text || !el.message.classList.contains('error')) return;
  el.message.textContent = '';
  el.message.classList.remove('error');
}

function updateStatus() {
  const parts = [];
  const meta = st.meta;
  const row = focused();
  const total = meta && meta.index && meta.index.total_physical_lines;
  const line = row && row.physical_line !== null && row.physical_line !== undefined ? fmt(row.physical_line) : '?';
  parts.push('L ' + line + '/' + (total === null || total === undefined ? '?' : fmt(total)));
  if (meta && !meta.index.complete) parts.push('indexing…');
  if (meta && !meta.source.complete) parts.push('streaming');
  const spec = st.spec;
  if (spec.level) {
    const name = spec.level.level.toUpperCase();
    parts.push(spec.level.mode === 'exactly' ? '=' + name : name + '+');
  }
  if (spec.field_filter) parts.push(spec.field_filter.path.join('.') + '~' + spec.field_filter.needle);
  if (spec.search) parts.push('/' + el.search.value + (el.matchesOnly.checked ? ' (only)' : ''));
  if (st.filters && st.count) parts.push((st.count.complete ? '' : '≥') + fmt(st.count.visible) + ' rows');
  if (!st.selection.empty) parts.push((st.selection.complete ? '' : '≥') + fmt(st.selection.count) + ' selected');
  if (st.rangeAnchor !== null) parts.push('range…');
  if (st.loading.up || st.loading.down || st.searching) parts.push('scanning…');
  el.status.textContent = parts.join(' · ');
  if (row && meta && meta.source.size_bytes > 0) {
    el.position.value = String(Math.round(offsetOf(row.id) / meta.source.size_bytes * 1000));
  }
}
