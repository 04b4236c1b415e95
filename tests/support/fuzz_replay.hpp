// Runs every file of a fuzz target's seed corpus through the target's entry function, so the
// properties the target checks (it aborts on a violation) hold in the ordinary test run too.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kesa::test {

using FuzzEntry = int (*)(const std::uint8_t*, std::size_t);

// `corpus` is relative to the source tree, e.g. "fuzz/corpus/json".
inline void replay_corpus(const char* corpus, FuzzEntry entry) {
  const std::filesystem::path dir = std::filesystem::path(KESA_SOURCE_DIR) / corpus;
  int inputs = 0;
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0)
        << file.path();
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace kesa::test
