// Replays the seed corpus of the key decoder fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_key_decoder_fuzz
#include "../../../fuzz/key_decoder_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, KeyDecoder) {
  kesa::test::replay_corpus("fuzz/corpus/keys", replay_key_decoder_fuzz);
}

}  // namespace
