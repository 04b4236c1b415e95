#!/usr/bin/env bash
# Usage: bench/view_bench.sh [BUILD_DIR]
# Counts view rows over bench/data/app-1g.jsonl with view_bench (one thread) and times the
# same counts with ripgrep in the same run, so the two can be compared as ratios.
# BUILD_DIR is a Release build configured with -DKESA_BENCH=ON (default build/bench-release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build/bench-release"}
log=${KESA_BENCH_LOG:-"$root/bench/data/app-1g.jsonl"}
[[ -f "$log" ]] || log=$("$root/bench/make-data.sh" 1g)
cmake --build "$build" --target view_bench >&2
cat "$log" >/dev/null  # warm the page cache
cd "$root"
KESA_BENCH_LOG="$log" "$build/bench/view_bench" --benchmark_filter=Count \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
hyperfine --warmup 1 --runs 3 --style basic \
  "rg -c -j1 '\"service\":\"billing\"' '$log'" \
  "rg -ci -j1 TIMEOUT '$log'" \
  "rg -c -j1 timeout '$log'" \
  "rg -ci -j1 łukasz '$log'" \
  "rg -c -j1 '\"level\":\"warn\"' '$log'"
