#include <csignal>

#include "entry.hpp"

int main(int argc, char** argv) {
  // A reader that goes away shows up as a write error (EPIPE) where the output is written,
  // never as a signal that kills the process mid-way.
  std::signal(SIGPIPE, SIG_IGN);
  return kesa::cli::run_main(argc, argv);
}
