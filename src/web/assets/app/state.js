// ---- Page state -------------------------------------------------------------------------

// The script's own address: the detail worker runs it too.
const SCRIPT_URL = document.currentScript ? document.currentScript.src : 'assets/app.js';
const api = (path, options) => request(API + path, options);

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

let charWidth = 7.2;
let rowEls = [];
let messageTimer = null;
let countTimer = null;
let selTimer = null;
// Selection actions go to the server one batch after another, in the order they were made: two
// quick clicks (mark, then unmark) sent side by side could be applied in either order. The
// version counts the batches, so a row read that began before one keeps the page's own marks.
let selectionQueue = Promise.resolve();
let selectionVersion = 0;
let resizeTimer = null;
let pendingColumns = [];
let placeholder = null;
// The last downward page was short on a growing input: the window has reached its live end.
let liveEnd = false;
// Cancels every page request of the current window when the window is replaced.
let epochAbort = new AbortController();
// Later requests of one kind supersede earlier ones: each carries its sequence number.
const seq = { view: 0, match: 0, goto: 0, detail: 0 };
// Pacing of repeated extensions: after an error or at the live end of a growing input.
const retry = { up: { delay: 0, timer: null }, down: { delay: 0, timer: null } };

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
  epoch: 0,
  visible: 20,
  count: null,
  rangeAnchor: null,
  searching: false,
  userColumns: false,
};
