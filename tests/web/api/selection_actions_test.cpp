// Unit: api_selection_actions.
// Selection actions as the router calls them: batches, their limits and refusals, the count
// that follows, and batches of one session sent at the same time applied one after another.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "web/api/handlers.hpp"
#include "web/handler_fixture.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {
namespace {

using test::HandlerFixture;

// Builds `lines` JSON lines in which odd numbers are "error" and even numbers are "info", each
// carrying its own number as "n". The 40 lines used below therefore hold 20 error lines (1, 3, …,
// 39).
std::string numbered_log(int lines) {
  std::string data;
  for (int i = 0; i < lines; ++i) {
    data += R"({"level":")" + std::string(i % 2 ? "error" : "info") + R"(","n":)" +
            std::to_string(i) + "}\n";
  }
  return data;
}

class SelectionActions : public ::testing::Test {
 protected:
  // Records the byte offset where each line starts, adds an "errors" view that keeps exactly the
  // error level, and opens one selection session. `value()` requires that session to be created;
  // later calls to `batch` and `settled` act on it.
  SelectionActions() : f(numbered_log(40)) {
    for (std::size_t i = 0; i < f.memory->len(); ++i) {
      // A byte starts a line when it is the first byte or follows a newline, so `starts[k]` is the
      // offset of line k.
      if (i == 0 || data()[i - 1] == '\n') starts.push_back(i);
    }
    ViewSpec errors;
    errors.level = LevelFilter{Level::kError, LevelMode::kExactly};
    f.add_view("errors", errors);
    session = f.state->selections().create(42, f.state->ids()).value();
  }
  // Reads the whole input back through `read_at` into a string of the reported length.
  std::string data() {
    std::string out(f.memory->len(), '\0');
    (void)f.memory->read_at(0, std::span<char>(out.data(), out.size()));
    return out;
  }
  // Record ids are made from a line's starting byte offset, so `id(k)` names line k.
  std::string id(std::size_t line) { return format_record_id(starts[line]); }
  std::string ids(std::initializer_list<std::size_t> lines) {
    std::string out;
    for (std::size_t line : lines) out += (out.empty() ? "\"" : ",\"") + id(line) + "\"";
    return "[" + out + "]";
  }
  // Wraps the comma-separated actions in `{"actions":[...]}` and posts them to the fixture's
  // session, or to `on` when it is given.
  HttpResponse batch(const std::string& actions, const std::string& on = "") {
    return f.call(apply_selection_actions, {on.empty() ? session : on}, {},
                  R"({"actions":[)" + actions + "]}");
  }
  // The final status once the count (if any) has finished.
  std::string settled() {
    std::string body;
    // Polls up to 4000 times with 5 ms sleeps, about 20 seconds. If the count never completes, the
    // last body is returned and the caller's comparison fails.
    for (int i = 0; i < 4000; ++i) {
      body = f.call(get_selection, {session}).body;
      if (body.find(R"("complete":true)") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return body;
  }

  HandlerFixture f;
  std::vector<std::uint64_t> starts;
  std::string session;
};

TEST_F(SelectionActions, BatchesChangeTheSelectionInOrder) {
  struct Step {
    std::string actions;
    std::string status;  // settled status afterwards
  };
  const std::vector<Step> steps = {
      {R"({"op":"mark","ids":)" + ids({0, 0, 2}) + "}",
       R"({"count":2,"complete":true,"empty":false})"},
      {R"({"ids":)" + ids({2}) + R"(,"op":"unmark"},{"op":"unmark","ids":)" + ids({5}) + "}",
       R"({"count":1,"complete":true,"empty":false})"},
      // A range in either order; unmarking inside it excludes, marking again takes that back.
      {R"({"op":"range","first":")" + id(9) + R"(","last":")" + id(4) + R"(","view_id":null})",
       R"({"count":7,"complete":true,"empty":false})"},
      {R"({"op":"unmark","ids":)" + ids({5}) + "}", R"({"count":6,"complete":true,"empty":false})"},
      {R"({"op":"mark","ids":)" + ids({5}) + "}", R"({"count":7,"complete":true,"empty":false})"},
      {R"({"op":"unmark","ids":)" + ids({6}) + "}", R"({"count":6,"complete":true,"empty":false})"},
      // A whole view (20 error lines) takes the exclusions back.
      {R"({"op":"select_view","view_id":"errors"})",
       R"({"count":24,"complete":true,"empty":false})"},
      {R"({"op":"select_view","view_id":"errors"})",
       R"({"count":24,"complete":true,"empty":false})"},
      {R"({"op":"clear","extra":[1,{"x":2}]})", R"({"count":0,"complete":true,"empty":true})"},
      // A range through a view keeps only that view's rows.
      {R"({"op":"range","first":")" + id(0) + R"(","last":")" + id(9) + R"(","view_id":"errors"})",
       R"({"count":5,"complete":true,"empty":false})"},
      {"", R"({"count":5,"complete":true,"empty":false})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.actions);
    const HttpResponse r = batch(step.actions);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(settled(), step.status);
  }
  // The batch reply itself carries the selection status, so a "clear" can be checked without
  // polling.
  EXPECT_EQ(batch(R"({"op":"clear"})").body, R"({"count":0,"complete":true,"empty":true})");
}

// Each case places a valid action before the failing one. The settled count staying 0 shows that
// the earlier action of a refused batch is not kept.
TEST_F(SelectionActions, AFailedBatchChangesNothing) {
  const std::string error_prefix = R"({"error":{"code":")";
  struct Case {
    std::string actions;
    unsigned status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {R"({"op":"mark","ids":)" + ids({1}) + R"(},{"op":"mark","ids":["q"]})", 400, "BAD_ID"},
      {R"({"op":"mark","ids":)" + ids({1}) + R"(},{"op":"mark","ids":["r:1"]})", 400, "BAD_CURSOR"},
      {R"({"op":"mark","ids":["r:ffffff"]})", 404, "NOT_FOUND"},
      {R"({"op":"range","first":")" + id(1) + R"(","last":"r:3"})", 400, "BAD_CURSOR"},
      {R"({"op":"range","first":")" + id(1) + R"(","last":")" + id(2) + R"(","view_id":"v9"})", 404,
       "UNKNOWN_VIEW"},
      {R"({"op":"select_view","view_id":"All"})", 404, "UNKNOWN_VIEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actions);
    const HttpResponse r = batch(c.actions);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.body.starts_with(error_prefix + c.code + "\"")) << r.body;
    EXPECT_EQ(settled(), R"({"count":0,"complete":true,"empty":true})");
  }
  // An unknown session is refused with its own code once the batch itself is acceptable.
  EXPECT_EQ(batch("", "sel999").body,
            R"({"error":{"code":"UNKNOWN_SELECTION","message":"unknown or expired selection"}})");
}

// The limit counts each id of a mark and at least one per action. So 500 + 501 ids, 1000 ids plus
// a "clear", and 1001 empty marks all reach 1001 and are refused.
TEST_F(SelectionActions, BatchLimits) {
  auto marks = [&](int n) {
    std::string list;
    for (int i = 0; i < n; ++i)
      list += (i ? ",\"" : "\"") + id(static_cast<std::size_t>(i % 40)) + "\"";
    return R"({"op":"mark","ids":[)" + list + "]}";
  };
  auto repeat = [](const std::string& action, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + action;
    return out;
  };
  const std::string too_many =
      R"({"error":{"code":"TOO_MANY_ACTIONS","message":"at most 1000 marks per request; use a range or select_view"}})";
  EXPECT_EQ(batch(marks(1001)).body, too_many);
  EXPECT_EQ(batch(marks(500) + "," + marks(501)).body, too_many);
  EXPECT_EQ(batch(marks(1000) + R"(,{"op":"clear"})").body, too_many);
  EXPECT_EQ(batch(repeat(R"({"op":"mark","ids":[]})", 1001)).body, too_many);
  // The limit is checked before the session is looked up, so an unknown session still gets
  // TOO_MANY_ACTIONS.
  EXPECT_EQ(batch(marks(1001), "sel999").body, too_many);  // before the session is looked up
  // Exactly 1000 ids is accepted. They cycle through the 40 lines, so the count is 40.
  EXPECT_EQ(batch(marks(1000)).body, R"({"count":40,"complete":true,"empty":false})");

  // 32 different snapshots, then the 33rd is refused.
  for (int i = 0; i < 33; ++i) {
    ViewSpec spec;
    // Each view keeps only the lines whose raw text contains `n":` followed by i, giving 33
    // distinct filter views.
    spec.search = SearchSpec{SearchScope::full_raw(), "n\":" + std::to_string(i), false};
    spec.matches_only = true;
    f.add_view("s" + std::to_string(i), spec);
  }
  std::string snapshots;
  for (int i = 0; i < 32; ++i)
    snapshots += (i ? "," : "") + std::string(R"({"op":"select_view","view_id":"s)") +
                 std::to_string(i) + "\"}";
  EXPECT_EQ(batch(snapshots).status, 200u);
  // Selecting an already-held view again does not count as a new filter selection.
  EXPECT_EQ(batch(R"({"op":"select_view","view_id":"s0"})").status, 200u);  // the same again
  EXPECT_EQ(batch(R"({"op":"select_view","view_id":"s32"})").body,
            R"({"error":{"code":"SELECTION","message":"at most 32 filter selections"}})");
}

// The body is decoded before the session is looked up, so the unknown `sel999` still yields the
// 422 decoding refusal for the capitalised op.
TEST_F(SelectionActions, ABodyThatCannotBeReadIsRefusedAsText) {
  const HttpResponse r =
      f.call(apply_selection_actions, {"sel999"}, {}, R"({"actions":[{"op":"Mark"}]})");
  EXPECT_EQ(r.status, 422u);
  EXPECT_TRUE(
      r.body.starts_with("Failed to deserialize the JSON body into the target type: actions[0].op"))
      << r.body;
}

TEST_F(SelectionActions, BatchesSentTogetherAreAllApplied) {
  // Forty batches at once, each marking or ranging its own records: applied one after another,
  // none is lost to another working on an older copy.
  std::vector<std::jthread> senders;
  std::atomic<int> ok{0};
  for (std::size_t line = 0; line < 40; ++line) {
    senders.emplace_back([&, line] {
      const std::string action = line % 10 == 0 ? R"({"op":"range","first":")" + id(line) +
                                                      R"(","last":")" + id(line + 1) + "\"}"
                                                : R"({"op":"mark","ids":[")" + id(line) + "\"]}";
      if (batch(action).status == 200) ++ok;
    });
  }
  // Clearing the vector destroys each `std::jthread`, which joins it, so every request has
  // finished before the checks.
  senders.clear();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(settled(), R"({"count":40,"complete":true,"empty":false})");
}

}  // namespace
}  // namespace kesa::web
