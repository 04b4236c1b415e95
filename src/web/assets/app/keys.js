// Keys and controls: the grid's key table and onKey (the document's key-down handler, quiet
// while a dialog is open), and wire, which attaches every control's handler once at start-up.
// Controls do not wait for their requests: the focus goes back to the grid at once. Keys and
// controls that act on the window or its focused row wait while the window is being replaced
// (afterWindow), so they act on the window the user sees next, in the order they came; keys
// that only open a dialog or move the keyboard focus to a box act at once.
// Uses: el, st (state.js); row_window.js (loadAt, move, settle, prefetch, afterWindow);
// views.js (applyView, findMatch, gotoLine); detail.js (openDetail, detailOpen, closeDetail,
// copyDetail, relayoutDetail); dialogs.js (openColumns, applyColumns, openHelp, setLevel, toggleMode);
// selection.js (toggleMark, toggleRange, anchorHere, cancelRange, clearSelection, selectView,
// copy, openExport, startExport, EXPORT_NOTES); grid.js (buildRows); render (render.js).

let resizeTimer = null;

const KEYS = {
  ArrowDown: (e) => { if (e.shiftKey) anchorHere(); move(1); },
  ArrowUp: (e) => { if (e.shiftKey) anchorHere(); move(-1); },
  j: () => move(1),
  k: () => move(-1),
  PageDown: () => move(st.visible - 1, true),
  PageUp: () => move(-(st.visible - 1), true),
  Home: () => loadAt(),
  g: () => loadAt(),
  End: () => loadAt({ direction: 'prev' }),
  G: () => loadAt({ direction: 'prev' }),
  Enter: () => openDetail(),
  ' ': () => toggleMark(),
  v: () => toggleRange(),
  u: () => clearSelection(),
  n: () => findMatch('next'),
  N: () => findMatch('prev'),
  M: () => { el.matchesOnly.checked = !el.matchesOnly.checked; applyView(); },
  f: () => focusBox(el.field),
  1: () => setLevel(''),
  2: () => setLevel('warn'),
  3: () => setLevel('error'),
  L: () => el.level.focus(),
  '=': () => toggleMode(),
  ':': () => focusBox(el.gotoLine),
  y: () => copy(),
  e: () => openExport(),
  c: () => openColumns(),
  '?': () => openHelp(),
};

// Keys that act at once: they neither read nor change the window.
const AT_ONCE = new Set(['f', 'L', ':', 'e', 'c', '?']);

function focusBox(box) {
  box.focus();
  box.select();
}

function onKey(e) {
  if (document.querySelector('dialog[open]')) return;
  const t = e.target;
  const typing = t instanceof HTMLInputElement || t instanceof HTMLSelectElement || t instanceof HTMLTextAreaElement;
  const ctrl = e.ctrlKey || e.metaKey;
  if (e.key === 'Escape') {
    if (detailOpen()) closeDetail();
    else if (st.rangeAnchor !== null) cancelRange();
    else if (typing) el.table.focus();
    return;
  }
  if ((ctrl && (e.key === 'f' || e.key === 'F')) || (!typing && !ctrl && e.key === '/')) {
    e.preventDefault();
    focusBox(el.search);
    return;
  }
  if (e.key === 'F3') {
    e.preventDefault();
    const direction = e.shiftKey ? 'prev' : 'next';
    afterWindow(() => findMatch(direction));
    return;
  }
  if (typing) return;
  if (ctrl) {
    if (e.key === 'a' || e.key === 'A') {
      e.preventDefault();
      afterWindow(selectView);
    } else if (e.key === 'g' || e.key === 'G') {
      e.preventDefault();
      focusBox(el.gotoLine);
    }
    return;
  }
  if (e.altKey) return;
  const action = Object.prototype.hasOwnProperty.call(KEYS, e.key) ? KEYS[e.key] : null;
  if (!action) return;
  e.preventDefault();
  if (AT_ONCE.has(e.key)) action(e);
  else afterWindow(() => action(e));
}

// Enter in a box: the action gets the box's text as it was when Enter was pressed.
function onEnter(box, action) {
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const text = box.value;
    afterWindow(() => action(text));
    el.table.focus();
  });
}

function wire() {
  document.addEventListener('keydown', onKey);
  onEnter(el.search, () => applyView({ find: true }));
  onEnter(el.field, () => applyView());
  onEnter(el.gotoLine, (text) => gotoLine(text.trim()));
  el.level.addEventListener('change', () => afterWindow(applyView));
  el.levelMode.addEventListener('click', () => afterWindow(toggleMode));
  el.matchesOnly.addEventListener('change', () => afterWindow(applyView));
  el.nextMatch.addEventListener('click', () => afterWindow(() => findMatch('next')));
  el.prevMatch.addEventListener('click', () => afterWindow(() => findMatch('prev')));
  el.columnsBtn.addEventListener('click', openColumns);
  el.copyBtn.addEventListener('click', copy);
  el.exportBtn.addEventListener('click', openExport);
  el.helpBtn.addEventListener('click', openHelp);
  el.detailClose.addEventListener('click', closeDetail);
  el.detailBody.addEventListener('copy', copyDetail);
  el.exportCancel.addEventListener('click', () => el.exportDialog.close());
  el.exportGo.addEventListener('click', startExport);
  el.exportFormat.addEventListener('change', () => {
    el.exportNote.textContent = EXPORT_NOTES[el.exportFormat.value] || '';
  });
  el.columnsCancel.addEventListener('click', () => el.columnsDialog.close());
  el.columnsApply.addEventListener('click', applyColumns);
  el.helpClose.addEventListener('click', () => el.helpDialog.close());
  el.copyClose.addEventListener('click', () => el.copyDialog.close());
  el.position.addEventListener('change', () => {
    const size = st.meta ? st.meta.source.size_bytes : 0;
    const at = Math.floor(size * Number(el.position.value) / 1000);
    afterWindow(() => loadAt({ at }));
  });
  el.tbody.addEventListener('wheel', (e) => {
    e.preventDefault();
    if (e.deltaY > 0) afterWindow(() => move(3, true));
    else if (e.deltaY < 0) afterWindow(() => move(-3, true));
  }, { passive: false });
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      relayoutDetail();
      buildRows();
      settle();
      render();
      prefetch();
    }, 100);
  });
}
