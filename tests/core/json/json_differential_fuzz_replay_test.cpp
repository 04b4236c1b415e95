// Replays the seed corpus of the json_differential fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_json_differential_fuzz
#include "../../../fuzz/json_differential_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, JsonDifferential) {
  kesa::test::replay_corpus("fuzz/corpus/json", replay_json_differential_fuzz);
}

}  // namespace
