// Budgeted scans: walk a source forward or backward from an offset in 1 MiB blocks, show each
// line to a `RecordPredicate` as a light `ScanLine` (parsed as JSON only if the predicate asks),
// collect the offsets it accepts, and stop after `wanted` hits, at the end of the readable data,
// or when the byte budget, the time budget or the cancel flag says so. Every call is resumable
// from `ScanStep::position`.
//
// The scanners run on the calling thread and share only the source (thread-safe) and the
// predicate's own state. The cancel flag is the only cross-thread signal; limits are tested
// every 256 line attempts (`ScanLimits::tick` carries over between calls).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json_access.hpp"
#include "core/platform/own_pages.hpp"
#include "core/record/record.hpp"
#include "core/source/source.hpp"

namespace kesa {

inline constexpr std::size_t kScanBlockBytes = 1024 * 1024;
// A call's first block: most calls (a page of rows, a window's refill) end within it, and a
// fresh block's pages cost a fault each the first time they are written.
inline constexpr std::size_t kFirstScanBlockBytes = 64 * 1024;

// The line a predicate sees. Lives for one predicate call (its bytes borrow the scanner's
// buffer); build one yourself to test a line you hold (browser mode and the viewer do).
class ScanLine {
 public:
  // `padded`: json::kScanPadding bytes after `bytes` are readable, so the line is parsed where
  // it lies rather than copied first (a reader's buffer with room after the line promises it).
  ScanLine(std::string_view bytes, std::uint64_t offset, bool oversized = false,
           bool padded = false)
      : bytes(bytes), offset(offset), oversized(oversized), padded(padded) {}

  // Content without its LF and without one CR before that LF (a line without LF keeps a
  // trailing CR). For an oversized line, only its first RECORD_BYTE_CAP bytes.
  std::string_view bytes;
  std::uint64_t offset;  // the line's first byte: the record identity
  bool oversized;        // longer than RECORD_BYTE_CAP
  bool padded;           // json::kScanPadding readable bytes follow `bytes`

  // The line's JSON object, or nullptr when it is oversized, not valid JSON (BOM skipped at
  // offset 0 only) or not an object. Parsed on the first call with a scan parser kept per
  // thread for ScanLines (simdjson, with our reader deciding what simdjson refuses), and kept
  // for later calls. The object borrows that parser: when another ScanLine's object is parsed
  // on this thread in between, this line is parsed again, so both stay correct; the pointer
  // itself is valid only until then. Call it on the thread that made the line.
  const json::ObjectRef* object() const;

 private:
  enum class Parsed : std::uint8_t { kNotYet, kNone, kObject };
  mutable Parsed parsed_ = Parsed::kNotYet;
  mutable std::uint64_t parse_number_ = 0;  // which parse of this thread's parser made object_
  mutable std::optional<json::ObjectRef> object_;
};

// Decides whether a line is a hit. Called once per line attempt, through a virtual call; it may
// keep state between calls (a counting visitor adds up and answers false). A predicate shared
// between threads (std::shared_ptr<RecordPredicate>) must make `test` safe for that itself.
class RecordPredicate {
 public:
  virtual ~RecordPredicate() = default;
  virtual bool test(const ScanLine& line) = 0;
  // Whether `refused_prefix` can ever name a run (asked once per scan call).
  virtual bool refuses_runs() const { return false; }
  // The length of a run of whole lines at the start of `bytes` (which begin at a line start)
  // that `test` would all refuse, with no other effect: a forward scan passes over them without
  // showing them. 0 when the predicate cannot tell (the default).
  virtual std::size_t refused_prefix(std::string_view /*bytes*/) { return 0; }
};

using SharedPredicate = std::shared_ptr<RecordPredicate>;

// Wraps any callable bool(const ScanLine&) as a predicate: `auto p = predicate_fn([](auto&)
// {...});`
template <class F>
class FnPredicate final : public RecordPredicate {
 public:
  explicit FnPredicate(F f) : f_(std::move(f)) {}
  bool test(const ScanLine& line) override { return f_(line); }

 private:
  F f_;
};

template <class F>
FnPredicate<std::decay_t<F>> predicate_fn(F&& f) {
  return FnPredicate<std::decay_t<F>>(std::forward<F>(f));
}

// The predicate that accepts every line.
class AcceptAll final : public RecordPredicate {
 public:
  bool test(const ScanLine&) override { return true; }
};

// Owned by the caller, passed by mutable reference.
struct ScanLimits {
  std::optional<std::uint64_t> max_bytes;               // stop once bytes scanned reach it
  std::optional<std::chrono::nanoseconds> time_budget;  // stop once this long since `started`
  const std::atomic<bool>* cancel = nullptr;            // stop once set (borrowed)
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::uint32_t tick = 0;  // line attempts; limits are tested when its low 8 bits wrap to 0
};

// What a forward scan does with a line longer than its block (its first 64 KiB, later 1 MiB)
// that the predicate accepts. By default the line is read into the scan's own block and let go.
// A caller about to show the lines it asked for (a page of rows) may ask for their records
// instead: such a line is then read once into storage of its own, checked, and handed over in
// `ScanStep::kept`, so that the caller need not read and check it again.
enum class LongLines : std::uint8_t { kLetGo, kKeepRecords };

// kKeepRecords keeps records until they hold this many bytes; later long lines are let go.
inline constexpr std::uint64_t kKeptRecordBytes = RECORD_BYTE_CAP;

struct ScanStep {
  bool more = false;  // stopped before the end of the readable data; resume at `position`
  // Forward: the next line to examine. Backward: the exclusive end of what is left (the last
  // line examined). Always a line start or the end of the data: after running into the end of
  // the data it is where that end was (forward: the length seen; backward: 0), so a caller
  // following a growing source resumes there.
  std::uint64_t position = 0;
  std::vector<std::uint64_t> hits;  // accepted line offsets in scan order
  std::uint64_t bytes_scanned = 0;  // of the lines examined, terminators included
  bool cancelled = false;           // stopped because the cancel flag was set
  // LongLines::kKeepRecords: the records of accepted long lines, in scan order. A line without
  // its LF is kept only from a complete source (one still growing may add to it).
  std::vector<ParsedRecord> kept;
};

// The block of a thread that scans forward call after call for its whole life (a count, a call
// a slice). A call without one takes its block from the heap and frees it at its end, and the
// heap of a thread keeps those pages after the thread has ended (own_pages.hpp); a ScanBlock
// takes its block once, on the first call that needs it, with take_pages, and hands it back
// with keep_pages when it is destroyed: to the next thread that counts, or to the system. A line
// longer than the block is still read into storage of the call's own. One thread at a time.
class ScanBlock {
 public:
  ScanBlock() = default;
  ~ScanBlock() { keep_pages(std::move(pages_)); }
  ScanBlock(const ScanBlock&) = delete;
  ScanBlock& operator=(const ScanBlock&) = delete;

  // kScanBlockBytes followed by json::kScanPadding readable bytes; null when they cannot be
  // mapped (the scan then takes its block from the heap, as without a ScanBlock).
  char* storage() {
    if (!pages_) pages_ = take_pages(kScanBlockBytes + json::kScanPadding);
    return pages_.data();
  }

 private:
  OwnPages pages_;
};

// Lines starting at or after `start` (a line start), in file order. A read failure returns the
// `SourceError` and drops the hits collected so far. Runs of lines the predicate refuses as a
// whole (`RecordPredicate::refused_prefix`) count as examined; the limits are tested right
// after each such run. `block`: the caller's lasting block, read into instead of one of the
// call's own.
std::expected<ScanStep, SourceError> scan_forward(const Source& source, std::uint64_t start,
                                                  std::uint64_t wanted, ScanLimits& limits,
                                                  RecordPredicate& predicate,
                                                  LongLines long_lines = LongLines::kLetGo,
                                                  ScanBlock* block = nullptr);

// The record at `offset` of `generation`: the one a scan kept for it (taken out of `kept`), else
// read from `source` by record_at.
std::expected<std::optional<ParsedRecord>, RecordError> kept_or_read(
    const Source& source, std::uint64_t generation, std::uint64_t offset,
    std::vector<ParsedRecord>& kept);

// Lines starting before min(`start`, len), nearest first. From a line start, the first line
// examined is the one before it; from the length, an unterminated last line comes first, whole.
std::expected<ScanStep, SourceError> scan_backward(const Source& source, std::uint64_t start,
                                                   std::uint64_t wanted, ScanLimits& limits,
                                                   RecordPredicate& predicate);

}  // namespace kesa
