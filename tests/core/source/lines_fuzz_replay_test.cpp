// Replays the seed corpus of the lines fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_lines_fuzz
#include "../../../fuzz/lines_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, LineReader) { kesa::test::replay_corpus("fuzz/corpus/lines", replay_lines_fuzz); }

}  // namespace
