// Browser mode's memory against many local clients, through the real binary and raw sockets on
// 127.0.0.1: however many connections they open, at most 128 are served at once (the one that
// has waited on its client longest closes to make room) while a real client is still served;
// whole answers held for clients that do not read stay within their 64 MiB; and what the
// clients and the counts of their views cost goes back to the system once they have gone. The
// servers measured run without AddressSanitizer's quarantine, and without its own timed return of
// freed memory, so that only the server's giving back shows.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

using Clock = std::chrono::steady_clock;

// Under ThreadSanitizer the shadow of every byte the server touches counts in its resident size,
// and its allocator keeps what is freed: there the connections are counted, not the memory.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeTells = false;
#else
constexpr bool kResidentSizeTells = true;
#endif

// The C library's heaps, one per thread that allocates at once, which keep what a thread freed
// after it has ended; a sanitizer's allocator, whose caches the server's giving back empties,
// has none.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLibraryHeaps = false;
#else
constexpr bool kLibraryHeaps = true;
#endif

constexpr std::size_t kMaxConnections = 128;
constexpr std::size_t kAnswerBudget = std::size_t{64} << 20;
const std::string kLog = "{\"level\":\"info\",\"msg\":\"start\"}\n";

WebServerOptions measured(const std::string& log) {
  WebServerOptions options;
  options.args = {log};
  options.env.push_back(without_quarantine(":allocator_release_to_os_interval_ms=-1"));
  return options;
}

// Enough descriptors for `count` connections here and in the server, which inherits them.
bool allow_descriptors(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  if (limit.rlim_max < count) return false;
  limit.rlim_cur = count;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Waits up to `timeout_ms` (scaled) for `done`, checking every 50 ms; whether it came.
template <class Done>
bool eventually(int timeout_ms, Done done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The count of a view (or "all") as its answer gives it; none when the request failed.
struct Count {
  long long visible = -1;
  bool complete = false;
};
std::optional<Count> count_of(const WebServer& s, const std::string& view) {
  auto reply = s.get(s.api("/views/" + view + "/count"));
  if (!reply || reply->status != 200) return std::nullopt;
  Count count;
  char complete[6] = {};
  if (std::sscanf(reply->body.c_str(), R"({"visible":%lld,"complete":%5[a-z]})", &count.visible,
                  complete) != 2) {
    return std::nullopt;
  }
  count.complete = std::string(complete) == "true";
  return count;
}

// The server's threads that count a view.
std::size_t count_threads(pid_t pid) {
  std::size_t counting = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kesa-count") ++counting;
  }
  return counting;
}

// 600 clients each send a head and all but the last bytes of a 64 KiB body, which the server
// reads and keeps until the body ends: the first ones are closed as the later ones come, never
// more than the cap stay open, a real client is served meanwhile, the server's memory grows by
// what the cap allows (without it, by some 50 MiB), and falls back by at least half of that
// once they leave (without the giving back, it keeps it all). The connections are counted
// before the server's read time-out could close any of them; on a machine too slow for that,
// the time-out's closes only make the count smaller, never larger.
TEST(WebMemory, ConnectionsBeyondTheCapCloseTheLongestWaitingAndTheirMemoryGoesBack) {
  constexpr std::size_t kFlood = 600;
  constexpr long kGrowthKib = 24 * 1024;  // the cap's bodies and buffers, about 13 MiB, and slack
  ASSERT_TRUE(allow_descriptors(2 * kFlood + 256)) << "too few descriptors allowed";
  TempDir dir;
  WebServer s(measured(dir.write("app.jsonl", kLog)));
  ASSERT_TRUE(s.ok()) << s.err();
  auto warm = s.get(s.api("/health"));
  ASSERT_TRUE(warm);
  ASSERT_TRUE(reset_peak(s.pid()));
  const long before = status_kib(s.pid(), "VmRSS");
  ASSERT_GT(before, 0);

  const std::string unfinished = "POST " + s.api("/views") + " HTTP/1.1\r\nHost: " + s.host() +
                                 "\r\nOrigin: " + s.origin() +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 65536"
                                 "\r\n\r\n{" +
                                 std::string(64998, ' ');
  const auto started = Clock::now();
  std::vector<std::unique_ptr<HttpConnection>> flood;
  for (std::size_t i = 0; i < kFlood; ++i) {
    flood.push_back(std::make_unique<HttpConnection>(s.port()));
    ASSERT_TRUE(flood.back()->connected()) << "connection " << i;
    (void)flood.back()->send_raw(unfinished);  // one closed meanwhile fails: no matter
  }
  const auto flooded = Clock::now();
  auto health = s.get(s.api("/health"));
  ASSERT_TRUE(health) << "a real client is served";
  EXPECT_EQ(health->status, 200);

  // Until the server's read time-out (15 s) closes the first of them, only the cap closes any;
  // the connections it closed are given a moment to go.
  const auto before_time_outs =
      std::max(started + std::chrono::seconds(12), flooded + std::chrono::seconds(2));
  auto count_open = [&] {
    std::size_t open = 0;
    for (auto& c : flood) open += c->wait_closed(0) ? 0 : 1;
    return open;
  };
  std::size_t open = count_open();
  while (open > kMaxConnections && Clock::now() < before_time_outs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    open = count_open();
  }
  EXPECT_LE(open, kMaxConnections) << "of the clients' connections stay open";
  EXPECT_TRUE(flood.front()->wait_closed(0)) << "the longest waiting closes first";
  const long peak = status_kib(s.pid(), "VmHWM");
  flood.clear();
  if (!kResidentSizeTells) return;
  EXPECT_LT(peak - before, kGrowthKib) << "resident KiB before " << before << ", peak " << peak;
  long now = 0;
  EXPECT_TRUE(eventually(20000,
                         [&] {
                           now = status_kib(s.pid(), "VmRSS");
                           return now - before < (peak - before) / 2;
                         }))
      << "resident KiB before " << before << ", peak " << peak << ", after the clients " << now;
}

// 64 views counted at once over an input still arriving: each count's thread reads the input in
// blocks of 1 MiB and lives until the input ends, so the threads allocate at once, each in a heap
// of its own (as many as the C library makes). Once the input has ended, the counts are
// complete, their threads have ended and the clients have gone, the server's anonymous memory
// (its heaps and mappings, not the pages of the program and its libraries, which the first
// parse adds to) comes back to within a few MiB of what it was before the counts: with each
// thread's blocks taken from its heap, some 70 MiB stayed over it.
TEST(WebMemory, WhatEndedCountsHeldGoesBack) {
  if (!kLibraryHeaps) GTEST_SKIP() << "a sanitizer's allocator keeps no heap per thread";
  constexpr std::size_t kViews = 64;  // as many as the server stores
  constexpr long kLeftKib = 8 * 1024;
  const std::string log = numbered_log(std::size_t{3} << 20);
  const auto lines = static_cast<long long>(std::count(log.begin(), log.end(), '\n'));
  WebServerOptions options = measured("-");
  options.input = log;
  options.keep_stdin_open = true;
  WebServer s(options);
  ASSERT_TRUE(s.ok()) << s.err();
  ASSERT_TRUE(eventually(20000, [&] {
    auto all = count_of(s, "all");
    return all && all->visible == lines;
  })) << "the whole input is taken in";
  const long before = status_kib(s.pid(), "RssAnon");
  ASSERT_GT(before, 0);

  std::vector<std::string> views;
  for (std::size_t i = 1; i <= kViews; ++i) {
    // Needles of 1 to 64 x's: every message holds each, so every count reaches every line.
    auto made = s.post(s.api("/views"), R"({"field_filter":{"path":["msg"],"needle":")" +
                                            std::string(i, 'x') + R"("}})");
    ASSERT_TRUE(made && made->status == 200);
    views.push_back(member(made->body, "view_id"));
  }
  for (const std::string& view : views) ASSERT_TRUE(count_of(s, view)) << view;
  for (const std::string& view : views) {
    ASSERT_TRUE(eventually(60000, [&] {
      auto count = count_of(s, view);
      return count && count->visible == lines;
    })) << view;
  }
  EXPECT_EQ(count_threads(s.pid()), kViews) << "every count waits for more input";
  s.close_stdin();
  for (const std::string& view : views) {
    ASSERT_TRUE(eventually(60000, [&] {
      auto count = count_of(s, view);
      return count && count->complete && count->visible == lines;
    })) << view;
  }
  ASSERT_TRUE(eventually(20000, [&] { return count_threads(s.pid()) == 0; }));
  const long counted = status_kib(s.pid(), "RssAnon");
  long now = 0;
  EXPECT_TRUE(eventually(20000,
                         [&] {
                           now = status_kib(s.pid(), "RssAnon");
                           return now - before < kLeftKib;
                         }))
      << "anonymous resident KiB before " << before << ", once counted " << counted
      << ", after the clients " << now;
}

// Clients that ask for a record's 4 MiB answer and do not read it: the answers held for them
// stay within the budget (the first always goes), every other one is refused at once with
// BUSY and the security headers, and a real client is served meanwhile.
TEST(WebMemory, AnswersHeldForClientsThatDoNotReadStayWithinTheirBudget) {
  constexpr std::size_t kClients = 40;
  TempDir dir;
  const std::string log =
      dir.write("big.jsonl", "{\"level\":\"info\",\"msg\":\"" +
                                 std::string(std::size_t{2} << 20, 'x') + "\"}\n" + kLog);
  WebServer s(measured(log));
  ASSERT_TRUE(s.ok()) << s.err();
  const std::string record = s.api("/records/r:0000000000000000");
  const std::size_t answer_bytes = [&] {
    auto whole = s.get(record);
    return whole && whole->status == 200 ? whole->body.size() : 0;
  }();
  ASSERT_GT(answer_bytes, std::size_t{4} << 20);

  std::vector<std::unique_ptr<HttpConnection>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<HttpConnection>(s.port()));
    clients.back()->pace_reads(4096, 0);
    ASSERT_TRUE(
        clients.back()->send_raw("GET " + record + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n"));
  }
  std::size_t held = 0, busy = 0;
  HttpConnection* refused = nullptr;
  for (auto& c : clients) {
    ASSERT_TRUE(c->await_head(scaled_ms(60000)));
    const int status = c->awaited_status();
    if (status == 200) ++held;
    if (status == 429) {
      ++busy;
      refused = c.get();
    }
  }
  EXPECT_GE(held, 1u);
  EXPECT_LE(held, kAnswerBudget / answer_bytes + 1) << "answers of " << answer_bytes << " bytes";
  EXPECT_EQ(held + busy, kClients);
  ASSERT_NE(refused, nullptr);
  auto reply = refused->read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      reply->body,
      R"({"error":{"code":"BUSY","message":"too many large answers not yet read by their clients; retry"}})");
  EXPECT_EQ(reply->header("content-type"), "application/json");
  EXPECT_EQ(reply->header("x-frame-options"), "DENY");

  auto health = s.get(s.api("/health"));
  ASSERT_TRUE(health) << "a real client is served";
  EXPECT_EQ(health->status, 200);
}

// Eight clients read the detail of a record of 8 MiB of small values at once while as many ask
// for it and leave before the answer: the server's peak stays under the bound README gives for
// browser mode, 500 MiB.
TEST(WebMemory, DetailsOfTheLargestRecordStayWithinTheBound) {
  if (!kResidentSizeTells) GTEST_SKIP() << "the resident size does not tell here";
  constexpr long kBoundKib = 500 * 1024;
  constexpr int kReaders = 8, kLeavers = 8;
  TempDir dir;
  std::string line = "{\"msg\":\"big\",\"a\":[0";
  const std::size_t record_cap = std::size_t{8} << 20;
  line.reserve(record_cap);
  while (line.size() + 2 + 3 < record_cap) line += ",0";
  line += "]}\n";
  WebServer s(measured(dir.write("big.jsonl", line + kLog)));
  ASSERT_TRUE(s.ok()) << s.err();
  ASSERT_TRUE(s.get(s.api("/meta")));
  ASSERT_TRUE(reset_peak(s.pid()));
  const std::string get =
      "GET " + s.api("/records/r:0000000000000000") + " HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  std::vector<std::thread> readers;
  std::atomic<int> answered = 0;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      HttpConnection c(s.port());
      if (!c.send_raw(get)) return;
      auto reply = c.read_reply(false, 120000);
      // BUSY when the answers held for the others leave no room: the memory is the point.
      if (reply && (reply->status == 200 || reply->status == 429)) ++answered;
    });
  }
  {
    std::vector<std::unique_ptr<HttpConnection>> leavers;
    for (int i = 0; i < kLeavers; ++i) {
      leavers.push_back(std::make_unique<HttpConnection>(s.port()));
      ASSERT_TRUE(leavers.back()->send_raw(get));
    }
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(answered, kReaders);
  const long peak = status_kib(s.pid(), "VmHWM");
  EXPECT_LT(peak, kBoundKib) << "peak resident KiB";
}

}  // namespace
}  // namespace kesa::test
