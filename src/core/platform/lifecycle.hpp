// How the process ends, in one place for every mode: which signals end it, what is removed
// from the disk on the way out, and which jobs are cancelled.
//
// Ending signals: SIGINT, SIGTERM and SIGHUP. A mode catches those that were not ignored when
// the process started (`ending_signals`: SIGHUP under nohup stays ignored) and leaves through
// its ordinary quit path, so that owners cancel their jobs, remove their temporary files and
// restore the terminal. The terminal viewer's handler calls `note_ending_signal`, and `finish`,
// the last thing `main` does, then ends the process by that signal with its default
// disposition, so the parent sees the signal's status. Browser mode hands the same list to its
// server, which stops gracefully.
//
// Removal: a `RemoveOnExit` registers a temporary file or directory for as long as it exists.
// Its owner removes it as usual; the registration is the backstop where no destructor runs:
// fatal signals, std::terminate and a second ending signal (`remove_registered`), and a job
// thread that outlives its owner (`finish`).
//
// Jobs: a `CancelOnExit` registers a job's cancel flag; the first ending signal sets every
// registered flag, so the job stops while the quit path is still on its way to it.
//
// Threads and signals: registrations come and go on any thread. `note_ending_signal`,
// `remove_registered` and `die_by_signal` are async-signal-safe (atomics, unlink, rmdir,
// sigaction and raise only) and may run in a handler on any thread. At most `kSlots` paths and
// `kSlots` flags are held at once; a registration beyond that, or of a path of PATH_MAX bytes
// or more, holds nothing and removes nothing.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace kesa::lifecycle {

inline constexpr int kEndingSignalList[] = {SIGINT, SIGTERM, SIGHUP};
// Faults and aborts: registered paths are removed, then the earlier handler runs.
inline constexpr int kFatalSignalList[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
inline constexpr std::size_t kSlots = 32;

// Called first thing in `main`: records which signals the process was started with ignored,
// and installs the fatal-signal and std::terminate hooks that remove registered paths.
void init();

// Whether `sig` was ignored when the process started (recorded by `init`, or at the first
// call when `init` never ran).
bool ignored_at_start(int sig);
// The ignored signals of a /proc/<pid>/status text, as bit n for signal n (1 to 63); none when
// the text has no well-formed SigIgn line.
std::optional<std::uint64_t> ignored_mask_from_status(std::string_view status);
// The ending signals that were not ignored at start, in the order of kEndingSignalList.
std::vector<int> ending_signals();

// Records `sig` as the reason to end; the first call also sets every registered cancel flag
// and answers true, later calls change nothing and answer false.
bool note_ending_signal(int sig) noexcept;
// The noted ending signal; 0 when none.
int ending_signal() noexcept;

// Removes every registered path (files first, then directories) and forgets it.
void remove_registered() noexcept;
// Ends the process by `sig` with its default disposition (status 128 + sig if it survives).
[[noreturn]] void die_by_signal(int sig) noexcept;
// The last step of `main`: removes what is still registered, then ends the process by the
// noted ending signal, if any. Otherwise stops the process's own workers (`process_workers`)
// before static destruction begins, since a worker still running then could use a library's
// static objects after their end; answers `status` when they all ended, and ends the process
// with `status` at once (stdio flushed, no static destructors) when one is still blocked.
int finish(int status) noexcept;

enum class PathKind : bool { kFile, kDirectory };

class RemoveOnExit {
 public:
  RemoveOnExit() = default;
  RemoveOnExit(const std::filesystem::path& path, PathKind kind) noexcept;
  RemoveOnExit(RemoveOnExit&& other) noexcept;
  RemoveOnExit& operator=(RemoveOnExit&& other) noexcept;
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  // Forgets the path; the file itself is the owner's to remove.
  ~RemoveOnExit();

  bool held() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// `flag` must outlive the registration.
class CancelOnExit {
 public:
  CancelOnExit() = default;
  explicit CancelOnExit(std::atomic<bool>* flag) noexcept;
  CancelOnExit(CancelOnExit&& other) noexcept;
  CancelOnExit& operator=(CancelOnExit&& other) noexcept;
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  ~CancelOnExit();

  bool held() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

}  // namespace kesa::lifecycle
