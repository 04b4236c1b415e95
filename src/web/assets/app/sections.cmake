# The browser script's sections, in the order app_join.cmake joins them into the served app.js.
# Each section opens with its contract: what it keeps, what it offers, which other sections it
# uses. All of them share the one function's scope, so a section may call a function of a later
# one; code that runs while the script loads may use only what earlier sections set up.
set(KESA_APP_SECTIONS
  # The transport and the detail worker: the worker stops at the end of detail_worker.js.
  request.js
  detail_text.js
  detail_rows.js
  detail_worker.js
  # Pure sections: no page, no timers; tests load them alone (tests/web/app).
  backoff.js
  format.js
  query.js
  window_math.js
  columns.js
  # The page.
  state.js
  api.js
  status.js
  grid.js
  render.js
  row_window.js
  live_end.js
  views.js
  detail.js
  dialogs.js
  selection.js
  keys.js
  startup.js)
