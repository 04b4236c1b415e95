// Starting a helper program (a clipboard tool, the browser opener) without a shell: a fixed
// argument list searched on PATH, `input` (or /dev/null) as its standard input, /dev/null for
// its output, none of our other descriptors, an empty signal mask and default handling of the
// signals we change (SIGPIPE is ignored here; a child must not inherit that). The caller reaps
// the child, with `wait_helper` or otherwise. Any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kesa {

// `argv` is not empty; argv[0] is the program. Fails with the system's error number.
std::expected<pid_t, int> spawn_helper(const std::vector<std::string>& argv, int input = -1);

// Waits for the child `pid` until `deadline` (woken by its pidfd where the kernel has them):
// its wait status once it has ended, none while it still runs. Fails with the system's error
// number when it cannot be waited for (it is not, or no longer, our child).
std::expected<std::optional<int>, int> wait_helper(pid_t pid,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace kesa
