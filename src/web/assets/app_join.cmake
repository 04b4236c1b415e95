# Writes OUT, the served app.js: the sections of DIR (src/web/assets/app), in the order that
# DIR/sections.cmake lists, joined inside one strict-mode function that is called at once, so
# the script defines nothing global. Run at build time:
#   cmake -DDIR=<src/web/assets/app> -DOUT=<app.js> -P app_join.cmake
foreach(var DIR OUT)
  if(NOT ${var})
    message(FATAL_ERROR "app_join.cmake needs ${var}")
  endif()
endforeach()
include(${DIR}/sections.cmake)

set(text [=[// The browser side of kesa's browser mode: one page over the JSON API below "api/v1".
// Every text from the server reaches the document through textContent (or a form control's
// value); nothing is ever parsed as HTML. The grid keeps a bounded window of rows fetched page
// by page through cursors and re-renders a fixed set of row elements as the viewport moves.
// The same script, started as a worker by the page, reads and prepares record details.
// Joined at build time from the sections in src/web/assets/app/ (app_join.cmake); edit those.
(function () {
'use strict';
]=])
foreach(section IN LISTS KESA_APP_SECTIONS)
  file(READ "${DIR}/${section}" body)
  if(NOT body MATCHES "\n$")
    message(FATAL_ERROR "app_join.cmake: ${section} does not end with a line feed")
  endif()
  string(APPEND text "\n// ---- ${section}\n\n${body}")
endforeach()
string(APPEND text "})();\n")

# Rewrite only on change, so an unchanged script does not re-embed the assets.
include(${CMAKE_CURRENT_LIST_DIR}/../write_if_changed.cmake)
write_if_changed("${OUT}" "${text}")
