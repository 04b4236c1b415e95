#include "core/table/sample.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/record/level.hpp"
#include "core/source/lines.hpp"
#include "core/table/default_columns.hpp"
#include "core/table/value_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/display.hpp"

namespace kesa {
namespace {

// How much a middle pick announces ahead of its read: the byte before it, the rest of its line
// and the next line, for all but unusually long lines.
constexpr std::uint64_t kPickReadAhead = 64 * 1024;

RecordError failed(SourceError error) { return RecordError::source_failed(std::move(error)); }

// How much one read brings in: the head's or the tail's lines, or a middle pick with the
// rest of its line and the line after it. A cached pick is read in a small window first, which
// holds both for most logs' lines, and again in the full one when it does not: what a read
// costs grows with the bytes it copies.
constexpr std::size_t kHeadWindow = 64 * 1024;
// The head's or the tail's lines of most logs (64 lines of up to 250 bytes) come in a smaller
// read first: a read touches the pages it fills, and each fresh page costs a fault.
constexpr std::size_t kFirstWindow = 16 * 1024;
constexpr std::size_t kPickWindow = 8 * 1024;
constexpr std::size_t kPickFirstWindow = 2 * 1024;

// A window of the source's bytes, read in one piece: the sample's lines lie close together (the
// head, the tail) or each needs a little around it (a middle pick), so one read serves many of
// them instead of several small reads each. Every answer is what the direct read gives; what
// the window does not settle is read directly. One buffer serves every read of the sample:
// fresh memory costs a page fault per page when first touched, more than the read itself.
class Window {
 public:
  // Room for the largest window from the start: a read touches only the pages it fills, so a
  // sample that never needs more than a small window costs no more pages for it, and one that
  // does grows in place instead of into a fresh block.
  explicit Window(const Source& source) : source_(source) { bytes_.reserve(kHeadWindow); }

  // Reads [at, at + size), less at the end of the data.
  std::expected<void, RecordError> load(std::uint64_t at, std::size_t size) {
    std::optional<SourceError> error;
    bytes_.resize_and_overwrite(size, [&](char* data, std::size_t n) -> std::size_t {
      auto got = source_.read_at(at, std::span<char>(data, n));
      if (got) return *got;
      error = std::move(got.error());
      return 0;
    });
    start_ = at;
    if (error) return std::unexpected(failed(std::move(*error)));
    return {};
  }

  // As load, when the bytes are in memory already; false (the window empty) when they are not.
  std::expected<bool, RecordError> load_if_cached(std::uint64_t at, std::size_t size) {
    std::optional<SourceError> error;
    bool cached = true;
    bytes_.resize_and_overwrite(size, [&](char* data, std::size_t n) -> std::size_t {
      auto got = source_.read_at_if_cached(at, std::span<char>(data, n));
      if (!got) {
        error = std::move(got.error());
        return 0;
      }
      cached = got->has_value();
      return got->value_or(0);
    });
    start_ = at;
    if (error) return std::unexpected(failed(std::move(*error)));
    return cached;
  }

  // The first LF at or after `offset` (as find_newline), from the window where it holds
  // `offset`, then from windows of kHeadWindow bytes read on from there.
  std::expected<std::optional<std::uint64_t>, RecordError> find_newline(std::uint64_t offset) {
    std::uint64_t pos = offset;
    if (offset >= start_ && offset < start_ + bytes_.size()) {
      if (auto lf = newline_from(offset)) return lf;
      pos = start_ + bytes_.size();
    }
    for (;;) {
      if (auto loaded = load(pos, kHeadWindow); !loaded) return std::unexpected(loaded.error());
      if (bytes_.empty()) return std::nullopt;
      if (auto lf = newline_from(pos)) return lf;
      pos += bytes_.size();
    }
  }

  // The line at `offset` under the sample cap, as read_line_capped gives it, when the window
  // holds the line and its LF.
  std::optional<RawLine> line_at(std::uint64_t offset) const {
    if (offset < start_ || offset >= start_ + bytes_.size()) return std::nullopt;
    const std::string_view rest = std::string_view(bytes_).substr(offset - start_);
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    RawLine line;
    line.bytes.assign(content_before_lf(rest.substr(0, lf)));
    line.span = {offset, offset + line.bytes.size(), offset + lf + 1, true};
    return line;  // shorter than the cap: a window is far smaller
  }

  // Whether line_at(offset) gives the line.
  bool holds_line_at(std::uint64_t offset) const { return newline_from(offset).has_value(); }

  // One past the last LF strictly before `end` (as line_start_before), when the window settles
  // it: it holds that LF, or it starts at 0 with none before `end`.
  std::optional<std::uint64_t> line_start_before(std::uint64_t end) const {
    if (end <= start_ || end > start_ + bytes_.size()) return std::nullopt;
    const std::size_t lf = std::string_view(bytes_.data(), end - start_).rfind('\n');
    if (lf != std::string_view::npos) return start_ + lf + 1;
    if (start_ == 0) return 0;
    return std::nullopt;
  }

  // The byte at `offset`, when the window holds it.
  std::optional<char> byte_at(std::uint64_t offset) const {
    if (offset < start_ || offset >= start_ + bytes_.size()) return std::nullopt;
    return bytes_[offset - start_];
  }

  // The first LF at or after `offset`, when the window holds it.
  std::optional<std::uint64_t> newline_from(std::uint64_t offset) const {
    if (offset < start_ || offset >= start_ + bytes_.size()) return std::nullopt;
    const std::size_t lf = std::string_view(bytes_).find('\n', offset - start_);
    if (lf == std::string_view::npos) return std::nullopt;
    return start_ + lf;
  }

 private:
  const Source& source_;
  std::string bytes_;
  std::uint64_t start_ = 0;
};

// Reads the line at `offset` under the sample cap and adds it; none at or past the end. The
// lines of the last window loaded cost no read; a line outside them loads a window of `window`
// bytes from its start (the head's size where more lines follow).
class LineAdder {
 public:
  LineAdder(const Source& source, SampleStats& stats)
      : source_(source), stats_(stats), generation_(source.generation()), window_(source) {}

  std::expected<std::optional<LineSpan>, RecordError> add(std::uint64_t offset,
                                                          bool* object = nullptr,
                                                          std::size_t window = kHeadWindow) {
    std::optional<RawLine> line;
    if (offset < source_.len()) {
      line = window_.line_at(offset);
      // A line longer than a small window gets one more try in a large one.
      for (std::size_t size = window; !line; size = std::min(size * 8, kHeadWindow)) {
        if (auto loaded = window_.load(offset, size); !loaded) {
          return std::unexpected(loaded.error());
        }
        line = window_.line_at(offset);
        if (size == kHeadWindow) break;
      }
    }
    if (!line) {
      auto oversized = oversized_line(offset);
      if (!oversized) return std::unexpected(oversized.error());
      line = std::move(*oversized);
    }
    if (!line) {
      auto read = read_line_capped(source_, offset, SAMPLE_LINE_CAP);
      if (!read) return std::unexpected(failed(read.error()));
      if (!*read) return std::nullopt;
      line = std::move(**read);
    }
    const LineSpan span = line->span;
    const ParsedRecord record = parse_record(generation_, std::move(*line));
    if (object != nullptr) *object = record.status.kind == ParseStatus::kValidObject;
    stats_.add_record(record);
    return span;
  }

  Window& window() { return window_; }

 private:
  // The line at `offset` when its LF shows it longer than the cap: an oversized line, whatever
  // its bytes, so none are kept. Its end is found by reading on from the window; none when it
  // has no LF or may fit the cap (its CR not counted), which a read under the cap settles.
  std::expected<std::optional<RawLine>, RecordError> oversized_line(std::uint64_t offset) {
    auto lf = window_.find_newline(offset);
    if (!lf) return std::unexpected(lf.error());
    if (!*lf || **lf - offset <= SAMPLE_LINE_CAP + 1) return std::nullopt;
    const std::uint64_t at = **lf;
    std::optional<char> before = window_.byte_at(at - 1);
    if (!before) {
      char byte = 0;
      auto got = source_.read_at(at - 1, std::span<char>(&byte, 1));
      if (!got) return std::unexpected(failed(got.error()));
      before = byte;
    }
    RawLine line;
    line.span = {offset, *before == '\r' ? at - 1 : at, at + 1, true};
    line.truncated = true;
    return line;
  }

  const Source& source_;
  SampleStats& stats_;
  std::uint64_t generation_;
  Window window_;
};

// The start of a growing source: lines in order until a limit or the current end.
std::expected<bool, RecordError> sample_growing(const Source& source, LineAdder& adder) {
  std::uint64_t offset = 0;
  std::uint64_t objects = 0;
  while (true) {
    bool object = false;
    auto span = adder.add(offset, &object);
    if (!span) return std::unexpected(span.error());
    if (!*span) return source.is_complete();
    if (object && ++objects >= SAMPLE_GROWING_OBJECTS) return true;
    if ((*span)->next >= SAMPLE_GROWING_BYTES) return true;
    offset = (*span)->next;
  }
}

// One past the last LF strictly before `end`, or 0.
std::expected<std::uint64_t, RecordError> line_start_before(const Source& source,
                                                            std::uint64_t end) {
  auto lf = find_prev_newline(source, end);
  if (!lf) return std::unexpected(failed(lf.error()));
  return *lf ? **lf + 1 : 0;
}

// Whether the window read for the pick at `p` (from `p - 1`) answers all the pick asks of it:
// the byte before `p`, the next line start when `p` is inside a line, and the whole line there
// when the sample takes it.
bool settles_pick(const Window& window, std::uint64_t p, std::uint64_t len,
                  std::uint64_t tail_start) {
  std::optional<char> before = window.byte_at(p - 1);
  if (!before) return false;
  if (*before != '\n') {
    std::optional<std::uint64_t> lf = window.newline_from(p);
    if (!lf) return false;
    p = *lf + 1;
    if (p >= len) return true;
  }
  return p >= tail_start || window.holds_line_at(p);
}

// Seeded picks in 16 strata of [head_end, tail_start), moved to line starts, whose lines are
// added in ascending order.
std::expected<void, RecordError> add_middle(const Source& source, std::uint64_t len,
                                            std::uint64_t head_end, std::uint64_t tail_start,
                                            LineAdder& adder) {
  const std::uint64_t range = tail_start - head_end;
  SplitMix64 rng(len ^ SAMPLE_SEED_SALT);
  std::vector<std::uint64_t> picks;
  for (std::uint64_t k = 0; k < SAMPLE_STRATA; ++k) {
    const std::uint64_t a = (k * range) >> 4;
    const std::uint64_t b = ((k + 1) * range) >> 4;
    if (b <= a) continue;
    for (std::size_t draw = 0; draw < SAMPLE_PICKS; ++draw) {
      const std::uint64_t p = head_end + a + rng.next() % (b - a);
      if (p < len) picks.push_back(p);
    }
  }
  // Taken in file order, a pick's line is added while the read that found its start still holds
  // it (the order the sample adds its lines in), and a pick that lands in a stretch an earlier
  // one crossed moves to the same start without a read: a long line is read once however many
  // picks fall in it. One read around each pick settles the byte before it, the next line start
  // and, for all but long lines, the line there; the direct reads answer what it does not. Once
  // a pick is not in memory, the rest are announced, so a cold file fetches them from the disk
  // together.
  std::sort(picks.begin(), picks.end());
  Window& window = adder.window();
  bool announced = false;
  // The last stretch a pick crossed to its next line start: no LF in [from, lf), and the LF at
  // lf (none: none to the end).
  struct Crossed {
    std::uint64_t from;
    std::optional<std::uint64_t> lf;
  };
  std::optional<Crossed> crossed;
  std::optional<std::uint64_t> added;
  for (std::size_t i = 0; i < picks.size(); ++i) {
    std::uint64_t p = picks[i];
    if (crossed && crossed->from < p && (!crossed->lf || p <= *crossed->lf)) {
      if (!crossed->lf || *crossed->lf + 1 >= len) continue;
      p = *crossed->lf + 1;
    } else if (p > 0) {
      auto cached = announced ? std::expected<bool, RecordError>(false)
                              : window.load_if_cached(p - 1, kPickFirstWindow);
      if (cached && *cached && !settles_pick(window, p, len, tail_start)) {
        cached = window.load_if_cached(p - 1, kPickWindow);
      }
      if (!cached) return std::unexpected(cached.error());
      if (!announced && !*cached) {
        for (std::size_t j = i; j < picks.size(); ++j) {
          source.will_need(picks[j] > 0 ? picks[j] - 1 : 0, kPickReadAhead);
        }
        announced = true;
      }
      if (!*cached) {
        if (auto loaded = window.load(p - 1, kPickWindow); !loaded) {
          return std::unexpected(loaded.error());
        }
      }
      std::optional<char> before = window.byte_at(p - 1);
      if (before && *before != '\n') {
        auto lf = window.find_newline(p);
        if (!lf) return std::unexpected(lf.error());
        crossed = Crossed{p, *lf};
        if (!*lf || **lf + 1 >= len) continue;
        p = **lf + 1;
      }
    }
    // Starts only grow with the picks, so one that lands in the line of the last is its start.
    if (p >= tail_start || p == added) continue;
    auto span = adder.add(p, nullptr, kPickWindow);
    if (!span) return std::unexpected(span.error());
    added = p;
  }
  return {};
}

std::expected<void, RecordError> sample_complete(const Source& source, LineAdder& adder) {
  const std::uint64_t len = source.len();
  // Head lines are the lowest offsets, so they are added as they are read.
  std::uint64_t head_end = 0;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < SAMPLE_HEAD_LINES; ++i) {
    auto span = adder.add(offset, nullptr, kFirstWindow);
    if (!span) return std::unexpected(span.error());
    if (!*span) break;
    head_end = (*span)->next;
    if (head_end >= len) break;
    offset = head_end;
  }
  // The tail's starts, last line first.
  std::vector<std::uint64_t> tail;
  std::uint64_t tail_start = len;
  if (len > 0) {
    // The tail's lines from one read of the end, when they fit in it: a small one first, then a
    // large one where the small one does not hold them all; a line start that neither holds is
    // searched for directly.
    Window& window = adder.window();
    std::size_t size = 0;
    const auto load_end = [&](std::size_t want) {
      size = want;
      const std::uint64_t from = len > want ? len - want : 0;
      return window.load(from, static_cast<std::size_t>(len - from));
    };
    if (auto loaded = load_end(kFirstWindow); !loaded) return std::unexpected(loaded.error());
    auto start_before = [&](std::uint64_t end) -> std::expected<std::uint64_t, RecordError> {
      if (auto found = window.line_start_before(end)) return *found;
      if (size < kHeadWindow && len > size) {
        if (auto loaded = load_end(kHeadWindow); !loaded) return std::unexpected(loaded.error());
        if (auto found = window.line_start_before(end)) return *found;
      }
      return line_start_before(source, end);
    };
    auto t = start_before(len - 1);
    if (!t) return std::unexpected(t.error());
    for (std::size_t i = 0; i < SAMPLE_TAIL_LINES && *t >= head_end; ++i) {
      tail.push_back(*t);
      tail_start = *t;
      // The line before the last one taken is not looked for: it may be long.
      if (*t == 0 || i + 1 == SAMPLE_TAIL_LINES) break;
      t = start_before(*t - 1);
      if (!t) return std::unexpected(t.error());
    }
  }
  if (head_end < tail_start) {
    auto added = add_middle(source, len, head_end, tail_start, adder);
    if (!added) return std::unexpected(added.error());
  }
  for (auto t = tail.rbegin(); t != tail.rend(); ++t) {
    auto span = adder.add(*t, nullptr, kFirstWindow);
    if (!span) return std::unexpected(span.error());
  }
  return {};
}

}  // namespace

std::uint64_t SplitMix64::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::expected<SampleResult, RecordError> sample_source(const Source& source,
                                                       const TimeFormat& format) {
  SampleStats stats(format);
  LineAdder adder(source, stats);
  bool final = true;
  if (!source.is_complete()) {
    auto done = sample_growing(source, adder);
    if (!done) return std::unexpected(done.error());
    final = *done;
  } else {
    auto done = sample_complete(source, adder);
    if (!done) return std::unexpected(done.error());
  }
  const std::uint64_t lines = stats.lines;
  return SampleResult{choose_default_columns(std::move(stats)), lines, final};
}

}  // namespace kesa
