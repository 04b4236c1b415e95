#!/usr/bin/env bash
# Builds what bench/run.sh measures, without measuring: a Release kesa, generate_log and one
# Google Benchmark executable per bench/*_bench.cpp, in build/bench-release (-DKESA_BENCH=ON,
# without the tests). bench/run.sh builds through this script; `.ci/run` compiles the same
# benchmarks in the sanitized tree of the tests (scripts/test.sh), so one that stops compiling
# fails CI.
#   bench/build.sh [JOBS]    build jobs, default 4
# The build's output is kept quiet; when it fails, its errors go to standard error and the
# status is 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-release"
log=$(mktemp "${TMPDIR:-/tmp}/kesa-bench-build.XXXXXX")
trap 'rm -f "$log"' EXIT
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESA_BENCH=ON \
  -DKESA_TESTS=OFF >/dev/null
if ! cmake --build "$build" -j "${1:-4}" >"$log" 2>&1; then
  grep -E -A3 '^FAILED|error:' "$log" | head -n 20 >&2 || true
  exit 1
fi
