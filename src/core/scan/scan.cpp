#include "core/scan/scan.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#include "core/platform/large_blocks.hpp"
#include "core/record/record.hpp"
#include "core/source/lf_search.hpp"
#include "core/source/lines.hpp"

namespace kesa {
namespace {

// One scan call's bookkeeping of limits and results.
class Scan {
 public:
  Scan(std::uint64_t wanted, ScanLimits& limits, RecordPredicate& predicate)
      : wanted_(wanted), limits_(limits), predicate_(predicate) {}

  bool refuses_runs() const { return predicate_.refuses_runs(); }

  // Counts one line attempt; every 256th tests the limits in their order and, when one holds,
  // ends the call resumable at `position`.
  bool limit_reached(std::uint64_t position) {
    ++limits_.tick;
    if ((limits_.tick & 0xFF) != 0) return false;
    const bool cancelled =
        limits_.cancel != nullptr && limits_.cancel->load(std::memory_order_relaxed);
    bool stop = cancelled;
    if (!stop && limits_.max_bytes && step_.bytes_scanned >= *limits_.max_bytes) stop = true;
    if (!stop && limits_.time_budget) {
      const auto now = std::chrono::steady_clock::now();
      const auto elapsed = now > limits_.started ? now - limits_.started
                                                 : std::chrono::steady_clock::duration::zero();
      stop = elapsed >= *limits_.time_budget;
    }
    if (!stop) return false;
    step_.more = true;
    step_.position = position;
    step_.cancelled = cancelled;
    return true;
  }

  // Shows one line to the predicate; true when the hits have reached `wanted`.
  bool offer(std::string_view bytes, std::uint64_t offset, bool oversized,
             std::uint64_t length_on_disk, bool padded = false) {
    const ScanLine line(bytes, offset, oversized, padded);
    if (predicate_.test(line)) step_.hits.push_back(offset);
    step_.bytes_scanned += length_on_disk;
    return step_.hits.size() >= wanted_;
  }

  // Passes over a run of lines the predicate refuses as a whole, at most up to the byte limit
  // (whole lines only); the limits are tested at the next line. The bytes passed over.
  std::size_t pass_refused(std::string_view bytes) {
    if (limits_.max_bytes) {
      const std::uint64_t room =
          *limits_.max_bytes > step_.bytes_scanned ? *limits_.max_bytes - step_.bytes_scanned : 0;
      bytes =
          bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size())));
    }
    const std::size_t refused = bytes.empty() ? 0 : predicate_.refused_prefix(bytes);
    if (refused > 0) {
      step_.bytes_scanned += refused;
      limits_.tick |= 0xFF;  // the next line attempt tests the limits
    }
    return refused;
  }

  ScanStep& step() { return step_; }
  ScanStep take() { return std::move(step_); }
  // Ran into the end of the readable data; `position` says where that was (forward: the
  // offset reached, backward: 0), so a caller following a growing source can resume there.
  ScanStep end_of_data(std::uint64_t position) {
    step_.more = false;
    step_.position = position;
    return std::move(step_);
  }

 private:
  std::uint64_t wanted_;
  ScanLimits& limits_;
  RecordPredicate& predicate_;
  ScanStep step_;
};

// The block buffer of one call: at most 1 MiB, but no bigger than the blocks actually read, so
// that the many short scans of row windows and pages near the data's end stay cheap; or the
// caller's lasting block for every block that fits in it, storage of the call's own serving only
// a line longer than that. Room for json::kScanPadding bytes follows the block, so every line
// read into it is parsed in place.
class BlockBuffer {
 public:
  explicit BlockBuffer(ScanBlock* lasting = nullptr) : lasting_(lasting) {}

  // Storage for a block of `n` bytes about to be read.
  char* fresh(std::size_t n) {
    if (lasting_ != nullptr && !in_lasting_ && n <= kScanBlockBytes) {
      if (char* block = lasting_->storage()) {
        own_.reset();
        data_ = block;
        size_ = kScanBlockBytes;
        in_lasting_ = true;
      }
    }
    if (n > size_) allocate(n);
    return data_;
  }

  // As fresh, keeping the first `kept` bytes.
  char* grow(std::size_t kept, std::size_t n) {
    if (n <= size_) return data_;
    const std::unique_ptr<char[]> old_own = std::move(own_);
    const char* const old = data_;
    allocate(n);
    std::memcpy(data_, old, kept);
    return data_;
  }

  char* data() const { return data_; }

 private:
  void allocate(std::size_t n) {
    own_.reset(new char[n + json::kScanPadding]);
    std::memset(own_.get() + n, ' ', json::kScanPadding);
    data_ = own_.get();
    size_ = n;
    in_lasting_ = false;
  }

  ScanBlock* lasting_;
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  bool in_lasting_ = false;
};

std::size_t find_lf(const char* p, std::size_t n) {
  const void* lf = std::memchr(p, '\n', n);
  return lf == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(lf) - p);
}

std::string_view content_of(const char* begin, std::size_t length_before_lf) {
  return content_before_lf({begin, length_before_lf});
}

// A block of `n` bytes from `offset` whose first line has no LF in it, grown in place up to
// `longest` bytes (less where the data ends), and read on from its end until the line's LF
// shows: each byte is read once, into storage taken once. The bytes the block holds now.
std::expected<std::size_t, SourceError> read_on_to_lf(const Source& source, std::uint64_t offset,
                                                      BlockBuffer& buffer, std::size_t n,
                                                      std::uint64_t longest) {
  const std::uint64_t len = source.len();
  const auto whole =
      static_cast<std::size_t>(std::min<std::uint64_t>(len > offset ? len - offset : 0, longest));
  if (whole <= n) return n;
  char* const block = buffer.grow(n, whole);
  // Reads that grow to 1 MiB, so that a line ending early touches little of the storage past it.
  std::size_t chunk = kFirstScanBlockBytes;
  while (n < whole) {
    const std::size_t want = std::min(whole - n, chunk);
    chunk = std::min(chunk * 2, kScanBlockBytes);
    // The source holds these bytes, so the read fills every page of them.
    prefault_for_fill(block + n, want);
    auto got = source.read_at(offset + n, std::span<char>(block + n, want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    const bool lf = find_lf(block + n, *got) != std::string_view::npos;
    n += *got;
    if (lf) break;
  }
  return n;
}

}  // namespace

std::expected<std::optional<ParsedRecord>, RecordError> kept_or_read(
    const Source& source, std::uint64_t generation, std::uint64_t offset,
    std::vector<ParsedRecord>& kept) {
  for (ParsedRecord& record : kept) {
    if (record.offset == offset && record.generation == generation) return std::move(record);
  }
  return record_at(source, generation, offset);
}

std::expected<ScanStep, SourceError> scan_forward(const Source& source, std::uint64_t start,
                                                  std::uint64_t wanted, ScanLimits& limits,
                                                  RecordPredicate& predicate, LongLines long_lines,
                                                  ScanBlock* block_storage) {
  BlockBuffer buffer(block_storage);
  std::uint64_t kept_bytes = 0;
  Scan scan(wanted, limits, predicate);
  std::uint64_t offset = start;
  // A line longer than a block is read whole into the block grown in place, up to the longest
  // line kept whole (its content at the cap, then CR LF); the next block is of the usual size.
  constexpr std::uint64_t kLongestBlock = RECORD_BYTE_CAP + 2;
  std::uint64_t block_size = kFirstScanBlockBytes;
  const bool refuses_runs = scan.refuses_runs();
  for (;;) {
    const std::uint64_t len = source.len();
    if (offset >= len) return scan.end_of_data(offset);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len - offset, block_size));
    bool full_block = want == block_size;
    block_size = kScanBlockBytes;
    char* block = buffer.fresh(want);
    auto got = source.read_at(offset, std::span<char>(block, want));
    if (!got) return std::unexpected(std::move(got.error()));
    std::size_t n = *got;
    if (n == 0) return scan.end_of_data(offset);
    std::size_t p = 0;
    // Not right after a refused run, which ends before a line the predicate may keep.
    bool ask_refused = refuses_runs;
    for (;;) {
      if (p == n) {
        offset += n;
        break;
      }
      const std::uint64_t line_offset = offset + p;
      if (scan.limit_reached(line_offset)) return scan.take();
      if (ask_refused) {
        const std::size_t refused = scan.pass_refused({block + p, n - p});
        if (refused > 0) {
          p += refused;
          ask_refused = false;
          continue;
        }
      }
      ask_refused = refuses_runs;
      const std::size_t lf = find_lf(block + p, n - p);
      if (lf != std::string_view::npos) {
        // Only a line read into a grown block can be longer than the cap: one byte, its CR
        // or not. Such a line is offered at the cap, as read_line_capped would.
        std::string_view content = content_of(block + p, lf);
        const bool oversized = content.size() > RECORD_BYTE_CAP;
        if (oversized) content = content.substr(0, RECORD_BYTE_CAP);
        const bool enough = scan.offer(content, line_offset, oversized, lf + 1, true);
        p += lf + 1;
        if (enough) {
          scan.step().position = offset + p;
          scan.step().more = offset + p < source.len();
          return scan.take();
        }
        continue;
      }
      if (p > 0) {
        offset += p;  // the line continues past the block: read it from its start
        break;
      }
      // The block's first line has no LF in the block: longer than a block, or unterminated.
      const bool keep =
          full_block && long_lines == LongLines::kKeepRecords && kept_bytes < kKeptRecordBytes;
      if (full_block && n < kLongestBlock && !keep) {
        auto grown = read_on_to_lf(source, offset, buffer, n, kLongestBlock);
        if (!grown) return std::unexpected(std::move(grown.error()));
        block = buffer.data();
        n = *grown;
        full_block = false;  // what is still without LF is read below, under the cap
        continue;
      }
      auto line = read_line_capped(source, line_offset, RECORD_BYTE_CAP);
      if (!line) return std::unexpected(std::move(line.error()));
      if (!*line) return scan.end_of_data(offset);
      const RawLine& raw = **line;
      const std::size_t hits = scan.step().hits.size();
      const bool enough =
          scan.offer(raw.bytes, line_offset, raw.truncated, raw.span.next - line_offset);
      offset = raw.span.next;
      if (keep && scan.step().hits.size() > hits && (raw.span.terminated || source.is_complete())) {
        kept_bytes += raw.bytes.size();
        scan.step().kept.push_back(parse_record(source.generation(), std::move(**line)));
      }
      if (enough) {
        scan.step().position = offset;
        scan.step().more = offset < source.len();
        return scan.take();
      }
      break;
    }
  }
}

std::expected<ScanStep, SourceError> scan_backward(const Source& source, std::uint64_t start,
                                                   std::uint64_t wanted, ScanLimits& limits,
                                                   RecordPredicate& predicate) {
  Scan scan(wanted, limits, predicate);
  std::uint64_t end = std::min(start, source.len());
  BlockBuffer buffer;
  std::uint64_t block_bytes = kFirstScanBlockBytes;
  for (;;) {
    if (end == 0) return scan.end_of_data(0);
    const std::uint64_t block_start = end > block_bytes ? end - block_bytes : 0;
    block_bytes = kScanBlockBytes;
    const auto want = static_cast<std::size_t>(end - block_start);
    char* const block = buffer.fresh(want);
    auto got = source.read_at(block_start, std::span<char>(block, want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return scan.end_of_data(0);
    // A short read (the source shrank) leaves the block ending earlier; never look past it.
    end = block_start + *got;
    bool consumed = false;
    while (end > block_start) {
      if (scan.limit_reached(end)) return scan.take();
      const auto local_end = static_cast<std::size_t>(end - block_start);
      const bool terminated = block[local_end - 1] == '\n';
      const std::size_t content_end = terminated ? local_end - 1 : local_end;
      const std::size_t prev = find_last_lf(std::string_view(block, content_end));
      std::size_t line_start = 0;
      if (prev != std::string_view::npos) {
        line_start = prev + 1;
      } else if (block_start == 0) {
        line_start = 0;
      } else if (consumed) {
        break;  // read a new block ending here, so that this line's start falls inside it
      } else {
        // A line longer than the block: find its start, then read it forward under the cap.
        auto lf = find_prev_newline(source, end - 1);
        if (!lf) return std::unexpected(std::move(lf.error()));
        const std::uint64_t first = *lf ? **lf + 1 : 0;
        auto line = read_line_capped(source, first, RECORD_BYTE_CAP);
        if (!line) return std::unexpected(std::move(line.error()));
        if (!*line) return scan.end_of_data(0);
        const bool enough = scan.offer((*line)->bytes, first, (*line)->truncated, end - first);
        end = first;
        if (enough) {
          scan.step().position = end;
          scan.step().more = end > 0;
          return scan.take();
        }
        break;
      }
      std::string_view content(block + line_start, content_end - line_start);
      if (terminated) content = content_of(content.data(), content.size());
      const std::uint64_t line_offset = block_start + line_start;
      const bool enough = scan.offer(content, line_offset, false, end - line_offset, true);
      end = line_offset;
      consumed = true;
      if (enough) {
        scan.step().position = end;
        scan.step().more = end > 0;
        return scan.take();
      }
    }
  }
}

}  // namespace kesa

namespace kesa {
namespace {

// The parser behind ScanLine::object, separate from other users of scan parsers so that the
// parse counter below knows exactly when an earlier line's object has been invalidated.
struct LineParser {
  json::ScanParser parser;
  std::uint64_t parses = 0;
};

LineParser& line_parser() {
  thread_local LineParser p;
  return p;
}

}  // namespace

const json::ObjectRef* ScanLine::object() const {
  if (oversized) return nullptr;
  if (parsed_ == Parsed::kNone) return nullptr;
  LineParser& lp = line_parser();
  if (parsed_ == Parsed::kObject && parse_number_ == lp.parses) return &*object_;
  object_ = lp.parser.parse_object(json_bytes_of_line(bytes, offset), padded);
  parse_number_ = ++lp.parses;
  parsed_ = object_ ? Parsed::kObject : Parsed::kNone;
  return object_ ? &*object_ : nullptr;
}

}  // namespace kesa
