# The layer check against trees that break it (run by ctest as `layering_faults`):
# `cmake -DCHECK=<check_layers.cmake> -DMAP=<ARCHITECTURE.md> -DWORK=<scratch dir> -P ...`.
#
# A small tree with one file per layer, each including what the real table lets it, must pass;
# each case adds one wrong include to it (or one wrong row to a copy of the map) and must fail
# with its own message and with that fault alone. The rules are the real cmake/layers.txt.
cmake_minimum_required(VERSION 3.25)
foreach(var CHECK MAP WORK)
  if(NOT ${var})
    message(FATAL_ERROR "check_layers_test: pass -D${var}=...")
  endif()
endforeach()

# The tree that follows the rules: path, then the includes of that file (or its directives),
# separated by `|`.
set(tree
  "core/text/utf8.hpp|<string_view>"
  "core/platform/fd.hpp|\"core/text/utf8.hpp\""
  "core/source/source.hpp|\"core/platform/fd.hpp\""
  "core/json/json.hpp|<core/text/utf8.hpp>|<vector>"
  "core/record/record.hpp|\"core/json/json.hpp\"|\"core/source/source.hpp\""
  "core/scan/scan.hpp|\"core/record/record.hpp\"|\"core/text/utf8.hpp\""
  "core/time/timefmt.hpp|\"core/json/json.hpp\""
  "core/view/view.hpp|\"core/scan/scan.hpp\"|\"core/platform/fd.hpp\""
  "core/table/columns.hpp|\"core/view/view.hpp\"|\"core/time/timefmt.hpp\""
  "core/export/export.hpp|\"core/table/columns.hpp\"|\"core/source/source.hpp\""
  "core/workers/count_worker.hpp|\"core/view/view.hpp\"|\"core/record/record.hpp\""
  "mode_inputs.hpp|\"core/view/view.hpp\""
  "key_bindings.hpp|<array>"
  "cli.hpp|\"mode_inputs.hpp\""
  "main.cpp|\"cli.hpp\"|\"tui/app.hpp\"|\"web/server_start.hpp\"|\"core/export/export.hpp\""
  "tui/term/terminal.hpp|\"core/platform/fd.hpp\"|\"core/text/utf8.hpp\""
  "tui/app.hpp|\"tui/term/terminal.hpp\"|\"core/export/export.hpp\"|\"mode_inputs.hpp\""
  "tui/popups.cpp|\"tui/app.hpp\"|\"key_bindings.hpp\"|<core/workers/count_worker.hpp>"
  "web/server_start.hpp|\"mode_inputs.hpp\"|\"core/export/export.hpp\"|\"web/api/handlers.hpp\""
  "web/http/http.hpp|\"core/text/utf8.hpp\"|<boost/beast/http/status.hpp>"
  "web/session/state.hpp|\"web/http/http.hpp\"|\"core/view/view.hpp\""
  "web/api/handlers.hpp|\"web/session/state.hpp\"|\"web/http/http.hpp\"|\"key_bindings.hpp\""
  "core/platform/targets.inl|KERNELS"
  "core/view/needle_kernels.inl|<cstdint>"
  "core/view/needle.cpp|#define KERNELS \"core/view/needle_kernels.inl\"|\"core/platform/targets.inl\"")

# Each case: the file added, its include (or its directives, one a line), and the message it
# must fail with.
set(cases
  "a stage reaching up|core/json/reader.hpp|\"core/view/view.hpp\"|core/json/reader.hpp includes \"core/view/view.hpp\": core/view sits above core/json"
  "a stage reaching sideways|core/time/zone.hpp|\"core/scan/scan.hpp\"|core/time/zone.hpp includes \"core/scan/scan.hpp\": core/scan is not below core/time (core/time sits on: core/json)"
  "workers reaching sideways|core/workers/search.cpp|\"core/export/export.hpp\"|core/workers/search.cpp includes \"core/export/export.hpp\": core/export is not below core/workers"
  "the engine in angle brackets|core/text/quoting.hpp|<tui/app.hpp>|core/text/quoting.hpp includes <tui/app.hpp>: tui sits above core/text"
  "a mode reaching into another|tui/viewer.cpp|\"web/server_start.hpp\"|tui/viewer.cpp includes \"web/server_start.hpp\": web is not below tui"
  "a mode reaching into start-up|web/launcher.cpp|<cli.hpp>|web/launcher.cpp includes <cli.hpp>: src sits above web"
  "the terminal past text and platform|tui/term/keys.cpp|\"core/view/view.hpp\"|tui/term/keys.cpp includes \"core/view/view.hpp\": core/view is not below tui/term (tui/term sits on: core/text, core/platform)"
  "the transport reaching up to a handler|web/http/router.hpp|\"web/api/handlers.hpp\"|web/http/router.hpp includes \"web/api/handlers.hpp\": web/api sits above web/http"
  "the transport reaching up to the session state|web/http/auth.hpp|\"web/session/state.hpp\"|web/http/auth.hpp includes \"web/session/state.hpp\": web/session sits above web/http"
  "the session reaching up to the handlers|web/session/scope.hpp|<web/api/handlers.hpp>|web/session/scope.hpp includes <web/api/handlers.hpp>: web/api sits above web/session"
  "a handler reaching past the key table|web/api/api_meta.cpp|\"mode_inputs.hpp\"|web/api/api_meta.cpp includes \"mode_inputs.hpp\": mode_inputs.hpp is not below web/api"
  "a folder in no layer|core/misc/misc.hpp|\"core/text/utf8.hpp\"|core/misc/misc.hpp: in no layer of cmake/layers.txt"
  "an include that names nothing|tui/jobs.cpp|\"jobs_impl.hpp\"|tui/jobs.cpp includes \"jobs_impl.hpp\": names no file of src/"
  "a stage reaching up through a macro|core/text/wide.cpp|#define WIDE \"tui/app.hpp\"\n#include WIDE|core/text/wide.cpp includes \"tui/app.hpp\" through WIDE: tui sits above core/text"
  "a kernel file from above chosen by the includer|core/json/quick.cpp|#define KERNELS \"core/view/needle_kernels.inl\"\n#include \"core/platform/targets.inl\"|core/json/quick.cpp includes \"core/view/needle_kernels.inl\" through KERNELS: core/view sits above core/json"
  "an includer that leaves the macro undefined|core/json/quick.cpp|\"core/platform/targets.inl\"|core/platform/targets.inl includes KERNELS: the macro is not defined as a file name in every file that includes core/platform/targets.inl (not in core/json/quick.cpp)"
  "an include through a macro defined nowhere|core/text/wide.cpp|#include WIDE|core/text/wide.cpp includes WIDE: the macro is defined as a file name neither here nor in a file that includes core/text/wide.cpp"
  "an include through a macro that is no file name|core/text/wide.cpp|#define WIDE KESA_NAME(wide)\n#include WIDE|core/text/wide.cpp includes WIDE: the macro is defined as a file name neither here nor in a file that includes core/text/wide.cpp"
  "an include through a function-like macro|core/text/wide.cpp|#include KESA_KERNELS(wide)|core/text/wide.cpp: \"#include KESA_KERNELS(wide)\" names no file that can be checked")

# One line of a fixture: an include as written, or a whole directive (`#define ...`).
function(write_line line out)
  if(NOT line MATCHES "^#")
    set(line "#include ${line}")
  endif()
  set(${out} "${${out}}${line}\n" PARENT_SCOPE)
endfunction()

function(write_tree dir)
  file(REMOVE_RECURSE ${dir})
  foreach(entry IN LISTS tree)
    string(REPLACE "|" ";" entry "${entry}")
    list(POP_FRONT entry path)
    set(text "// fixture\n")
    foreach(include IN LISTS entry)
      write_line("${include}" text)
    endforeach()
    file(WRITE ${dir}/${path} "${text}")
  endforeach()
endfunction()

# Runs the check; `out` gets its messages with the line wrapping undone.
function(run_check src map out_result out_text)
  set(args -DSRC=${src})
  if(map)
    list(APPEND args -DMAP=${map})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

set(failures 0)
function(expect_fault name src map message)
  run_check(${src} "${map}" result text)
  string(FIND "${text}" "${message}" at)
  string(FIND "${text}" " 1 fault(s) " one)
  if(result EQUAL 0 OR at EQUAL -1 OR one EQUAL -1)
    message(SEND_ERROR "${name}: expected to fail with \"${message}\" alone; got (${result}) ${text}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

set(good ${WORK}/good)
write_tree(${good})
file(READ ${MAP} map_text)
file(WRITE ${WORK}/ARCHITECTURE.md "${map_text}")
run_check(${good} ${WORK}/ARCHITECTURE.md result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tree that follows the rules fails: ${text}")
endif()

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 path)
  list(GET case 2 include)
  list(GET case 3 expected)
  set(bad ${WORK}/bad)
  write_tree(${bad})
  set(text "// fixture\n")
  write_line("${include}" text)
  file(WRITE ${bad}/${path} "${text}")
  expect_fault("${name}" ${bad} "" "${expected}")
endforeach()

# The map's tables held to the table: a row that says more, and a row left out.
string(REGEX REPLACE "(\n\\| `time` \\|[^\n]*\\| )json( \\|)" "\\1json, scan\\2" wider
       "${map_text}")
string(REGEX REPLACE "\n\\| `tui/term` \\|[^\n]*" "" shorter "${map_text}")
foreach(edit wider shorter)
  if("${${edit}}" STREQUAL "${map_text}")
    message(FATAL_ERROR "the ${edit} map is the map itself: its row was not found")
  endif()
  file(WRITE ${WORK}/${edit}/ARCHITECTURE.md "${${edit}}")
endforeach()
expect_fault("a map row that says more" ${good} ${WORK}/wider/ARCHITECTURE.md
             "ARCHITECTURE.md: core/time sits on \"core/json core/scan\" there and on \"core/json\" in cmake/layers.txt")
expect_fault("a map without a row" ${good} ${WORK}/shorter/ARCHITECTURE.md
             "ARCHITECTURE.md: no row for tui/term of cmake/layers.txt")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the layer check failed")
endif()
