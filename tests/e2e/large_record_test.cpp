// One record of many small values, still under the record cap, costs what its bytes cost in
// every mode: the plain table, the terminal viewer's first screen and a browser row page of a
// log with such a record each stay under 100 MiB of peak resident memory (a tree of the record
// took 70 bytes a value: over 500 MiB), and show the record's row. Peak memory, not time, so a
// slow or loaded machine cannot make the test pass or fail.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/large_records.hpp"
#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/pty_kesa.hpp"
#include "support/scoped_env.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

const std::string kSmall = "{\"msg\":\"small\",\"level\":\"info\"}\n";

class LargeRecord : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    const std::string record = GetParam().record();
    ASSERT_LT(record.size(), std::size_t{8} << 20);
    large_ = dir_.write("big.jsonl", record + "\n" + kSmall);
    small_ = dir_.write("small.jsonl", kSmall);
  }

  // The peaks of a mode over the large log and over the small one.
  void expect_peaks(long large_kib, long small_kib) const {
    if (!kResidentSizeTells) return;
    EXPECT_LT(large_kib - small_kib, kGrowthBoundKib) << "small log's peak " << small_kib;
    if (kAbsolutePeak) {
      EXPECT_LT(large_kib, kPeakBoundKib);
    }
  }

  TempDir dir_;
  std::string large_, small_;
};

// AddressSanitizer keeps freed blocks resident in its quarantine: every run goes without one.
RunResult plain_table(const std::string& log) {
  RunOptions options;
  options.env.push_back(without_quarantine());
  options.timeout_ms = scaled_ms(60000);
  options.peak = true;
  return run_kesa({"--plain=table", log}, options);
}

// The peak of a server that answered a row page of `log`, and that page.
long row_page_peak(const std::string& log, std::string& body) {
  WebServerOptions options;
  options.args = {log};
  options.env.push_back(without_quarantine());
  WebServer server(options);
  if (!server.ok()) return -1;
  const auto deadline = std::chrono::steady_clock::now() + scaled(std::chrono::seconds(60));
  do {
    const std::optional<HttpReply> reply = server.get(server.api("/rows?limit=2"));
    if (reply && reply->status == 200) {
      body = reply->body;
      return status_kib(server.pid(), "VmHWM");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

// The peak of a viewer that drew its first screen of `log`, and that screen.
long first_screen_peak(const std::string& log, std::string& screen) {
  const ScopedEnv asan("ASAN_OPTIONS", without_quarantine().second);
  PtyKesa viewer(log);
  if (!viewer.started()) return -1;
  const bool drawn =
      viewer.read_until([&] { return viewer.output().find("small") != std::string::npos; },
                        scaled(std::chrono::seconds(60)));
  screen = viewer.output();
  const long peak = drawn ? status_kib(viewer.pid(), "VmHWM") : -1;
  viewer.send("q");
  viewer.wait_exit();
  return peak;
}

// A peak taken through RunOptions::peak is the program's own: the system gives a child the
// larger of its own peak and its parent's when the child started its program, and a test holding
// large logs would otherwise read its own peak for every mode it runs.
TEST(ProgramPeak, IsTheProgramsOwnWhateverTheTestHolds) {
  if (!kResidentSizeTells) GTEST_SKIP() << "the resident size counts the sanitizer's shadow";
  RunOptions options;
  options.peak = true;
  const RunResult alone = run_kesa({"--version"}, options);
  ASSERT_EQ(alone.status, 0) << alone.err;
  ASSERT_GT(alone.peak_kib, 0);
  std::string held(std::size_t{256} << 20, 'x');  // resident: every page written
  const RunResult beside = run_kesa({"--version"}, options);
  ASSERT_EQ(beside.status, 0) << beside.err;
  EXPECT_LT(beside.peak_kib - alone.peak_kib, 64 * 1024) << "alone " << alone.peak_kib;
  EXPECT_EQ(held.back(), 'x');
}

TEST_P(LargeRecord, PlainTable) {
  const RunResult large = plain_table(large_);
  ASSERT_EQ(large.status, 0) << large.err;
  EXPECT_EQ(large.out, "LEVEL  MESSAGE\n       big\nINFO   small\n");
  const RunResult small = plain_table(small_);
  ASSERT_EQ(small.status, 0) << small.err;
  expect_peaks(large.peak_kib, small.peak_kib);
}

TEST_P(LargeRecord, BrowserRowPage) {
  std::string large_body, small_body;
  const long large = row_page_peak(large_, large_body);
  ASSERT_GT(large, 0);
  EXPECT_NE(large_body.find("\"message\":\"big\""), std::string::npos) << large_body;
  EXPECT_NE(large_body.find("\"message\":\"small\""), std::string::npos) << large_body;
  const long small = row_page_peak(small_, small_body);
  ASSERT_GT(small, 0);
  expect_peaks(large, small);
}

TEST_P(LargeRecord, ViewerFirstScreen) {
  std::string large_screen, small_screen;
  const long large = first_screen_peak(large_, large_screen);
  ASSERT_GT(large, 0) << large_screen;
  EXPECT_NE(large_screen.find("big"), std::string::npos);
  const long small = first_screen_peak(small_, small_screen);
  ASSERT_GT(small, 0) << small_screen;
  expect_peaks(large, small);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeRecord, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kesa::test
