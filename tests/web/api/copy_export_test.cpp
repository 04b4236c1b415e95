// Units: api_copy (copy_scope) and api_export (create_export, download_export).
// Copy and exports as the router calls them: scopes, the 10 MiB copy limit, export requests
// and their refusals, tickets, and downloads compared with the core's export of the same view.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/export/copy_text.hpp"
#include "core/json/json_writer.hpp"
#include "web/api/api_copy.hpp"
#include "web/api/api_export.hpp"
#include "web/api/export_stream.hpp"
#include "web/api/handlers.hpp"
#include "web/body_reader.hpp"
#include "web/handler_fixture.hpp"
#include "web/session/scope.hpp"
#include "web/session/text_forms.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using test::HandlerFixture;

const std::string kLog =
    "{\"time\":\"2024-01-02T03:04:05Z\",\"level\":\"info\",\"msg\":\"start\",\"user\":\"ann\"}\n"
    "{\"time\":\"2024-01-02T03:04:06Z\",\"level\":\"error\",\"msg\":\"=cmd|x\",\"user\":\"bob\"}\n"
    "caf\xc3\xa9 \xff not json\n"
    "{\"time\":\"2024-01-02T03:04:07Z\",\"level\":\"warn\",\"msg\":\"<b>x</b>\"}\n";

std::string error_json(std::string_view code, std::string_view message) {
  return std::string(R"({"error":{"code":")") + std::string(code) + R"(","message":")" +
         std::string(message) + "\"}}";
}

std::string copy_body(const std::string& scope) { return R"({"scope":)" + scope + "}"; }

TEST(Copy, ScopesGiveTheirLinesAndRefusalsTheirErrors) {
  HandlerFixture f(kLog);
  const std::string session = f.state->selections().create(42, f.state->ids()).value();
  const std::size_t second = kLog.find('\n') + 1;
  const std::string first_line = kLog.substr(0, second);
  struct Case {
    std::string scope;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"record","id":"r:0"})", 200,
       R"({"text":)" +
           [&] {
             std::string q;
             json::append_quoted(q, first_line);
             return q;
           }() +
           R"(,"records":1,"lossy":false})"},
      {R"({"kind":"selected","selection_id":")" + session + "\"}", 200,
       R"({"text":"","records":0,"lossy":false})"},
      {R"({"kind":"record","id":"r:1"})", 400, error_json("BAD_CURSOR", "not a line start")},
      {R"({"kind":"record","id":"r:fffff"})", 404, error_json("NOT_FOUND", "no such record")},
      {R"({"kind":"selected","selection_id":"sel99"})", 404,
       error_json("UNKNOWN_SELECTION", "unknown or expired selection")},
      {R"({"kind":"view","view_id":"v1"})", 404, error_json("UNKNOWN_VIEW", "unknown view")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    const HttpResponse r = f.call(copy_scope, {}, {}, copy_body(c.scope));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // The whole view: invalid UTF-8 replaced and reported.
  const HttpResponse all =
      f.call(copy_scope, {}, {}, copy_body(R"({"kind":"view","view_id":"all"})"));
  EXPECT_NE(all.body.find("caf\xc3\xa9 \xef\xbf\xbd not json\\n"), std::string::npos) << all.body;
  EXPECT_TRUE(all.body.ends_with(R"(,"records":4,"lossy":true})")) << all.body;
  const HttpResponse bad = f.call(copy_scope, {}, {}, copy_body(R"({"kind":"rec"})"));
  EXPECT_EQ(bad.status, 422u);
}

TEST(Copy, ReplyOfALossyCopy) {
  EXPECT_EQ(copy_json(CopyOutput{"a\"b\n\xef\xbf\xbd\n", 2, true}),
            "{\"text\":\"a\\\"b\\n\xef\xbf\xbd\\n\",\"records\":2,\"lossy\":true}");
}

TEST(Copy, TenMiBIsTheLimit) {
  std::string data;
  const std::string line = std::string(1023, 'a') + "\n";
  for (int i = 0; i < 10240; ++i) data += line;
  ASSERT_EQ(data.size(), COPY_LIMIT_BYTES);
  {
    HandlerFixture f(data);
    const HttpResponse r =
        f.call(copy_scope, {}, {}, copy_body(R"({"kind":"view","view_id":"all"})"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_TRUE(r.body.ends_with(R"("records":10240,"lossy":false})"));
  }
  HandlerFixture f(data + "\n");
  EXPECT_EQ(f.call(copy_scope, {}, {}, copy_body(R"({"kind":"view","view_id":"all"})")).body,
            error_json("COPY_TOO_LARGE", "more than 10 MiB; export to a file instead"));
}

std::string export_body(std::string_view format, std::string_view columns,
                        std::string_view scope = R"({"kind":"view","view_id":"all"})") {
  std::string out = R"({"format":")" + std::string(format) + R"(","scope":)" + std::string(scope);
  if (!columns.empty()) out += R"(,"columns":)" + std::string(columns);
  return out + "}";
}

// The ticket of a successful export request.
std::string ticket_of(const HttpResponse& r) {
  EXPECT_EQ(r.status, 200u) << r.body;
  const std::size_t at = r.body.find(R"("ticket":")");
  return at == std::string::npos ? std::string() : r.body.substr(at + 10, TICKET_TEXT_BYTES);
}

// Reads a download's whole body; the failure text when the body failed.
std::string read_body(const HttpResponse& r, std::string* failure = nullptr) {
  std::string out;
  if (!r.stream) return out;
  kesa::test::BodyReader reader(*r.stream);
  for (;;) {
    auto chunk = reader.next();
    if (!chunk) {
      if (failure) *failure = chunk.error();
      return out;
    }
    if (!*chunk) return out;
    out += **chunk;
  }
}

TEST(Export, RequestsAreCheckedBeforeATicketIsMade) {
  HandlerFixture f(kLog);
  std::string ids257 = "[";
  for (int i = 0; i < 257; ++i) ids257 += std::string(i ? "," : "") + R"("field:nope)" + "\"";
  ids257 += "]";
  std::string ids256 = ids257.substr(0, ids257.rfind(',')) + "]";
  struct Case {
    std::string body;
    unsigned status;
    std::string answer;  // prefix
  };
  const std::vector<Case> cases = {
      {export_body("csv", R"("ALL")"), 400,
       error_json("BAD_COLUMNS", R"(columns must be \"all\" or a list of ids)")},
      {export_body("csv", ids257), 400, error_json("TOO_MANY_COLUMNS", "at most 256 columns")},
      {export_body("csv", R"(["raw","Level","time"])"), 400,
       error_json("BAD_COLUMN", "unknown column id")},
      {export_body("csv", "[]", R"({"kind":"view","view_id":"v3"})"), 404,
       error_json("UNKNOWN_VIEW", "unknown view")},
      {export_body("JSONL", ""), 422, "Failed to deserialize the JSON body into the target type"},
      {R"({"format":"csv","scope":{"kind":"view","view_id":"all"},"extra":1})", 422,
       "Failed to deserialize the JSON body into the target type: extra: unknown field `extra`"},
      {export_body("csv", ids256), 200, R"({"ticket":")"},
      {export_body("html", "null"), 200, R"({"ticket":")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    const HttpResponse r = f.call(create_export, {}, {}, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.answer)) << r.body;
  }
  const HttpResponse ok = f.call(create_export, {}, {}, export_body("json", R"("all")"));
  EXPECT_TRUE(ok.body.ends_with(R"(","filename":"kesa-export.json","expires_in_seconds":60})"))
      << ok.body;
  EXPECT_EQ(f.state->export_tickets().size(), 3u);
}

TEST(Export, TicketReply) {
  EXPECT_EQ(export_ticket_json(std::string(43, 'T'), "app \"1\".csv"),
            R"({"ticket":")" + std::string(43, 'T') +
                R"(","filename":"app \"1\".csv","expires_in_seconds":60})");
}

TEST(Export, SixteenPendingTicketsThenRefused) {
  HandlerFixture f(kLog);
  for (int i = 0; i < 16; ++i) ticket_of(f.call(create_export, {}, {}, export_body("jsonl", "")));
  EXPECT_EQ(f.call(create_export, {}, {}, export_body("jsonl", "")).body,
            error_json("TOO_MANY_EXPORTS", "too many pending exports"));
}

// The UTC time now as an HTML export writes its stamp.
std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Takes the time stamp out of an HTML export (the page says when it was written), leaving
// "STAMP" in its place; the stamp, or none for a page without one.
std::string take_stamp(std::string& page) {
  const std::string start = "<p>Exported ";
  const std::size_t at = page.find(start);
  if (at == std::string::npos) return {};
  const std::size_t end = page.find(" UTC by kesa", at);
  if (end == std::string::npos) return {};
  std::string stamp = page.substr(at + start.size(), end - at - start.size());
  page.replace(at + start.size(), stamp.size(), "STAMP");
  return stamp;
}

// The download and the core's export run one after the other, so an HTML page's stamp may
// differ by a second (or more on a loaded machine): each stamp must fall between the times
// around its export, and the pages must be the same apart from it.
TEST(Export, EachFormatDownloadsWhatTheCoreExportWrites) {
  HandlerFixture f(kLog);
  for (std::string_view format : {"jsonl", "json", "csv", "html"}) {
    SCOPED_TRACE(format);
    const std::string body = export_body(format, R"(["time","level","message","field:user"])");
    const std::string before = utc_now_text();
    const HttpResponse created = f.call(create_export, {}, {}, body);
    const HttpResponse r = f.call(download_export, {ticket_of(created)});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(*r.header("Content-Disposition"),
              "attachment; filename=\"kesa-export." + std::string(format) + "\"");
    std::string failure;
    std::string got = read_body(r, &failure);
    EXPECT_EQ(failure, "");
    const std::string downloaded = utc_now_text();

    // The same request resolved here and written by the core into memory.
    auto request = read_json_body(
        HttpRequest{"POST", "", "", {{"content-type", "application/json"}}, body, {}},
        read_export_request);
    ASSERT_TRUE(request.has_value());
    auto columns = resolve_export_columns(*f.state, *f.state->log().schema(), request->columns);
    auto job = resolve_scope(*f.state, request->scope, request->format, std::move(*columns));
    ASSERT_TRUE(job.has_value());
    CopyBuffer expected;
    ExportProgress progress;
    const std::atomic<bool> never{false};
    ASSERT_TRUE(
        export_records(*f.state->log().source(), *job, expected, progress, never).has_value());
    const std::string after = utc_now_text();
    std::string written(expected.bytes());
    const std::string got_stamp = take_stamp(got);
    const std::string written_stamp = take_stamp(written);
    EXPECT_EQ(got_stamp.empty(), format != "html") << got_stamp;
    EXPECT_EQ(written_stamp.empty(), format != "html") << written_stamp;
    if (format == "html") {
      // The stamps have the clock's form, so text order is time order.
      EXPECT_EQ(got_stamp.size(), before.size());
      EXPECT_TRUE(before <= got_stamp && got_stamp <= downloaded) << before << " " << got_stamp;
      EXPECT_TRUE(downloaded <= written_stamp && written_stamp <= after) << written_stamp;
    }
    EXPECT_EQ(got, written);
    if (format == "jsonl") {
      EXPECT_EQ(got, kLog);
    }
  }
  EXPECT_EQ(f.call(download_export, {std::string(43, 'A')}).body,
            error_json("UNKNOWN_TICKET", "unknown or expired export"));
}

TEST(Export, TicketsAreOneTimeAndWellFormed) {
  HandlerFixture f(kLog);
  const std::string ticket = ticket_of(f.call(create_export, {}, {}, export_body("jsonl", "")));
  const std::string unknown = error_json("UNKNOWN_TICKET", "unknown or expired export");
  for (const std::string& bad : {ticket.substr(1), ticket + "A", ticket.substr(1) + "+",
                                 ticket.substr(1) + "/", ticket.substr(1) + "="}) {
    EXPECT_EQ(f.call(download_export, {bad}).body, unknown) << bad;
  }
  const HttpResponse first = f.call(download_export, {ticket});
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(f.call(download_export, {ticket}).body, unknown);  // while the first streams
  EXPECT_EQ(read_body(first), kLog);
}

// Lines enough for far more than eight 256 KiB chunks.
std::string big_log() {
  std::string data;
  const std::string line = "{\"msg\":\"" + std::string(200, 'b') + "\"}\n";
  while (data.size() < 8u * 1024 * 1024) data += line;
  return data;
}

void wait_running(HandlerFixture& f, std::uint64_t n) {
  for (int i = 0; i < 4000 && f.state->exports().taken() != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(f.state->exports().taken(), n);
}

TEST(Export, TwoDownloadsAtOnceAndAnAbandonedOneLeavesNoJob) {
  HandlerFixture f(big_log());
  auto ticket = [&] { return ticket_of(f.call(create_export, {}, {}, export_body("jsonl", ""))); };
  std::optional<HttpResponse> a = f.call(download_export, {ticket()});
  std::optional<HttpResponse> b = f.call(download_export, {ticket()});
  ASSERT_TRUE(a->stream && b->stream);
  EXPECT_TRUE(
      kesa::test::BodyReader(*a->stream).next().has_value());  // one chunk read, then nothing more
  const std::string refused = ticket();
  EXPECT_EQ(f.call(download_export, {refused}).body,
            error_json("EXPORT_BUSY", "two exports are already running"));
  // The readers go away: their jobs end and give their places back.
  a.reset();
  b->stream->cancel();
  b.reset();
  wait_running(f, 0);
  EXPECT_EQ(f.call(download_export, {refused}).status, 404u);  // a refused ticket is gone
  EXPECT_EQ(f.call(download_export, {ticket()}).status, 200u);
}

// A pool that drops every job unrun, as a stopping server does.
class DroppingPool final : public BlockingPool {
 public:
  void post(std::function<void()>) override {}
};

// A download whose job never runs still gives its place back: more downloads than there are
// places are admitted one after the other. Its body fails, so the browser reports an
// incomplete download instead of keeping an empty file as finished.
TEST(Export, ADownloadDroppedUnrunFailsAndGivesItsPlaceBack) {
  auto state = test::make_state(kLog, {.default_view = {},
                                       .column_names = {},
                                       .complete = true,
                                       .wait_for_index = true,
                                       .pool = std::make_shared<DroppingPool>()});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string ticket =
        ticket_of(test::call(create_export, state, test::post_json(export_body("jsonl", ""))));
    const HttpResponse download = test::call(download_export, state, test::get({}, {ticket}));
    EXPECT_EQ(download.status, 200u);
    EXPECT_EQ(state->exports().taken(), 0u);
    std::string failure;
    EXPECT_EQ(read_body(download, &failure), "");
    EXPECT_EQ(failure, "the server is stopping");
  }
}

}  // namespace
}  // namespace kesa::web
