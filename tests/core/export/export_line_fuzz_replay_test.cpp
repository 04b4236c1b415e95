// Replays the seed corpus of the export_line fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_export_line_fuzz
#include "../../../fuzz/export_line_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, ExportLine) {
  kesa::test::replay_corpus("fuzz/corpus/export", replay_export_line_fuzz);
}

}  // namespace
