#!/usr/bin/env bash
# Installs the Debian 12 packages that kesa needs, only those that are missing.
#   scripts/deps.sh build   compiler, CMake and the libraries of the program
#   scripts/deps.sh test    build + test tools (GoogleTest, groff and man, zone data, clang for fuzzing,
#                           Google Benchmark for building the benchmarks, clang-format for the format check,
#                           tmux for the terminal viewer, chromium and Node.js for the browser page)
#   scripts/deps.sh bench   build + benchmark tools and peers (Google Benchmark, jq, ripgrep, hyperfine, curl, less)
# Several groups may be given at once. Idempotent; apt-get only.
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config libfmt-dev libutf8proc-dev libsimdjson-dev libre2-dev libboost1.81-dev)
test_pkgs=(libgtest-dev libgmock-dev groff-base groff man-db clang clang-format libclang-rt-14-dev tzdata tmux
           chromium nodejs libbenchmark-dev)
bench_pkgs=(libbenchmark-dev jq ripgrep hyperfine time curl less)

want=("${build_pkgs[@]}")
for group in "$@"; do
  case "$group" in
    build) ;;
    test) want+=("${test_pkgs[@]}") ;;
    bench) want+=("${bench_pkgs[@]}") ;;
    *) echo "deps.sh: unknown group '$group' (build, test, bench)" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "deps.sh: need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  as_root=(sudo)
fi
echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
