// The detail panel's text for a record reply, and its cut into blocks that the panel lays out
// one at a time. Built in the detail worker (or in the page without one).
// Pure: no page.
// Uses: nothing.

// Bidirectional and invisible format characters would reorder or hide the text around them;
// written as JSON escapes the pretty-printed value still denotes the same value.
const INVISIBLE = /[\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;
const escapeInvisible = (text) =>
  text.replace(INVISIBLE, (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));

// The text of the detail panel for a record reply.
function detailText(d) {
  if (Object.prototype.hasOwnProperty.call(d, 'value')) return escapeInvisible(JSON.stringify(d.value, null, 2));
  return (d.error !== undefined && d.error !== null ? 'Parse error: ' + d.error + '\n\n' : '') +
    (d.raw === '' ? '(empty line)' : d.raw) + (d.raw_truncated ? '\n… (truncated)' : '');
}

// The panel lays a long text out a block at a time: blocks of about DETAIL_BLOCK characters,
// each ending after the last line feed in its second half, else before the last run of spaces
// there, else anywhere but inside a surrogate pair. The page joins a block that does not start
// a line to the one before it (joinBlock).
const DETAIL_BLOCK = 16384;

function detailBlocks(text) {
  const blocks = [];
  let s = 0;
  while (text.length - s > DETAIL_BLOCK) {
    const half = s + DETAIL_BLOCK / 2;
    const tail = text.slice(half, s + DETAIL_BLOCK);
    const feed = tail.lastIndexOf('\n');
    let space = tail.lastIndexOf(' ');
    while (space > 0 && tail[space - 1] === ' ') space--;
    let e = s + DETAIL_BLOCK;
    if (feed >= 0) e = half + feed + 1;
    else if (space > 0) e = half + space;
    else if (text.charCodeAt(e - 1) >= 0xd800 && text.charCodeAt(e - 1) <= 0xdbff) e -= 1;
    blocks.push(text.slice(s, e));
    s = e;
  }
  blocks.push(text.slice(s));
  return blocks;
}
