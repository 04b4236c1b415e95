// Units: api_goto, api_records, api_match and api_count.
// Go to line, record detail, match navigation and counts, called as the router calls them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "web/api/api_count.hpp"
#include "web/api/api_match.hpp"
#include "web/api/api_records.hpp"
#include "web/api/handlers.hpp"
#include "web/handler_fixture.hpp"
#include "web/session/scan_permit.hpp"
#include "web/session/text_forms.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using test::HandlerFixture;

// Five lines; the last has no final line feed.
const std::string kLog =
    "{\"level\":\"info\",\"msg\":\"start\"}\n"         // 1
    "{\"level\":\"error\",\"msg\":\"disk x full\"}\n"  // 2
    "not json x\n"                                     // 3
    "{\"level\":\"warn\",\"msg\":\"x again\"}\r\n"     // 4
    "{\"level\":\"info\",\"msg\":\"done\"}";           // 5

std::vector<std::uint64_t> line_starts(const std::string& data) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i + 1 < data.size(); ++i) {
    if (data[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

// Record ids in the expected bodies have the form "r:" followed by 16 hex digits of the line's
// byte offset, so offset 31 becomes r:000000000000001f.
std::string id_of(std::uint64_t offset) { return format_record_id(offset); }

// Builds the error envelope the handlers answer with. Code and message are pasted in without JSON
// escaping, so the expected messages given here must hold no quote or backslash.
std::string error_json(std::string_view code, std::string_view message) {
  return std::string(R"({"error":{"code":")") + std::string(code) + R"(","message":")" +
         std::string(message) + "\"}}";
}

// One row of a table: the request text, and the status and whole body expected for it.
struct Case {
  std::string request;
  unsigned status;
  std::string body;
};

// With in_query, the request text is sent as the query string for the path parameter "s";
// otherwise it is sent as the only path parameter. SCOPED_TRACE tags each failure with the request
// that caused it.
void expect_cases(HandlerFixture& f, Handler handler, const std::vector<Case>& cases,
                  bool in_query) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const HttpResponse r =
        in_query ? f.call(handler, {"s"}, c.request) : f.call(handler, {c.request});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

// A well-formed number that names no line gives 404, including 0 and UINT64_MAX. Text that is not
// a plain unsigned decimal gives 400: a minus sign, a fraction, an exponent, a leading space, a
// bare sign, empty text, or 2^64, which overflows. A leading plus sign and leading zeros are
// accepted.
TEST(GotoLine, FindsLinesAndRefusesBadNumbers) {
  HandlerFixture f(kLog);
  f.wait_indexed();
  const auto starts = line_starts(kLog);
  // The expected found answer for 1-based line n. Its cursor pairs the fixture's generation, 42,
  // with the line's start offset.
  auto found = [&](std::size_t n) {
    return R"({"status":"found","id":")" + id_of(starts[n - 1]) + R"(","cursor":")" +
           format_cursor(42, starts[n - 1]) + R"(","physical_line":)" + std::to_string(n) + "}";
  };
  const std::string bad = error_json("BAD_LINE", "line must be a positive number");
  const std::string none = error_json("OUT_OF_RANGE", "no such line");
  expect_cases(f, goto_line,
               {{"1", 200, found(1)},
                {"+2", 200, found(2)},
                {"005", 200, found(5)},  // the last line, without a final line feed
                {"0", 404, none},
                {"6", 404, none},
                {"18446744073709551615", 404, none},
                {"18446744073709551616", 400, bad},
                {"-1", 400, bad},
                {"1.5", 400, bad},
                {"1e3", 400, bad},
                {" 1", 400, bad},
                {"+", 400, bad},
                {"", 400, bad},
                {"x", 400, bad}},
               false);
}

TEST(GotoLine, ALineBeyondAGrowingInputIsIndexing) {
  HandlerFixture f("{\"a\":1}\n{\"a\":2}\n", /*complete=*/false);
  const HttpResponse r = f.call(goto_line, {"3"});
  EXPECT_EQ(r.status, 202u);
  EXPECT_TRUE(r.body.starts_with(R"({"status":"indexing","indexed_lines":)")) << r.body;
  // Once the index has counted both lines, the whole answer.
  for (int i = 0; i < 2000 && f.state->log().source()->index->progress().lines_counted < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After polling, for at most 2000 × 5 ms, until the index has counted both lines, the same
  // request gives the exact body with indexed_lines 2. The line still does not exist, so the
  // answer is still indexing rather than a refusal.
  EXPECT_EQ(f.call(goto_line, {"3"}).body, R"({"status":"indexing","indexed_lines":2})");
}

TEST(RecordDetail, DescribesLinesAndRefusesBadIds) {
  HandlerFixture f(kLog);
  f.wait_indexed();
  const auto starts = line_starts(kLog);
  expect_cases(
      f, get_record,
      {{id_of(0), 200,
        R"({"id":"r:0000000000000000","physical_line":1,"byte_offset":0,"bytes":30,)"
        R"("parse_status":"valid_object","value":{"level":"info","msg":"start"},)"
        R"("raw":"{\"level\":\"info\",\"msg\":\"start\"}","raw_truncated":false})"},
       {id_of(starts[2]), 200,
        R"({"id":")" + id_of(starts[2]) + R"(","physical_line":3,"byte_offset":)" +
            std::to_string(starts[2]) +
            R"(,"bytes":10,"parse_status":"invalid_json","error":"expected ident at line 1 column 2",)"
            R"("raw":"not json x","raw_truncated":false})"},
       {"R:" + id_of(starts[3]).substr(2), 400, error_json("BAD_ID", "malformed record id")},
       {"r:", 400, error_json("BAD_ID", "malformed record id")},
       {"r:00000000000000001", 400, error_json("BAD_ID", "malformed record id")},
       {"r:1", 400, error_json("BAD_CURSOR", "not a line start")},
       {"r:ffff", 404, error_json("NOT_FOUND", "no such record")}},
      false);
  // CR LF: neither counted; the last line without a line feed is found like any other.
  const HttpResponse crlf = f.call(get_record, {id_of(starts[3])});
  EXPECT_NE(crlf.body.find(R"("bytes":32,)"), std::string::npos) << crlf.body;
  EXPECT_EQ(f.call(get_record, {id_of(starts[4])}).status, 200u);
}

// The value member is the line written again compactly, as the value writer writes its parsed
// value: repeated keys at depth, escapes, numbers, empty containers, a byte order mark.
TEST(RecordDetail, ValueIsTheLineWrittenAgainCompactly) {
  // Each line is meant to stress the value writer. They cover leading whitespace after a byte
  // order mark, repeated keys at several depths, escapes and non-ASCII keys, number forms at and
  // beyond 64-bit and double range, empty containers, and a top-level string.
  const std::vector<std::string> lines = {
      "\xEF\xBB\xBF { \"bom\" : [ 1 , 2 ] }",
      R"({"a":{"b":[1,{"c":1,"c":2}],"b":0},"a":{"x":1,"x":[{"y":{}}]},"z":"\u0000"})",
      R"({"k\t\"":"\u001b[31m\u202e\ud83d\ude00 \\ \/","\u00e9":"é","é":"\u0065\u0301"})",
      R"([0,-0,1.0,-0.0,1e2,1E+2,1e-7,0.000001,1.5e300,123456789012345678901,)"
      R"(18446744073709551615,-9223372036854775809,1e-400,100000000000000000.0])",
      R"({"e":{},"a":[],"n":[[],[{}],{"":[]}],"s":""})",
      "\"just text\"",
  };
  std::string log;
  // Every line ends with a line feed, so the final one adds no start in line_starts, and starts[i]
  // lines up with lines[i].
  for (const std::string& line : lines) log += line + "\n";
  HandlerFixture f(log);
  const auto starts = line_starts(log);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // The expected value comes from the same parser and writer applied to the line's JSON bytes.
    // The test therefore checks that get_record follows that path, not any particular spelling of
    // each value.
    const auto value = json::parse(json_bytes_of_line(lines[i], starts[i]));
    ASSERT_TRUE(value.has_value());
    const HttpResponse r = f.call(get_record, {id_of(starts[i])});
    ASSERT_EQ(r.status, 200u);
    // The writer's text must sit directly between "value": and ,"raw":, so a value written with
    // extra members or in another form fails the test.
    EXPECT_NE(r.body.find(R"("value":)" + json::to_string(*value) + R"(,"raw":)"),
              std::string::npos)
        << r.body;
  }
}

// The members the lines above never reach: no line number yet, a value after a byte order mark
// that is not an object, a truncated raw text.
TEST(RecordDetail, ReplyWithoutALineNumberAndWithATruncatedRawText) {
  // record_detail_json is called on a hand-built detail with no physical line, which prints as
  // null. value_from = 3 makes the value start after the 3-byte byte order mark. The raw text
  // shows that mark as <U+FEFF>. The repeated key "k" keeps its last value, and 1E2 is written as
  // 100.0.
  RecordDetail detail;
  detail.id = "r:00000000000000ff";
  detail.byte_offset = 255;
  detail.bytes = 9000000;
  detail.parse_status = "non_object";
  detail.raw = "\xEF\xBB\xBF[ 1, \"a\\\"b\", {\"k\":1, \"k\":[]}, 1E2 ]";
  detail.value_from = 3;
  EXPECT_EQ(
      record_detail_json(detail),
      R"({"id":"r:00000000000000ff","physical_line":null,"byte_offset":255,)"
      R"("bytes":9000000,"parse_status":"non_object","value":[1,"a\"b",{"k":[]},100.0],)"
      R"("raw":"<U+FEFF>[ 1, \"a\\\"b\", {\"k\":1, \"k\":[]}, 1E2 ]","raw_truncated":false})");
  // With value_from reset, no value member is written. The raw text ends in the first two bytes of
  // a three-byte character, and the output drops those bytes, ending the raw string at the last
  // whole character.
  detail.parse_status = "oversized";
  detail.raw = "[1,\"a\\\"b\"\xE2\x82";
  detail.value_from.reset();
  detail.raw_truncated = true;
  EXPECT_EQ(record_detail_json(detail),
            R"({"id":"r:00000000000000ff","physical_line":null,"byte_offset":255,)"
            R"("bytes":9000000,"parse_status":"oversized",)"
            R"("raw":"[1,\"a\\\"b\"","raw_truncated":true})");
}

// An oversized line's raw text is its first 8 MiB up to the last whole character: a cut inside
// a 2-, 3- or 4-byte character leaves that character out instead of showing U+FFFD.
TEST(RecordDetail, OversizedRawTextEndsOnAWholeCharacter) {
  // The cap is 8 MiB, or 8388608 bytes.
  constexpr std::size_t kCap = 8 * 1024 * 1024;
  struct Case {
    std::string character;
    std::size_t inside;  // bytes of the character before the cap
  };
  for (const Case& c : {Case{"\xC3\xA9", 1}, Case{"\xE2\x82\xAC", 1}, Case{"\xE2\x82\xAC", 2},
                        Case{"\xF0\x9F\x98\x80", 1}, Case{"\xF0\x9F\x98\x80", 3}}) {
    SCOPED_TRACE(testing::PrintToString(c.character) + " cut after " + std::to_string(c.inside));
    // head is kCap - inside bytes long, so the character starts that many bytes before the cap.
    // For é with inside 1, head is 8388607 bytes, é's first byte is the last byte kept, and its
    // second byte falls past the cap.
    const std::string head = "\"" + std::string(kCap - c.inside - 1, 'x');
    HandlerFixture f(head + c.character + std::string(1024, 'y') + "\"\n");
    const HttpResponse r = f.call(get_record, {id_of(0)});
    ASSERT_EQ(r.status, 200u);
    const std::size_t raw = r.body.find(R"("raw":)");
    ASSERT_NE(raw, std::string::npos);
    // The comparison uses == inside EXPECT_TRUE so that a failure does not print two 8 MiB
    // strings, only the last 40 bytes of the body. The expected raw text is head with its leading
    // quote escaped, so the split character is left out entirely.
    EXPECT_TRUE(r.body.substr(raw) ==
                R"("raw":"\")" + head.substr(1) + R"(","raw_truncated":true})")
        << r.body.substr(r.body.size() - 40);
  }
}

// A record's detail is built only for a client that is still there. The client leaves at a known
// point of the request instead of racing its job: before the job is run (the job is dropped and
// the record never read), or while the job reads the record (the source's read marks the client
// gone: the record is read but no detail is written). A client that stays gets the detail.
TEST(RecordDetail, NoDetailIsBuiltForAClientThatHasGone) {
  // Each case fixes when the client leaves, whether the record's bytes must be read, and whether a
  // detail body must come back.
  enum class Leaves : std::uint8_t { kNever, kBeforeTheJob, kWhileTheJobReads };
  struct GoneCase {
    const char* name;
    Leaves leaves;
    bool record_read;
    bool detail;
  };
  // The line is about 256 KiB, so the bytes read show clearly whether the job read the record.
  const std::string line = R"({"msg":"big","data":")" + std::string(256 * 1024, 'x') + "\"}";
  for (const GoneCase& c : {GoneCase{"stays", Leaves::kNever, true, true},
                            GoneCase{"gone before the job", Leaves::kBeforeTheJob, false, false},
                            GoneCase{"leaves while the job reads the record",
                                     Leaves::kWhileTheJobReads, true, false}}) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<kesa::test::MemorySource>(line + "\n" + kLog);
    const StateHandle state = test::make_state(source);  // jobs run inline
    // The index's thread has read the source and ended: every read from here is the request's.
    ASSERT_TRUE(state->log().source()->index->progress().total_lines.has_value());
    HttpRequest request = test::get({}, {id_of(0)});
    // The request and this copy share one flag. Setting it through the copy, whether now or from
    // the source's read hook, is what the handler sees as the client leaving.
    const ClientGone gone = request.client_gone;
    if (c.leaves == Leaves::kBeforeTheJob) gone->store(true);
    if (c.leaves == Leaves::kWhileTheJobReads) source->on_read([gone] { gone->store(true); });
    const std::uint64_t before = source->bytes_read();
    const HttpResponse r = test::call(get_record, state, std::move(request));
    // These are the bytes read by this request alone, since the counter was sampled after
    // indexing.
    const std::uint64_t read = source->bytes_read() - before;
    if (c.record_read) {
      EXPECT_GE(read, line.size());
    } else {
      EXPECT_EQ(read, 0u);
    }
    // A detail counts as built only if the body starts with the record's id. The status is checked
    // only for the client that stays.
    EXPECT_EQ(r.body.find(R"({"id":"r:0000000000000000",)") == 0, c.detail)
        << r.status << " " << r.body.substr(0, 80);
    if (c.detail) {
      EXPECT_EQ(r.status, 200u);
    }
  }
}

class MatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ViewSpec spec;
    spec.search = SearchSpec{SearchScope::full_raw(), "x", false};
    f.add_view("s", spec);
    ViewSpec level_only;
    level_only.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
    f.add_view("warn", level_only);
  }
  // The expected start of a hit answer for 1-based line, whose cursor is in generation 42.
  std::string hit(std::size_t line) {
    return R"({"found":")" + id_of(starts[line - 1]) + R"(","found_cursor":")" +
           format_cursor(42, starts[line - 1]) + R"(","physical_line":)" + std::to_string(line);
  }
  HandlerFixture f{kLog};
  std::vector<std::uint64_t> starts = line_starts(kLog);
};

TEST_F(MatchTest, FindsTheNearestHitEitherWayAndRefusesBadQueries) {
  f.wait_indexed();
  // Generation 7 differs from the fixture's 42, so this cursor is refused as stale with 409.
  const std::string stale = format_cursor(7, 0);
  struct Prefix {
    std::string query;
    unsigned status;
    std::string starts_with;
  };
  const std::vector<Prefix> table = {
      {"", 200, hit(2)},
      {"direction=prev", 200, hit(4)},
      {"direction=next&from=" + id_of(starts[1]), 200, hit(3)},  // a malformed line can hit
      {"direction=next&from=" + id_of(starts[2]), 200, hit(4)},
      {"direction=prev&from=" + id_of(starts[2]), 200, hit(2)},
      {"direction=prev&from=" + id_of(starts[1]), 200,
       R"({"found":null,"found_cursor":null,"physical_line":null,"cursor":null,"complete":true,"scanned_bytes":)"},
      {"from=" + id_of(starts[4]), 200,
       R"({"found":null,"found_cursor":null,"physical_line":null,"cursor":null,"complete":true,"scanned_bytes":0})"},
      // The cursor decides, even beside a malformed from; the line at the cursor is included.
      {"cursor=" + format_cursor(42, starts[1]) + "&from=zz", 200, hit(2)},
      {"direction=NEXT", 400, error_json("BAD_DIRECTION", "direction must be next or prev")},
      {"direction=", 400, error_json("BAD_DIRECTION", "direction must be next or prev")},
      {"from=r:1", 400, error_json("BAD_CURSOR", "not a line start")},
      {"from=q", 400, error_json("BAD_ID", "malformed record id")},
      {"cursor=" + stale, 409, error_json("STALE_GENERATION", "the log changed; reload the view")},
      {"cursor=c:1", 400, error_json("BAD_CURSOR", "malformed cursor")},
      {"from=a&from=b", 400, "Failed to deserialize query string"},
      {"other=1&other=2", 200, hit(2)},
  };
  for (const Prefix& c : table) {
    SCOPED_TRACE(c.query);
    const HttpResponse r = f.call(find_match, {"s"}, c.query);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(c.starts_with)) << r.body;
  }
  // View "all" has no search, and that refusal comes before the bad direction is looked at. A view
  // with only a level filter is refused too, with 400.
  EXPECT_EQ(f.call(find_match, {"all"}, "direction=bad").body,
            error_json("NO_SEARCH", "the view has no search"));
  EXPECT_EQ(f.call(find_match, {"warn"}).status, 400u);
  EXPECT_EQ(f.call(find_match, {"v9"}).body, error_json("UNKNOWN_VIEW", "unknown view"));
}

// The answer's shapes whole: a hit with and without its line number, a pause with a cursor to
// go on from, and the end of the data without a hit.
TEST(Match, AnswerShapes) {
  // Every step reports 4096 bytes scanned, so only the hits, more and position vary between cases.
  auto step = [](std::vector<std::uint64_t> hits, bool more, std::uint64_t position) {
    ScanStep s;
    s.hits = std::move(hits);
    s.more = more;
    s.position = position;
    s.bytes_scanned = 4096;
    return s;
  };
  struct Case {
    ScanStep step;
    std::optional<std::uint64_t> line;
    std::string body;
  };
  // A hit never carries a cursor, and is not complete even when more is false. Without a hit, more
  // gives a cursor at the position, 64 (hex 40), and the line number passed in is dropped. Only no
  // hit together with no more is complete.
  const std::vector<Case> cases = {
      {step({31}, true, 64), 2,
       R"({"found":"r:000000000000001f","found_cursor":"c:000000000000002a:000000000000001f",)"
       R"("physical_line":2,"cursor":null,"complete":false,"scanned_bytes":4096})"},
      {step({31}, false, 64), std::nullopt,
       R"({"found":"r:000000000000001f","found_cursor":"c:000000000000002a:000000000000001f",)"
       R"("physical_line":null,"cursor":null,"complete":false,"scanned_bytes":4096})"},
      {step({}, true, 64), 7,
       R"({"found":null,"found_cursor":null,"physical_line":null,)"
       R"("cursor":"c:000000000000002a:0000000000000040","complete":false,"scanned_bytes":4096})"},
      {step({}, false, 64), std::nullopt,
       R"({"found":null,"found_cursor":null,"physical_line":null,"cursor":null,"complete":true,)"
       R"("scanned_bytes":4096})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(match_json(c.step, 42, c.line), c.body);
  }
}

TEST_F(MatchTest, AFifthScanIsRefusedWhileFourRun) {
  std::vector<ScanPermit> held;
  // Holding four permits fills every scan slot for this state. Clearing them frees the slots for
  // the last call.
  for (int i = 0; i < 4; ++i) held.push_back(std::move(acquire_scan_permit(f.state).value()));
  EXPECT_EQ(f.call(find_match, {"s"}).body, error_json("BUSY", "too many concurrent scans; retry"));
  held.clear();
  EXPECT_EQ(f.call(find_match, {"s"}).status, 200u);
}

TEST(Match, AFarHitIsReachedThroughPauses) {
  // 40 MiB without a hit, then one: the first answers pause with a cursor to go on from.
  std::string data;
  // Each filler line is 111 bytes, and none contains the needle.
  const std::string line = "{\"msg\":\"" + std::string(100, 'a') + "\"}\n";
  while (data.size() < 40u * 1024 * 1024) data += line;
  // far is the byte offset where the needle line begins, which is the id the final answer must
  // name.
  const std::uint64_t far = data.size();
  data += "{\"msg\":\"needle\"}\n";
  HandlerFixture f(std::move(data));
  ViewSpec spec;
  spec.search = SearchSpec{SearchScope::full_raw(), "needle", false};
  f.add_view("s", spec);
  std::string query;
  int pauses = 0;
  for (int i = 0; i < 100; ++i) {
    const HttpResponse r = f.call(find_match, {"s"}, query);
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::size_t at = r.body.find(R"("cursor":"c:)");
    if (at == std::string::npos) {
      EXPECT_TRUE(r.body.starts_with(R"({"found":")" + id_of(far))) << r.body;
      break;
    }
    ++pauses;
    EXPECT_NE(r.body.find(R"("complete":false)"), std::string::npos);
    // at points to "cursor":"c:, and the 10 characters of "cursor":" are skipped. The 35
    // characters kept are "c:", 16 hex digits, ":" and 16 more hex digits, which form the whole
    // cursor.
    query = "cursor=" + r.body.substr(at + 10, 35);
  }
  EXPECT_GE(pauses, 1);
}

TEST(Count, AllFollowsTheIndexAndAStoredViewCountsOnItsThread) {
  HandlerFixture f(kLog);
  f.wait_indexed();
  // The view "all" takes its count from the index: all 5 lines, complete once indexing is done.
  EXPECT_EQ(f.call(count_view, {"all"}).body, R"({"visible":5,"complete":true})");
  ViewSpec spec;
  spec.level = LevelFilter{Level::kWarn, LevelMode::kAtLeast};
  f.add_view("v1", spec);
  std::string body;
  for (int i = 0; i < 2000; ++i) {
    body = f.call(count_view, {"v1"}).body;
    if (body.find("true") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(body, R"({"visible":2,"complete":true})");
  EXPECT_EQ(f.call(count_view, {"v1"}).body, body);
  // View names are matched exactly, so "All" is unknown.
  EXPECT_EQ(f.call(count_view, {"All"}).body, error_json("UNKNOWN_VIEW", "unknown view"));
  EXPECT_EQ(f.call(count_view, {"v2"}).status, 404u);
}

TEST(Count, TwoFirstRequestsStartOneThread) {
  HandlerFixture f(kLog);
  f.add_view("v1", ViewSpec{});
  // The first count request starts the view's counter. The test keeps its progress cell and checks
  // that the second request reuses the same cell rather than starting another.
  f.call(count_view, {"v1"});
  const CountProgressCell* first = nullptr;
  f.state->views().with_entry("v1", [&](ViewEntry& e) { first = e.count->progress(); });
  ASSERT_NE(first, nullptr);
  f.call(count_view, {"v1"});
  f.state->views().with_entry("v1", [&](ViewEntry& e) { EXPECT_EQ(e.count->progress(), first); });
}

TEST(Count, AGrowingInputIsNotComplete) {
  HandlerFixture f("{\"a\":1}\n", /*complete=*/false);
  // While the input is still growing, even the view "all" reports complete false. count_json
  // formats exactly the two members given to it.
  EXPECT_TRUE(f.call(count_view, {"all"}).body.ends_with(R"("complete":false})"));
  EXPECT_EQ(count_json(3, false), R"({"visible":3,"complete":false})");
}

}  // namespace
}  // namespace kesa::web
