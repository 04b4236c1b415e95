// The detail panel's text for a record reply, as lines (the model), and its pieces: a line, a
// stretch of the text, its code units or UTF-8 for the clipboard; detail_rows.js cuts the lines
// into rows. Built in the detail worker (or in the page without one). The text is kept as UTF-16
// code units in a typed array, never as one string: the worker hands its buffer to the page
// without a copy, and the page makes strings only of what it shows or copies.
// A value is pretty-printed from the reply's own text, so every number reads exactly as the
// server wrote it (a parsed number would pass through a double: 12345678901234567890 would
// come back as 12345678901234567000, 1.0 as 1, -0 as 0).
// Pure: no page.
// Uses: nothing.

// Bidirectional and invisible format characters would reorder or hide the text around them;
// written as JSON escapes the pretty-printed value still denotes the same value.
const INVISIBLE = /[\u007f-\u009f\u061c\u200b-\u200f\u202a-\u202e\u2060-\u2064\u2066-\u206f\ufeff\ufff9-\ufffb]/g;
const escapeInvisible = (text) =>
  text.replace(INVISIBLE, (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));

// The text of the detail panel for a reply without a value.
function rawDetailText(d) {
  return (d.error !== undefined && d.error !== null ? 'Parse error: ' + d.error + '\n\n' : '') +
    (d.raw === '' ? '(empty line)' : d.raw) + (d.raw_truncated ? '\n… (truncated)' : '');
}

// The end of the JSON string whose opening quote is at p: the index after its closing quote.
function stringEnd(src, p) {
  let q = src.indexOf('"', p + 1);
  for (;;) {
    if (q < 0) return src.length;
    let back = 0;
    while (src.charCodeAt(q - 1 - back) === 0x5c) back++;
    if (back % 2 === 0) return q + 1;
    q = src.indexOf('"', q + 1);
  }
}

const isSpace = (c) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;
// A number or a literal ends at a delimiter or white space.
const isDelimiter = (c) => c === 0x2c || c === 0x5d || c === 0x7d || c === 0x3a || isSpace(c) || Number.isNaN(c);

// The end of the JSON value that starts at p (white space before it skipped).
function valueEnd(src, p) {
  while (isSpace(src.charCodeAt(p))) p++;
  const c = src.charCodeAt(p);
  if (c === 0x22) return stringEnd(src, p);
  if (c !== 0x7b && c !== 0x5b) {
    while (p < src.length && !isDelimiter(src.charCodeAt(p))) p++;
    return p;
  }
  let depth = 0;
  for (; p < src.length; p++) {
    const k = src.charCodeAt(p);
    if (k === 0x22) p = stringEnd(src, p) - 1;
    else if (k === 0x7b || k === 0x5b) depth++;
    else if ((k === 0x7d || k === 0x5d) && --depth === 0) return p + 1;
  }
  return p;
}

// Where the reply's member `name` has its value: [start, end) in the reply's text, or null.
// The reply is one JSON object; its members are skipped over, not parsed.
function memberSpan(src, name) {
  let p = src.indexOf('{');
  if (p < 0) return null;
  p++;
  for (;;) {
    while (isSpace(src.charCodeAt(p)) || src.charCodeAt(p) === 0x2c) p++;
    if (src.charCodeAt(p) !== 0x22) return null;
    const keyEnd = stringEnd(src, p);
    const key = JSON.parse(src.slice(p, keyEnd));
    p = src.indexOf(':', keyEnd) + 1;
    if (p === 0) return null;
    while (isSpace(src.charCodeAt(p))) p++;
    const end = valueEnd(src, p);
    if (key === name) return [p, end];
    p = end;
  }
}

// Grows typed arrays as a text is written into them.
function grown(array, need) {
  if (need <= array.length) return array;
  const next = new array.constructor(Math.max(need, array.length * 2));
  next.set(array);
  return next;
}

// Characters [a, b) of a text kept as code units, exactly (a lone surrogate stays one).
function unitsText(units, a, b) {
  const parts = [];
  for (let k = a; k < b; k += 8192) parts.push(String.fromCharCode.apply(null, units.subarray(k, Math.min(b, k + 8192))));
  return parts.join('');
}

// A text's code units.
function textUnits(text) {
  const units = new Uint16Array(text.length);
  for (let k = 0; k < text.length; k++) units[k] = text.charCodeAt(k);
  return units;
}

// A text kept as code units, encoded as UTF-8 (for the clipboard).
const unitsUtf8 = (units) => new TextEncoder().encode(new TextDecoder('utf-16le').decode(units));

// A JSON value's text `src` pretty-printed with two spaces a level, as
// JSON.stringify(value, null, 2) lays it out, but with every scalar as written in `src`. Gives
// the lines without their indentation: {units, length, starts, depths, count}, line i being
// units[starts[i], starts[i + 1] - 1) (a line feed between lines), indented by depths[i].
// Written into arrays, not strings: a value of millions of small members is millions of lines.
function prettyLines(src) {
  let units = new Uint16Array(src.length + 64);
  let starts = new Float64Array(1024);
  let depths = new Uint8Array(1024);
  let len = 0;
  let count = 1;
  let depth = 0;
  const breakLine = (next) => {
    if (count + 1 >= starts.length) {
      starts = grown(starts, count + 2);
      depths = grown(depths, count + 2);
    }
    units = grown(units, len + 1);
    units[len++] = 0x0a;
    starts[count] = len;
    depths[count] = next;
    count++;
  };
  const copyRange = (from, to) => {
    units = grown(units, len + (to - from));
    for (let k = from; k < to; k++) units[len++] = src.charCodeAt(k);
  };
  for (let p = 0; p < src.length;) {
    const c = src.charCodeAt(p);
    if (c === 0x22) {
      const q = stringEnd(src, p);
      copyRange(p, q);
      p = q;
    } else if (c === 0x7b || c === 0x5b) {
      let q = p + 1;
      while (isSpace(src.charCodeAt(q))) q++;
      if (src.charCodeAt(q) === c + 2) {
        copyRange(p, p + 1);
        copyRange(q, q + 1);
        p = q + 1;
      } else {
        copyRange(p, p + 1);
        breakLine(++depth);
        p++;
      }
    } else if (c === 0x7d || c === 0x5d) {
      breakLine(--depth);
      copyRange(p, p + 1);
      p++;
    } else if (c === 0x2c) {
      copyRange(p, p + 1);
      breakLine(depth);
      p++;
    } else if (c === 0x3a) {
      units = grown(units, len + 2);
      units[len++] = 0x3a;
      units[len++] = 0x20;
      p++;
    } else if (isSpace(c)) {
      p++;
    } else {
      let q = p + 1;
      while (q < src.length && !isDelimiter(src.charCodeAt(q))) q++;
      copyRange(p, q);
      p = q;
    }
  }
  starts = grown(starts, count + 1);
  starts[count] = len + 1;
  return { units, length: len, starts, depths, count };
}

// Above this many characters the panel's text is kept without its indentation (a value nested
// deeply enough would otherwise be longer than the longest string a browser holds).
const DETAIL_WHOLE_TEXT = 1 << 26;
const INDENTS = Array.from({ length: 130 }, (_, d) => ' '.repeat(2 * d));

// Characters at or above this may take two columns; the lines holding one are marked wide and
// cut into rows character by character.
const WIDE_FROM = 0x1100;

// Which lines of a text of code units (line i at [starts[i], starts[i + 1] - 1)) hold a
// character that may be wide: an array of flags, or null when none does.
function wideLines(units, starts, count) {
  let any = false;
  for (let k = 0; k < units.length && !any; k++) any = units[k] >= WIDE_FROM;
  if (!any) return null;
  const wide = new Uint8Array(count);
  for (let i = 0; i < count; i++) {
    for (let k = starts[i], end = starts[i + 1] - 1; k < end; k++) {
      if (units[k] >= WIDE_FROM) {
        wide[i] = 1;
        break;
      }
    }
  }
  return wide;
}

// The panel's lines for a record reply and its text `src` (the text is needed for the value's
// numbers), kept with their indentation up to `wholeText` characters. The model: `length`
// characters in all; line i is INDENTS[indent[i]] (no indent without `indent`) followed by the
// code units units[starts[i], starts[i + 1] - 1), and begins at offset offsets[i] of the whole text,
// lines ending in a line feed; wide[i] is 1 for a line that may hold characters two columns
// wide (null when none does).
function detailModel(d, src, wholeText = DETAIL_WHOLE_TEXT) {
  const span = Object.prototype.hasOwnProperty.call(d, 'value') ? memberSpan(src, 'value') : null;
  if (!span) {
    const content = rawDetailText(d);
    const list = [0];
    for (let k = content.indexOf('\n'); k >= 0; k = content.indexOf('\n', k + 1)) list.push(k + 1);
    list.push(content.length + 1);
    const starts = Float64Array.from(list);
    const units = textUnits(content);
    return { length: content.length, units, starts, indent: null, offsets: starts, wide: wideLines(units, starts, list.length - 1) };
  }
  const pretty = prettyLines(escapeInvisible(src.slice(span[0], span[1])));
  const { units, starts, depths, count } = pretty;
  const offsets = new Float64Array(count + 1);
  let indented = 0;
  for (let i = 0; i < count; i++) {
    offsets[i] = starts[i] + indented;
    indented += 2 * depths[i];
  }
  offsets[count] = starts[count] + indented;
  const length = pretty.length + indented;
  if (length > wholeText) {
    const content = units.slice(0, pretty.length);
    return { length, units: content, starts: starts.slice(0, count + 1), indent: depths.slice(0, count), offsets,
      wide: wideLines(content, starts, count) };
  }
  // Small enough to keep whole: the indentation is written in.
  const whole = new Uint16Array(length);
  for (let i = 0, k = 0; i < count; i++) {
    for (let n = 2 * depths[i]; n > 0; n--) whole[k++] = 0x20;
    for (let j = starts[i], end = Math.min(starts[i + 1], pretty.length); j < end; j++) whole[k++] = units[j];
  }
  return { length, units: whole, starts: offsets, indent: null, offsets, wide: wideLines(whole, offsets, count) };
}

// Characters [a, b) of line i of the model, its indentation counted.
function lineSlice(m, i, a, b) {
  const start = m.starts[i];
  const depth = m.indent ? m.indent[i] : 0;
  if (!depth) return unitsText(m.units, start + a, start + b);
  const cut = 2 * depth;
  const head = a < cut ? INDENTS[depth].slice(a, Math.min(b, cut)) : '';
  return b > cut ? head + unitsText(m.units, start + Math.max(a, cut) - cut, start + b - cut) : head;
}

// Line i of the model, with its indentation.
const modelLine = (m, i) => lineSlice(m, i, 0, m.offsets[i + 1] - m.offsets[i] - 1);

// The model's text from offset a to offset b.
function modelText(m, a, b) {
  if (!m.indent) return unitsText(m.units, a, b);
  const pieces = [];
  for (let i = lineAtOffset(m, a); i < m.offsets.length - 1 && m.offsets[i] < b; i++) {
    const line = modelLine(m, i) + '\n';
    pieces.push(line.slice(Math.max(0, a - m.offsets[i]), b - m.offsets[i]));
  }
  return pieces.join('');
}

// The model's text from offset a to offset b as code units of a buffer of its own (the
// indentation written in).
function modelUnits(m, a, b) {
  if (!m.indent) return m.units.slice(a, b);
  const out = new Uint16Array(b - a);
  const n = m.offsets.length - 1;
  for (let i = lineAtOffset(m, a); i < n && m.offsets[i] < b; i++) {
    // Line i's characters, its indentation and its line feed counted, that fall in [a, b).
    const from = Math.max(a, m.offsets[i]);
    const to = Math.min(b, m.offsets[i + 1]);
    const cut = m.offsets[i] + 2 * m.indent[i];
    const end = m.offsets[i + 1] - 1;
    if (from < cut) out.fill(0x20, from - a, Math.min(to, cut) - a);
    const textFrom = Math.max(from, cut);
    const textTo = Math.min(to, end);
    if (textTo > textFrom) out.set(m.units.subarray(m.starts[i] + textFrom - cut, m.starts[i] + textTo - cut), textFrom - a);
    if (to > end) out[end - a] = 0x0a;
  }
  return out;
}

// The model's text from offset a to offset b as a blob of UTF-8, for the clipboard.
const utf8Blob = (m, a, b) => new Blob([unitsUtf8(modelUnits(m, a, b))], { type: 'text/plain' });

// The last index i of the ascending array `a` (first n entries) with a[i] <= x.
function lastAtMost(a, n, x) {
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (a[mid] <= x) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

const lineAtOffset = (m, x) => lastAtMost(m.offsets, m.offsets.length - 1, x);
