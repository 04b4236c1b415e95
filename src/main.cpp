#include <csignal>

#include "core/platform/lifecycle.hpp"
#include "core/platform/standard_streams.hpp"
#include "entry.hpp"

int main(int argc, char** argv) {
  // Before anything is opened: no file of ours may take the number of a closed standard stream.
  (void)kesa::occupy_standard_streams();
  kesa::lifecycle::init();
  // A reader that goes away shows up as a write error (EPIPE) where the output is written,
  // never as a signal that kills the process mid-way.
  std::signal(SIGPIPE, SIG_IGN);
  const int status = kesa::cli::run_main(argc, argv);
  // Ends the process by the signal that asked the viewer to quit, if one did.
  return kesa::lifecycle::finish(status);
}
