// What the page asks the server for: the paths of rows and match requests, and the view
// spec built from the toolbar's texts (the field and search syntax: field:text, with
// a backslash escaping ".", ":" and itself).
// Pure: no page; callers hand in the state and the controls' values. Errors of the user's
// texts are thrown as Error with the text the page shows.
// Uses: nothing.

// Rows asked for per rows request, unless the server allows fewer in one.
const PAGE = 100;

// The most rows one request may ask for, as the server's metadata `meta` says, and the rows
// asked for per request within it.
const maxPageSize = (meta) => meta.limits.max_page_size;
const pageSize = (meta) => Math.min(PAGE, maxPageSize(meta));

// The rows request of the view `at.viewId` with `at.columns` and `at.selectionId` (null for
// none): limit (`extra.limit`, else the page size of `at.meta`), columns, selection_id, then
// cursor, at and direction when `extra` has them. The view id is not escaped: the server
// makes it.
function rowsPath(at, extra) {
  const q = new URLSearchParams();
  q.set('limit', String(extra.limit ?? pageSize(at.meta)));
  q.set('columns', at.columns.map((c) => c.id).join(','));
  if (at.selectionId !== null) q.set('selection_id', at.selectionId);
  for (const key of ['cursor', 'at', 'direction']) {
    if (extra[key] !== null && extra[key] !== undefined) q.set(key, String(extra[key]));
  }
  return '/views/' + at.viewId + '/rows?' + q.toString();
}

// The match request of a view: `query` holds direction and from (a record id) or cursor.
const matchPath = (viewId, query) => '/views/' + viewId + '/match?' + new URLSearchParams(query).toString();

function unescapeText(text) {
  return text.replace(/\\([.:\\])/g, '$1');
}

// field:text split at its first unescaped colon → {prefix, path, needle}, or null without one.
// The path keeps empty components; a backslash before anything but ".", ":" or a backslash
// stays in it with that character.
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

// The search box's text → a search, or null when empty. A field search needs a prefix without
// white space or empty components; anything else searches the whole line.
function searchSpec(text) {
  if (text === '') return null;
  const parsed = parseFieldText(text);
  if (parsed && parsed.prefix !== '' && !/\s/.test(parsed.prefix) && parsed.path.every((p) => p !== '')) {
    if (parsed.needle === '') throw new Error("empty pattern after '" + parsed.prefix + ":'");
    return { scope: { kind: 'field', path: parsed.path }, needle: parsed.needle };
  }
  return { scope: { kind: 'full_raw' }, needle: unescapeText(text) };
}

// The view spec of the toolbar: `level` the level select's value ('' for none),
// `exactly` the level mode, `field` and `search` the boxes' texts, `matchesOnly` the checkbox.
// Members in the order the server documents, only those that apply; matches_only always.
function viewSpec({ level, exactly, field, search, matchesOnly }) {
  const spec = {};
  if (level) spec.level = { level, mode: exactly ? 'exactly' : 'at_least' };
  const fieldText = field.trim();
  if (fieldText !== '') {
    const parsed = parseFieldText(fieldText);
    if (!parsed || parsed.needle === '' || parsed.path.some((p) => p === '')) {
      throw new Error('field filter must be field:text, e.g. service:api');
    }
    spec.field_filter = { path: parsed.path, needle: parsed.needle };
  }
  const found = searchSpec(search);
  if (found) spec.search = found;
  spec.matches_only = matchesOnly && !!found;
  return spec;
}

// Whether a view filters rows out: a level, a field filter or matches-only (a search alone
// only marks hits).
const hasFilters = (spec) => !!(spec.level || spec.field_filter || spec.matches_only);
