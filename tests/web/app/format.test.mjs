import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { sizeText } = loadSections(['format.js'], ['sizeText']);

test('a size is written in the largest unit that writes it whole', () => {
  const cases = [
    [10485760, '10 MiB'],
    [1048576, '1 MiB'],
    [1536 * 1024, '1,536 KiB'],
    [4096, '4 KiB'],
    [1 << 30, '1 GiB'],
    [1000, '1,000 bytes'],
    [1025, '1,025 bytes'],
    [1, '1 byte'],
  ];
  for (const [bytes, want] of cases) assert.equal(sizeText(bytes), want, String(bytes));
});
