// session_phase: the phases of one HTTP connection, the moves between them, what a stop does in
// each, and where an answer leads. The session itself on a real socket (keep-alive, lingering,
// the graceful stop) is in tests/e2e/web_server_test.cpp.
#include "web/http/session_phase.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <vector>

namespace kesa::web {

void PrintTo(SessionPhase phase, std::ostream* out) { *out << phase_name(phase); }

namespace {

using enum SessionPhase;

const SessionPhase kAll[] = {kReadingHead, kReadingBody, kHandling, kWriting,
                             kStreaming,   kLingering,   kClosed};

TEST(SessionPhase, MovesAreExactlyTheTable) {
  struct Row {
    SessionPhase from;
    std::set<SessionPhase> to;
  };
  const Row table[] = {
      {kReadingHead, {kReadingBody, kHandling, kWriting, kClosed}},
      {kReadingBody, {kHandling, kWriting, kReadingHead, kLingering, kClosed}},
      {kHandling, {kWriting, kClosed}},
      {kWriting, {kStreaming, kReadingHead, kReadingBody, kLingering, kClosed}},
      {kStreaming, {kWriting, kClosed}},
      {kLingering, {kClosed}},
      {kClosed, {}},
  };
  for (const Row& row : table) {
    for (SessionPhase to : kAll) {
      EXPECT_EQ(allowed_transition(row.from, to), row.to.contains(to))
          << phase_name(row.from) << " -> " << phase_name(to);
    }
  }
}

// The roads a connection takes, phase by phase, each move through `SessionState::enter`.
TEST(SessionPhase, EveryExchangeTheSessionMakesIsAllowed) {
  struct Road {
    const char* name;
    std::vector<SessionPhase> phases;  // after the start in kReadingHead
  };
  const Road roads[] = {
      {"two requests on one connection, then the client leaves",
       {kHandling, kWriting, kReadingHead, kHandling, kWriting, kReadingHead, kClosed}},
      {"a decoded body, after 100 Continue or not",
       {kReadingBody, kHandling, kWriting, kLingering, kClosed}},
      {"a body dropped after the answer, then the next request",
       {kHandling, kWriting, kReadingBody, kReadingHead}},
      {"a dropped body over the limit", {kHandling, kWriting, kReadingBody, kLingering, kClosed}},
      {"a streamed download",
       {kHandling, kWriting, kStreaming, kWriting, kStreaming, kWriting, kReadingHead}},
      {"a bare refusal of a head", {kWriting, kLingering, kClosed}},
      {"a bare refusal of a body", {kReadingBody, kWriting, kLingering}},
      {"a client gone during a download", {kHandling, kWriting, kStreaming, kClosed}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    SessionState state;
    for (SessionPhase to : road.phases) {
      const SessionPhase from = state.phase();
      EXPECT_TRUE(state.enter(to)) << phase_name(from) << " -> " << phase_name(to);
      EXPECT_EQ(state.phase(), to);
    }
  }
}

TEST(SessionPhase, ARefusedMoveLeavesThePhase) {
  SessionState state;
  EXPECT_FALSE(state.enter(kStreaming));
  EXPECT_EQ(state.phase(), kReadingHead);
  ASSERT_TRUE(state.enter(kClosed));
  EXPECT_FALSE(state.enter(kReadingHead));
  EXPECT_FALSE(state.enter(kClosed));
  EXPECT_EQ(state.phase(), kClosed);
}

// A stop closes at once what waits for or reads a request and what lingers; an answer being
// made or sent, downloads included, is finished first and is the connection's last. What a stop
// closes at once, but for a closed connection, is what may be closed to make room for a new one.
TEST(SessionPhase, AStopClosesOnlyConnectionsWithoutAnAnswerInProgress) {
  const std::set<SessionPhase> waiting = {kReadingHead, kReadingBody, kLingering};
  const std::set<SessionPhase> closes_now = {kReadingHead, kReadingBody, kLingering, kClosed};
  for (SessionPhase phase : kAll) {
    EXPECT_EQ(waits_on_client(phase), waiting.contains(phase)) << phase_name(phase);
    EXPECT_EQ(closes_on_drain(phase), closes_now.contains(phase)) << phase_name(phase);
  }

  SessionState answering;
  ASSERT_TRUE(answering.enter(kHandling));
  EXPECT_FALSE(answering.drain());
  EXPECT_TRUE(answering.draining());
  EXPECT_FALSE(answering.keep_alive());
  answering.set_keep_alive(true);  // a head that arrived anyway never reopens it
  EXPECT_FALSE(answering.keep_alive());
  EXPECT_EQ(answering.after_answer(false), kClosed);

  SessionState idle;
  EXPECT_TRUE(idle.drain());
}

TEST(SessionPhase, AnAnswerLeadsToTheNextRequestOrTheEnd) {
  struct Case {
    const char* name;
    bool requested_keep_alive;
    bool ended;  // something made this answer the last (an oversized body, a refusal)
    bool body_left;
    SessionPhase next;
  };
  const Case cases[] = {
      {"kept alive", true, false, false, kReadingHead},
      {"kept alive with a body to drop first", true, false, true, kReadingBody},
      {"the client asked to close", false, false, false, kLingering},
      {"the client asked to close, body left", false, false, true, kLingering},
      {"the server ended it", true, true, false, kLingering},
      {"the server ended it, body left", true, true, true, kLingering},
  };
  for (const Case& c : cases) {
    SessionState state;
    state.set_keep_alive(c.requested_keep_alive);
    if (c.ended) state.end_after_answer();
    EXPECT_EQ(state.after_answer(c.body_left), c.next) << c.name;
    state.drain();
    EXPECT_EQ(state.after_answer(c.body_left), kClosed) << c.name << ", while stopping";
  }
}

}  // namespace
}  // namespace kesa::web
