// Numbers as the page writes them, and the offsets it reads out of record ids and cursors.
// Pure: no page.
// Uses: nothing.

// 1234567 → "1,234,567".
const fmt = (n) => Number(n).toLocaleString('en-US');

// A size in bytes in the largest unit that writes it whole: 10485760 → "10 MiB", 4096 →
// "4 KiB", 1000 → "1,000 bytes".
function sizeText(bytes) {
  for (const [unit, size] of [['GiB', 1 << 30], ['MiB', 1 << 20], ['KiB', 1 << 10]]) {
    if (bytes >= size && bytes % size === 0) return fmt(bytes / size) + ' ' + unit;
  }
  return fmt(bytes) + (bytes === 1 ? ' byte' : ' bytes');
}

// The byte offset in a record id: hexadecimal after the id's two-character prefix. Only the
// position slider, the range tint and the live end's joining of the input's last rows to the
// window use it; everything else treats ids as opaque.
const offsetOf = (id) => parseInt(String(id).slice(2), 16);

// The byte offset in a cursor: hexadecimal after its last colon (after the generation). Only
// the live end uses it, to tell whether rows read back from the input's end reach the window.
const cursorOffset = (cursor) => parseInt(String(cursor).slice(String(cursor).lastIndexOf(':') + 1), 16);
