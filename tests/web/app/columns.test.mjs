import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { shownColumns, gridTemplateOf, MAX_COLUMNS } = loadSections(
  ['columns.js'], ['shownColumns', 'gridTemplateOf', 'MAX_COLUMNS']);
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
