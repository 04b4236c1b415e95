// Replays the seed corpus of the request body fuzz target in the test run.
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_request_json_fuzz
#include "../../../fuzz/request_json_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

TEST(FuzzReplay, RequestBodies) {
  kesa::test::replay_corpus("fuzz/corpus/request", replay_request_json_fuzz);
}

}  // namespace
