// The same input and the same --columns give the same columns in all three modes: the header of
// plain output's table, the header row of the terminal viewer (through tmux) and the "columns"
// of browser mode's session metadata (over HTTP), each from the real binary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace kesa::test {
namespace {

const std::string kLog =
    "{\"level\":\"info\",\"msg\":\"hello\",\"svc\":\"api\",\"req\":{\"id\":7}}\n"
    "{\"level\":\"warn\",\"msg\":\"slow\",\"svc\":\"db\",\"req\":{\"id\":8}}\n";

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::vector<std::string> plain_labels(const std::string& file,
                                      const std::optional<std::string>& columns) {
  std::vector<std::string> args{"--plain=table"};
  if (columns) args.insert(args.end(), {"--columns", *columns});
  args.push_back(file);
  const RunResult run = run_kesa(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return words(run.out.substr(0, run.out.find('\n')));
}

std::vector<std::string> viewer_labels(const std::string& file,
                                       const std::optional<std::string>& columns) {
  std::string command = fmt::format("'{}'", KESA_BINARY);
  if (columns) command += fmt::format(" --columns '{}'", *columns);
  command += fmt::format(" '{}'", file);
  TmuxSession t(command, 160, 12);
  EXPECT_TRUE(t.wait_for_text("2 lines")) << t.text();
  const std::vector<std::string> rows = t.screen();
  t.keys({"q"});
  EXPECT_TRUE(t.wait_for_text("EXIT=0")) << t.text();
  return rows.size() > 1 ? words(rows[1]) : std::vector<std::string>{};
}

// The labels of the metadata's "columns" (not "all_columns"), in order.
std::vector<std::string> browser_labels(const std::string& file,
                                        const std::optional<std::string>& columns) {
  WebServerOptions options;
  if (columns) options.args = {"--columns", *columns};
  options.args.push_back(file);
  WebServer server(std::move(options));
  EXPECT_TRUE(server.ok()) << server.err();
  auto meta = server.get(server.api("/meta"));
  if (!meta || meta->status != 200) {
    ADD_FAILURE() << "no metadata";
    return {};
  }
  const std::string& body = meta->body;
  const std::size_t start = body.find(",\"columns\":[");
  const std::size_t end = body.find(']', start);
  std::vector<std::string> labels;
  const std::string tag = "\"label\":\"";
  for (std::size_t at = body.find(tag, start); at < end; at = body.find(tag, at)) {
    at += tag.size();
    labels.push_back(body.substr(at, body.find('"', at) - at));
  }
  return labels;
}

using Labels = std::vector<std::string>;
const Labels kDefaults{"LEVEL", "MESSAGE", "SVC", "REQ.ID"};

struct ColumnsCase {
  const char* name;
  std::optional<std::string> columns;
  Labels labels;
};

// Names the case in test listings, where ctest shows it beside the test's name.
void PrintTo(const ColumnsCase& c, std::ostream* out) { *out << c.name; }

// Each case is a test of its own: a case starts the viewer in tmux and a server, so the table as
// one test outgrew the per-test limit on a loaded machine.
class ColumnsAgree : public ::testing::TestWithParam<ColumnsCase> {};

TEST_P(ColumnsAgree, TheSameColumnsInPlainOutputTheViewerAndBrowserMode) {
  if (tmux_program().empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  const std::string file = dir.write("app.jsonl", kLog);
  const ColumnsCase& c = GetParam();
  SCOPED_TRACE(c.columns.value_or("(no --columns)"));
  EXPECT_EQ(plain_labels(file, c.columns), c.labels);
  EXPECT_EQ(viewer_labels(file, c.columns), c.labels);
  EXPECT_EQ(browser_labels(file, c.columns), c.labels);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ColumnsAgree,
    ::testing::Values(ColumnsCase{"Defaults", std::nullopt, kDefaults},
                      ColumnsCase{"Chosen", "svc,level", {"SVC", "LEVEL"}},
                      ColumnsCase{"TrimmedAnyCase", " Message ,req.id", {"MESSAGE", "REQ.ID"}},
                      ColumnsCase{"NoColumnDropped", "a..b,svc", {"SVC"}},
                      ColumnsCase{"NoneLeftGivesDefaults", "a..b", kDefaults},
                      ColumnsCase{"NeverSeenShownEmpty", "time,nope", {"TIME", "NOPE"}},
                      ColumnsCase{"BlankPieces", ",svc, ", {"SVC"}}),
    [](const ::testing::TestParamInfo<ColumnsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kesa::test
