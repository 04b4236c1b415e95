// The main of the test binaries that link the core: the tests, then the process's workers
// stopped before static destruction, as kesa's own main ends.
#include <gtest/gtest.h>

#include "core/platform/worker_thread.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  (void)kesa::process_workers().stop();
  return status;
}
