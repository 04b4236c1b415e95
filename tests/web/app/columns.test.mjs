import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { shownColumns, fitColumns, unrequestable, gridTemplateOf, MAX_COLUMNS, COLUMNS_CHARS } = loadSections(
  ['columns.js'], ['shownColumns', 'fitColumns', 'unrequestable', 'gridTemplateOf', 'MAX_COLUMNS', 'COLUMNS_CHARS']);
const ids = (columns) => columns.map((c) => c.id).join(' ');
const column = (id, fields = {}) => ({ id, label: id.toUpperCase(), width: 8, flex: false, kind: 'path', ...fields });

test('the grid shows the columns a rows request can name, or the whole line', () => {
  const many = Array.from({ length: 70 }, (_, i) => column('f' + i));
  const cases = [
    ['as given', [column('time'), column('level'), column('message', { flex: true })], 'time level message'],
    ['no comma in an id', [column('a,b'), column('c')], 'c'],
    ['at most 64', many, many.slice(0, MAX_COLUMNS).map((c) => c.id).join(' ')],
    ['none left', [column('x,y')], 'raw'],
    ['none at all', [], 'raw'],
  ];
  for (const [what, list, want] of cases) assert.equal(ids(shownColumns(list)), want, what);
  assert.equal(MAX_COLUMNS, 64);
  assert.equal(COLUMNS_CHARS, 8192);
  assert.equal(JSON.stringify(shownColumns([])), '[{"id":"raw","label":"LINE","width":40,"flex":true}]');
  assert.equal(JSON.stringify(shownColumns([column('t')])), '[{"id":"t","label":"T","width":8,"flex":false}]');
});

test('row templates: mark column, dragged widths, flexible share, else characters plus padding', () => {
  const widths = new Map([['dragged', 55]]);
  const cases = [
    ['width in characters', [column('a', { width: 10 })], '22px 86px'],
    ['label wider than the width', [column('a', { width: 2, label: 'LONGLABEL' })], '22px 95px'],
    ['three characters at least', [column('a', { width: 1, label: '' })], '22px 36px'],
    ['flexible', [column('m', { flex: true })], '22px minmax(160px, 1fr)'],
    ['dragged wins', [column('dragged', { flex: true })], '22px 55px'],
    ['in order', [column('a', { width: 10 }), column('m', { flex: true })], '22px 86px minmax(160px, 1fr)'],
  ];
  for (const [what, columns, want] of cases) assert.equal(gridTemplateOf(columns, widths, 7.2), want, what);
});

// The server reads at most 16 KiB of request line and headers: a rows request's columns stay
// within 8 KiB of the URL, whatever the keys, so that a key of any length leaves the log's rows
// readable.
test('the columns a rows request names fit its URL, however long their ids', () => {
  const long = (n, ch = 'k') => column(ch.repeat(n));
  const inUrl = (columns) => new URLSearchParams({ columns: columns.map((c) => c.id).join(',') }).toString().length;
  const cases = [
    // what, the columns, the ids shown (by their first characters and length), the note
    ['a key of 17,000 characters', [column('time'), long(17000), column('msg')], 'time msg'],
    ['the longest id that can be named', [long(2048), column('msg')], 'k2048 msg'],
    ['one character more', [long(2049), column('msg')], 'msg'],
    // Each "é" takes six characters in a URL, "(" three, a space three at most.
    ['non-ASCII ids count encoded', [long(341, 'é'), long(342, 'é'), column('msg')], 'é341 msg'],
    ['brackets count encoded', [long(682, '('), long(683, '('), column('msg')], '(682 msg'],
    ['spaces count encoded', [long(682, ' '), long(683, ' ')], ' 682'],
  ];
  const shown = (list) => shownColumns(list).map((c) => (c.id.length > 20 ? c.id[0] + c.id.length : c.id)).join(' ');
  for (const [what, list, want] of cases) assert.equal(shown(list), want, what);

  // Ids that can each be named but not all together: those that would pass the budget are left
  // out, the shorter ones after them still shown, and the panel says so.
  const list = [column('time'), long(2000, 'a'), long(2000, 'b'), long(2000, 'c'), long(2000, 'd'), long(2000, 'e'), column('msg')];
  const { columns, note } = fitColumns(list);
  assert.equal(columns.map((c) => c.id[0]).join(''), 'tabcdm');
  assert.ok(inUrl(columns) <= COLUMNS_CHARS + 'columns='.length, String(inUrl(columns)));
  assert.equal(note, 'Not every checked column can be shown: their names are too long to ask for together.');
  const many = Array.from({ length: 70 }, (_, i) => column('f' + i));
  assert.equal(fitColumns(many).note, 'Only the first 64 checked columns can be shown.');
  assert.equal(fitColumns(many.slice(0, 64)).note, '');
  // Every column the grid shows fits the URL once encoded, whatever its characters.
  for (const ch of ['x', 'é', '😀', ' ', '(', '%', '&', '=', '+', '\u0000']) {
    const fitted = fitColumns(Array.from({ length: 64 }, (_, i) => long(100 + i, ch))).columns;
    assert.ok(inUrl(fitted) <= COLUMNS_CHARS + 'columns='.length, ch);
  }
  assert.deepEqual([column('a,b'), long(17000), column('ok')].map(unrequestable),
    ['a comma in its name', 'its name is too long', '']);
});
