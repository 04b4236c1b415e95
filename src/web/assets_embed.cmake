# Writes OUT, a C++ source holding the browser application's three files as constant byte
# arrays (each followed by a NUL that the size leaves out): the page and the stylesheet from SRC,
# the script APP_JS as app_join.cmake joined it from its sections. Run at build time:
#   cmake -DSRC=<src/web> -DAPP_JS=<joined app.js> -DOUT=<file.cpp> -P assets_embed.cmake
set(files
  "kEmbeddedIndexHtml=${SRC}/index.html"
  "kEmbeddedStyleCss=${SRC}/assets/style.css"
  "kEmbeddedAppJs=${APP_JS}")

set(text "// Generated from src/web by assets_embed.cmake; do not edit.\n#include <cstddef>\n\nnamespace kesa::web {\n")
foreach(entry IN LISTS files)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
  set(name "${CMAKE_MATCH_1}")
  set(path "${CMAKE_MATCH_2}")
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
  string(APPEND text "extern const char ${name}[];\nextern const std::size_t ${name}Size;\n")
  string(APPEND text "const char ${name}[] = {\n${bytes}'\\0'};\n")
  string(APPEND text "const std::size_t ${name}Size = ${size};\n")
endforeach()
string(APPEND text "}  // namespace kesa::web\n")

# Rewrite only on change, so an unchanged page does not rebuild the library.
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
write_if_changed("${OUT}" "${text}")
