// Replays the seed corpus of the time_text fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_time_text_fuzz
#include "../../../fuzz/time_text_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, TimeText) { kesa::test::replay_corpus("fuzz/corpus/time", replay_time_text_fuzz); }

}  // namespace
