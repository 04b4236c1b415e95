// Units: view_store, selection_store and the selection status text (api_selection_actions).
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "web/api/api_selection_actions.hpp"
#include "web/session/selection_store.hpp"
#include "web/session/view_store.hpp"

namespace kesa::web {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  WebClock::time_point now = WebClock::time_point{} + 1000h;
  // The returned function reads `now` through `this`, so the clock must outlive any store holding
  // it; each test declares the clock before its store so the store is destroyed first.
  NowFn fn() {
    return [this] { return now; };
  }
};

CompiledViewHandle empty_view() {
  return std::make_shared<const CompiledView>(compile_view_with(ViewSpec{}, {}).value());
}

// A fresh progress cell and a cancel flag that starts false; the tests read `cancel` to learn
// whether a store stopped the count when it let the entry go.
CountHandle fake_count() {
  return CountHandle{std::make_shared<CountProgressCell>(), std::make_shared<std::atomic<bool>>()};
}

// The clock starts 1000 hours past its zero point, so a test can move it back (as
// ClockGoingBackCountsAsFresh does by 1000s) without going below that zero.
TEST(ViewStore, ExpiresAfterSixHundredIdleSecondsOnceThenUnknown) {
  FakeClock clock;
  ViewStore store(clock.fn());
  store.insert("v1", empty_view());
  CountHandle count = fake_count();
  store.with_entry("v1", [&](ViewEntry& e) { e.count.emplace(count); });

  // 599.999s is just under the limit, so the entry is still live and this lookup restarts its idle
  // time.
  clock.now += 599s + 999ms;
  EXPECT_TRUE(store.find("v1").has_value());  // refreshed
  clock.now += 599s;
  EXPECT_TRUE(store.find("v1").has_value());
  // Exactly 600s idle already counts as expired, and the expiry cancels the entry's count.
  clock.now += 600s;
  EXPECT_EQ(store.find("v1").error(), ViewStore::Miss::kExpired);
  EXPECT_TRUE(count.cancel->load());
  // The lookup that reported kExpired also removed the entry, so later lookups see kUnknown; ids
  // are case-sensitive, so "V1" was never known.
  EXPECT_EQ(store.find("v1").error(), ViewStore::Miss::kUnknown);
  EXPECT_EQ(store.find("V1").error(), ViewStore::Miss::kUnknown);
}

TEST(ViewStore, ClockGoingBackCountsAsFresh) {
  FakeClock clock;
  ViewStore store(clock.fn());
  store.insert("v1", empty_view());
  // A clock that runs backwards gives a negative idle time, which the store treats as fresh rather
  // than expired.
  clock.now -= 1000s;
  EXPECT_TRUE(store.find("v1").has_value());
}

// 64 views are inserted one second apart; looking up v1 refreshes it, so v2 becomes least recently
// used and is the one evicted, with its count cancelled, when v65 arrives and the size stays 64.
TEST(ViewStore, CreationPurgesIdleAndEvictsLeastRecentlyUsed) {
  FakeClock clock;
  ViewStore store(clock.fn());
  for (int i = 1; i <= 64; ++i) {
    store.insert("v" + std::to_string(i), empty_view());
    clock.now += 1s;
  }
  ASSERT_TRUE(store.find("v1").has_value());  // v1 now the most recent; v2 the oldest
  CountHandle count = fake_count();
  store.with_entry("v2", [&](ViewEntry& e) { e.count.emplace(count); });
  store.insert("v65", empty_view());
  EXPECT_EQ(store.size(), 64u);
  EXPECT_EQ(store.find("v2").error(), ViewStore::Miss::kUnknown);
  EXPECT_TRUE(count.cancel->load());
  EXPECT_TRUE(store.find("v1").has_value());
  EXPECT_TRUE(store.find("v65").has_value());

  clock.now += 600s;  // every view idle: the next creation purges them all
  store.insert("v66", empty_view());
  // Only v66 is left: every older view was exactly 600s idle, so the purge that runs on creation
  // removed them all before v66 was added.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.find("v1").error(), ViewStore::Miss::kUnknown);
}

// Each way a store lets an entry's count go stops it.
TEST(ViewStore, EveryEntryThatGoesStopsItsCount) {
  // `let_go` is a plain function pointer, so each entry below must be a capture-less lambda; the
  // store sits in an optional so that one way can end it with `reset`.
  struct Way {
    const char* name;
    void (*let_go)(std::optional<ViewStore>& store, FakeClock& clock);
  };
  const Way ways[] = {
      {"replaced under its id",
       [](std::optional<ViewStore>& store, FakeClock&) { store->insert("v1", empty_view()); }},
      {"expired when looked up",
       [](std::optional<ViewStore>& store, FakeClock& clock) {
         clock.now += VIEW_IDLE_LIMIT;
         (void)store->find("v1");
       }},
      {"purged by a creation",
       [](std::optional<ViewStore>& store, FakeClock& clock) {
         clock.now += VIEW_IDLE_LIMIT;
         store->insert("v2", empty_view());
       }},
      {"evicted by a creation",
       [](std::optional<ViewStore>& store, FakeClock& clock) {
         // This inserts MAX_VIEWS new ids one second apart, so the store holds one more than its
         // cap and v1, the least recently used, is evicted.
         for (std::size_t i = 2; i <= MAX_VIEWS + 1; ++i) {
           clock.now += 1s;
           store->insert("v" + std::to_string(i), empty_view());
         }
       }},
      {"the store ends", [](std::optional<ViewStore>& store, FakeClock&) { store.reset(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    FakeClock clock;
    std::optional<ViewStore> store(std::in_place, clock.fn());
    store->insert("v1", empty_view());
    const CountHandle count = fake_count();
    store->with_entry("v1", [&](ViewEntry& e) { e.count.emplace(count); });
    EXPECT_FALSE(count.cancel->load());
    way.let_go(store, clock);
    EXPECT_TRUE(count.cancel->load());
  }
}

TEST(SelectionStore, EverySessionOrCountThatGoesStopsItsCount) {
  struct Way {
    const char* name;
    void (*let_go)(std::optional<SelectionStore>& store, FakeClock& clock, IdSequence& ids);
  };
  const Way ways[] = {
      {"replaced by the next count",
       [](std::optional<SelectionStore>& store, FakeClock&, IdSequence&) {
         // Emplacing a new count replaces the one already there; only the replaced count is
         // checked for cancellation.
         store->with_session("sel1", true,
                             [](SelectionSession& s) { s.count.emplace(fake_count()); });
       }},
      {"ended by a batch without one",
       [](std::optional<SelectionStore>& store, FakeClock&, IdSequence&) {
         store->with_session("sel1", true, [](SelectionSession& s) { s.count.reset(); });
       }},
      {"purged by a creation",
       [](std::optional<SelectionStore>& store, FakeClock& clock, IdSequence& ids) {
         clock.now += SELECTION_IDLE_LIMIT;
         // The purge removes sel1 and the sequence hands out its next number, 2.
         EXPECT_EQ(store->create(1, ids), "sel2");
       }},
      {"made anew under its id",
       [](std::optional<SelectionStore>& store, FakeClock&, IdSequence&) {
         // A fresh IdSequence starts again at 1, so this creation reuses "sel1" and the old
         // session, with its count, goes.
         IdSequence again;
         EXPECT_EQ(store->create(1, again), "sel1");
       }},
      {"the store ends",
       [](std::optional<SelectionStore>& store, FakeClock&, IdSequence&) { store.reset(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    FakeClock clock;
    IdSequence ids;
    std::optional<SelectionStore> store(std::in_place, clock.fn());
    ASSERT_EQ(store->create(1, ids), "sel1");
    const CountHandle count = fake_count();
    store->with_session("sel1", false, [&](SelectionSession& s) { s.count.emplace(count); });
    EXPECT_FALSE(count.cancel->load());
    way.let_go(store, clock, ids);
    EXPECT_TRUE(count.cancel->load());
  }
}

// The first argument to `create` is the session's generation (see the next test); a ninth session
// is refused and returns nullopt.
TEST(SelectionStore, EightSessionsThenRefusedWithoutTakingANumber) {
  FakeClock clock;
  SelectionStore store(clock.fn());
  IdSequence ids;
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(store.create(9, ids), "sel" + std::to_string(i));
  }
  EXPECT_EQ(store.create(9, ids), std::nullopt);
  EXPECT_EQ(ids.take(), 9u);  // the refusal took no number

  clock.now += 300s;
  ASSERT_TRUE(store.find("sel2").has_value());  // only sel2 stays fresh
  clock.now += 300s;
  // "sel10", not "sel9", because the test's own `take` above used up 9; only sel2 was looked up
  // 300s ago, so the other seven are 600s idle and purged, leaving sel2 and sel10.
  EXPECT_EQ(store.create(9, ids), "sel10");  // the seven idle ones are purged
  EXPECT_EQ(store.size(), 2u);
}

TEST(SelectionStore, ExpiredSessionRefusedByLookupButRevivedByStatus) {
  FakeClock clock;
  SelectionStore store(clock.fn());
  IdSequence ids;
  const std::string id = store.create(5, ids).value();
  auto found = store.find(id);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->generation(), 5u);
  // Lookups match the id text exactly: no other letter case and no leading zeros on the number.
  EXPECT_FALSE(store.find("SEL1").has_value());
  EXPECT_FALSE(store.find("sel01").has_value());

  clock.now += 600s;
  EXPECT_FALSE(store.find(id).has_value());
  std::string status;
  // After 600s `find` refuses the session, yet `with_session` still reaches it and returns true,
  // and the lookup after it succeeds again, so the status call made the session fresh.
  EXPECT_TRUE(store.with_session(id, true,
                                 [&](SelectionSession& s) { status = selection_status_json(s); }));
  EXPECT_EQ(status, R"({"count":0,"complete":true,"empty":true})");
  EXPECT_TRUE(store.find(id).has_value());
}

TEST(SelectionStore, StatusOfMarksRangesAndCounts) {
  SelectionSession session{Selection(1), WebClock::now(), std::nullopt};
  ASSERT_TRUE(session.selection.toggle_mark(1, ScanLine("{}", 0)).has_value());
  ASSERT_TRUE(session.selection.toggle_mark(1, ScanLine("{}", 3)).has_value());
  EXPECT_EQ(selection_status_json(session), R"({"count":2,"complete":true,"empty":false})");

  ASSERT_TRUE(session.selection.add_range(1, 0, 3, nullptr).has_value());
  // Once a range is added the status reports count 0 and not complete until a count publishes;
  // "empty" is already false.
  EXPECT_EQ(selection_status_json(session), R"({"count":0,"complete":false,"empty":false})");
  const CountHandle count = fake_count();
  session.count.emplace(count);
  count.progress->publish(7, false);
  EXPECT_EQ(selection_status_json(session), R"({"count":7,"complete":false,"empty":false})");
  // Published amounts add up: 7 and then 1 give 8, and the true flag marks the count complete.
  count.progress->publish(1, true);
  EXPECT_EQ(selection_status_json(session), R"({"count":8,"complete":true,"empty":false})");
}

}  // namespace
}  // namespace kesa::web
