// Units: the limits that api_meta and api_export tell the page, each held to the handler that
// enforces it: a request at the told limit is accepted and one past it refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/json/json.hpp"
#include "web/api/api_export.hpp"
#include "web/session/export_tickets.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using test::call;
using test::get;
using test::make_state;
using test::post_json;

// Two short JSON lines: enough for meta, rows, views and selections to answer, so each status
// below turns on the limit being probed.
const std::string kLog = "{\"level\":\"info\",\"msg\":\"a\"}\n{\"level\":\"warn\",\"msg\":\"b\"}\n";

// The member `key` of a JSON object text, as an unsigned integer (0 when absent or another kind).
std::uint64_t number_of(const json::Value& object, std::string_view key) {
  // A member that is absent gives a null pointer here, and the function answers 0.
  const json::Value* value = object.as_object().find(key);
  if (value == nullptr) return 0;
  // An int member is converted; any other kind, such as a string, gives 0, which the callers'
  // ASSERT_GT turns into a failed test.
  if (value->is_uint()) return value->as_uint();
  return value->kind() == json::Value::Kind::kInt ? static_cast<std::uint64_t>(value->as_int()) : 0;
}

// Parses the body of get_meta and returns its "limits" object. When that member is missing it
// returns an empty object, so every later number_of reads 0 and the test stops at its ASSERT_GT.
json::Value limits_of(const StateHandle& state) {
  auto meta = json::parse(call(get_meta, state, get()).body);
  EXPECT_TRUE(meta.has_value());
  const json::Value* limits = meta->as_object().find("limits");
  EXPECT_NE(limits, nullptr);
  return limits != nullptr ? *limits : json::Value(json::Object{});
}

// Takes the request by value and sets its route parameters, which carry the selection id for
// apply_selection_actions.
HttpRequest with_params(HttpRequest request, std::vector<std::string> params) {
  request.params = std::move(params);
  return request;
}

TEST(AdvertisedLimits, PageSizeQueryBytesAndSelectionActionsAreTheEnforcedOnes) {
  auto state = make_state(kLog);
  const json::Value limits = limits_of(state);

  const std::uint64_t page = number_of(limits, "max_page_size");
  ASSERT_GT(page, 0u);
  EXPECT_EQ(call(get_rows, state, get("limit=" + std::to_string(page))).status, 200u);
  // One past the page size is a bad query parameter (400), not a body that is too large (413).
  EXPECT_EQ(call(get_rows, state, get("limit=" + std::to_string(page + 1))).status, 400u);

  const std::uint64_t query = number_of(limits, "max_query_bytes");
  ASSERT_GT(query, 0u);
  // The body around the needle adds bytes beyond `bytes`, yet a needle of exactly the limit
  // passes, so the limit is measured on the needle and not on the whole body.
  auto view_with = [&](std::uint64_t bytes) {
    const std::string needle(bytes, 'x');
    return call(create_view, state,
                post_json(R"({"search":{"scope":{"kind":"full_raw"},"needle":")" + needle + "\"}}"))
        .status;
  };
  EXPECT_EQ(view_with(query), 200u);
  EXPECT_EQ(view_with(query + 1), 413u);

  // Each "clear" weighs one.
  const std::uint64_t actions = number_of(limits, "max_selection_actions");
  ASSERT_GT(actions, 0u);
  auto created = json::parse(call(create_selection, state, post_json("")).body);
  ASSERT_TRUE(created.has_value());
  const std::string id = created->as_object().find("selection_id")->as_string();
  // Joins n clear actions with commas. For n = 3 the list is three {"op":"clear"} objects, so each
  // action adds one to the batch's count.
  auto batch_of = [&](std::uint64_t n) {
    std::string list;
    for (std::uint64_t i = 0; i < n; ++i) list += (i ? "," : "") + std::string(R"({"op":"clear"})");
    return call(apply_selection_actions, state,
                with_params(post_json(R"({"actions":[)" + list + "]}"), {id}))
        .status;
  };
  EXPECT_EQ(batch_of(actions), 200u);
  EXPECT_EQ(batch_of(actions + 1), 413u);
}

// A log of exactly `bytes` bytes of whole lines.
std::string log_of(std::uint64_t bytes) {
  // Each filler line is 1009 bytes: 6 before the padding, 1000 'x', and 3 after it.
  const std::string line = "{\"n\":\"" + std::string(1000, 'x') + "\"}\n";
  std::string log;
  while (log.size() + line.size() <= bytes) log += line;
  // The loop adds whole lines only, so rest is below 1009. For bytes = 2500, two lines give 2018
  // and rest is 482.
  const std::uint64_t rest = bytes - log.size();
  // The remainder becomes one last line of rest - 1 'y' and a newline, so every line ends with
  // "\n". A rest of 1 gives a bare newline, and a rest of 0 adds nothing.
  if (rest > 0) log += std::string(rest - 1, 'y') + "\n";
  return log;
}

TEST(AdvertisedLimits, CopyBytesAreTheEnforcedOnes) {
  // The limit comes from a small log's meta, so it is known before the two logs at and past it are
  // built.
  const std::uint64_t copy = number_of(limits_of(make_state(kLog)), "max_copy_bytes");
  ASSERT_GT(copy, 0u);
  const std::string whole = R"({"scope":{"kind":"view","view_id":"all"}})";
  // A log of exactly the limit copies in full; one byte more is refused with 413.
  EXPECT_EQ(call(copy_scope, make_state(log_of(copy)), post_json(whole)).status, 200u);
  const HttpResponse over = call(copy_scope, make_state(log_of(copy + 1)), post_json(whole));
  EXPECT_EQ(over.status, 413u) << over.body.substr(0, 200);
}

TEST(AdvertisedLimits, ATicketLivesTheSecondsItsAnswerTells) {
  auto state = make_state(kLog);
  const HttpResponse ticket =
      call(create_export, state,
           post_json(R"({"format":"jsonl","scope":{"kind":"view","view_id":"all"}})"));
  ASSERT_EQ(ticket.status, 200u) << ticket.body;
  auto answer = json::parse(ticket.body);
  ASSERT_TRUE(answer.has_value());
  const std::uint64_t seconds = number_of(*answer, "expires_in_seconds");
  ASSERT_GT(seconds, 0u);

  // ticket_expired compares a creation time with a given now, so the test needs no waiting.
  const auto created = MonoClock::now();
  EXPECT_FALSE(ticket_expired(
      created, created + std::chrono::seconds(seconds) - std::chrono::milliseconds(1)));
  // Expiry is reached at exactly the advertised seconds: a millisecond before is still live, the
  // full count is expired.
  EXPECT_TRUE(ticket_expired(created, created + std::chrono::seconds(seconds)));
}

}  // namespace
}  // namespace kesa::web
