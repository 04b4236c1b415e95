// Replays the seed corpus of the row_cells fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_row_cells_fuzz
#include "../../../fuzz/row_cells_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, RowCells) {
  kesa::test::replay_corpus("fuzz/corpus/cells", replay_row_cells_fuzz);
}

}  // namespace
