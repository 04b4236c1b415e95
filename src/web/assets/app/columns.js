// The grid's columns: which of the metadata's column descriptors the grid can show, and the
// CSS grid template of a row.
// Pure: no page.
// Uses: nothing.

// The fields of a column descriptor that the page keeps.
function columnsOf(list) {
  return list.map((c) => ({ id: c.id, label: c.label, width: c.width, flex: c.flex }));
}

// A rows request names its columns in one comma-separated parameter of at most 64 ids, and the
// server reads at most 16 KiB of request line and headers. A column whose id holds a comma, or
// takes more than MAX_ID_CHARS characters in the URL, cannot be named there; past the 64th
// column, or past COLUMNS_CHARS characters of ids in all, columns cannot be asked for. Such
// columns are left out of the grid (the column panel says why) so that pages never fail.
const MAX_COLUMNS = 64;
const COLUMNS_CHARS = 8192;
const MAX_ID_CHARS = COLUMNS_CHARS / 4;
const RAW_COLUMN = { id: 'raw', label: 'LINE', width: 40, flex: true };
const TOO_MANY_COLUMNS = 'Only the first ' + MAX_COLUMNS + ' checked columns can be shown.';
const TOO_LONG_COLUMNS = 'Not every checked column can be shown: their names are too long to ask for together.';

// The characters an id takes in a query string, at most: percent-encoded as a form encodes it,
// with a space counted as "%20".
const urlChars = (id) => encodeURIComponent(id.toWellFormed()).replace(/[!'()~]/g, '%00').length;

// Why a column can never be named in a rows request, or '' when it can.
function unrequestable(c) {
  if (c.id.includes(',')) return 'a comma in its name';
  if (urlChars(c.id) > MAX_ID_CHARS) return 'its name is too long';
  return '';
}
const requestable = (c) => unrequestable(c) === '';

// Of requestable columns, in order, those one rows request asks for (`columns`): the first 64,
// less any that would take the ids past COLUMNS_CHARS (the columns after it are still taken);
// and the note that says why some were left out ('' when none were).
function fitColumns(list) {
  const columns = [];
  let chars = 0;
  let tooLong = false;
  for (const c of list) {
    if (columns.length === MAX_COLUMNS) break;
    const more = urlChars(c.id) + (columns.length > 0 ? 3 : 0);
    if (chars + more > COLUMNS_CHARS) {
      tooLong = true;
      continue;
    }
    chars += more;
    columns.push(c);
  }
  const note = columns.length === list.length ? '' : tooLong ? TOO_LONG_COLUMNS : TOO_MANY_COLUMNS;
  return { columns, note };
}

// The columns of a descriptor list that the grid shows: the whole raw line when none can be.
function shownColumns(list) {
  const { columns } = fitColumns(columnsOf(list).filter(requestable));
  return columns.length > 0 ? columns : [{ ...RAW_COLUMN }];
}

const columnIds = (columns) => columns.map((c) => c.id).join(',');

// The mark column, then per column its dragged width (`widths`: id → px), else a share of the
// free width for a flexible one, else its width in characters of `charPx` px, at least its
// label's and three characters, plus the cell's padding.
function gridTemplateOf(columns, widths, charPx) {
  const parts = ['22px'];
  for (const c of columns) {
    const dragged = widths.get(c.id);
    if (dragged !== undefined) parts.push(dragged + 'px');
    else if (c.flex) parts.push('minmax(160px, 1fr)');
    else {
      const w = Math.max(c.width * charPx, c.label.length * charPx * 1.25, 3 * charPx);
      parts.push(Math.round(w + 14) + 'px');
    }
  }
  return parts.join(' ');
}
