#!/usr/bin/env bash
# Installs what is missing, builds a Release kesa and runs it with the given
# arguments; with none, on the bundled sample log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESA_TESTS=OFF >&2
cmake --build "$root/build/release" --target kesa >&2
if [[ $# -eq 0 ]]; then
  set -- "$root/examples/app.jsonl"
fi
exec "$root/build/release/src/kesa" "$@"
