// The grid's columns: which of the metadata's column descriptors the grid can show, and the
// CSS grid template of a row.
// Pure: no page.
// Uses: nothing.

// The fields of a column descriptor that the page keeps.
function columnsOf(list) {
  return list.map((c) => ({ id: c.id, label: c.label, width: c.width, flex: c.flex }));
}

// A rows request names its columns in one comma-separated parameter of at most 64 ids: a column
// whose id holds a comma cannot be named there, and columns past the 64th cannot be asked for.
// Such columns are left out of the grid (the column panel says why) so that pages never fail.
const MAX_COLUMNS = 64;
const RAW_COLUMN = { id: 'raw', label: 'LINE', width: 40, flex: true };
const requestable = (c) => !c.id.includes(',');
const TOO_MANY_COLUMNS = 'Only the first ' + MAX_COLUMNS + ' checked columns can be shown.';

// The columns of a descriptor list that the grid shows: the whole raw line when none can be.
function shownColumns(list) {
  const columns = columnsOf(list).filter(requestable).slice(0, MAX_COLUMNS);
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
