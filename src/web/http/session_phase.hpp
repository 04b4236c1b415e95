// Where one HTTP connection of browser mode stands: its phase, whether it takes another request
// after the current answer (keep-alive) and whether the server is stopping (draining). The
// session (server_session.cpp) moves through the phases as its reads and writes complete; the
// moves it may make are the table in `allowed_transition`, so a wrong move is caught where it is
// made instead of leaving a connection that hangs. Pure, no socket; used on the session's strand.
#pragma once

#include <cstdint>
#include <string_view>

namespace kesa::web {

enum class SessionPhase : std::uint8_t {
  kReadingHead,  // waiting for a request line and headers (an idle keep-alive connection too)
  kReadingBody,  // reading a body: one the handler decodes (after "100 Continue" when the
                 // client waits for it), or after an answer one that is dropped unread
  kHandling,     // the handler has the request and has not answered yet
  kWriting,      // a write is out: an answer's head (with a whole body), a chunk of a streamed
                 // body, its last chunk, or a bare refusal
  kStreaming,    // a streamed body waits for its producer's next chunks
  kLingering,    // the last answer is out and our side shut; what the client still sends is
                 // read and dropped for a short while, so the answer is not lost to a reset
  kClosed,       // the socket is closed; nothing more happens
};

std::string_view phase_name(SessionPhase phase);

// Whether a connection may move from `from` to `to`. Any phase but kClosed may close.
bool allowed_transition(SessionPhase from, SessionPhase to);

// Whether a connection in `phase` waits on its client, with no request of its own in progress:
// for a request or the rest of one, or while it lingers after its last answer. Such a
// connection may be closed to make room for a new one.
bool waits_on_client(SessionPhase phase);

// Whether a connection in `phase` counts as waiting on its client under the cap on connections:
// `waits_on_client`, or a write is out, which a client that does not read holds up as long as
// it likes. Such a connection may be closed to make room for a new one, the longest waiting
// first, so one that has just begun a write goes last.
bool counts_as_waiting(SessionPhase phase);

// Whether a connection in `phase` closes at once when the server stops: one that waits on its
// client, or has closed. One whose request is being handled or answered, streamed downloads
// included, finishes its answer first.
bool closes_on_drain(SessionPhase phase);

class SessionState {
 public:
  SessionPhase phase() const { return phase_; }
  // The connection takes another request after the current answer.
  bool keep_alive() const { return keep_alive_; }
  // The server is stopping: no request is taken after the current answer.
  bool draining() const { return draining_; }

  // Moves to `to` when the table allows it; a refused move leaves the phase as it was and
  // answers false.
  bool enter(SessionPhase to);
  // A request's head asked for the connection to stay open or not; never reopens a draining one.
  void set_keep_alive(bool requested) { keep_alive_ = requested && !draining_; }
  // The connection ends after the current answer (unread bytes of a request make it unusable).
  void end_after_answer() { keep_alive_ = false; }
  // The server stops: the current answer, if any, is the last one. Answers whether the
  // connection is to close now (`closes_on_drain` of its phase).
  bool drain();
  // Where a finished answer leads: the next request's head, or first the rest of a body left
  // unread (`body_left`), while the connection is kept alive; else lingering, or the end at once
  // while the server stops.
  SessionPhase after_answer(bool body_left) const;

 private:
  SessionPhase phase_ = SessionPhase::kReadingHead;
  bool keep_alive_ = true;
  bool draining_ = false;
};

}  // namespace kesa::web
