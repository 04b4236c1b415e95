// Replays the seed corpus of the plain table line fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_plain_row_fuzz
#include "../fuzz/plain_row_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, PlainRow) { kesa::test::replay_corpus("fuzz/corpus/rows", replay_plain_row_fuzz); }

}  // namespace
