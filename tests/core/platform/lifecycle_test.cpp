// The process lifecycle: registered paths removed on the way out (files before their
// directories, nothing that was dropped), the first ending signal cancelling registered jobs
// and `finish` ending the process by it, browser mode's first ending signal told through its
// pipe and the next one ending the process, `finish` stopping the process's workers before
// static destruction, and the fatal paths removing what is registered.
#include "core/platform/lifecycle.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/worker_thread.hpp"
#include "support/process.hpp"

namespace kesa::lifecycle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path touch(const fs::path& dir, const std::string& name) {
  const fs::path path = dir / name;
  std::ofstream(path) << "x";
  return path;
}

TEST(Lifecycle, ARegistrationBeyondTheSlotsOrTooLongHoldsNothing) {
  EXPECT_FALSE(RemoveOnExit(std::string(PATH_MAX, 'a'), PathKind::kFile).held());
  EXPECT_FALSE(RemoveOnExit(fs::path(), PathKind::kFile).held());
  EXPECT_FALSE(CancelOnExit(nullptr).held());

  std::vector<RemoveOnExit> held;
  for (std::size_t i = 0; i <= kSlots; ++i)
    held.emplace_back("/nonexistent/kesa-slot", PathKind::kFile);
  EXPECT_FALSE(held.back().held());
  held.clear();
  EXPECT_TRUE(RemoveOnExit("/nonexistent/kesa-slot", PathKind::kFile).held())
      << "dropped registrations free their slots";
}

// The bound is in milliseconds: a wait that never holds lasts at least that long (a lower bound,
// which no load can make fail), and one that holds at once or soon returns then.
TEST(Lifecycle, WaitUntilWaitsItsBoundInMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_until([] { return false; }, 200));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  EXPECT_TRUE(wait_until([] { return true; }, 0));
  int asked = 0;
  EXPECT_TRUE(wait_until([&] { return ++asked == 3; }, 1'000'000));
  EXPECT_EQ(asked, 3);
}

// The rest end the process, or begin its way out, so each runs in a child.
using LifecycleDeathTest = ::testing::Test;

TEST_F(LifecycleDeathTest, RemovesWhatIsStillRegisteredFilesBeforeTheirDirectoriesThenRefusesNew) {
  test::TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "private";
  fs::create_directory(dir);
  const fs::path page = touch(dir, "open.html");
  const fs::path dropped = touch(tmp.path(), "kept.part");
  const fs::path moved = touch(tmp.path(), "moved.part");
  EXPECT_EXIT(
      {
        // The directory is registered before the file inside it, as the browser launcher does.
        RemoveOnExit dir_entry(dir, PathKind::kDirectory);
        RemoveOnExit page_entry(page, PathKind::kFile);
        { RemoveOnExit gone(dropped, PathKind::kFile); }
        RemoveOnExit first(moved, PathKind::kFile);
        RemoveOnExit second(std::move(first));
        if (first.held() || !second.held()) std::_Exit(10);
        if (PathCreation().refused()) std::_Exit(11);
        remove_registered();
        if (!PathCreation().refused()) std::_Exit(12);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(page));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(moved));
  EXPECT_TRUE(fs::exists(dropped)) << "a dropped registration removes nothing";
}

// A path gets its name a step before it is registered. A way out in between must neither run on
// the creating thread nor, on another thread, look through the registrations before it is there.
TEST_F(LifecycleDeathTest, APathMadeWhileTheProcessEndsIsRemoved) {
  struct Case {
    const char* name;
    // Runs after the file is created and before it is registered, on the creating thread.
    std::function<void()> between;
  };
  const std::vector<Case> cases = {
      {"a signal to the creating thread", [] { ::raise(SIGUSR1); }},
      {"a signal handled on another thread",
       [] {
         ::kill(::getpid(), SIGUSR1);
         // Long enough for the other thread's handler to start its removal.
         std::this_thread::sleep_for(300ms);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path part = fs::path(tmp.path()) / ".kesa-export-x.part";
    EXPECT_EXIT(
        {
          init();
          std::thread creator([&] {
            // Held for good, as by a job still writing the file.
            static RemoveOnExit entry;
            PathCreation creation;
            if (creation.refused()) std::_Exit(10);
            std::ofstream(part) << "x";
            c.between();
            entry = RemoveOnExit(part, PathKind::kFile);
          });
          creator.join();
          // Where the signal went to this thread, it ends the process here.
          for (;;) std::this_thread::sleep_for(10ms);
        },
        ::testing::KilledBySignal(SIGUSR1), "");
    EXPECT_FALSE(fs::exists(part));
  }
}

TEST_F(LifecycleDeathTest, TheFirstEndingSignalCancelsJobsAndFinishEndsTheProcessByIt) {
  test::TempDir tmp;
  const fs::path part = touch(tmp.path(), ".kesa-export-x.part");
  EXPECT_EXIT(
      {
        std::atomic<bool> job{false};
        std::atomic<bool> ended_job{false};
        CancelOnExit job_entry(&job);
        { CancelOnExit gone(&ended_job); }
        RemoveOnExit part_entry(part, PathKind::kFile);
        if (ending_signal() != 0 || !note_ending_signal(SIGTERM)) std::_Exit(10);
        if (note_ending_signal(SIGINT) || ending_signal() != SIGTERM) std::_Exit(11);
        if (!job.load() || ended_job.load()) std::_Exit(12);
        (void)finish(0);
        std::_Exit(13);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(fs::exists(part));
  // Without an ending signal finish answers the status.
  EXPECT_EXIT(std::_Exit(finish(7)), ::testing::ExitedWithCode(7), "");
}

// A hang-up found by reading the terminal and the SIGHUP the system sends with it are one event:
// SIGHUP is the reason to end, its signal is not taken as a second one (which would end the
// process at once), and a SIGHUP after that one is.
TEST_F(LifecycleDeathTest, AHangUpAndItsSigHupAreOneEndingSignal) {
  EXPECT_EXIT(
      {
        static std::atomic<int> woken{0};
        catch_ending_signals([]() noexcept { woken.fetch_add(1); });
        if (!note_hangup() || ending_signal() != SIGHUP) std::_Exit(10);
        ::raise(SIGHUP);
        if (woken.load() != 1 || ending_signal() != SIGHUP) std::_Exit(11);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        catch_ending_signals(nullptr);
        if (!note_hangup()) std::_Exit(10);
        ::raise(SIGHUP);
        ::raise(SIGHUP);
        std::_Exit(12);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

// A worker still running while static objects are destroyed can use them after their end (a
// count thread starting its JSON parser then called a pure virtual method and aborted).
TEST_F(LifecycleDeathTest, FinishStopsTheProcessWorkersOrEndsWithoutStaticDestruction) {
  EXPECT_EXIT(
      {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        const auto started = process_workers().start(
            "kesa-test",
            [cancelled, ended] {
              while (!cancelled->load()) std::this_thread::sleep_for(1ms);
              ended->store(true);
            },
            [cancelled] { cancelled->store(true); });
        if (!started) std::_Exit(10);
        if (finish(3) != 3 || !ended->load()) std::_Exit(11);

        // One that never ends: the process ends at once with the status.
        std::atomic<bool> never{false};
        (void)process_workers().start("kesa-test", [&never] {
          while (!never.load()) std::this_thread::sleep_for(1ms);
        });
        (void)finish(5);
        std::_Exit(13);
      },
      ::testing::ExitedWithCode(5), "");
}

// Where it is called the signal may be blocked: in a handler of that very signal (a second
// ending signal), or on a thread that blocks it. Raised while blocked, it would only be pending,
// and the process would exit with 128 + its number: a status the parent cannot tell from an
// ordinary exit.
TEST_F(LifecycleDeathTest, DieBySignalEndsByTheSignalEvenWhereItIsBlocked) {
  EXPECT_EXIT(
      {
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &only, nullptr);
        die_by_signal(SIGUSR1);
      },
      ::testing::KilledBySignal(SIGUSR1), "");
  EXPECT_EXIT(
      {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = [](int sig) { die_by_signal(sig); };
        ::sigaction(SIGTERM, &action, nullptr);
        ::raise(SIGTERM);
        std::_Exit(20);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// Browser mode's ending signals: the first is written to the pipe and not noted as the reason to
// end; the next one, at once, ends the process by it with the registered paths removed, and so
// does the first once the mode has begun to stop of its own accord.
TEST_F(LifecycleDeathTest, TheFirstStopSignalIsToldTheNextEndsTheProcess) {
  struct Case {
    const char* name;
    bool stopping;  // the mode stops of its own accord before any signal
    int first, second;
  };
  const Case cases[] = {
      {"two of one kind", false, SIGINT, SIGINT},
      {"two kinds", false, SIGTERM, SIGHUP},
      {"one while the mode stops", true, 0, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path page = touch(tmp.path(), "open.html");
    EXPECT_EXIT(
        {
          auto pipe = catch_stop_signals();
          if (!pipe || catch_stop_signals() != pipe) std::_Exit(20);
          RemoveOnExit page_entry(page, PathKind::kFile);
          if (c.stopping) end_at_the_next_signal();
          unsigned char told = 0;
          if (c.first != 0) {
            // Sent to the process, as kill and the terminal send them; a thread of its own
            // takes them.
            ::kill(::getpid(), c.first);
            pollfd ready{};
            ready.fd = *pipe;
            ready.events = POLLIN;
            if (::poll(&ready, 1, 20'000) != 1) std::_Exit(25);
            if (::read(*pipe, &told, 1) != 1 || told != c.first) std::_Exit(21);
            if (ending_signal() != 0) std::_Exit(22);
            if (!fs::exists(page)) std::_Exit(23);
          }
          ::kill(::getpid(), c.second);
          ::sleep(20);
          std::_Exit(24);
        },
        ::testing::KilledBySignal(c.second), "");
    EXPECT_FALSE(fs::exists(page));
  }
}

// The restore hook stands for the terminal: here it removes a marker file.
const char* g_marker = nullptr;
void remove_marker() noexcept { ::unlink(g_marker); }

TEST_F(LifecycleDeathTest, EveryWayOutRunsTheRestoreHookAndRemovesRegisteredPaths) {
  struct Case {
    const char* name;
    std::function<void()> end;
    int signal;
  };
  const std::vector<Case> cases = {
      {"abort", [] { std::abort(); }, SIGABRT},
      {"std::terminate", [] { std::terminate(); }, SIGABRT},
      {"SIGILL", [] { ::raise(SIGILL); }, SIGILL},
      {"SIGQUIT", [] { ::raise(SIGQUIT); }, SIGQUIT},
      // The thread lives on: under ThreadSanitizer a signal whose thread ends before it next
      // enters the runtime is never handled.
      {"SIGUSR1 on another thread",
       [] {
         std::thread([] {
           ::raise(SIGUSR1);
           for (;;) ::usleep(10'000);
         }).detach();
       },
       SIGUSR1},
      {"SIGRTMAX", [] { ::raise(SIGRTMAX); }, SIGRTMAX},
      {"a second ending signal",
       [] {
         catch_ending_signals(nullptr);
         ::raise(SIGTERM);
         if (ending_signal() != SIGTERM) std::_Exit(21);
         ::raise(SIGTERM);
       },
       SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const fs::path dir = fs::path(tmp.path()) / "kesa-run";
    fs::create_directory(dir);
    const fs::path page = touch(dir, "open.html");
    const std::string marker = touch(tmp.path(), "terminal").native();
    g_marker = marker.c_str();
    EXPECT_EXIT(
        {
          init();
          set_restore_hook(remove_marker);
          RemoveOnExit dir_entry(dir, PathKind::kDirectory);
          RemoveOnExit page_entry(page, PathKind::kFile);
          c.end();
          // A signal raised on another thread may still be on its way (ThreadSanitizer holds it
          // until that thread next enters the runtime): wait for it before calling it lost.
          for (int i = 0; i < 1000; ++i) ::usleep(10'000);
          std::_Exit(20);
        },
        ::testing::KilledBySignal(c.signal), "");
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(fs::exists(marker)) << "the restore hook ran";
  }
}

}  // namespace
}  // namespace kesa::lifecycle

namespace kesa::lifecycle {
namespace {

TEST(IgnoredSignals, ReadFromTheStatusText) {
  struct Case {
    std::string status;
    std::optional<std::uint64_t> mask;
  };
  const Case cases[] = {
      // SIGPIPE (13) and SIGXFSZ (25): bits 12 and 24 of the field.
      {"Name:\tkesa\nSigBlk:\t0000000000000000\nSigIgn:\t0000000001001000\nSigCgt:\t0\n",
       std::uint64_t{1} << 13 | std::uint64_t{1} << 25},
      {"Name:\tkesa\nSigIgn:\t0000000000000000\n", 0},
      // Signal 1 and signal 63; signal 64 has no bit of its own.
      {"x\nSigIgn:\tc000000000000001\n", std::uint64_t{1} << 1 | std::uint64_t{1} << 63},
      {"x\nSigIgn:\t0000000000000000", std::nullopt},  // cut before its line end
      {"x\nSigIgn:\t\n", std::nullopt},
      {"x\nSigIgn:\t00000000000000000\n", std::nullopt},  // more than 64 bits
      {"x\nSigIgn:\t00000000000000G0\n", std::nullopt},
      {"x\nShdPnd:\t0000000000000000\n", std::nullopt},
      {"SigIgn:\t0000000000001000\n", std::nullopt},  // never the first line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(ignored_mask_from_status(c.status), c.mask);
  }
}

// The kernel's list agrees with the dispositions asked one by one, an ignored signal included.
TEST(IgnoredSignals, TheKernelsListMatchesEachDisposition) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGURG, &ignore, &previous), 0);
  std::ifstream in("/proc/self/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::sigaction(SIGURG, &previous, nullptr);
  std::uint64_t asked = 0;
  for (int sig = 1; sig < 64; ++sig) {
    struct sigaction current {};
    if (sig == SIGURG) {
      current = ignore;
    } else if (::sigaction(sig, nullptr, &current) != 0) {
      continue;  // the C library's own signals, which it keeps to itself
    }
    if (current.sa_handler == SIG_IGN) asked |= std::uint64_t{1} << sig;
  }
  EXPECT_EQ(ignored_mask_from_status(status), asked);
  EXPECT_NE(asked & std::uint64_t{1} << SIGURG, 0u);
}

}  // namespace
}  // namespace kesa::lifecycle
