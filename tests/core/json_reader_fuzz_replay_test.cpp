// Replays the seed corpus of the json_reader fuzz target through its entry function, so the
// properties it checks hold in the ordinary test run too (the target aborts on a violation).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#define LLVMFuzzerTestOneInput replay_json_reader_fuzz
#include "../../fuzz/json_reader_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, JsonReader) {
  const std::filesystem::path dir = std::filesystem::path(KESA_SOURCE_DIR) / "fuzz/corpus/json";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(
        replay_json_reader_fuzz(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        0)
        << entry.path();
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
