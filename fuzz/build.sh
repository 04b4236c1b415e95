#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (separate from the g++ build and the test suite).
#   fuzz/build.sh [out-dir]            build into out-dir (default build/fuzz)
#   build/fuzz/json_reader_fuzz fuzz/corpus/json -max_total_time=300   run one
# clang with libstdc++ 12 hides <expected>; expected_shim.hpp fills in for this build only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/fuzz}
mkdir -p "$out"
cxx=${CXX:-clang++-16}
command -v "$cxx" >/dev/null || cxx=clang++
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -include "$root/fuzz/expected_shim.hpp" -I "$root/src" -DKESA_VERSION=\"fuzz\")
json=("$root/src/core/json.cpp" "$root/src/core/json_reader.cpp" "$root/src/core/json_writer.cpp"
      "$root/src/core/json_access.cpp")
libs=(-lsimdjson -lfmt -pthread)

"$cxx" "${flags[@]}" "$root/fuzz/json_reader_fuzz.cpp" "${json[@]}" "${libs[@]}" \
  -o "$out/json_reader_fuzz" &
"$cxx" "${flags[@]}" "$root/fuzz/json_differential_fuzz.cpp" "${json[@]}" "${libs[@]}" \
  -o "$out/json_differential_fuzz" &
lines=()
if [[ -f "$root/src/core/lines.hpp" ]]; then
  lines=("$root/src/core/lines.cpp" "$root/src/core/lf_search.cpp" "$root/src/core/source.cpp"
         "$root/src/core/spool.cpp" "$root/src/core/utf8.cpp")
  "$cxx" "${flags[@]}" "$root/fuzz/lines_fuzz.cpp" "${lines[@]}" "${libs[@]}" \
    -o "$out/lines_fuzz" &
fi
if [[ -f "$root/fuzz/scan_fuzz.cpp" ]]; then
  scan=("${lines[@]}" "${json[@]}" "$root/src/core/scan.cpp" "$root/src/core/record.cpp"
        "$root/src/core/line_index.cpp")
  "$cxx" "${flags[@]}" "$root/fuzz/scan_fuzz.cpp" "${scan[@]}" "${libs[@]}" \
    -o "$out/scan_fuzz" &
fi
wait
echo "fuzz targets in $out"
