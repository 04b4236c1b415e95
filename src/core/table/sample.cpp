#include "core/table/sample.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/platform/worker_thread.hpp"
#include "core/source/lines.hpp"
#include "core/table/default_columns.hpp"
#include "core/table/sample_window.hpp"

namespace kesa {
namespace {

using sampling::failed;
using sampling::kFirstWindow;
using sampling::kHeadWindow;
using sampling::kPickFirstWindow;
using sampling::kPickWindow;
using sampling::Window;

// How much a middle pick announces ahead of its read: the byte before it, the rest of its line
// and the next line, for all but unusually long lines.
constexpr std::uint64_t kPickReadAhead = 64 * 1024;

// Reads the line at `offset` under the sample cap and adds it; none at or past the end. The
// lines of the last window loaded, or kept from the picks, cost no read; a line outside them
// loads a window of `window` bytes from its start (the head's size where more lines follow).
class LineAdder {
 public:
  LineAdder(const Source& source, SampleStats& stats)
      : source_(source), stats_(&stats), generation_(source.generation()), window_(source) {}

  std::expected<std::optional<LineSpan>, RecordError> add(std::uint64_t offset,
                                                          bool* object = nullptr,
                                                          std::size_t window = kHeadWindow) {
    std::optional<RawLine> line;
    if (auto kept = kept_.find(offset); kept != kept_.end()) {
      line = std::move(kept->second);
      kept_.erase(kept);
    } else if (offset < source_.len()) {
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
    stats_->add_record(record);
    return span;
  }

  Window& window() { return window_; }
  // Where the lines added from now on go.
  void into(SampleStats& stats) { stats_ = &stats; }
  // Lines read with their picks, by their starts, each added when its turn comes.
  void keep(std::map<std::uint64_t, RawLine> lines) { kept_ = std::move(lines); }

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
  SampleStats* stats_;
  std::uint64_t generation_;
  Window window_;
  std::map<std::uint64_t, RawLine> kept_;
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
  return p >= tail_start || window.line_at(p).has_value();
}

// What the sample takes after its head: the starts of the tail's and the middle picks' lines,
// and the short lines read with their picks, by their starts.
struct Rest {
  std::set<std::uint64_t> starts;
  std::map<std::uint64_t, RawLine> kept;
  std::uint64_t tail_start = 0;
};

// Seeded picks in 16 strata of [head_end, tail_start), moved to line starts.
std::expected<void, RecordError> pick_middle(const Source& source, std::uint64_t len,
                                             std::uint64_t head_end, Rest& rest, Window& window) {
  const std::uint64_t tail_start = rest.tail_start;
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
  // One read around each pick settles the byte before it, the next line start and, for all
  // but long lines, the line there; the direct reads answer what it does not. The picks are
  // read one after another: once one is not in memory, the rest are announced, so a cold file
  // fetches them from the disk together.
  bool announced = false;
  // The stretches the picks crossed to their next line start: no LF in [from, lf), and the LF
  // at lf (none: none to the end). A later pick inside one moves to the same start without a
  // read, and one before it reads no further than its start: a long line is read once however
  // many picks fall in it.
  struct Crossed {
    std::uint64_t from;
    std::optional<std::uint64_t> lf;
  };
  std::vector<Crossed> crossed;
  const auto crossed_at = [&](std::uint64_t at) -> const Crossed* {
    for (const Crossed& c : crossed) {
      if (c.from < at && (!c.lf || at <= *c.lf)) return &c;
    }
    return nullptr;
  };
  // The stretch that starts first at or after `at`.
  const auto crossed_after = [&](std::uint64_t at) -> const Crossed* {
    const Crossed* next = nullptr;
    for (const Crossed& c : crossed) {
      if (c.from >= at && (next == nullptr || c.from < next->from)) next = &c;
    }
    return next;
  };
  for (std::size_t i = 0; i < picks.size(); ++i) {
    std::uint64_t p = picks[i];
    if (const Crossed* known = p > 0 ? crossed_at(p) : nullptr) {
      if (!known->lf || *known->lf + 1 >= len) continue;
      p = *known->lf + 1;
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
        const Crossed* ahead = crossed_after(p);
        auto lf = window.find_newline(p, ahead ? ahead->from : UINT64_MAX);
        if (!lf) return std::unexpected(lf.error());
        if (!*lf && ahead) *lf = ahead->lf;
        crossed.push_back({p, *lf});
        if (!*lf || **lf + 1 >= len) continue;
        p = **lf + 1;
      }
    }
    if (p < tail_start && rest.starts.insert(p).second) {
      // Kept lines wait for their turn together: only short ones, as a pick's window holds.
      std::optional<RawLine> line = window.line_at(p);
      if (line && line->span.next - line->span.start <= kPickWindow) {
        rest.kept.emplace(p, std::move(*line));
      }
    }
  }
  return {};
}

// The tail's line starts, from one read of the end where they fit in it.
std::expected<Rest, RecordError> find_tail(const Source& source, Window& window, std::uint64_t len,
                                           std::uint64_t head_end) {
  Rest rest;
  rest.tail_start = len;
  if (len == 0) return rest;
  // The end in a small read first, then in a large one where the small one does not hold the
  // tail's lines; a line start neither holds is searched for directly.
  std::size_t size = 0;
  const auto load_end = [&](std::size_t want) -> std::expected<void, RecordError> {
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
    rest.starts.insert(*t);
    rest.tail_start = *t;
    // The line before the last one taken is not looked for: it may be long.
    if (*t == 0 || i + 1 == SAMPLE_TAIL_LINES) break;
    t = start_before(*t - 1);
    if (!t) return std::unexpected(t.error());
  }
  return rest;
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
  auto rest = find_tail(source, adder.window(), len, head_end);
  if (!rest) return std::unexpected(rest.error());
  if (head_end < rest->tail_start) {
    auto picked = pick_middle(source, len, head_end, *rest, adder.window());
    if (!picked) return std::unexpected(picked.error());
  }
  adder.keep(std::move(rest->kept));
  for (std::uint64_t start : rest->starts) {
    // A middle line not kept with its pick stands alone: a pick's window serves it.
    auto span = adder.add(start, nullptr, start < rest->tail_start ? kPickWindow : kFirstWindow);
    if (!span) return std::unexpected(span.error());
  }
  return {};
}

// The head's line starts and the end of its last line, found from their LFs alone.
struct Head {
  std::array<std::uint64_t, SAMPLE_HEAD_LINES> starts{};
  std::size_t count = 0;
  std::uint64_t end = 0;
};

std::expected<Head, RecordError> find_head(Window& window, std::uint64_t len) {
  Head head;
  std::uint64_t offset = 0;
  while (head.count < SAMPLE_HEAD_LINES && offset < len) {
    head.starts[head.count++] = offset;
    auto lf = window.find_newline(offset, UINT64_MAX, kFirstWindow);
    if (!lf) return std::unexpected(lf.error());
    head.end = *lf ? **lf + 1 : len;
    if (head.end >= len) break;
    offset = head.end;
  }
  return head;
}

// A helper thread joined on every way out of the scope whose locals it uses: what it wrote
// there is read only after the join.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { owner_.join_all(); }

  // Runs `body` on the helper; false when the thread did not start.
  bool start(std::function<void()> body) {
    return start_worker_thread(owner_, "kesa-sample", std::move(body)).has_value();
  }
  void join() { owner_.join_all(); }

 private:
  WorkerOwner owner_;
};

// A complete source sampled on two threads: the head's and the tail's lines are found here,
// then a helper adds them while the middle picks are made and their lines added here into
// statistics of their own; the middle's and then the tail's statistics are appended to the
// head's, which gives what adding the lines in order gives. The picks' reads stay on this thread,
// so a helper that runs late costs no more than its own lines. False on any failure, or when the
// helper cannot start: `stats` is then dropped and the sample made on one thread, which meets the
// failure again in its order; so it is when the middle's or the tail's lines hold more paths
// than are recorded.
bool sample_apart(const Source& source, SampleStats& stats) {
  const std::uint64_t len = source.len();
  SampleStats middle(stats.time_format);
  LineAdder adder(source, middle);
  const auto head = find_head(adder.window(), len);
  if (!head) return false;
  const auto tail = find_tail(source, adder.window(), len, head->end);
  // A source without a middle is small: one thread samples it sooner than two.
  if (!tail || head->end >= tail->tail_start) return false;
  SampleStats last(stats.time_format);
  bool ends_added = false;
  Helper helper;
  if (!helper.start([&source, &stats, &last, &head, &tail, &ends_added] {
        LineAdder ends(source, stats);
        for (std::size_t i = 0; i < head->count; ++i) {
          if (!ends.add(head->starts[i], nullptr, kFirstWindow)) return;
        }
        ends.into(last);
        for (const std::uint64_t start : tail->starts) {
          if (!ends.add(start, nullptr, kFirstWindow)) return;
        }
        ends_added = true;
      })) {
    return false;
  }
  Rest picked;
  picked.tail_start = tail->tail_start;
  bool middle_added = pick_middle(source, len, head->end, picked, adder.window()).has_value();
  adder.keep(std::move(picked.kept));
  for (auto at = picked.starts.begin(); middle_added && at != picked.starts.end(); ++at) {
    middle_added = adder.add(*at, nullptr, kPickWindow).has_value();
  }
  helper.join();
  // Statistics that left a path out cannot follow others exactly: the path may be one the
  // earlier lines met.
  if (!ends_added || !middle_added || middle.paths_full() || last.paths_full()) return false;
  stats.append(middle);
  stats.append(last);
  return true;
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
                                                       const TimeFormat& format,
                                                       SampleReads reads) {
  if (reads == SampleReads::kHelperThread && source.is_complete()) {
    SampleStats stats(format);
    if (sample_apart(source, stats)) {
      const std::uint64_t lines = stats.lines;
      return SampleResult{choose_default_columns(std::move(stats)), lines, true};
    }
  }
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
