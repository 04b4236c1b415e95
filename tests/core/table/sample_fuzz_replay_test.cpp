// Replays the seed corpus of the sample fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_sample_fuzz
#include "../../../fuzz/sample_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, SampleReads) {
  kesa::test::replay_corpus("fuzz/corpus/sample", replay_sample_fuzz);
}

}  // namespace
