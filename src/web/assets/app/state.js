// The page's state: its elements by id, and the one state object `st` that the sections share.
// Every other variable belongs to the section that declares it; a section reads another's
// variables but changes only its own. Fields of `st` and the sections that change them:
//   meta, selectionId                 startup.js
//   columns, userColumns              startup.js (from the metadata), dialogs.js (the user's)
//   widths, visible                   grid.js
//   viewId, spec, filters, count      views.js
//   searching                         views.js
//   rows (and a row's selected flag), top, focus, startCursor, endCursor, moreBefore,
//   moreAfter, loading, epoch         row_window.js, live_end.js at the live end (selection.js
//                                     flips a row's selected flag)
//   failure                           row_window.js
//   selection, rangeAnchor            selection.js
// Uses: nothing.

const $ = (id) => document.getElementById(id);
const el = {};
for (const id of ['source', 'search', 'prevMatch', 'nextMatch', 'matchesOnly', 'field', 'level',
  'levelMode', 'gotoLine', 'columnsBtn', 'copyBtn', 'exportBtn', 'helpBtn', 'table', 'thead',
  'tbody', 'detail', 'detailTitle', 'detailClose', 'detailBody', 'position', 'status', 'message',
  'exportDialog', 'scopeSelected', 'scopeView', 'exportFormat', 'exportNote', 'exportCancel',
  'exportGo', 'columnsDialog', 'columnsList', 'columnsCancel', 'columnsApply', 'helpDialog',
  'helpTable', 'helpClose', 'confirmDialog', 'confirmText', 'confirmNo', 'confirmYes',
  'copyDialog', 'copyText', 'copyClose']) {
  el[id] = $(id);
}

const st = {
  meta: null,
  columns: [],
  widths: new Map(),
  viewId: 'all',
  spec: {},
  filters: false,
  selectionId: null,
  selection: { count: 0, complete: true, empty: true },
  rows: [],
  top: 0,
  focus: 0,
  startCursor: null,
  endCursor: null,
  moreBefore: false,
  moreAfter: false,
  loading: { up: false, down: false },
  // Why the window is empty when the load that was to fill it failed: the error's text.
  failure: null,
  epoch: 0,
  visible: 20,
  count: null,
  rangeAnchor: null,
  searching: false,
  userColumns: false,
};

// The focused row of the window, if any.
const focused = () => st.rows[st.focus];
