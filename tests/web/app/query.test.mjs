import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const q = loadSections(['query.js'],
  ['rowsPath', 'matchPath', 'parseFieldText', 'searchSpec', 'viewSpec', 'hasFilters'],
  { URLSearchParams });
// Objects made in the sections' context have that context's prototypes: compare as JSON.
const same = (got, want, what) => assert.deepEqual(JSON.parse(JSON.stringify(got)), want, what);

// The server's metadata as it reads for a server that allows `max` rows in one request.
const meta = (max) => ({ limits: { max_page_size: max } });

test('rows requests name limit, columns and selection, then the extras that are set, in order', () => {
  const cols = [{ id: 'time' }, { id: 'level' }, { id: 'a.b' }];
  const cases = [
    [{ viewId: 'all', columns: cols, selectionId: null, meta: meta(200) }, {},
      '/views/all/rows?limit=100&columns=time%2Clevel%2Ca.b'],
    [{ viewId: 'v-3', columns: cols, selectionId: 's-1', meta: meta(200) }, { direction: 'next', cursor: 'c1', at: null },
      '/views/v-3/rows?limit=100&columns=time%2Clevel%2Ca.b&selection_id=s-1&cursor=c1&direction=next'],
    [{ viewId: 'all', columns: [{ id: 'raw' }], selectionId: null, meta: meta(200) }, { at: 0, direction: 'prev' },
      '/views/all/rows?limit=100&columns=raw&at=0&direction=prev'],
    [{ viewId: 'all', columns: [{ id: 'raw' }], selectionId: null, meta: meta(200) }, { limit: 200, cursor: 'c2', direction: 'next' },
      '/views/all/rows?limit=200&columns=raw&cursor=c2&direction=next'],
    // A page never asks for more than the server says it allows, nor for more than its own page
    // when the server allows more.
    [{ viewId: 'all', columns: [{ id: 'raw' }], selectionId: null, meta: meta(40) }, {},
      '/views/all/rows?limit=40&columns=raw'],
    [{ viewId: 'all', columns: [{ id: 'raw' }], selectionId: null, meta: meta(5000) }, {},
      '/views/all/rows?limit=100&columns=raw'],
  ];
  for (const [at, extra, want] of cases) assert.equal(q.rowsPath(at, extra), want);
  assert.equal(q.matchPath('v-1', { direction: 'next', from: 'r-00ff' }), '/views/v-1/match?direction=next&from=r-00ff');
});

test('field text splits at the first unescaped colon and at unescaped dots', () => {
  const cases = [
    ['level:error', { prefix: 'level', path: ['level'], needle: 'error' }],
    ['request.id:abc', { prefix: 'request.id', path: ['request', 'id'], needle: 'abc' }],
    ['a\\.b:x', { prefix: 'a\\.b', path: ['a.b'], needle: 'x' }],
    ['a\\:b:c:d', { prefix: 'a\\:b', path: ['a:b'], needle: 'c:d' }],
    ['a\\\\.b:x', { prefix: 'a\\\\.b', path: ['a\\', 'b'], needle: 'x' }],
    ['a\\qb:x', { prefix: 'a\\qb', path: ['a\\qb'], needle: 'x' }],
    ['a..b:c', { prefix: 'a..b', path: ['a', '', 'b'], needle: 'c' }],
    ['msg:', { prefix: 'msg', path: ['msg'], needle: '' }],
    ['k:v\\.w\\:x\\\\y', { prefix: 'k', path: ['k'], needle: 'v.w:x\\y' }],
    ['no colon', null],
    ['a\\:b', null],
  ];
  for (const [text, want] of cases) same(q.parseFieldText(text), want, text);
});

test('search text is a field search only with a clean prefix, else a search of the whole line', () => {
  const field = (path, needle) => ({ scope: { kind: 'field', path }, needle });
  const raw = (needle) => ({ scope: { kind: 'full_raw' }, needle });
  const cases = [
    ['', null],
    ['level:error', field(['level'], 'error')],
    ['a b:c', raw('a b:c')],
    ['a..b:c', raw('a..b:c')],
    [':x', raw(':x')],
    ['a\\:b', raw('a:b')],
    ['timeout', raw('timeout')],
    [' spaced ', raw(' spaced ')],
  ];
  for (const [text, want] of cases) same(q.searchSpec(text), want, JSON.stringify(text));
  assert.throws(() => q.searchSpec('msg:'), { message: "empty pattern after 'msg:'" });
});

test('view specs hold the parts that apply, in order, and matches_only always', () => {
  const controls = { level: '', exactly: false, field: '', search: '', matchesOnly: false };
  const cases = [
    [{}, { matches_only: false }],
    [{ level: 'warn', exactly: true }, { level: { level: 'warn', mode: 'exactly' }, matches_only: false }],
    [{ level: 'error' }, { level: { level: 'error', mode: 'at_least' }, matches_only: false }],
    [{ field: '  service:api  ' }, { field_filter: { path: ['service'], needle: 'api' }, matches_only: false }],
    [{ field: 'a\\.b:x' }, { field_filter: { path: ['a.b'], needle: 'x' }, matches_only: false }],
    [{ field: 'my field:x' }, { field_filter: { path: ['my field'], needle: 'x' }, matches_only: false }],
    [{ matchesOnly: true }, { matches_only: false }],
    [{ search: 'boom', matchesOnly: true }, { search: { scope: { kind: 'full_raw' }, needle: 'boom' }, matches_only: true }],
    [{ level: 'info', field: 'k:v', search: 'x' }, {
      level: { level: 'info', mode: 'at_least' }, field_filter: { path: ['k'], needle: 'v' },
      search: { scope: { kind: 'full_raw' }, needle: 'x' }, matches_only: false }],
  ];
  for (const [input, want] of cases) {
    const spec = q.viewSpec({ ...controls, ...input });
    assert.equal(JSON.stringify(spec), JSON.stringify(want), JSON.stringify(input));
  }
  for (const field of ['service', 'service:', ':api', 'a..b:c']) {
    assert.throws(() => q.viewSpec({ ...controls, field }),
      { message: 'field filter must be field:text, e.g. service:api' }, field);
  }
});

test('a search alone filters nothing; a level, a field filter or matches-only do', () => {
  const cases = [
    [{ matches_only: false }, false],
    [{ search: {}, matches_only: false }, false],
    [{ search: {}, matches_only: true }, true],
    [{ level: {}, matches_only: false }, true],
    [{ field_filter: {}, matches_only: false }, true],
  ];
  for (const [spec, want] of cases) assert.equal(q.hasFilters(spec), want, JSON.stringify(spec));
});
