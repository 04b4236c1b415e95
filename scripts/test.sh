#!/usr/bin/env bash
# Installs what is missing, checks that the C++ is in .clang-format's form, builds kesa and its
# tests under AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors, and runs
# the whole suite (which also checks the direction of the layers: the test `layering`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" build test
mapfile -t cxx < <(cd "$root" && find src tests fuzz bench -type f \
                     \( -name '*.cpp' -o -name '*.hpp' -o -name '*.inl' \) | sort)
(cd "$root" && clang-format --dry-run --Werror "${cxx[@]}") ||
  { echo "test.sh: format the files above with clang-format -i" >&2; exit 1; }
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKESA_SANITIZE=ON -DKESA_WERROR=ON -DKESA_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
