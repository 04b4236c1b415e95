#include "core/platform/lifecycle.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "core/platform/worker_thread.hpp"

namespace kesa::lifecycle {
namespace {

// A slot is free, being filled by its registrant, held, or taken by a remover (which may be a
// signal handler): only the compare-and-swap that moves it on owns it.
enum SlotState : int { kFree, kFilling, kHeld, kTaken };

struct PathSlot {
  std::atomic<int> state{kFree};
  bool directory = false;
};

struct FlagSlot {
  std::atomic<int> state{kFree};
  std::atomic<bool>* flag = nullptr;
};

std::array<PathSlot, kSlots> g_paths;
// The slots' paths, kept apart from their states: looking through the states at exit then
// touches one small block, not the pages of paths that no slot holds (each a page fault).
std::array<std::array<char, PATH_MAX>, kSlots> g_path_texts{};
std::array<FlagSlot, kSlots> g_flags;
std::atomic<int> g_ending{0};
// A hang-up was noted whose own SIGHUP has not been caught yet.
std::atomic<bool> g_hangup_unsignalled{false};
// Creations in flight, and whether a removal has begun: each side writes its own and then reads
// the other's (both sequentially consistent), so either the removal sees the creation and waits
// for it, or the creation sees the removal and is refused.
std::atomic<int> g_creating{0};
std::atomic<bool> g_removing{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// What each fatal signal did before `init` caught it, by signal number; written before the
// handler is installed.
std::array<struct sigaction, 65> g_previous_fatal{};
std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_init_once;
std::atomic<RestoreHook> g_restore_hook{nullptr};
std::atomic<void (*)() noexcept> g_on_first_ending{nullptr};
std::once_flag g_ending_once;
// Browser mode's ending signals: whether the first has been taken (or the mode stops of its own
// accord), and the pipe the first is written to.
std::atomic<bool> g_stop_taken{false};
std::array<int, 2> g_stop_pipe{-1, -1};
std::once_flag g_stop_once;
std::optional<IoError> g_stop_failure;
static_assert(std::atomic<RestoreHook>::is_always_lock_free);

// The process's ignored signals as the kernel lists them: one read instead of a system call
// per signal, which start-up would otherwise pay 63 times. None when /proc cannot be read.
std::optional<std::uint64_t> ignored_mask_from_proc() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 4096> text{};
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (used == text.size()) break;
  }
  ::close(fd);
  return ignored_mask_from_status(std::string_view(text.data(), used));
}

// Bit n: signal n was ignored when first asked.
std::uint64_t start_ignored_mask() {
  static const std::uint64_t mask = [] {
    if (auto listed = ignored_mask_from_proc()) return *listed;
    std::uint64_t bits = 0;
    for (int sig = 1; sig < 64; ++sig) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        bits |= std::uint64_t{1} << sig;
      }
    }
    return bits;
  }();
  return mask;
}

// Claims a free slot for filling; -1 when all are in use.
template <typename Slots>
int claim_free(Slots& slots) noexcept {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) return static_cast<int>(i);
  }
  return -1;
}

void run_restore_hook() noexcept {
  if (const RestoreHook hook = g_restore_hook.load()) hook();
}

void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  run_restore_hook();
  remove_registered();
  // Hand the signal to what was there before: normally the default action, which ends the
  // process with the signal's status; under a sanitizer its report. The signal is blocked while
  // this runs, so it arrives on return (a fault repeats at its instruction).
  ::sigaction(sig, &g_previous_fatal[static_cast<std::size_t>(sig)], nullptr);
  ::raise(sig);
  errno = saved_errno;
}

void on_ending_signal(int sig) {
  const int saved_errno = errno;
  // A second one: the quit path is already under way and did not end. The SIGHUP of a hang-up
  // already noted is no second one.
  if (!(sig == SIGHUP && g_hangup_unsignalled.exchange(false)) && !note_ending_signal(sig)) {
    end_now(sig);
  }
  if (const auto on_first = g_on_first_ending.load()) on_first();
  errno = saved_errno;
}

// Browser mode's ending signal `sig`, taken by the waiting thread below.
void take_stop_signal(int sig) noexcept {
  if (g_stop_taken.exchange(true)) end_now(sig);
  const auto byte = static_cast<unsigned char>(sig);
  // The pipe is empty but for this byte, as this runs once: the write cannot block or fail.
  (void)::write(g_stop_pipe[1], &byte, 1);
}

// The body of the thread that takes browser mode's ending signals, all of them blocked in every
// thread: it waits for them instead of a handler running wherever one arrives.
void* wait_for_stop_signals(void* set) {
  const auto* waited = static_cast<const sigset_t*>(set);
  for (;;) {
    const int sig = ::sigwaitinfo(waited, nullptr);
    if (sig > 0) take_stop_signal(sig);
  }
  return nullptr;
}

void on_terminate() {
  run_restore_hook();
  remove_registered();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void install_hooks() {
  (void)start_ignored_mask();
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = on_fatal_signal;
  for (int sig = 1; sig <= SIGRTMAX; ++sig) {
    if (!fatal_signal(sig) || ignored_at_start(sig)) continue;
    ::sigaction(sig, &action, &g_previous_fatal[static_cast<std::size_t>(sig)]);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
}

// Whether `sig` is ignored now, asked of the system.
bool ignored_now(int sig) {
  struct sigaction current {};
  return ::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

bool fatal_signal(int sig) noexcept {
  if (sig < 1 || sig > SIGRTMAX || sig >= static_cast<int>(g_previous_fatal.size())) return false;
  if (sig >= 32 && sig < SIGRTMIN) return false;
  switch (sig) {
    // Their default action ignores them, continues or stops the process.
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    // Cannot be caught, or has a way of its own.
    case SIGKILL:
    case SIGPIPE:
    case SIGINT:
    case SIGTERM:
    case SIGHUP:
      return false;
    default:
      return true;
  }
}

void set_restore_hook(RestoreHook hook) noexcept { g_restore_hook.store(hook); }

void catch_ending_signals(void (*on_first)() noexcept) {
  g_on_first_ending.store(on_first);
  std::call_once(g_ending_once, [] {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_ending_signal;
    action.sa_flags = SA_RESTART;
    for (int sig : ending_signals()) ::sigaction(sig, &action, nullptr);
  });
}

std::expected<int, IoError> catch_stop_signals() {
  std::call_once(g_stop_once, [] {
    if (::pipe2(g_stop_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
      g_stop_failure = IoError::from_errno(errno);
      return;
    }
    static sigset_t waited;
    sigemptyset(&waited);
    for (int sig : ending_signals()) sigaddset(&waited, sig);
    // The calling thread blocks them, as the workers already do (worker_thread.hpp), and the
    // waiting thread starts with them blocked as it must. It is never joined: it touches nothing
    // but the pipe and the flags until a signal comes, so it may outlive `main`.
    ::pthread_sigmask(SIG_BLOCK, &waited, nullptr);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t waiter;
    const int failed = ::pthread_create(&waiter, &attr, wait_for_stop_signals, &waited);
    pthread_attr_destroy(&attr);
    if (failed != 0) {
      g_stop_failure = IoError::from_errno(failed);
      return;
    }
    pthread_setname_np(waiter, "kesa-signals");
  });
  if (g_stop_failure) return std::unexpected(*g_stop_failure);
  return g_stop_pipe[0];
}

void end_at_the_next_signal() noexcept { g_stop_taken.store(true); }

void init() { std::call_once(g_init_once, install_hooks); }

std::optional<std::uint64_t> ignored_mask_from_status(std::string_view status) {
  constexpr std::string_view kField = "\nSigIgn:";
  const std::size_t at = status.find(kField);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kField.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  // Bit n-1 of the hexadecimal field is signal n.
  std::uint64_t listed = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] != '\n'; ++digits) {
    const char c = rest[digits];
    int value = 0;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digits == 16) return std::nullopt;
    listed = listed << 4 | static_cast<std::uint64_t>(value);
  }
  if (digits == 0 || digits == rest.size()) return std::nullopt;
  return listed << 1;
}

bool ignored_at_start(int sig) {
  if (sig <= 0 || sig > SIGRTMAX) return false;
  if (sig < 64) return (start_ignored_mask() >> sig & 1) != 0;
  // Beyond the mask: SIGRTMAX, asked once.
  static const bool last = ignored_now(64);
  return sig == 64 && last;
}

std::vector<int> ending_signals() {
  std::vector<int> out;
  for (int sig : kEndingSignalList) {
    if (!ignored_at_start(sig)) out.push_back(sig);
  }
  return out;
}

bool note_ending_signal(int sig) noexcept {
  int expected = 0;
  if (!g_ending.compare_exchange_strong(expected, sig)) return false;
  for (FlagSlot& slot : g_flags) {
    int held = kHeld;
    if (!slot.state.compare_exchange_strong(held, kTaken)) continue;
    slot.flag->store(true);
    slot.state.store(kHeld);
  }
  return true;
}

int ending_signal() noexcept { return g_ending.load(); }

bool note_hangup() noexcept {
  if (ignored_at_start(SIGHUP)) return false;
  g_hangup_unsignalled.store(true);
  note_ending_signal(SIGHUP);
  return true;
}

// Waits for the creations in flight to end; runs in signal handlers too.
void wait_for_creations() noexcept {
  (void)wait_until([] { return g_creating.load() == 0; }, kCreationWaitMs);
}

void remove_registered() noexcept {
  g_removing.store(true);
  wait_for_creations();
  std::array<int, kSlots> directories{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < g_paths.size(); ++i) {
    int held = kHeld;
    if (!g_paths[i].state.compare_exchange_strong(held, kTaken)) continue;
    if (g_paths[i].directory) {
      directories[count++] = static_cast<int>(i);
    } else {
      ::unlink(g_path_texts[i].data());
    }
  }
  for (std::size_t i = 0; i < count; ++i)
    ::rmdir(g_path_texts[static_cast<std::size_t>(directories[i])].data());
}

void die_by_signal(int sig) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void end_now(int sig) noexcept {
  run_restore_hook();
  remove_registered();
  die_by_signal(sig);
}

int finish(int status) noexcept {
  remove_registered();
  if (const int sig = ending_signal(); sig != 0) die_by_signal(sig);
  if (!process_workers().stop(kWorkerJoinBound)) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

RemoveOnExit::RemoveOnExit(const std::filesystem::path& path, PathKind kind) noexcept {
  const std::string& text = path.native();
  if (text.empty() || text.size() >= PATH_MAX) return;
  slot_ = claim_free(g_paths);
  if (slot_ < 0) return;
  PathSlot& slot = g_paths[static_cast<std::size_t>(slot_)];
  std::memcpy(g_path_texts[static_cast<std::size_t>(slot_)].data(), text.c_str(), text.size() + 1);
  slot.directory = kind == PathKind::kDirectory;
  slot.state.store(kHeld);
}

RemoveOnExit::RemoveOnExit(RemoveOnExit&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

RemoveOnExit& RemoveOnExit::operator=(RemoveOnExit&& other) noexcept {
  if (this != &other) {
    RemoveOnExit dropped(std::move(*this));
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

RemoveOnExit::~RemoveOnExit() {
  if (slot_ < 0) return;
  // A remover that took the slot keeps it: the process is ending.
  int held = kHeld;
  g_paths[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(held, kFree);
}

PathCreation::PathCreation() noexcept {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &saved_);
  g_creating.fetch_add(1);
  refused_ = g_removing.load();
}

PathCreation::~PathCreation() {
  g_creating.fetch_sub(1);
  // A signal that arrived meanwhile is delivered here, with the path registered or removed.
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

CancelOnExit::CancelOnExit(std::atomic<bool>* flag) noexcept {
  if (flag == nullptr) return;
  slot_ = claim_free(g_flags);
  if (slot_ < 0) return;
  g_flags[static_cast<std::size_t>(slot_)].flag = flag;
  g_flags[static_cast<std::size_t>(slot_)].state.store(kHeld);
}

CancelOnExit::CancelOnExit(CancelOnExit&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

CancelOnExit& CancelOnExit::operator=(CancelOnExit&& other) noexcept {
  if (this != &other) {
    CancelOnExit dropped(std::move(*this));
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

CancelOnExit::~CancelOnExit() {
  if (slot_ < 0) return;
  FlagSlot& slot = g_flags[static_cast<std::size_t>(slot_)];
  // The flag may be freed right after this: wait out a handler that is setting it.
  for (;;) {
    int held = kHeld;
    if (slot.state.compare_exchange_strong(held, kFree)) return;
    std::this_thread::yield();
  }
}

}  // namespace kesa::lifecycle
