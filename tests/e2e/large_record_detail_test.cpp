// The detail of one record of up to 8 MiB, of four shapes (millions of small numbers, 600,000
// small arrays, one 7 MiB string, an object of 100,000 keys), shown by the real binary: the
// viewer's detail on a pseudo-terminal (Enter on the record) and browser mode's record detail
// over HTTP, whose answer is checked byte for byte. Each stays under 100 MiB of peak resident
// memory for the whole process; a value tree of such a record alone took several hundred, and
// each copy of the record a mode makes on the way costs another 8 MiB. Peak memory, not time,
// so a slow or loaded machine cannot make the test pass or fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/large_records.hpp"
#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/pty_kesa.hpp"
#include "support/scoped_env.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

const std::string kSmall = "{\"msg\":\"small\",\"level\":\"info\"}";

std::string record_id(std::size_t offset) {
  char id[32];
  std::snprintf(id, sizeof id, "r:%016zx", offset);
  return id;
}

// The record detail of `line`, the log's line `number` at `offset`: its value is the line, its
// raw text the line quoted (these lines hold no control or non-ASCII bytes).
std::string expected_detail(const std::string& line, std::size_t number = 1,
                            std::size_t offset = 0) {
  std::string raw;
  raw.reserve(line.size() + line.size() / 4);
  for (const char c : line) {
    if (c == '"' || c == '\\') raw += '\\';
    raw += c;
  }
  return R"({"id":")" + record_id(offset) + R"(","physical_line":)" + std::to_string(number) +
         R"(,"byte_offset":)" + std::to_string(offset) + R"(,"bytes":)" +
         std::to_string(line.size()) + R"(,"parse_status":"valid_object","value":)" + line +
         R"(,"raw":")" + raw + R"(","raw_truncated":false})";
}

class LargeRecordDetail : public ::testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    record_ = GetParam().record();
    ASSERT_LT(record_.size(), std::size_t{8} << 20);
    large_ = dir_.write("big.jsonl", record_ + "\n" + kSmall + "\n");
    small_ = dir_.write("small.jsonl", kSmall + "\n");
  }

  // The peaks of a mode over the large log and over the small one.
  static void expect_peaks(long large_kib, long small_kib) {
    if (!kResidentSizeTells) return;
    EXPECT_LT(large_kib - small_kib, kGrowthBoundKib) << "small log's peak " << small_kib;
    if (kAbsolutePeak) {
      EXPECT_LT(large_kib, kPeakBoundKib);
    }
  }

  TempDir dir_;
  std::string record_, large_, small_;
};

// The peak of a server that answered the record detail of `log`'s first line, and that answer.
// AddressSanitizer keeps freed blocks resident in its quarantine: the server goes without one.
long record_detail_peak(const std::string& log, std::string& body) {
  WebServerOptions options;
  options.args = {log};
  options.env.push_back(without_quarantine());
  WebServer server(options);
  if (!server.ok()) return -1;
  const std::optional<HttpReply> reply = server.get(server.api("/records/r:0000000000000000"));
  if (!reply || reply->status != 200) return -1;
  body = reply->body;
  return status_kib(server.pid(), "VmHWM");
}

// The peak of a viewer that drew the detail of `log`'s first line (`title` in its title), and
// what it drew.
long viewer_detail_peak(const std::string& log, const std::string& title, std::string& screen) {
  const ScopedEnv asan("ASAN_OPTIONS", without_quarantine().second);
  PtyKesa viewer(log);
  if (!viewer.started()) return -1;
  const auto limit = scaled(std::chrono::seconds(60));
  bool drawn =
      viewer.read_until([&] { return viewer.output().find("? help") != std::string::npos; }, limit);
  if (drawn) {
    viewer.send("\r");
    drawn =
        viewer.read_until([&] { return viewer.output().find(title) != std::string::npos; }, limit);
  }
  const std::string& out = viewer.output();
  screen = out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  const long peak = drawn ? status_kib(viewer.pid(), "VmHWM") : -1;
  viewer.send("qq");  // back to the table, then quit
  EXPECT_TRUE(viewer.wait_exit());
  return peak;
}

TEST_P(LargeRecordDetail, BrowserRecordDetail) {
  std::string large_body, small_body;
  const long large = record_detail_peak(large_, large_body);
  ASSERT_GT(large, 0);
  EXPECT_TRUE(large_body == expected_detail(record_))
      << large_body.size() << " bytes: " << large_body.substr(0, 200);
  const long small = record_detail_peak(small_, small_body);
  ASSERT_GT(small, 0);
  EXPECT_EQ(small_body, expected_detail(kSmall));
  expect_peaks(large, small);
}

TEST_P(LargeRecordDetail, ViewerDetail) {
  std::string large_screen, small_screen;
  const long large = viewer_detail_peak(
      large_, std::to_string(record_.size()) + " bytes · JSON object", large_screen);
  ASSERT_GT(large, 0) << large_screen;
  if (GetParam().detail_shows != nullptr) {
    EXPECT_NE(large_screen.find(GetParam().detail_shows), std::string::npos) << large_screen;
  }
  const long small = viewer_detail_peak(
      small_, std::to_string(kSmall.size()) + " bytes · JSON object", small_screen);
  ASSERT_GT(small, 0) << small_screen;
  expect_peaks(large, small);
}

// One server asked for the details of every shape in turn, twice over, as a user opens one
// record after another: the jobs run on the pool's threads in turn, and no thread's heap may
// keep the pages of the largest detail it made, which four threads' heaps would add up to.
TEST(LargeRecordDetails, OneServerAnswersEveryShapeInTurn) {
  TempDir dir;
  std::string log;
  std::vector<std::string> lines;
  std::vector<std::size_t> offsets;
  for (const Shape& shape : kShapes) {
    lines.push_back(shape.record());
    offsets.push_back(log.size());
    log += lines.back() + "\n";
  }
  log += kSmall + "\n";
  WebServerOptions options;
  options.args = {dir.write("big.jsonl", log)};
  options.env.push_back(without_quarantine());
  WebServer server(options);
  ASSERT_TRUE(server.ok()) << server.err();
  long peak = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(kShapes[i].name);
      const auto reply = server.get(server.api("/records/" + record_id(offsets[i])));
      ASSERT_TRUE(reply);
      ASSERT_EQ(reply->status, 200);
      EXPECT_TRUE(reply->body == expected_detail(lines[i], i + 1, offsets[i]))
          << reply->body.substr(0, 200);
      peak = status_kib(server.pid(), "VmHWM");
    }
  }
  if (kResidentSizeTells && kAbsolutePeak) {
    EXPECT_LT(peak, kPeakBoundKib) << "peak resident KiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LargeRecordDetail, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kesa::test
