// How the process ends, in one place for every mode: which signals end it, what is put back and
// removed on the way out, and which jobs are cancelled.
//
// Ending signals: SIGINT, SIGTERM and SIGHUP. A mode catches those that were not ignored when
// the process started (`ending_signals`: SIGHUP under nohup stays ignored) and leaves through
// its ordinary quit path, so that owners cancel their jobs, remove their temporary files and
// restore the terminal. The terminal viewer catches them through `catch_ending_signals`: the
// first is noted (`note_ending_signal`) and wakes its loop, and `finish`, the last thing `main`
// does, then ends the process by that signal with its default disposition, so the parent sees
// the signal's status; a second one while the quit path runs ends the process at once
// (`end_now`). Browser mode catches the same list through `catch_stop_signals`: its server stops
// gracefully on the first and the process then exits by its own status, while a later one ends
// it at once as above; which one a signal is, is decided by the one thread that waits for them,
// so none is lost between the two.
//
// Fatal signals: every other signal whose default action ends the process and that can be
// caught (`fatal_signal`): faults and aborts, SIGQUIT, the user, timer, limit and power signals
// and the real-time ones. `init` catches each that was not ignored at start, for every mode:
// the handler puts the terminal back (the restore hook), removes the registered paths and hands
// the signal on to what was there before (the default action, or a sanitizer's report), so the
// process still dies by it. std::terminate takes the same way before the earlier terminate
// handler runs. SIGKILL cannot be caught, and SIGPIPE is no way out: `main` ignores it, and a
// reader that goes away is a write error.
//
// The restore hook: the terminal viewer registers the function that puts the terminal back
// (`set_restore_hook`); every way out that skips the quit path runs it first, on whichever thread
// took the signal. It must be async-signal-safe and idempotent, mark the process as on its way
// out (nothing may set the terminal up again after it), and be cheap when there is nothing to put
// back; it may wait, for a bounded time, for a set-up or restore in flight on another thread.
//
// Removal: a `RemoveOnExit` registers a temporary file or directory for as long as it exists.
// Its owner removes it as usual; the registration is the backstop where no destructor runs:
// fatal signals, std::terminate and a second ending signal (`remove_registered`), and a job
// thread that outlives its owner (`finish`).
//
// Creating a path: a file or directory that gets a name before it is registered (or removed, for
// one that is only named while it is made) is made inside a `PathCreation`. While one exists, its
// thread holds every signal, so no way out runs on that thread between the two steps, and a
// removal on another thread waits (up to `kCreationWaitMs`) for it to end. Once a removal has
// begun, a new `PathCreation` is refused: the process is on its way out, and what it made would be
// left behind.
//
// Jobs: a `CancelOnExit` registers a job's cancel flag; the first ending signal sets every
// registered flag, so the job stops while the quit path is still on its way to it.
//
// Threads and signals: registrations come and go on any thread. `note_ending_signal`,
// `remove_registered`, `die_by_signal`, `end_now` and the handlers are async-signal-safe (atomics,
// nanosleep, unlink, rmdir, write, sigaction, pthread_sigmask, raise and the restore hook only)
// and may run in a
// handler on any thread, also one that blocks the signal. At most `kSlots` paths and `kSlots` flags
// are held at once; a registration beyond that, or of a path of PATH_MAX bytes or more, holds
// nothing and removes nothing.
#pragma once

#include <time.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/byte_io.hpp"

namespace kesa::lifecycle {

inline constexpr int kEndingSignalList[] = {SIGINT, SIGTERM, SIGHUP};
inline constexpr std::size_t kSlots = 32;
// How long a removal waits for creations in flight on other threads.
inline constexpr int kCreationWaitMs = 2000;

// Waits up to `ms`, a millisecond at a time, until `done` holds; answers whether it did. Safe in
// a signal handler (nanosleep is async-signal-safe) as long as `done` is.
template <typename Done>
bool wait_until(Done done, int ms) noexcept {
  const struct timespec step { 0, 1'000'000 };
  for (int waited = 0;; ++waited) {
    if (done()) return true;
    if (waited >= ms) return false;
    ::nanosleep(&step, nullptr);
  }
}

// Whether `sig` is one of the fatal signals above: a signal from 1 to SIGRTMAX (the C library's
// own between the classic and the real-time signals aside) whose default action terminates the
// process or dumps its core, other than SIGKILL, SIGPIPE and the ending signals.
bool fatal_signal(int sig) noexcept;

// Called first thing in `main`: records which signals the process was started with ignored,
// and catches the fatal signals and std::terminate.
void init();

using RestoreHook = void (*)() noexcept;
// Sets the hook that puts the terminal back; nullptr for none.
void set_restore_hook(RestoreHook hook) noexcept;

// Catches the ending signals not ignored at start (once per process): the first is noted and
// `on_first` runs in the handler, to wake the loop that takes the quit path; a later one calls
// `end_now`.
void catch_ending_signals(void (*on_first)() noexcept);

// Browser mode's way to catch the ending signals not ignored at start (once per process, in place
// of `catch_ending_signals`): the first is not noted as the reason to end, since the mode stops
// gracefully and then exits by its own status, but written as one byte (its number) to a pipe
// whose read end this answers (close-on-exec, non-blocking, open until the process ends; the mode
// reads it). Every later one, however soon after the first, calls `end_now`: the choice is one
// atomic exchange, so a second signal is never lost while the mode has not yet acted on the first.
// No handler runs for them: they are blocked in the calling thread (and in every worker, from its
// start) and taken by a thread of their own that waits for them, so a signal sent to the process
// (kill, the terminal) is never lost to a thread that was ending, or to a runtime that defers
// handlers to the receiving thread's next call into it. One sent to a single thread of the
// process stays pending there. Answers the system's error when the pipe or the thread cannot be
// made.
std::expected<int, IoError> catch_stop_signals();
// From now on every ending signal that `catch_stop_signals` catches calls `end_now`: the mode has
// begun to stop of its own accord. Async-signal-safe.
void end_at_the_next_signal() noexcept;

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
// A hang-up of the terminal found by reading or writing it: the same event as the SIGHUP the
// system sends with it (to the session's leader only, and not always before its reader sees the
// end). Where SIGHUP ends the process (it was not ignored at start), SIGHUP is noted as the
// reason to end, and the next SIGHUP caught is taken as this one rather than as a second signal;
// answers whether it does.
bool note_hangup() noexcept;

// Removes every registered path (files first, then directories) and forgets it, once the
// creations in flight have ended; refuses every later `PathCreation`.
void remove_registered() noexcept;
// Ends the process by `sig` with its default disposition, also where `sig` is blocked (status
// 128 + sig only if it survives that).
[[noreturn]] void die_by_signal(int sig) noexcept;
// The way out where the quit path cannot be waited for: runs the restore hook, removes what is
// registered, then dies by `sig`.
[[noreturn]] void end_now(int sig) noexcept;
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

// Makes the creation and registration of a path one step for the ways out (see above). Create,
// then register or remove, only when `refused()` is false; true means the process is ending.
class PathCreation {
 public:
  PathCreation() noexcept;
  ~PathCreation();
  PathCreation(const PathCreation&) = delete;
  PathCreation& operator=(const PathCreation&) = delete;

  bool refused() const { return refused_; }

 private:
  sigset_t saved_{};
  bool refused_ = false;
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
