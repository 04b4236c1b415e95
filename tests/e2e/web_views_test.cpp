// Views, row pages, selection sessions and session metadata through the real binary over HTTP:
// whole answers on a small log, a page deep in a log of tens of MB answered from the line
// index, a cursor of an earlier opening of a replaced file, and standard input still arriving.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kLog =
    "{\"level\":\"info\",\"msg\":\"start\"}\n"
    "{\"level\":\"error\",\"msg\":\"boom 1\"}\n"
    "{\"level\":\"info\",\"msg\":\"fill\"}\n"
    "{\"level\":\"error\",\"msg\":\"boom 2\"}\n";

bool has(const std::string& body, const std::string& part) {
  return body.find(part) != std::string::npos;
}

// Polls GET meta until `done` holds for its body (bounded); the last body.
template <class Done>
std::string poll_meta(const WebServer& server, Done done, int seconds = 60) {
  std::string body;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    auto reply = server.get(server.api("/meta"));
    if (reply && reply->status == 200) {
      body = reply->body;
      if (done(body)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return body;
}

TEST(WebViews, ViewsPagesAndSelectionsOverHttp) {
  TempDir dir;
  WebServer server(dir.write("app.jsonl", kLog));
  ASSERT_TRUE(server.ok()) << server.err();
  auto selection = server.post(server.api("/selections"), "");
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->status, 200);
  const std::string generation = member(selection->body, "generation");
  ASSERT_EQ(generation.size(), 18u);
  const std::string gen_digits = generation.substr(2);
  EXPECT_EQ(selection->body, R"({"selection_id":"sel1","generation":")" + generation + "\"}");

  auto view = server.post(server.api("/views"), R"({"level":{"level":"error","mode":"at_least"}})");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->body, R"({"view_id":"v2","generation":")" + generation + "\"}");

  auto page = server.get(server.api("/views/v2/rows?limit=1&columns=message&selection_id=sel1"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("content-type"), "application/json");
  const std::string c = "c:" + gen_digits + ":";
  EXPECT_EQ(
      page->body,
      R"({"generation":")" + generation +
          R"(","view_id":"v2","rows":[)"
          R"({"id":"r:000000000000001f","cursor":")" +
          c +
          R"(000000000000001f",)"
          R"("physical_line":2,"parse_status":"valid_object","severity":"error",)"
          R"("cells":{"message":"boom 1"},"hit":false,"selected":false}],)"
          R"("start_cursor":")" +
          c + R"(0000000000000000","end_cursor":")" + c +
          R"(0000000000000040","more_before":false,"more_after":true,)"
          R"("scan":{"scanned_bytes":64,"budget_exhausted":false,"snapshot_complete":true}})");

  // Backward from the end of the data, and the refusals that are plain text.
  auto last = server.get(server.api("/views/v2/rows?direction=prev&limit=1&columns=message"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(has(last->body, R"("cells":{"message":"boom 2"})")) << last->body;
  EXPECT_TRUE(has(last->body, R"("more_before":true,"more_after":false)")) << last->body;
  auto plus = server.get(server.api("/rows?limit=+5"));
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->status, 400);
  EXPECT_EQ(plus->body, "Failed to deserialize query string: limit: invalid digit found in string");
  EXPECT_EQ(plus->header("content-type"), "text/plain; charset=utf-8");
  auto bad_body = server.post(server.api("/views"), R"({"level":{"level":"warn"}})");
  ASSERT_TRUE(bad_body);
  EXPECT_EQ(bad_body->status, 422);
  EXPECT_EQ(bad_body->body,
            "Failed to deserialize the JSON body into the target type: level: missing field "
            "`mode` at line 1 column 25");

  auto status = server.get(server.api("/selections/sel1"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->body, R"({"count":0,"complete":true,"empty":true})");
  auto meta = server.get(server.api("/meta"));
  ASSERT_TRUE(meta);
  EXPECT_TRUE(has(meta->body, R"({"api_version":1,"generation":")" + generation +
                                  R"(","source":{"display_name":"app.jsonl","size_bytes":)"))
      << meta->body;
}

// A page far into a log of tens of MB comes from the index's nearest checkpoint, not from a scan
// of everything before it, and knows its physical line.
TEST(WebViews, APageDeepInALargeLogIsAnsweredFromTheIndex) {
  TempDir dir;
  std::string log;
  const int lines = 400000;
  log.reserve(lines * 100);
  std::vector<std::uint64_t> starts;
  starts.reserve(lines);
  for (int i = 1; i <= lines; ++i) {
    starts.push_back(log.size());
    log += "{\"level\":\"" + std::string(i % 50 == 0 ? "error" : "info") + "\",\"msg\":\"line " +
           std::to_string(i) + "\",\"pad\":\"" + std::string(60, 'x') + "\"}\n";
  }
  ASSERT_GT(log.size(), 40u * 1000 * 1000);
  WebServer server(dir.write("big.jsonl", log));
  ASSERT_TRUE(server.ok()) << server.err();
  const std::string meta = poll_meta(server, [](const std::string& b) {
    return has(b, R"("total_physical_lines":400000,"complete":true)");
  });
  ASSERT_TRUE(has(meta, R"("complete":true})")) << meta.substr(0, 400);

  const int target = 390001;
  const auto started = Clock::now();
  auto page = server.get(
      server.api("/rows?limit=200&columns=message&at=" + std::to_string(starts[target - 1] + 3)));
  const auto elapsed = Clock::now() - started;
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200) << page->body;
  EXPECT_TRUE(has(page->body,
                  R"("physical_line":390002,"parse_status":"valid_object","severity":"info",)"
                  R"("cells":{"message":"line 390002"})"))
      << page->body.substr(0, 400);
  EXPECT_TRUE(has(page->body, R"("physical_line":390201,)"));
  EXPECT_LT(elapsed, std::chrono::seconds(5));  // generous: sanitizers and a loaded machine

  // The last page of a filtered view, backward from the end: errors up to line 400000 (fewer
  // than 200 when the time budget runs out first under a slow build).
  auto view = server.post(server.api("/views"), R"({"level":{"level":"error","mode":"exactly"}})");
  ASSERT_TRUE(view);
  auto last = server.get(server.api("/views/" + member(view->body, "view_id") +
                                    "/rows?direction=prev&limit=200&columns=message"));
  ASSERT_TRUE(last);
  EXPECT_TRUE(has(last->body, R"("physical_line":399950,)")) << last->body.substr(0, 400);
  EXPECT_TRUE(has(last->body, R"("physical_line":400000,)"));
  EXPECT_FALSE(has(last->body, R"("severity":"info")"));
  EXPECT_TRUE(has(last->body, R"("more_before":true,"more_after":false)"));
}

// Every byte but the unreserved ones percent-escaped, as the page's URLSearchParams does.
std::string query_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (std::isalnum(b) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

// Keys a field path cannot write (empty ones, at the top and nested) and keys it writes with
// escapes: every column /meta offers is asked back by its id, rows show the records' values in
// it, and the "all discovered fields" export and a list of the ids are accepted.
TEST(WebViews, EveryOfferedColumnIsAskedBackByItsId) {
  TempDir dir;
  WebServer server(dir.write("app.jsonl",
                             "{\"msg\":\"a\",\"\":\"x\",\"a.b\":\"dot\",\"\xc3\xa9\":\"e\"}\n"
                             "{\"a\":{\"\":1},\"msg\":\"b\",\"\\u0001\":\"ctl\"}\n"));
  ASSERT_TRUE(server.ok()) << server.err();
  auto meta = server.get(server.api("/meta"));
  ASSERT_TRUE(meta);
  struct Column {
    std::string id;    // as the server names it
    std::string json;  // as /meta writes it
  };
  const Column columns[] = {
      {R"(keys:"")", R"("id":"keys:\"\"")"},
      {R"(field:a\.b)", R"("id":"field:a\\.b")"},
      {"field:\xc3\xa9", "\"id\":\"field:\xc3\xa9\""},
      {R"(keys:"a"."")", R"("id":"keys:\"a\".\"\"")"},
      {"field:\x01", R"("id":"field:\u0001")"},
      {"message", R"("id":"message")"},
  };
  std::string ids;
  for (const Column& column : columns) {
    EXPECT_TRUE(has(meta->body, column.json)) << column.json << " in " << meta->body;
    ids += (ids.empty() ? "" : ",") + query_escaped(column.id);
  }
  // The default columns, which hold both empty keys, as the page asks for them.
  auto defaults = server.get(server.api("/rows"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->status, 200) << defaults->body;
  EXPECT_TRUE(has(defaults->body, R"("keys:\"\"":"x")")) << defaults->body;
  EXPECT_TRUE(has(defaults->body, R"("keys:\"a\".\"\"":"1")")) << defaults->body;

  auto page = server.get(server.api("/rows?columns=" + ids));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200) << page->body;
  EXPECT_TRUE(has(page->body,
                  "\"cells\":{\"keys:\\\"\\\"\":\"x\",\"field:a\\\\.b\":\"dot\","
                  "\"field:\xc3\xa9\":\"e\",\"keys:\\\"a\\\".\\\"\\\"\":\"\","
                  "\"field:\\u0001\":\"\",\"message\":\"a\"}"))
      << page->body;
  EXPECT_TRUE(has(page->body,
                  "\"cells\":{\"keys:\\\"\\\"\":\"\",\"field:a\\\\.b\":\"\","
                  "\"field:\xc3\xa9\":\"\",\"keys:\\\"a\\\".\\\"\\\"\":\"1\","
                  "\"field:\\u0001\":\"ctl\",\"message\":\"b\"}"))
      << page->body;

  struct Export {
    std::string columns;
    std::string file;
  };
  const Export exports[] = {
      {R"("all")",
       "MESSAGE,,\\x01,A,A\\.B,\xc3\x89,A.,raw,status\r\n"
       "a,x,,,dot,e,,,\r\n"
       "b,,ctl,\"{\"\"\"\":1}\",,,1,,\r\n"},
      {R"(["keys:\"\"","keys:\"a\".\"\""])", ",A.,raw,status\r\nx,,,\r\n,1,,\r\n"},
  };
  for (const Export& e : exports) {
    SCOPED_TRACE(e.columns);
    auto ticket = server.post(
        server.api("/exports"),
        R"({"format":"csv","scope":{"kind":"view","view_id":"all"},"columns":)" + e.columns + "}");
    ASSERT_TRUE(ticket);
    ASSERT_EQ(ticket->status, 200) << ticket->body;
    auto file = server.get(server.api("/exports/" + member(ticket->body, "ticket") + "/download"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, e.file);
  }
}

// A cursor carries the generation of the opening it came from: after the file is replaced and
// served again, it is refused, never answered with rows of the other file.
TEST(WebViews, ACursorOfAReplacedFileIsStale) {
  TempDir dir;
  const std::string path = dir.write("app.jsonl", kLog);
  std::string cursor;
  {
    WebServer first(path);
    ASSERT_TRUE(first.ok()) << first.err();
    auto page = first.get(first.api("/rows?limit=1"));
    ASSERT_TRUE(page);
    cursor = member(page->body, "end_cursor");
    ASSERT_FALSE(cursor.empty());
  }
  dir.write("next.jsonl", "{\"msg\":\"other file\"}\n" + kLog);
  std::filesystem::rename(dir.path() + "/next.jsonl", path);
  WebServer second(path);
  ASSERT_TRUE(second.ok()) << second.err();
  auto stale = second.get(second.api("/rows?cursor=" + cursor));
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 409);
  EXPECT_EQ(
      stale->body,
      R"({"error":{"code":"STALE_GENERATION","message":"the log changed; reload the view"}})");
}

// Standard input still arriving: pages say more may come, a page from the last end cursor picks
// up lines written since, and the end of the input makes the snapshot complete.
TEST(WebViews, PagesFollowAGrowingPipe) {
  WebServerOptions options;
  options.args = {"-"};
  options.input = "{\"level\":\"info\",\"msg\":\"one\"}\n";
  options.keep_stdin_open = true;
  WebServer server(options);
  ASSERT_TRUE(server.ok()) << server.err();
  auto first = server.get(server.api("/rows?columns=message"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(has(first->body, R"("cells":{"message":"one"})")) << first->body;
  EXPECT_TRUE(has(first->body, R"("more_after":true)"));
  EXPECT_TRUE(has(first->body, R"("snapshot_complete":false)"));

  server.write_stdin("{\"level\":\"warn\",\"msg\":\"two\"}\n");
  const std::string end = member(first->body, "end_cursor");
  std::string body;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    auto next = server.get(server.api("/rows?columns=message&cursor=" + end));
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200) << next->body;
    body = next->body;
    if (has(body, "two")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(has(body, R"("cells":{"message":"two"})")) << body;

  server.close_stdin();
  const std::string meta =
      poll_meta(server, [](const std::string& b) { return has(b, R"("complete":true},"index")"); });
  EXPECT_TRUE(has(meta, R"("complete":true},"index")")) << meta.substr(0, 300);
  auto done = server.get(server.api("/rows?direction=prev"));
  ASSERT_TRUE(done);
  EXPECT_TRUE(has(done->body, R"("more_after":false,"scan")")) << done->body;
  EXPECT_TRUE(has(done->body, R"("snapshot_complete":true)"));
}

}  // namespace
}  // namespace kesa::test
