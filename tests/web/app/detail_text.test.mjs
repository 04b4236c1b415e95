import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { detailModel, modelText, modelUnits, unitsUtf8, lineSlice, detailRows, layoutBuffers, rowSpan, detailScroll, detailRoomPx,
  DETAIL_ROOM_PX } = loadSections(['detail_text.js', 'detail_rows.js'],
  ['detailModel', 'modelText', 'modelUnits', 'unitsUtf8', 'lineSlice', 'detailRows', 'layoutBuffers', 'rowSpan', 'detailScroll',
    'detailRoomPx', 'DETAIL_ROOM_PX'], { TextDecoder, TextEncoder, structuredClone });

// A reply as the server writes it around a value's text (or without one).
const reply = (value, rest = '') =>
  '{"id":"r:0000000000000000","physical_line":1,"byte_offset":0,"bytes":9,"parse_status":"valid_object",' +
  (value === undefined ? '' : '"value":' + value + ',') + '"raw":"x","raw_truncated":false' + rest + '}';

// An object of the sections' realm as one of this realm, for deepEqual.
const plain = (o) => ({ ...o });

const textOf = (d, src) => {
  const m = detailModel(d, src);
  return modelText(m, 0, m.length);
};

test('a value is pretty-printed from the reply text, every number as written', () => {
  const cases = [
    ['big integers stay exact', '{"a":12345678901234567890,"b":9007199254740993,"c":-9223372036854775808}',
      '{\n  "a": 12345678901234567890,\n  "b": 9007199254740993,\n  "c": -9223372036854775808\n}'],
    ['doubles keep their form', '[1.0,-0.0,-0,1e300,1.5e-7,100.0,0.1]',
      '[\n  1.0,\n  -0.0,\n  -0,\n  1e300,\n  1.5e-7,\n  100.0,\n  0.1\n]'],
    ['nesting, empty containers and literals', '{"a":{"b":[[],{}],"c":null},"d":[true,false]}',
      '{\n  "a": {\n    "b": [\n      [],\n      {}\n    ],\n    "c": null\n  },\n  "d": [\n    true,\n    false\n  ]\n}'],
    ['strings with quotes, brackets and escapes', '{"k\\"]":"a\\\\","m":"{[,:]}\\"\\n"}',
      '{\n  "k\\"]": "a\\\\",\n  "m": "{[,:]}\\"\\n"\n}'],
    ['a scalar value', '42', '42'],
    ['invisible characters as escapes', '{"m":"a\u202eb\u200bc\u0085"}', '{\n  "m": "a\\u202eb\\u200bc\\u0085"\n}'],
  ];
  for (const [what, value, want] of cases) {
    const src = reply(value);
    assert.equal(textOf(JSON.parse(src), src), want, what);
  }
  // Where no number needs more than a double, the text is JSON.stringify's.
  const value = { a: [1, 'x', { b: null, c: [] }], 'd e': { f: -2.5 } };
  const src = reply(JSON.stringify(value));
  assert.equal(textOf(JSON.parse(src), src), JSON.stringify(value, null, 2));
  // The value member is found after an error member and before a raw text holding "value".
  const tricky = reply('7', ',"z":"\\"value\\":8"').replace('"parse_status"', '"error":"\\"value\\":9","parse_status"');
  assert.equal(textOf(JSON.parse(tricky), tricky), '7');
});

test('a reply without a value shows its raw text', () => {
  const cases = [
    ['a parse error before the raw line', { error: 'expected value at line 1 column 5', raw: '{"a":}' },
      'Parse error: expected value at line 1 column 5\n\n{"a":}'],
    ['an empty line', { error: 'EOF while parsing a value', raw: '' }, 'Parse error: EOF while parsing a value\n\n(empty line)'],
    ['a cut raw line', { raw: 'x'.repeat(5), raw_truncated: true }, 'xxxxx\n… (truncated)'],
    ['no error member', { raw: 'plain', error: null }, 'plain'],
  ];
  for (const [what, d, want] of cases) assert.equal(textOf(d, JSON.stringify(d)), want, what);
});

test('a deeply nested value is kept without its indentation and gives the same text', () => {
  // 120 levels of arrays, 20 times: past the length kept whole, the indentation is counted.
  const group = '['.repeat(120) + '0' + ']'.repeat(120);
  const src = reply('[' + Array(20).fill(group).join(',') + ']');
  const m = detailModel(JSON.parse(src), src, 100000);
  assert.ok(m.indent, 'kept without indentation');
  assert.ok(m.units.length < m.length / 20);
  const whole = textOf(JSON.parse(src), src);
  assert.equal(m.length, whole.length);
  for (const [a, b] of [[0, whole.length], [5, 100], [m.offsets[300] + 5, m.offsets[300] + 1000], [whole.length - 7, whole.length]]) {
    assert.ok(modelText(m, a, b) === whole.slice(a, b), `text from ${a} to ${b}`);
  }
  assert.equal(lineSlice(m, 300, 0, 3), ' '.repeat(3));
});

test('a part of the text to copy is the same as code units and as UTF-8 bytes, indentation written in', () => {
  const group = '['.repeat(30) + '"é😀"' + ']'.repeat(30);
  const src = reply('[' + Array(4).fill(group).join(',') + ']');
  const whole = textOf(JSON.parse(src), src);
  const models = [['kept whole', detailModel(JSON.parse(src), src)], ['kept without indentation', detailModel(JSON.parse(src), src, 100)]];
  const raw = { raw: 'line one\nzwei 日本\n\nlast' };
  const rawModel = detailModel(raw, JSON.stringify(raw));
  const rawText = modelText(rawModel, 0, rawModel.length);
  const inLine = models[1][1].offsets[40];
  const ranges = [[0, whole.length], [1, 2], [inLine, inLine + 1], [inLine - 1, inLine + 3], [inLine + 2, whole.length - 3]];
  for (const [what, m] of models) {
    assert.equal(!!m.indent, what === 'kept without indentation', what);
    for (const [a, b] of ranges) {
      const units = modelUnits(m, a, b);
      assert.equal(String.fromCharCode(...units), whole.slice(a, b), `${what}: ${a} to ${b}`);
      assert.deepEqual(Buffer.from(unitsUtf8(units)), Buffer.from(whole.slice(a, b)), `${what}: bytes ${a} to ${b}`);
    }
  }
  assert.equal(String.fromCharCode(...modelUnits(rawModel, 3, rawText.length)), rawText.slice(3));
});

test('lines are cut into rows of the panel width, and the rows cross from the worker by their buffers', () => {
  const line = (n, c = 'x') => c.repeat(n);
  const d = { raw: [line(0), line(10), line(11), line(25), '日本語日本', line(3), 'ab😀c😀d😀e😀'].join('\n') };
  const m = detailModel(d, '');
  const layout = detailRows(m, 10);
  // One row for an empty or full line, more as it grows; wide characters take two columns,
  // and a pair of surrogates stays whole.
  assert.deepEqual(Array.from(layout.rowStarts), [0, 1, 2, 4, 7, 8, 9, 11]);
  const want = ['', line(10), line(10), 'x', line(10), line(10), line(5), '日本語日本', line(3), 'ab😀c😀d😀', 'e😀'];
  // The worker's layout reaches the page with its buffers transferred: nothing else of it is
  // copied, and it cuts the same rows.
  const moved = structuredClone(layout, { transfer: layoutBuffers(layout) });
  for (const [what, l] of [['cut here', detailRows(m, 10)], ['transferred', moved]]) {
    const rows = Array.from({ length: l.count }, (_, r) => {
      const { line: i, from, to } = rowSpan(m, l, r);
      return lineSlice(m, i, from, to);
    });
    assert.deepEqual(rows, want, what);
  }
  const isPlain = (v) => Object.prototype.toString.call(v) === '[object Object]';
  const leaves = (o, at) => Object.entries(o).flatMap(([k, v]) => (isPlain(v) ? leaves(v, at + k + '.') : [[at + k, v]]));
  for (const [name, v] of leaves(layout, '')) {
    assert.ok(typeof v === 'number' || (ArrayBuffer.isView(v) && v.length === 0), `${name} was not moved`);
  }

});

test('the scroll position maps onto rows, scaled past the tallest room', () => {
  const rowPx = 17;
  // A short text scrolls as it is: the position is the rows' own.
  const small = detailRoomPx(1000, rowPx, 16);
  assert.equal(small, 17016);
  assert.deepEqual(plain(detailScroll(170, small - 500, 1000, rowPx, 484)), { first: 10, shift: 0 });
  assert.deepEqual(plain(detailScroll(175, small - 500, 1000, rowPx, 484)), { first: 10, shift: 5 });
  // Four million rows: the room stops at its bound and the whole range still reaches every row.
  const rows = 4_000_000;
  const room = detailRoomPx(rows, rowPx, 16);
  assert.equal(room, DETAIL_ROOM_PX);
  assert.ok(room < 2 ** 25);
  const range = room - 500;
  assert.deepEqual(plain(detailScroll(0, range, rows, rowPx, 484)), { first: 0, shift: 0 });
  const end = plain(detailScroll(range, range, rows, rowPx, 484));
  assert.equal(end.first * rowPx + end.shift + 484, rows * rowPx, 'the last row rests at the bottom');
  const middle = detailScroll(range / 2, range, rows, rowPx, 484);
  assert.ok(Math.abs(middle.first - (rows * rowPx - 484) / 2 / rowPx) < 1);
  // Past the end (an overscroll) and before the start stay in the rows.
  assert.deepEqual(plain(detailScroll(range + 1000, range, rows, rowPx, 484)), end);
  assert.deepEqual(plain(detailScroll(-5, range, rows, rowPx, 484)), { first: 0, shift: 0 });
});
