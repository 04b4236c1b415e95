// Numbers as the page writes them, and the one number it reads out of a record id.
// Pure: no page.
// Uses: nothing.

// 1234567 → "1,234,567".
const fmt = (n) => Number(n).toLocaleString('en-US');

// The byte offset in a record id: hexadecimal after the id's two-character prefix. Only the
// position slider and the range tint use it; everything else treats ids as opaque.
const offsetOf = (id) => parseInt(String(id).slice(2), 16);
