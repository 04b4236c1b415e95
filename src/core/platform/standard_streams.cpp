#include "core/platform/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kesa {

bool occupy_standard_streams() {
  bool all = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, as those below it are open by now.
    const int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened == -1) {
      all = false;
      continue;
    }
    if (opened != fd) {
      (void)::dup2(opened, fd);
      (void)::close(opened);
    }
  }
  return all;
}

}  // namespace kesa
