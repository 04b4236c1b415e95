import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { detailText, detailBlocks, DETAIL_BLOCK } = loadSections(
  ['detail_text.js'], ['detailText', 'detailBlocks', 'DETAIL_BLOCK']);

test('the panel text of a record reply', () => {
  const cases = [
    ['a value, indented by two', { value: { a: [1, 'x'] }, raw: '{"a":[1,"x"]}' }, '{\n  "a": [\n    1,\n    "x"\n  ]\n}'],
    ['a null value is a value', { value: null, error: 'unused' }, 'null'],
    ['invisible characters as escapes', { value: { m: 'a\u202eb\u200bc\u0085' } }, '{\n  "m": "a\\u202eb\\u200bc\\u0085"\n}'],
    ['a parse error before the raw line', { error: 'expected value at line 1 column 5', raw: '{"a":}' },
      'Parse error: expected value at line 1 column 5\n\n{"a":}'],
    ['an empty line', { error: 'EOF while parsing a value', raw: '' }, 'Parse error: EOF while parsing a value\n\n(empty line)'],
    ['a cut raw line', { raw: 'x'.repeat(5), raw_truncated: true }, 'xxxxx\n… (truncated)'],
    ['no error member', { raw: 'plain', error: null }, 'plain'],
  ];
  for (const [what, reply, want] of cases) assert.equal(detailText(reply), want, what);
});

test('long texts are cut into blocks that join back, at line feeds, spaces or whole characters', () => {
  const half = DETAIL_BLOCK / 2;
  const lines = Array.from({ length: 4000 }, (_, i) => 'line ' + i).join('\n');
  const words = Array.from({ length: 9000 }, (_, i) => 'w' + (i % 10)).join('   ');
  const dense = 'ab'.repeat(DETAIL_BLOCK);
  // A surrogate pair across the plain cut point: the cut moves before it.
  const pairs = 'x'.repeat(DETAIL_BLOCK - 1) + '\u{1F600}' + 'y'.repeat(10);
  const cases = [
    ['short', 'short text', (b) => b.length === 1],
    ['lines', lines, (b) => b.slice(0, -1).every((s) => s.endsWith('\n'))],
    ['words', words, (b) => b.slice(1).every((s) => !s.startsWith('    ') && s.startsWith('   '))],
    ['dense', dense, (b) => b.slice(0, -1).every((s) => s.length === DETAIL_BLOCK)],
    ['pairs', pairs, (b) => b[0].length === DETAIL_BLOCK - 1 && b[1].startsWith('\u{1F600}')],
  ];
  for (const [what, text, check] of cases) {
    const blocks = detailBlocks(text);
    assert.equal(blocks.join(''), text, what + ': blocks join back');
    assert.ok(blocks.every((b) => b.length <= DETAIL_BLOCK), what + ': blocks are bounded');
    assert.ok(blocks.slice(0, -1).every((b) => b.length > half - 3), what + ': blocks are not short');
    assert.ok(check(blocks), what);
  }
});
