// Unit: api_views_rows (row pages of the unfiltered log and of views).
#include <gtest/gtest.h>

#include <string>

#include "web/api/api_views_rows.hpp"
#include "web/session/scan_permit.hpp"
#include "web/session/text_forms.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using test::call;
using test::get;
using test::make_state;
using test::post_json;

// Lines 2 and 9 are errors with a gap of other lines between them; 3 and 10 are not objects.
const std::string kLog =
    "{\"level\":\"info\",\"msg\":\"start\"}\n"    // 0
    "{\"level\":\"error\",\"msg\":\"boom 1\"}\n"  // 31
    "not json\n"                                  // 64
    "{\"level\":\"info\",\"msg\":\"fill 4\"}\n"   // 73
    "{\"level\":\"info\",\"msg\":\"fill 5\"}\n"
    "{\"level\":\"info\",\"msg\":\"fill 6\"}\n"
    "{\"level\":\"debug\",\"msg\":\"fill 7\"}\n"
    "{\"level\":\"warn\",\"msg\":\"fill 8\"}\n"
    "{\"level\":\"error\",\"msg\":\"boom 2\"}\n"
    "[1,2]\n";

// A cursor in the fixture's generation at the given byte offset, used for comparing the cursor
// members of a page.
std::string cursor(std::uint64_t offset) { return format_cursor(test::kGeneration, offset); }

// The value of a string member of a flat-enough JSON text (first occurrence).
std::string member(const std::string& body, const std::string& key) {
  const std::string tag = "\"" + key + "\":\"";
  const std::size_t at = body.find(tag);
  if (at == std::string::npos) return {};
  const std::size_t start = at + tag.size();
  return body.substr(start, body.find('"', start) - start);
}

// Posts the spec and returns the new view's id. The id is empty, and the test fails, if the view
// is not created.
std::string create_view(const StateHandle& state, const std::string& spec) {
  const HttpResponse r = call(web::create_view, state, post_json(spec));
  EXPECT_EQ(r.status, 200u) << r.body;
  return member(r.body, "view_id");
}

TEST(RowPages, FirstPageOfTheUnfilteredViewMemberByMember) {
  auto state = make_state(kLog);
  const HttpResponse r = call(get_rows, state, get("limit=3&columns=level,message,raw,level"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(*r.header("content-type"), "application/json");
  EXPECT_EQ(
      r.body,
      R"({"generation":"g-000000000000002a","view_id":"all","rows":[)"
      R"({"id":"r:0000000000000000","cursor":"c:000000000000002a:0000000000000000",)"
      R"("physical_line":1,"parse_status":"valid_object","severity":"info",)"
      R"("cells":{"level":"INFO","message":"start","raw":"{\"level\":\"info\",\"msg\":\"start\"}"},"hit":false},)"
      R"({"id":"r:000000000000001f","cursor":"c:000000000000002a:000000000000001f",)"
      R"("physical_line":2,"parse_status":"valid_object","severity":"error",)"
      R"("cells":{"level":"ERROR","message":"boom 1","raw":"{\"level\":\"error\",\"msg\":\"boom 1\"}"},"hit":false},)"
      R"({"id":"r:0000000000000040","cursor":"c:000000000000002a:0000000000000040",)"
      R"("physical_line":3,"parse_status":"invalid_json","severity":null,)"
      R"("cells":{"level":"","message":"[INVALID JSON] not json","raw":""},"hit":false}],)"
      R"("start_cursor":"c:000000000000002a:0000000000000000",)"
      R"("end_cursor":"c:000000000000002a:0000000000000049","more_before":false,)"
      R"("more_after":true,"scan":{"scanned_bytes":73,"budget_exhausted":false,)"
      R"("snapshot_complete":true}})");
}

TEST(RowPages, FilteredViewPagesForwardAndBackwardAcrossTheGap) {
  auto state = make_state(kLog);
  const std::string view =
      create_view(state, R"({"level":{"level":"error","mode":"at_least"},"search":)"
                         R"({"scope":{"kind":"full_raw"},"needle":"BOOM 2"}})");
  auto page = [&](const std::string& query) {
    const HttpResponse r = call(get_view_rows, state, get(query + "&columns=message", {view}));
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.body;
  };
  // Forward one row at a time: the second page jumps the gap of non-matching lines.
  const std::string first = page("limit=1");
  EXPECT_EQ(member(first, "message"), "boom 1");
  EXPECT_NE(first.find(R"("hit":false)"), std::string::npos);
  const std::string second = page("limit=1&cursor=" + member(first, "end_cursor"));
  EXPECT_EQ(member(second, "message"), "boom 2");
  EXPECT_NE(second.find(R"("physical_line":9,)"), std::string::npos);
  EXPECT_NE(second.find(R"("hit":true)"), std::string::npos);
  EXPECT_NE(second.find(R"("more_before":true)"), std::string::npos);
  const std::string third = page("limit=1&cursor=" + member(second, "end_cursor"));
  EXPECT_NE(third.find(R"("rows":[])"), std::string::npos);
  EXPECT_NE(third.find(R"("more_after":false)"), std::string::npos);
  // Past the last matching row the page is empty, and its end cursor is at the end of the data.
  EXPECT_EQ(member(third, "end_cursor"), cursor(kLog.size()));

  // Backward from the second page's start finds the first error; the last page by default.
  const std::string back = page("limit=1&direction=prev&cursor=" + member(second, "start_cursor"));
  EXPECT_EQ(member(back, "message"), "boom 1");
  EXPECT_EQ(member(back, "start_cursor"), cursor(31));
  EXPECT_NE(back.find(R"("more_before":true,"more_after":true)"), std::string::npos);
  // With direction prev and no cursor, the page starts from the end. Rows still come in file
  // order, and here the page covers both errors from offset 0 to the end.
  const std::string last = page("direction=prev");
  EXPECT_NE(last.find(R"("message":"boom 1")"), std::string::npos);
  EXPECT_NE(last.find(R"("message":"boom 2")"), std::string::npos);
  EXPECT_LT(last.find("boom 1"), last.find("boom 2"));  // file order in both directions
  EXPECT_EQ(member(last, "start_cursor"), cursor(0));
  EXPECT_EQ(member(last, "end_cursor"), cursor(kLog.size()));
  EXPECT_NE(last.find(R"("more_before":false,"more_after":false)"), std::string::npos);
}

TEST(RowPages, PositionsFromAtAndCursor) {
  auto state = make_state(kLog);
  struct Case {
    std::string query;
    std::string first_id;  // of the page's first row; empty for no rows
    std::string start_cursor;
  };
  const Case cases[] = {
      {"at=40", "r:0000000000000040", cursor(64)},  // mid-line: the next line
      {"at=31", "r:000000000000001f", cursor(31)},  // a line start
      {"at=99999", "", cursor(kLog.size())},        // beyond the end: the end
      {"at=40&direction=prev&limit=1", "r:000000000000001f", cursor(31)},
      {"cursor=" + cursor(64) + "&at=0", "r:0000000000000040", cursor(64)},  // at ignored
      {"cursor=c:2A:40", "r:0000000000000040", cursor(64)},                  // lenient hex
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpResponse r = call(get_rows, state, get(c.query));
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(member(r.body, "id"), c.first_id);
    EXPECT_EQ(member(r.body, "start_cursor"), c.start_cursor);
  }
}

TEST(RowPages, RefusalsInTheirOrder) {
  auto state = make_state(kLog);
  std::string many_columns = "time";
  // That makes 65 column ids, one more than the limit of 64.
  for (int i = 0; i < 64; ++i) many_columns += ",time";
  struct Case {
    std::string query;
    std::string view;
    unsigned status;
    std::string body;
  };
  const std::string plain = "Failed to deserialize query string: ";
  // A table of refusals. A query that fails to deserialize gets a plain-text body, while other
  // checks answer JSON errors. A bad view wins over a bad limit, as the limit=0 on v9 case shows.
  // Limits must be 1 to 200. A column list may not have a trailing comma or leading space.
  const Case cases[] = {
      {"limit=0", "all", 400,
       R"({"error":{"code":"BAD_LIMIT","message":"limit must be between 1 and 200"}})"},
      {"limit=201", "all", 400,
       R"({"error":{"code":"BAD_LIMIT","message":"limit must be between 1 and 200"}})"},
      {"limit=+5", "all", 400, plain + "limit: invalid digit found in string"},
      {"limit=abc", "all", 400, plain + "limit: invalid digit found in string"},
      {"at=", "all", 400, plain + "at: cannot parse integer from empty string"},
      {"at=18446744073709551616", "all", 400, plain + "at: number too large to fit in target type"},
      {"limit=1&limit=2", "all", 400, plain + "duplicate field `limit`"},
      {"direction=NEXT", "all", 400,
       R"({"error":{"code":"BAD_DIRECTION","message":"direction must be next or prev"}})"},
      {"direction=", "all", 400,
       R"({"error":{"code":"BAD_DIRECTION","message":"direction must be next or prev"}})"},
      {"cursor=", "all", 400, R"({"error":{"code":"BAD_CURSOR","message":"malformed cursor"}})"},
      {"cursor=" + cursor(1), "all", 400,
       R"({"error":{"code":"BAD_CURSOR","message":"not a line start"}})"},
      {"cursor=c:1f:0", "all", 409,
       R"({"error":{"code":"STALE_GENERATION","message":"the log changed; reload the view"}})"},
      {"selection_id=", "all", 404,
       R"({"error":{"code":"UNKNOWN_SELECTION","message":"unknown or expired selection"}})"},
      {"columns=time,", "all", 400,
       R"({"error":{"code":"BAD_COLUMN","message":"unknown column id"}})"},
      {"columns=%20time", "all", 400,
       R"({"error":{"code":"BAD_COLUMN","message":"unknown column id"}})"},
      {"columns=" + many_columns, "all", 400,
       R"({"error":{"code":"TOO_MANY_COLUMNS","message":"at most 64 columns"}})"},
      {"limit=0", "v9", 404, R"({"error":{"code":"UNKNOWN_VIEW","message":"unknown view"}})"},
      {"", "ALL", 404, R"({"error":{"code":"UNKNOWN_VIEW","message":"unknown view"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " on " + c.view);
    const HttpResponse r = call(get_view_rows, state, get(c.query, {c.view}));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  // Accepted edges: 200 rows, "+" written as %2B, an empty columns value.
  for (const std::string query :
       {"limit=200", "limit=%2B5", "columns=", "limit=1&other=1&other=2"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(call(get_rows, state, get(query)).status, 200u);
  }
}

TEST(RowPages, SelectedFlagOnlyWithASelectionAndGrowingInputKeepsMoreAfter) {
  // complete=false keeps the input growing, so snapshots are never complete. wait_for_index makes
  // the state wait for the index when it is made.
  auto state = make_state(
      kLog, {.default_view = {}, .column_names = {}, .complete = false, .wait_for_index = true});
  // A selection made from an empty body selects nothing, so each row reports selected false.
  const HttpResponse created = call(create_selection, state, post_json(""));
  const std::string id = member(created.body, "selection_id");
  const HttpResponse with = call(get_rows, state, get("selection_id=" + id));
  EXPECT_EQ(with.status, 200u) << with.body;
  EXPECT_NE(with.body.find(R"("hit":false,"selected":false})"), std::string::npos);
  // Line numbers come once the index has read that far.
  for (int i = 0; i < 2000 && state->log().source()->index->progress().bytes_indexed < kLog.size();
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const HttpResponse one = call(get_rows, state, get("limit=1&columns=message&selection_id=" + id));
  EXPECT_EQ(one.body,
            R"({"generation":"g-000000000000002a","view_id":"all","rows":[)"
            R"({"id":"r:0000000000000000","cursor":"c:000000000000002a:0000000000000000",)"
            R"("physical_line":1,"parse_status":"valid_object","severity":"info",)"
            R"("cells":{"message":"start"},"hit":false,"selected":false}],)"
            R"("start_cursor":"c:000000000000002a:0000000000000000",)"
            R"("end_cursor":"c:000000000000002a:000000000000001f","more_before":false,)"
            R"("more_after":true,"scan":{"scanned_bytes":31,"budget_exhausted":false,)"
            R"("snapshot_complete":false}})");
  // Without selection_id, rows have no selected member. While the input grows, even the last page
  // keeps more_after true.
  const HttpResponse without = call(get_rows, state, get("direction=prev"));
  EXPECT_EQ(without.body.find("selected"), std::string::npos);
  EXPECT_NE(without.body.find(R"("more_after":true)"), std::string::npos);
  EXPECT_NE(without.body.find(R"("snapshot_complete":false)"), std::string::npos);
}

TEST(RowPages, EmptyInputAndReadFailure) {
  auto empty = make_state("");
  // With empty input, both cursors sit at 0 and there is nothing before or after.
  EXPECT_EQ(call(get_rows, empty, get()).body,
            R"({"generation":"g-000000000000002a","view_id":"all","rows":[],)"
            R"("start_cursor":"c:000000000000002a:0000000000000000",)"
            R"("end_cursor":"c:000000000000002a:0000000000000000","more_before":false,)"
            R"("more_after":false,"scan":{"scanned_bytes":0,"budget_exhausted":false,)"
            R"("snapshot_complete":true}})");

  auto source = std::make_shared<kesa::test::MemorySource>(kLog, test::kGeneration);
  auto state = make_state(source);
  // Reads from offset 100 fail, so a page over all ten lines must hit the failure and answer 500
  // IO with the source's message.
  source->fail_from(100);
  const HttpResponse r = call(get_rows, state, get());
  EXPECT_EQ(r.status, 500u);
  EXPECT_NE(r.body.find(R"("code":"IO","message":")"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("injected failure"), std::string::npos);
}

// A page reads a long record's line once: the scan that finds the page's rows keeps the record
// it read for the row it writes.
TEST(RowPages, ALongRecordIsReadOnce) {
  // The big line is 3 << 20 = 3145728 bytes of filler inside a JSON string.
  const std::string big = R"({"msg":"big","s":")" + std::string(3 << 20, 's') + "\"}";
  auto source = std::make_shared<kesa::test::MemorySource>(
      "{\"msg\":\"a\"}\n" + big + "\n{\"msg\":\"b\"}\n", test::kGeneration);
  auto state = make_state(source);
  const std::uint64_t before = source->bytes_read();
  const HttpResponse r = call(get_rows, state, get("limit=3&columns=message"));
  EXPECT_EQ(r.status, 200u);
  EXPECT_NE(r.body.find(R"("cells":{"message":"big"})"), std::string::npos);
  // Reading the line twice would exceed 1.5 times its size, so staying under that bound shows a
  // single read.
  EXPECT_LT(source->bytes_read() - before, big.size() * 3 / 2);
}

TEST(RowPages, AFifthConcurrentScanIsBusy) {
  auto state = make_state(kLog);
  std::vector<ScanPermit> held;
  // Four held permits fill every slot. Dropping one leaves one free.
  for (int i = 0; i < 4; ++i) held.push_back(acquire_scan_permit(state).value());
  EXPECT_EQ(call(get_rows, state, get()).body,
            R"({"error":{"code":"BUSY","message":"too many concurrent scans; retry"}})");
  held.pop_back();
  EXPECT_EQ(call(get_rows, state, get()).status, 200u);
  // A second call also succeeds, so the first call's job gave its permit back rather than keeping
  // the freed slot.
  EXPECT_EQ(call(get_rows, state, get()).status, 200u);  // the job gave its permit back
}

// Rows rarer than the budget reaches: short pages with cursors to continue from, both ways.
// How many pages it takes depends on the machine's speed (a page stops at its time budget, or
// at its byte budget well before the row); what holds whatever the speed is that every empty
// page says its budget ran out and moves the cursor on, so following them reaches the row.
// Long lines keep the walk cheap where the cost is per line, as backward it is.
TEST(RowPages, ASparseViewAnswersShortPagesAtItsBudget) {
  const std::string filler = "{\"level\":\"info\",\"msg\":\"" + std::string(1000, 'x') + "\"}\n";
  std::string log;
  // Reserving the 68 MiB up front avoids repeated reallocation while the filler is appended.
  log.reserve(68u << 20);
  while (log.size() < (34u << 20)) log += filler;
  log += "{\"level\":\"error\",\"msg\":\"rare\"}\n";
  while (log.size() < (68u << 20)) log += filler;
  // wait_for_index is false, so the pages scan without waiting for line numbers.
  auto state = make_state(
      log, {.default_view = {}, .column_names = {}, .complete = true, .wait_for_index = false});
  const std::string view = create_view(state, R"({"level":{"level":"error","mode":"exactly"}})");
  for (const std::string direction : {"next", "prev"}) {
    SCOPED_TRACE(direction);
    const std::string boundary = direction == "next" ? "end_cursor" : "start_cursor";
    std::string query = "direction=" + direction;
    std::string at = direction == "next" ? cursor(0) : cursor(log.size());
    std::string found;
    int pages = 0;
    while (found.empty()) {
      ++pages;
      const HttpResponse r = call(get_view_rows, state, get(query + "&columns=message", {view}));
      ASSERT_EQ(r.status, 200u) << r.body;
      if (r.body.find(R"("rows":[])") == std::string::npos) {
        found = member(r.body, "message");
        break;
      }
      ASSERT_NE(r.body.find(R"("budget_exhausted":true)"), std::string::npos) << r.body;
      // Cursors of one generation have hex offsets of one width: text order is offset order.
      const std::string next = member(r.body, boundary);
      // Each empty page must report budget_exhausted and move the boundary cursor strictly in its
      // direction, or following pages could loop forever.
      ASSERT_TRUE(direction == "next" ? next > at : next < at)
          << "page " << pages << " left the cursor at " << next;
      at = next;
      query = "direction=" + direction + "&cursor=" + at;
    }
    EXPECT_EQ(found, "rare");
    EXPECT_GE(pages, 2);  // the first page stopped at its budget, 34 MiB before the row
  }
}

TEST(RowPages, ParseQueryNumbers) {
  // A leading plus sign is accepted, and UINT64_MAX is the largest value that parses.
  EXPECT_EQ(parse_query_u64("+5").value(), 5u);
  EXPECT_EQ(parse_query_u64("18446744073709551615").value(), UINT64_MAX);
  using Error = QueryNumberError;
  struct Case {
    std::string text;
    Error::Kind kind;
    std::string message;
  };
  // An empty string, a bare sign and a minus sign are refused. A stray character is reported as an
  // invalid digit even after more than 20 digits, while 2^64 on its own is too large.
  const Case cases[] = {
      {"", Error::Kind::kEmpty, "cannot parse integer from empty string"},
      {"+", Error::Kind::kInvalidDigit, "invalid digit found in string"},
      {"-1", Error::Kind::kInvalidDigit, "invalid digit found in string"},
      {"99999999999999999999x", Error::Kind::kInvalidDigit, "invalid digit found in string"},
      {"18446744073709551616", Error::Kind::kTooLarge, "number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto number = parse_query_u64(c.text);
    ASSERT_FALSE(number.has_value());
    EXPECT_EQ(number.error().kind, c.kind);
    EXPECT_EQ(number.error().message(), c.message);
  }
  // The query's refusals: the text is the whole answer.
  EXPECT_EQ(read_rows_query("at=1&limit=x").error(),
            (QueryStringError{
                "Failed to deserialize query string: limit: invalid digit found in string"}));
  EXPECT_EQ(read_rows_query("cursor=a&cursor=b").error(),
            (QueryStringError{"Failed to deserialize query string: duplicate field `cursor`"}));
}

}  // namespace
}  // namespace kesa::web
