// Replays the seed corpus of the json_reader fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_json_reader_fuzz
#include "../../../fuzz/json_reader_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, JsonReader) {
  kesa::test::replay_corpus("fuzz/corpus/json", replay_json_reader_fuzz);
}

}  // namespace
