// Units: api_views (create_view), selection_store (its handlers) and api_meta.
#include <gtest/gtest.h>

#include <string>

#include "web/api/api_meta.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using test::call;
using test::get;
using test::make_state;
using test::post_json;

// Two JSON lines whose "user" object has a key containing a dot. The meta test below reports the
// input as 155 bytes and 2 physical lines.
const std::string kLog =
    "{\"time\":\"2024-01-01T00:00:00Z\",\"level\":\"info\",\"msg\":\"start\",\"user\":{\"a.b\":1}}"
    "\n"
    "{\"time\":\"2024-01-01T00:00:01Z\",\"level\":\"warn\",\"msg\":\"next\",\"user\":{\"a.b\":2}}"
    "\n";

// Selections and views draw ids from one counter, so the steps yield sel1, v2, v3 and sel4. The
// three refused views take no number. `create_selection` accepts a body that is not JSON or is
// empty.
TEST(Views, IdsShareOneSequenceAndRefusalsTakeNoNumber) {
  auto state = make_state(kLog);
  struct Step {
    Handler handler;
    std::string body;
    unsigned status;
    std::string reply;
  };
  // 4096 bytes is the largest accepted needle; 4097 is refused.
  const std::string long_needle(4097, 'x');
  const std::string max_needle(4096, 'x');
  std::string wide_needle;
  // The euro sign is three UTF-8 bytes, so 2000 characters make 6000 bytes. Its refusal shows the
  // limit is measured in bytes, not characters.
  for (int i = 0; i < 2000; ++i) wide_needle += "\xe2\x82\xac";  // 6000 bytes
  const std::string too_long =
      R"({"error":{"code":"QUERY_TOO_LONG","message":"query text is limited to 4 KiB"}})";
  const Step steps[] = {
      {create_selection, "not json", 200,
       R"({"selection_id":"sel1","generation":"g-000000000000002a"})"},
      {create_view, "{}", 200, R"({"view_id":"v2","generation":"g-000000000000002a"})"},
      {create_view, R"({"search":{"scope":{"kind":"full_raw"},"needle":")" + long_needle + "\"}}",
       413, too_long},
      {create_view, R"({"search":{"scope":{"kind":"full_raw"},"needle":")" + wide_needle + "\"}}",
       413, too_long},
      {create_view, R"({"field_filter":{"path":["msg"],"needle":")" + long_needle + "\"}}", 413,
       too_long},
      {create_view, R"({"field_filter":{"path":["msg"],"needle":")" + max_needle + "\"}}", 200,
       R"({"view_id":"v3","generation":"g-000000000000002a"})"},
      {create_selection, "", 200, R"({"selection_id":"sel4","generation":"g-000000000000002a"})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.reply);
    const HttpResponse r = call(step.handler, state, post_json(step.body));
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.body, step.reply);
  }
  // Stored views are found by their exact id; "all" always exists.
  EXPECT_EQ(call(get_view_rows, state, get("limit=1", {"v2"})).status, 200u);
  EXPECT_EQ(call(get_view_rows, state, get("limit=1", {"v3"})).status, 200u);
  // View lookup is case-sensitive, so "V2" and "All" are unknown.
  EXPECT_EQ(call(get_view_rows, state, get("limit=1", {"V2"})).status, 404u);
  EXPECT_EQ(call(get_view_rows, state, get("limit=1", {"All"})).status, 404u);
}

// Creates v1..v64, then reads v1 so that v2 becomes the least recently used. The 65th view then
// evicts v2 while v1 stays readable.
TEST(Views, SixtyFifthViewEvictsTheLeastRecentlyUsed) {
  auto state = make_state(kLog);
  for (int i = 1; i <= 64; ++i) EXPECT_EQ(call(create_view, state, post_json("{}")).status, 200u);
  EXPECT_EQ(call(get_view_rows, state, get("", {"v1"})).status,
            200u);  // v1 used again: v2 is oldest
  EXPECT_EQ(call(create_view, state, post_json("{}")).body,
            R"({"view_id":"v65","generation":"g-000000000000002a"})");
  EXPECT_EQ(call(get_view_rows, state, get("", {"v2"})).body,
            R"({"error":{"code":"UNKNOWN_VIEW","message":"unknown view"}})");
  EXPECT_EQ(call(get_view_rows, state, get("", {"v1"})).status, 200u);
}

// Eight sessions sel1..sel8 fit and a ninth is refused. The refusal takes no number from the
// shared counter, so the next view is v9.
TEST(Selections, StatusOfANewSessionAndTheLimitOfEight) {
  auto state = make_state(kLog);
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(call(create_selection, state, post_json("{}", "")).status, 200u);
  EXPECT_EQ(call(create_selection, state, post_json("{}")).body,
            R"({"error":{"code":"TOO_MANY_SELECTIONS","message":"too many selection sessions"}})");
  EXPECT_EQ(call(create_view, state, post_json("{}")).body,
            R"({"view_id":"v9","generation":"g-000000000000002a"})");
  EXPECT_EQ(call(get_selection, state, get("", {"sel8"})).body,
            R"({"count":0,"complete":true,"empty":true})");
  // Session ids must match exactly: no other case, no leading zero, no id that was never issued,
  // and not empty.
  for (const char* id : {"SEL1", "sel01", "sel9", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(call(get_selection, state, get("", {id})).body,
              R"({"error":{"code":"UNKNOWN_SELECTION","message":"unknown or expired selection"}})");
  }
}

// The configured columns are listed even when absent from the data ("nope"), and an escaped dot
// keeps "user.a\.b" as one path. "all_columns" instead lists what the data holds. The default
// view's exact-warn level filter appears as "initial_view".
TEST(Meta, DescribesTheSessionMemberByMember) {
  auto state =
      make_state(kLog, {.default_view = {.level = LevelFilter{Level::kWarn, LevelMode::kExactly},
                                         .field_filter = {},
                                         .search = {},
                                         .matches_only = false},
                        .column_names = std::vector<std::string>{"time", "nope", "user.a\\.b"},
                        .complete = true,
                        .wait_for_index = true});
  const HttpResponse r = call(get_meta, state, get());
  EXPECT_EQ(r.status, 200u);
  const std::string keys =
      R"~([{"keys":"Up/Down, k/j","action":"Move focused row"},)~"
      R"~({"keys":"PageUp/PageDown, Home/End","action":"Move one page / first or last row"},)~"
      R"~({"keys":"Enter, double-click","action":"Record detail"},)~"
      R"~({"keys":"Space, Ctrl/Cmd+click","action":"Mark or unmark the row"},)~"
      R"~({"keys":"v, Shift+click, Shift+Up/Down","action":"Range selection"},)~"
      R"~({"keys":"Ctrl+A","action":"Select all rows of the current view"},)~"
      R"~({"keys":"u","action":"Clear the selection"},)~"
      R"~({"keys":"/","action":"Search box (Ctrl+F too, when the browser allows it)"},)~"
      R"~({"keys":"n/N, F3/Shift+F3","action":"Next/previous match"},)~"
      R"~({"keys":"M","action":"Show only matching rows (toggle)"},)~"
      R"~({"keys":"f","action":"Field filter box"},)~"
      R"~({"keys":"1, 2, 3, L, =","action":"Level filter: all, WARN+, ERROR+, choose, mode"},)~"
      R"~({"keys":":, Ctrl+G","action":"Go to physical line"},)~"
      R"~({"keys":"y","action":"Copy selected (or focused) lines"},)~"
      R"~({"keys":"e","action":"Export (download)"},)~"
      R"~({"keys":"c","action":"Columns"},)~"
      R"~({"keys":"?","action":"Help"},)~"
      R"~({"keys":"Esc","action":"Close a panel or cancel a range"}])~";
  EXPECT_EQ(
      r.body,
      R"({"api_version":1,"generation":"g-000000000000002a",)"
      R"("source":{"display_name":"memory","size_bytes":155,"bytes_available":155,"complete":true},)"
      R"("index":{"scanned_bytes":155,"total_physical_lines":2,"complete":true},)"
      R"("columns":[{"id":"time","label":"TIME","kind":"semantic","role":"time","width":8,"flex":false},)"
      R"({"id":"field:nope","label":"NOPE","kind":"path","path":"nope","width":12,"flex":false},)"
      R"({"id":"field:user.a\\.b","label":"USER.A\\.B","kind":"path","path":"user.a\\.b","width":9,"flex":false}],)"
      R"("all_columns":[{"id":"time","label":"TIME","kind":"semantic","role":"time","width":8,"flex":false},)"
      R"({"id":"level","label":"LEVEL","kind":"semantic","role":"level","width":5,"flex":false},)"
      R"({"id":"message","label":"MESSAGE","kind":"semantic","role":"message","width":40,"flex":true},)"
      R"({"id":"field:user","label":"USER","kind":"path","path":"user","width":12,"flex":false},)"
      R"({"id":"field:user.a\\.b","label":"USER.A\\.B","kind":"path","path":"user.a\\.b","width":9,"flex":false}],)"
      R"("initial_view":{"level":{"level":"warn","mode":"exactly"},"field_filter":null,"search":null,"matches_only":false},)"
      R"("limits":{"max_page_size":200,"max_copy_bytes":10485760,"max_query_bytes":4096,"max_selection_actions":1000},)"
      R"("keys":)" +
          keys + "}");
}

// An input with no JSON objects offers only the raw line column, both as the chosen and as the
// available columns.
TEST(Meta, RawColumnOnlyWithoutObjectsAndResamplingOfAGrowingInput) {
  auto raw = make_state("plain text\n");
  const std::string body = call(get_meta, raw, get()).body;
  const std::string raw_column =
      R"([{"id":"raw","label":"LINE","kind":"raw","width":40,"flex":true}])";
  EXPECT_NE(body.find(R"("columns":)" + raw_column), std::string::npos) << body;
  EXPECT_NE(body.find(R"("all_columns":)" + raw_column), std::string::npos) << body;

  // A growing input: every call samples again until a sample is final; the flag never goes back.
  auto state = make_state(
      kLog, {.default_view = {}, .column_names = {}, .complete = false, .wait_for_index = true});
  // The input is not complete, so the sample starts out not final.
  EXPECT_FALSE(state->log().sample_final());
  state->log().replace_sample(state->log().schema(), {}, false);
  // After a non-final empty sample is stored, `get_meta` samples again and the "time" column
  // returns. While the input is incomplete, the line total is null.
  EXPECT_NE(call(get_meta, state, get()).body.find(R"("columns":[{"id":"time")"),
            std::string::npos);
  EXPECT_NE(
      call(get_meta, state, get()).body.find(R"("total_physical_lines":null,"complete":false)"),
      std::string::npos);
  // Once a sample is stored as final, later calls keep it, so the empty column list stays.
  state->log().replace_sample(state->log().schema(), {}, true);
  EXPECT_NE(call(get_meta, state, get()).body.find(R"("columns":[])"), std::string::npos);
}

}  // namespace
}  // namespace kesa::web
