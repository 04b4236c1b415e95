// Numbers as the page writes them, and the offsets it reads out of record ids and cursors.
// Pure: no page.
// Uses: nothing.

// 1234567 → "1,234,567".
const fmt = (n) => Number(n).toLocaleString('en-US');

// The byte offset in a record id: hexadecimal after the id's two-character prefix. Only the
// position slider, the range tint and the live end's joining of the input's last rows to the
// window use it; everything else treats ids as opaque.
const offsetOf = (id) => parseInt(String(id).slice(2), 16);

// The byte offset in a cursor: hexadecimal after its last colon (after the generation). Only
// the live end uses it, to tell whether rows read back from the input's end reach the window.
const cursorOffset = (cursor) => parseInt(String(cursor).slice(String(cursor).lastIndexOf(':') + 1), 16);
