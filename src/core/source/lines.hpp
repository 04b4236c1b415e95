// Line boundaries and capped line reads over a `Source`, plus a capped line reader over a plain
// buffered stream (plain output reading standard input directly).
//
// A line ends at LF; one CR directly before that LF is not content; the last line may have no
// LF (then a trailing CR stays in the content). The source routines are stateless free
// functions, safe on any thread; each allocates one read buffer per call and returns the first
// failing `read_at`'s `SourceError`. Absent results (std::nullopt) are ordinary answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/source/source.hpp"

namespace kesa {

// Where one line lies: start <= end <= next.
struct LineSpan {
  std::uint64_t start = 0;  // first byte
  std::uint64_t end = 0;    // just past the content (before CR LF / LF; `len` if unterminated)
  std::uint64_t next = 0;   // start of the following line (LF + 1, or `len`)
  bool terminated = false;  // an LF ended the line

  bool operator==(const LineSpan&) const = default;
};

// The line-end rule, shared by every reader of lines: a line ends at LF, and one CR directly
// before that LF is not content. `before_lf` is everything between the line's start and its LF.
inline std::string_view content_before_lf(std::string_view before_lf) {
  if (!before_lf.empty() && before_lf.back() == '\r') before_lf.remove_suffix(1);
  return before_lf;
}

// The same rule for bytes that arrive in pieces and are copied through: every CR directly before
// an LF is left out, everything else is passed on unchanged. A CR that ends a piece is held back
// until the next piece (or the end) shows whether an LF follows it.
class LineEndFilter {
 public:
  // Passes `piece` on to `sink` (called with string_views) without the CRs before its LFs.
  template <class Sink>
  void feed(std::string_view piece, Sink&& sink) {
    if (piece.empty()) return;
    if (held_cr_ && piece.front() != '\n') sink(std::string_view("\r"));
    held_cr_ = false;
    std::size_t run = 0;  // start of the bytes not yet passed on
    std::size_t at = 0;
    while (at < piece.size()) {
      const std::size_t lf = piece.find('\n', at);
      if (lf == std::string_view::npos) break;
      if (lf > run && piece[lf - 1] == '\r') {
        sink(piece.substr(run, lf - 1 - run));
        run = lf;
      }
      at = lf + 1;
    }
    std::size_t end = piece.size();
    if (piece.back() == '\r') {
      --end;
      held_cr_ = true;
    }
    if (end > run) sink(piece.substr(run, end - run));
  }

  // An LF follows now, outside the pieces: a held CR was the line end's and is dropped.
  void at_lf() { held_cr_ = false; }

  // The data ended: a held CR was content and is passed on.
  template <class Sink>
  void at_end(Sink&& sink) {
    if (held_cr_) sink(std::string_view("\r"));
    held_cr_ = false;
  }

 private:
  bool held_cr_ = false;
};

// One line read from a source with a cap on the bytes kept.
struct RawLine {
  std::string bytes;  // first min(cap, end - start) content bytes; never the CR LF / LF
  LineSpan span;
  bool truncated = false;  // the content is longer than the cap
};

// Reads the line starting at `offset` (taken as a line start), keeping at most `cap` bytes but
// always walking to its end. None when offset >= len. Buffers: 4 KiB, then 64 KiB; a line
// longer than both is read on straight into its bytes, reserved once for what the source holds
// after `offset` (up to the cap), so that its bytes are copied and touched once.
std::expected<std::optional<RawLine>, SourceError> read_line_capped(const Source& source,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t cap);

// Offset of the first LF at or after `offset`; none when there is none before `len`.
std::expected<std::optional<std::uint64_t>, SourceError> find_newline(const Source& source,
                                                                      std::uint64_t offset);

// Start of the line after the one holding `offset` (any offset, even mid-line); none when that
// would be at or past `len`.
std::expected<std::optional<std::uint64_t>, SourceError> next_line_start(const Source& source,
                                                                         std::uint64_t offset);

// `offset` itself when a line starts there, else the next line's start; none at or past `len`.
std::expected<std::optional<std::uint64_t>, SourceError> align_to_line_start(const Source& source,
                                                                             std::uint64_t offset);

// Offset of the last LF strictly before `end` (clamped to `len`); none when there is none.
std::expected<std::optional<std::uint64_t>, SourceError> find_prev_newline(const Source& source,
                                                                           std::uint64_t end);

// Number of LF bytes in [from, to); stops early (with what it has) at the end of the data.
std::expected<std::uint64_t, SourceError> count_newlines(const Source& source, std::uint64_t from,
                                                         std::uint64_t to);

// A buffered stream that lends its filled buffer: `fill` returns the buffered bytes (reading
// more when it is empty; empty at the end of the stream), `consume` drops the first n of them.
class BufferedStream {
 public:
  virtual ~BufferedStream() = default;
  virtual std::expected<std::string_view, std::error_code> fill() = 0;
  virtual void consume(std::size_t n) = 0;

  // Moves the next bytes, up to and including the first LF and at most `out.size()` of them,
  // into `out`; 0 at the end of the stream. A stream may read them straight into `out`, so
  // that the bytes of a long line are copied once. This default copies them from `fill`.
  virtual std::expected<std::size_t, std::error_code> read_to_lf(std::span<char> out);

  // The bytes still to come, buffered ones included, when the stream can tell (a regular file:
  // its size less what has been read); a hint, since a file may change meanwhile.
  virtual std::optional<std::uint64_t> remaining_hint() const { return std::nullopt; }
};

// A `BufferedStream` over a descriptor it does not own (64 KiB buffer; EINTR is retried). The
// buffer is not cleared: only the bytes reads put there are ever touched. Its reads start at 64
// KiB and ask for twice as much after each that came back full, up to the capacity, so that a
// long line, read straight into its own storage after its first 64 KiB, costs the buffer no more
// than those.
class FdBufferedStream final : public BufferedStream {
 public:
  explicit FdBufferedStream(int fd, std::size_t capacity = 64 * 1024);
  std::expected<std::string_view, std::error_code> fill() override;
  void consume(std::size_t n) override;
  // With nothing buffered, reads straight into `out` (at most a buffer's worth), keeping what
  // follows the LF in the buffer. From a regular file such a read fills all it asks for up to the
  // file's end, so the pages of a long one that the file has bytes for are faulted in ahead of
  // it, at once.
  std::expected<std::size_t, std::error_code> read_to_lf(std::span<char> out) override;
  std::optional<std::uint64_t> remaining_hint() const override;

  // `hook` runs on the reading thread before a read that would wait for input: the descriptor
  // is not a regular file (a pipe, terminal or socket) and has no data ready. A regular file is
  // never polled, so reading one costs nothing more.
  void on_wait(std::function<void()> hook);

 private:
  // One read(2) of at most `n` bytes into `to`, after the wait hook when it would wait.
  std::expected<std::size_t, std::error_code> read_some(char* to, std::size_t n);

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_;
  std::size_t reach_;  // what the next fill asks for
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::function<void()> wait_hook_;  // empty: never polled
};

// Result kinds of `read_capped_line_from`.
enum class CappedRead {
  kLine,       // a whole line is in the vector (`terminated` tells whether its LF was read)
  kTruncated,  // the first `cap` bytes of a longer line; the rest is skipped by the next call
  kEnd,        // no more input
};

struct CappedReadResult {
  CappedRead kind = CappedRead::kEnd;
  bool terminated = false;  // always false for kTruncated and kEnd
};

// Line reader over a `BufferedStream` (borrowed; must outlive the reader). One thread at a time.
class CappedLineReader {
 public:
  explicit CappedLineReader(BufferedStream& s) : stream_(&s) {}

  // True after a `kTruncated` read until the rest of that line has been skipped or copied: the
  // stream then stands inside a line, not at the start of one.
  bool inside_line() const { return skip_rest_; }

  // The rest of the line a `kTruncated` read cut short, passed to `sink` in pieces up to its
  // LF, without the one CR directly before that LF; the LF is consumed. Afterwards the stream
  // stands at the next line. Nothing happens when the reader is not inside a line. On a stream
  // error the reader stays inside the line.
  std::expected<void, std::error_code> copy_rest(const std::function<void(std::string_view)>& sink);

 private:
  friend std::expected<CappedReadResult, std::error_code> read_capped_line_from(
      CappedLineReader& reader, std::string& line, std::uint64_t cap);

  BufferedStream* stream_;
  bool skip_rest_ = false;  // the previous line was truncated: skip up to and including its LF
};

// Reads the next line into `line` (cleared first). A CR before the LF counts against the cap;
// a CR ending a whole line that fit is removed. Stream errors are returned unchanged and the
// reader stays usable. A line of 64 KiB or more is read on straight into `line`, whose
// storage is reserved once for what the stream says is left (up to the cap) and kept.
std::expected<CappedReadResult, std::error_code> read_capped_line_from(CappedLineReader& reader,
                                                                       std::string& line,
                                                                       std::uint64_t cap);

}  // namespace kesa
