#include "web/http/session_phase.hpp"

namespace kesa::web {

std::string_view phase_name(SessionPhase phase) {
  switch (phase) {
    case SessionPhase::kReadingHead:
      return "reading the head";
    case SessionPhase::kReadingBody:
      return "reading the body";
    case SessionPhase::kHandling:
      return "handling";
    case SessionPhase::kWriting:
      return "writing";
    case SessionPhase::kStreaming:
      return "streaming";
    case SessionPhase::kLingering:
      return "lingering";
    case SessionPhase::kClosed:
      return "closed";
  }
  return "?";
}

bool allowed_transition(SessionPhase from, SessionPhase to) {
  using enum SessionPhase;
  if (from == kClosed) return false;
  if (to == kClosed) return true;
  switch (from) {
    case kReadingHead:
      // The body follows; or the request goes to the handler; or a head that cannot be
      // served gets a bare refusal.
      return to == kReadingBody || to == kHandling || to == kWriting;
    case kReadingBody:
      // A decoded body goes to the handler (or fails to parse: a bare refusal); a body dropped
      // after the answer leads to the next request, or past the limit to the end.
      return to == kHandling || to == kWriting || to == kReadingHead || to == kLingering;
    case kHandling:
      return to == kWriting;
    case kWriting:
      // The head is out and a streamed body follows; or the answer is done.
      return to == kStreaming || to == kReadingHead || to == kReadingBody || to == kLingering;
    case kStreaming:
      return to == kWriting;
    case kLingering:
    case kClosed:
      return false;
  }
  return false;
}

bool waits_on_client(SessionPhase phase) {
  using enum SessionPhase;
  return phase == kReadingHead || phase == kReadingBody || phase == kLingering;
}

bool counts_as_waiting(SessionPhase phase) {
  return waits_on_client(phase) || phase == SessionPhase::kWriting;
}

bool closes_on_drain(SessionPhase phase) {
  return waits_on_client(phase) || phase == SessionPhase::kClosed;
}

bool SessionState::enter(SessionPhase to) {
  if (!allowed_transition(phase_, to)) return false;
  phase_ = to;
  return true;
}

bool SessionState::drain() {
  draining_ = true;
  keep_alive_ = false;
  return closes_on_drain(phase_);
}

SessionPhase SessionState::after_answer(bool body_left) const {
  if (keep_alive_) return body_left ? SessionPhase::kReadingBody : SessionPhase::kReadingHead;
  return draining_ ? SessionPhase::kClosed : SessionPhase::kLingering;
}

}  // namespace kesa::web
