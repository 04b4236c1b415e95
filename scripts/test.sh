#!/usr/bin/env bash
# Installs what is missing, checks that the C++ is in .clang-format's form, builds kesa and its
# tests with warnings as errors under sanitizers, and runs the suite (which also checks the
# direction of the layers: the test `layering`).
#
#   bash scripts/test.sh              AddressSanitizer and UndefinedBehaviorSanitizer (build/test),
#                                     the benchmarks built there too without running them
#   bash scripts/test.sh tsan [RE]    ThreadSanitizer (build/tsan); the tests matching the ctest
#                                     regular expression RE, or every test (the browser tests
#                                     too, which drive chromium for a long time under it)
#   bash scripts/test.sh tsan-threads ThreadSanitizer over the tests labelled `threads`: all but
#                                     the engine's single-threaded stages and the browser tests
#                                     (it builds only the suites it runs)
#   bash scripts/test.sh release      the suite built as users get kesa (Release, build/release-test):
#                                     the program's own allocator, the memory bounds and death by
#                                     the signal received are checked there alone, since the
#                                     sanitizers replace or skip them
#   bash scripts/test.sh programs     builds, without running them, the other programs of the
#                                     tree: the benchmarks in build/test (the suite's own tree,
#                                     whose libraries they share, so CI compiles the program no
#                                     third time; bench/run.sh builds them in Release) and the
#                                     fuzz targets (fuzz/build.sh)
#
# Under ThreadSanitizer every process writes its reports into one directory: a report from a
# child whose exit status a test ignores (a server a test stops, a viewer in tmux) fails the
# run as surely as one from a test program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-asan}
case "$mode" in
  asan | tsan | tsan-threads | release | programs) ;;
  *)
    echo "usage: test.sh [tsan [ctest regular expression] | tsan-threads | release | programs]" >&2
    exit 2
    ;;
esac
bash "$root/scripts/deps.sh" build test
mapfile -t cxx < <(cd "$root" && find src tests fuzz bench -type f \
                     \( -name '*.cpp' -o -name '*.hpp' -o -name '*.inl' \) | sort)
(cd "$root" && clang-format --dry-run --Werror "${cxx[@]}") ||
  { echo "test.sh: format the files above with clang-format -i" >&2; exit 1; }
jobs=$(nproc)

configure_asan() {
  cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DKESA_SANITIZE=ON -DKESA_WERROR=ON -DKESA_TESTS=ON -DKESA_BENCH=ON >/dev/null
}

if [[ "$mode" == programs ]]; then
  configure_asan
  cmake --build "$root/build/test" -j "$jobs" --target kesa_benchmarks
  KESA_FUZZ_JOBS=$jobs bash "$root/fuzz/build.sh" "$root/build/fuzz"
  exit 0
fi

if [[ "$mode" == asan ]]; then
  build="$root/build/test"
  configure_asan
  cmake --build "$build" -j "$jobs"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
  exit 0
fi

if [[ "$mode" == release ]]; then
  build="$root/build/release-test"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKESA_WERROR=ON -DKESA_TESTS=ON >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
  exit 0
fi

build="$root/build/tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DKESA_TSAN=ON -DKESA_WERROR=ON -DKESA_TESTS=ON >/dev/null
targets=()
[[ "$mode" == tsan-threads ]] && targets=(--target kesa_thread_suites)
cmake --build "$build" -j "$jobs" "${targets[@]}"
reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# exitcode 66 and halt_on_error end a process at its first report with a status no test expects.
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:history_size=4:suppressions=$root/tests/tsan.supp:log_path=$reports/report"
# tsan-threads leaves out the browser tests (they drive the page in chromium for many minutes
# under ThreadSanitizer, while the server they start is the browser mode that the end-to-end and
# web tests drive over HTTP) and the engine's single-threaded stages.
filter=()
[[ $# -ge 2 ]] && filter=(-R "$2")
[[ "$mode" == tsan-threads ]] && filter=(-L '^threads$')
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "${filter[@]}" || status=$?
found=("$reports"/report.*)
if [[ -e "${found[0]}" ]]; then
  for report in "${found[@]}"; do
    echo "==== $report" >&2
    cat "$report" >&2
  done
  echo "test.sh: ThreadSanitizer reported ${#found[@]} time(s); see above" >&2
  exit 1
fi
exit "$status"
