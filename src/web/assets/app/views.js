// ---- Views, search and go to line -------------------------------------------------------

function unescapeText(text) {
  return text.replace(/\\([.:\\])/g, '$1');
}

function parseFieldText(text) {
  let colon = -1;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\\') { i++; continue; }
    if (text[i] === ':') { colon = i; break; }
  }
  if (colon < 0) return null;
  const prefix = text.slice(0, colon);
  const path = [];
  let part = '';
  for (let i = 0; i < prefix.length; i++) {
    const ch = prefix[i];
    if (ch === '\\' && i + 1 < prefix.length) {
      const nx = prefix[i + 1];
      part += nx === '.' || nx === ':' || nx === '\\' ? nx : ch + nx;
      i++;
    } else if (ch === '.') {
      path.push(part);
      part = '';
    } else {
      part += ch;
    }
  }
  path.push(part);
  return { prefix, path, needle: unescapeText(text.slice(colon + 1)) };
}

function searchSpec(text) {
  if (text === '') return null;
  const parsed = parseFieldText(text);
  if (parsed && parsed.prefix !== '' && !/\s/.test(parsed.prefix) && parsed.path.every((p) => p !== '')) {
    if (parsed.needle === '') throw new Error("empty pattern after '" + parsed.prefix + ":'");
    return { scope: { kind: 'field', path: parsed.path }, needle: parsed.needle };
  }
  return { scope: { kind: 'full_raw' }, needle: unescapeText(text) };
}

function buildSpec() {
  const spec = {};
  if (el.level.value) {
    spec.level = { level: el.level.value, mode: el.levelMode.getAttribute('aria-pressed') === 'true' ? 'exactly' : 'at_least' };
  }
  const fieldText = el.field.value.trim();
  if (fieldText !== '') {
    const parsed = parseFieldText(fieldText);
    if (!parsed || parsed.needle === '' || parsed.path.some((p) => p === '')) {
      throw new Error('field filter must be field:text, e.g. service:api');
    }
    spec.field_filter = { path: parsed.path, needle: parsed.needle };
  }
  const search = searchSpec(el.search.value);
  if (search) spec.search = search;
  spec.matches_only = el.matchesOnly.checked && !!search;
  return spec;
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
    st.filters = !!(spec.level || spec.field_filter || spec.matches_only);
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
      const reply = await get('/views/' + st.viewId + '/match?' + new URLSearchParams(query).toString(), epochAbort.signal);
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
