// The log every whole-file benchmark reads: KESA_BENCH_LOG, else bench/data/app-1g.jsonl
// relative to the project root (bench/make-data.sh 1g makes it), and opening it as a source
// with the failure reported through the benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/source/source.hpp"

namespace kesa::bench {

inline std::string bench_log() {
  if (const char* path = std::getenv("KESA_BENCH_LOG")) return path;
  return "bench/data/app-1g.jsonl";  // run from the project root
}

// The benchmark log opened; null after marking the benchmark skipped with the error's text.
inline SourceHandle open_log(benchmark::State& state) {
  auto source = open_path_source(bench_log());
  if (!source) {
    state.SkipWithError(source.error().message().c_str());
    return nullptr;
  }
  return *source;
}

}  // namespace kesa::bench
