#!/usr/bin/env bash
# Usage: bench/make-data.sh SIZE
# Writes the benchmark log bench/data/app-<SIZE>.jsonl unless it exists, and prints its path.
# SIZE is bytes or a number with the suffix k, m or g (binary units: 1g = 1 GiB), e.g. 1g, 100m.
# The content is fixed by the size and the seed (1), so every machine benchmarks the same bytes.
# Builds the generator in build/bench-release (Release, -DKESA_BENCH=ON).
set -euo pipefail

if [[ $# -ne 1 || ! "$1" =~ ^[0-9]+[kKmMgG]?$ ]]; then
  echo "usage: bench/make-data.sh SIZE   (for example 1g, 100m, 5000000)" >&2
  exit 2
fi
size=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-release"
data="$root/bench/data"
out="$data/app-$size.jsonl"

if [[ -f "$out" ]]; then
  echo "$out"
  exit 0
fi

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESA_BENCH=ON \
    -DKESA_TESTS=OFF >&2
fi
cmake --build "$build" --target generate_log >&2

mkdir -p "$data"
# Written beside the target and renamed, so an interrupted run never leaves a short file behind.
tmp="$out.tmp.$$"
trap 'rm -f "$tmp"' EXIT
echo "make-data: writing $out" >&2
"$build/bench/generate_log" --size "$size" --seed 1 --output "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "$out"
