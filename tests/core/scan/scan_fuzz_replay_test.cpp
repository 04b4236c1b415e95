// Replays the line corpus through the scan fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_scan_fuzz
#include "../../../fuzz/scan_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, Scanners) { kesa::test::replay_corpus("fuzz/corpus/lines", replay_scan_fuzz); }

}  // namespace
