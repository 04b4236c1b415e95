#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (separate from the g++ build and the test suite).
#   fuzz/build.sh [out-dir]            build into out-dir (default build/fuzz)
#   build/fuzz/json_reader_fuzz fuzz/corpus/json -max_total_time=300   run one
#   build/fuzz/view_prefilter_fuzz fuzz/corpus/prefilter               (the views' quick rejects)
#   build/fuzz/needle_fuzz fuzz/corpus/needle                          (the needle fast paths)
#   build/fuzz/request_json_fuzz fuzz/corpus/request                   (browser mode's request bodies)
#   build/fuzz/key_decoder_fuzz fuzz/corpus/keys                       (the viewer's key decoder)
#   build/fuzz/export_line_fuzz fuzz/corpus/export                     (the export writers' fast path)
#   build/fuzz/plain_row_fuzz fuzz/corpus/rows                         (plain table lines, cell widths)
#   build/fuzz/sample_fuzz fuzz/corpus/sample                          (the sample's windowed reads)
#   build/fuzz/time_text_fuzz fuzz/corpus/time                         (date-time texts, read warm or cold)
#   build/fuzz/row_cells_fuzz fuzz/corpus/cells                        (row plans' remembered key sequences)
# clang with libstdc++ 12 hides <expected>; expected_shim.hpp fills in for this build only.
# The core is compiled once into an archive that every target links against, KESA_FUZZ_JOBS
# (default 4) files at a time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out/core"
cxx=${CXX:-clang++-16}
command -v "$cxx" >/dev/null || cxx=clang++
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -include "$root/fuzz/expected_shim.hpp" -I "$root/src"
       -DKESA_VERSION=\"fuzz\")
link=(-fsanitize=fuzzer,address,undefined)
libs=(-lsimdjson -lfmt -lre2 -lutf8proc -pthread)

export cxx root out
export flags_text="${flags[*]}"
compile_one() {
  local src=$1 obj
  obj="$out/core/$(basename "$src" .cpp).o"
  # shellcheck disable=SC2086
  $cxx $flags_text -c "$src" -o "$obj"
}
export -f compile_one
printf '%s\n' "$root"/src/core/*/*.cpp | xargs -P "${KESA_FUZZ_JOBS:-4}" -I{} bash -c 'compile_one "$1"' _ {}
rm -f "$out/libkesa_core_fuzz.a"
ar rcs "$out/libkesa_core_fuzz.a" "$out"/core/*.o

# Each target links in the background; every one is waited for by its pid, and a target that
# does not build fails the script after the others have finished.
pids=()
names=()
started() { pids+=($!); names+=("$1"); }

# The targets over the core alone.
for name in json_reader_fuzz json_differential_fuzz lines_fuzz scan_fuzz view_prefilter_fuzz needle_fuzz \
    sample_fuzz \
    export_line_fuzz time_text_fuzz row_cells_fuzz; do
  "$cxx" "${flags[@]}" "${link[@]}" "$root/fuzz/$name.cpp" "$out/libkesa_core_fuzz.a" \
    "${libs[@]}" -o "$out/$name" &
  started "$name"
done
# Browser mode's request bodies read as view specs: the decoder's own sources beside the core.
"$cxx" "${flags[@]}" "${link[@]}" "$root/fuzz/request_json_fuzz.cpp" "$root/src/web/api/request_json.cpp" \
  "$root/src/web/api/view_spec_json.cpp" "$root/src/web/http/http.cpp" \
  "$root/src/web/http/request_body.cpp" "$out/libkesa_core_fuzz.a" \
  "${libs[@]}" -o "$out/request_json_fuzz" &
started request_json_fuzz
# Plain output's table line: the row writer's own source beside the core.
"$cxx" "${flags[@]}" "${link[@]}" "$root/fuzz/plain_row_fuzz.cpp" "$root/src/plain_row.cpp" \
  "$out/libkesa_core_fuzz.a" "${libs[@]}" -o "$out/plain_row_fuzz" &
started plain_row_fuzz
# The terminal viewer's key decoder: a pure class over the core's UTF-8 rule.
"$cxx" "${flags[@]}" "${link[@]}" "$root/fuzz/key_decoder_fuzz.cpp" "$root/src/tui/term/key_decoder.cpp" \
  "$out/libkesa_core_fuzz.a" "${libs[@]}" -o "$out/key_decoder_fuzz" &
started key_decoder_fuzz
failed=()
# A target file that none of the lines above builds would rot unseen.
for source in "$root"/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  [[ " ${names[*]} " == *" $name "* ]] || failed+=("$name (not built by this script)")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed+=("${names[$i]}")
done
if ((${#failed[@]} > 0)); then
  echo "fuzz/build.sh: did not build: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz targets in $out"
