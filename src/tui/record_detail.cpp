#include "tui/record_detail.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json/json_text_walk.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"

namespace kesa::tui {
namespace {

constexpr std::uint8_t kGray = 7;

// Copies `n` bytes: a few in two overlapping copies of fixed size, as a call to copy would,
// without the call.
[[gnu::always_inline]] inline void copy_bytes(char* w, const char* r, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(w, r, 8);
    std::memcpy(w + n - 8, r + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(w, r, 4);
    std::memcpy(w + n - 4, r + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) w[i] = r[i];
  } else {
    std::memcpy(w, r, n);
  }
}

// Text appended to a string whose room is taken ahead and left unwritten until a piece lands
// there, so that a piece of a few bytes costs a bound check and a copy, never a call. The string
// is cut to what was written when it is taken.
class Output {
 public:
  void reserve(std::size_t bytes) {
    if (bytes > text_.size()) grow(bytes);
  }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {text_.data(), size_}; }
  // Back to `size` bytes, never more than size().
  void cut(std::size_t size) { size_ = size; }
  [[gnu::always_inline]] void append(std::string_view piece) {
    const std::size_t n = piece.size();
    if (text_.size() - size_ < n) grow(size_ + n);
    copy_bytes(text_.data() + size_, piece.data(), n);
    size_ += n;
  }
  [[gnu::always_inline]] void push_back(char c) {
    if (text_.size() == size_) grow(size_ + 1);
    text_[size_++] = c;
  }
  // Takes `bytes` more, for the caller to write: the start of the text (size() before the call
  // is where they begin).
  char* extend(std::size_t bytes) {
    if (text_.size() - size_ < bytes) grow(size_ + bytes);
    size_ += bytes;
    return text_.data();
  }
  std::string take() && {
    text_.resize(size_);
    return std::move(text_);
  }

 private:
  void grow(std::size_t need) {
    const std::size_t bytes = std::max(need, 2 * text_.size());
    text_.resize_and_overwrite(bytes, [](char*, std::size_t n) { return n; });
  }

  std::string text_;  // size() bytes written, the rest room
  std::size_t size_ = 0;
};

// The length of the longest start of the quoted string `s` within `n` bytes that splits neither a
// character nor an escape (\", \n, \u0001 and their kind).
std::size_t string_cut(std::string_view s, std::size_t n) {
  if (n >= s.size()) return s.size();
  // A character is cut where the first byte left out continues it (the string may end there:
  // the walk hands over no more of it than the room asks).
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80;
       ++back) {
    --n;
  }
  // An escape is at most six bytes: only one that begins in the last five may be cut. Among a
  // run of backslashes, escapes begin at the run's first and every second one after it.
  for (std::size_t i = n; i > 0 && i + 6 > n;) {
    --i;
    if (s[i] != '\\') continue;
    std::size_t run_start = i;
    while (run_start > 0 && s[run_start - 1] == '\\') --run_start;
    if ((i - run_start) % 2 != 0) return n;  // the second of a pair, whole
    const std::size_t length = i + 1 < s.size() && s[i + 1] == 'u' ? 6 : 2;
    return i + length > n ? i : n;
  }
  return n;
}

// Two-space indented JSON, keys in line order, from the pieces of a walk over the record's text,
// into a buffer that stops at `cap` bytes: a piece that would pass the cap is dropped and ends
// the output, but for a string (key or value), whose start is kept up to the cap. It notes where
// each line feed goes as it writes one, and whether a string piece held anything but printable
// ASCII (nothing else can), so that lines shown as they are need no second pass over the text.
class PrettySink final : public json::TextSink {
  // Indents up to this depth are written whole.
  static constexpr std::size_t kLeadDepth = 130;
  // ",\n" and the spaces of the deepest indent written whole, built at compile time.
  struct Leads {
    char bytes[2 + 2 * kLeadDepth];
  };
  static constexpr Leads kLeads = [] {
    Leads leads{};
    leads.bytes[0] = ',';
    leads.bytes[1] = '\n';
    for (std::size_t i = 2; i < sizeof leads.bytes; ++i) leads.bytes[i] = ' ';
    return leads;
  }();

 public:
  // `hint`: about how long the text will be. Reserving it spares the copies of a growing
  // buffer, each into fresh pages; the lines that take the text over add a line feed and the
  // truncation line.
  PrettySink(std::size_t cap, std::size_t hint) : cap_(cap) {
    out_.reserve(std::min(cap, hint) + kDetailTruncatedLine.size() + 2);
    // A line takes two bytes at least; pages of what stays unused are never touched.
    feeds_.reserve(std::min(cap, hint) / 2 + 2);
  }

  void open(bool object) override { put(object ? "{" : "["); }
  void empty(bool object) override { put(object ? "{}" : "[]"); }
  void item(std::size_t index, std::size_t depth) override {
    // ",\n" and the indent at once when all of it fits; else piece by piece up to the cap.
    const std::string_view lead = line_lead(depth, index == 0 ? 1 : 0);
    if (!cut_ && !lead.empty() && out_.size() + lead.size() <= cap_) {
      feeds_.push_back(static_cast<std::uint32_t>(out_.size() + (index == 0 ? 0 : 1)));
      out_.append(lead);
      return;
    }
    put(index == 0 ? "\n" : ",\n");
    indent(depth);
  }
  void key(std::string_view quoted) override {
    if (cut_) return;
    if (out_.size() + quoted.size() + 2 > cap_) {
      put_string_start(quoted);
      return;
    }
    note_string(quoted);
    out_.append(quoted);
    out_.append(": ");
  }
  void scalar(std::string_view text) override {
    if (!cut_ && !text.empty() && text.front() == '"') {
      if (out_.size() + text.size() > cap_) {
        put_string_start(text);
        return;
      }
      note_string(text);
    }
    put(text);
  }
  // Each scalar of the run after its ",\n" and indent, all written at once when they fit.
  void scalars(std::string_view run, std::size_t first, std::size_t depth) override {
    if (cut_) return;
    std::string_view lead = line_lead(depth, 0);
    if (lead.empty()) {
      lead_.assign(",\n");
      lead_.append(2 * depth, ' ');
      lead = lead_;
    }
    const std::size_t commas = static_cast<std::size_t>(std::count(run.begin(), run.end(), ','));
    const std::size_t leads = (commas + 1) * lead.size() - (first == 0 ? 1 : 0);
    if (out_.size() + run.size() - commas + leads <= cap_) {
      write_run(run, first, run.size() - commas + leads, lead);
      return;
    }
    const char* p = run.data();
    const char* const end = p + run.size();
    for (std::size_t i = first; !cut_; ++i) {
      const char* comma = p;
      while (comma < end && *comma != ',') ++comma;
      item(i, depth);
      put(std::string_view(p, static_cast<std::size_t>(comma - p)));
      if (comma == end) return;
      p = comma + 1;
    }
  }
  void close(bool object, std::size_t depth) override {
    const std::string_view lead = line_lead(depth, 1);
    if (!cut_ && !lead.empty() && out_.size() + lead.size() + 1 <= cap_) {
      feeds_.push_back(static_cast<std::uint32_t>(out_.size()));
      out_.append(lead);
      out_.push_back(object ? '}' : ']');
      return;
    }
    put("\n");
    indent(depth);
    put(object ? "}" : "]");
  }
  bool full() const override { return cut_; }
  std::size_t room() const override { return cut_ ? 0 : cap_ - out_.size(); }
  std::size_t mark() const override { return out_.size(); }
  void rewind(std::size_t mark) override {
    out_.cut(mark);
    while (!feeds_.empty() && feeds_.back() >= mark) feeds_.pop_back();
    cut_ = false;
  }

  std::string_view text() const { return out_.view(); }
  // Whether every line is printable ASCII (then the line feeds noted are all of them).
  bool plain() const { return plain_; }
  std::string take_text() && { return std::move(out_).take(); }
  std::vector<std::uint32_t> take_feeds() && { return std::move(feeds_); }

 private:
  void indent(std::size_t depth) {
    for (std::size_t i = 0; i < depth && !cut_; ++i) put("  ");
  }

  // ",\n" and the indent of `depth` without its first `skip` bytes, or nothing for depths past
  // the spaces at hand.
  static std::string_view line_lead(std::size_t depth, std::size_t skip) {
    if (depth > kLeadDepth) return {};
    return std::string_view(kLeads.bytes + skip, 2 + 2 * depth - skip);
  }

  void note_string(std::string_view quoted) {
    if (plain_ && !is_printable_ascii(quoted)) plain_ = false;
  }

  // As much of a string that passes the cap as fits before it, ending on a whole character and
  // a whole escape, as a long array shows its first lines; the output ends there.
  void put_string_start(std::string_view quoted) {
    const std::string_view start = quoted.substr(0, string_cut(quoted, cap_ - out_.size()));
    note_string(start);
    out_.append(start);
    cut_ = true;
  }

  void put(std::string_view piece) {
    if (cut_) return;
    if (out_.size() + piece.size() > cap_) {
      cut_ = true;
      return;
    }
    if (!piece.empty() && piece.back() == '\n') {
      feeds_.push_back(static_cast<std::uint32_t>(out_.size() + piece.size() - 1));
    }
    out_.append(piece);
  }

  // The run's scalars, each after `each` (",\n" and the indent; the first item's without its
  // comma), `bytes` in all, known to fit.
  void write_run(std::string_view run, std::size_t first, std::size_t bytes,
                 std::string_view each) {
    const std::size_t start = out_.size();
    char* const buffer = out_.extend(bytes);
    char* w = buffer + start;
    const char* p = run.data();
    const char* const end = p + run.size();
    std::string_view lead = each.substr(first == 0 ? 1 : 0);
    for (;;) {
      copy_bytes(w, lead.data(), lead.size());
      feeds_.push_back(static_cast<std::uint32_t>(w - buffer) + (first == 0 ? 0 : 1));
      w += lead.size();
      lead = each;
      first = 1;
      while (p < end && *p != ',') *w++ = *p++;
      if (p == end) break;
      ++p;
    }
  }

  std::size_t cap_;
  Output out_;
  std::vector<std::uint32_t> feeds_;  // offsets of the line feeds written
  std::string lead_;                  // the lead of a run deeper than line_lead() has at hand
  bool plain_ = true;
  bool cut_ = false;
};

// A line that is shown as it is, measured once.
void add_line(RecordDetail& detail, std::string_view line) {
  const std::size_t width = is_printable_ascii(line) ? line.size() : display_width(line);
  detail.widest = std::max<std::uint64_t>(detail.widest, width);
  detail.lines.push_back(line);
}

void pretty_lines(RecordDetail& detail, std::string_view json_text) {
  // Indentation makes the text some times longer than the record's own.
  PrettySink sink(kDetailOutputLimit, 4 * json_text.size() + 64);
  const bool cut = !json::walk_json_text(json_text, sink);
  if (sink.plain()) {
    const std::size_t size = sink.text().size();
    std::vector<std::uint32_t> ends = std::move(sink).take_feeds();
    ends.push_back(static_cast<std::uint32_t>(size));
    std::uint64_t widest = 0;
    for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++] + 1) {
      widest = std::max<std::uint64_t>(widest, ends[i] - start);
    }
    detail.lines.adopt(std::move(sink).take_text(), std::move(ends));
    detail.widest = widest;
  } else {
    std::string_view rest = sink.text();
    while (true) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      add_line(detail, sanitize_text(line));
      if (lf == std::string_view::npos) break;
      rest.remove_prefix(lf + 1);
    }
  }
  if (cut) add_line(detail, kDetailTruncatedLine);
}

void preview_lines(RecordDetail& detail, const ParsedRecord& record) {
  // The preview ends before a character the budget would cut.
  const std::size_t shown = utf8_preview_cut(record.raw, kDetailPreviewBytes, record.raw_truncated);
  if (record.status.kind == ParseStatus::kOversized) {
    add_line(
        detail,
        fmt::format("Line is larger than the parse budget; showing the first {} bytes.", shown));
    add_line(detail, "");
  }
  const std::string text = sanitize_bytes(std::string_view(record.raw).substr(0, shown));
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t bytes = 0;
    for (std::size_t chars = 0; chars < kDetailPreviewLineChars && bytes < rest.size(); ++chars) {
      char32_t cp;
      const std::size_t n = decode_utf8(rest.substr(bytes), cp);
      bytes += n == 0 ? 1 : n;
    }
    add_line(detail, rest.substr(0, bytes));
    rest.remove_prefix(bytes);
  }
  if (detail.lines.empty()) add_line(detail, "(empty line)");
}

std::uint64_t clamp_scroll(std::int64_t wanted, std::uint64_t largest) {
  if (wanted < 0) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(wanted), largest);
}

Style bar_style(bool colour) {
  return colour ? Style{palette::kBlack, kGray, false, false} : Style{};
}

}  // namespace

std::vector<std::string> DetailLines::to_vector() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

std::string detail_status_text(const ParsedRecord& record) {
  switch (record.status.kind) {
    case ParseStatus::kValidObject:
      return "JSON object";
    case ParseStatus::kNonObject:
      return "valid JSON, not an object";
    case ParseStatus::kInvalidJson:
      return "INVALID JSON: " + sanitize_text(record.status.message).into_string();
    case ParseStatus::kOversized:
      return "OVERSIZED (not parsed)";
  }
  return {};
}

RecordDetail detail_text(const ParsedRecord& record, std::optional<std::uint64_t> line) {
  RecordDetail detail;
  detail.title = fmt::format("line {} · offset {} · {} bytes · {}",
                             line ? fmt::to_string(*line) : std::string("?"), record.span.start,
                             record.span.end - record.span.start, detail_status_text(record));
  if (record.status.kind == ParseStatus::kValidObject ||
      record.status.kind == ParseStatus::kNonObject) {
    pretty_lines(detail, json_bytes_of_line(record.raw, record.offset));
  } else {
    preview_lines(detail, record);
  }
  return detail;
}

std::uint64_t detail_scroll_columns(RecordDetail& detail, std::int64_t step) {
  const std::uint64_t largest = detail.widest == 0 ? 0 : detail.widest - 1;
  const std::int64_t wanted = static_cast<std::int64_t>(detail.columns_skipped) + step;
  detail.columns_skipped = clamp_scroll(wanted, largest);
  return detail.columns_skipped;
}

DetailOutcome detail_key(RecordDetail& detail, const KeyEvent& key, std::uint64_t page_rows) {
  const std::uint64_t page = std::max<std::uint64_t>(page_rows, 1);
  const std::uint64_t count = detail.lines.size();
  const std::uint64_t largest = count > page ? count - page : 0;
  const std::int64_t step = page == 1 ? 1 : static_cast<std::int64_t>(page - 1);
  const auto scroll_by = [&](std::int64_t delta) {
    detail.scroll = clamp_scroll(static_cast<std::int64_t>(detail.scroll) + delta, largest);
  };
  switch (key.code) {
    case KeyCode::kUp:
      scroll_by(-1);
      break;
    case KeyCode::kDown:
      scroll_by(1);
      break;
    case KeyCode::kPageUp:
      scroll_by(-step);
      break;
    case KeyCode::kPageDown:
      scroll_by(step);
      break;
    case KeyCode::kHome:
      detail.scroll = 0;
      break;
    case KeyCode::kEnd:
      detail.scroll = largest;
      break;
    case KeyCode::kLeft:
      detail_scroll_columns(detail, -8);
      break;
    case KeyCode::kRight:
      detail_scroll_columns(detail, 8);
      break;
    case KeyCode::kEsc:
      return DetailOutcome::kClose;
    case KeyCode::kF:
      return key.f == 1 ? DetailOutcome::kHelp : DetailOutcome::kStay;
    case KeyCode::kChar:
      if (key.mods.control || key.mods.alt) break;
      switch (key.ch) {
        case U'k':
          scroll_by(-1);
          break;
        case U'j':
          scroll_by(1);
          break;
        case U'g':
          detail.scroll = 0;
          break;
        case U'G':
          detail.scroll = largest;
          break;
        case U'h':
          detail_scroll_columns(detail, -8);
          break;
        case U'l':
          detail_scroll_columns(detail, 8);
          break;
        case U'?':
          return DetailOutcome::kHelp;
        case U'q':
          return DetailOutcome::kClose;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return DetailOutcome::kStay;
}

std::uint16_t draw_record_detail(Frame& frame, Rect area, const RecordDetail& detail, bool colour) {
  if (area.width == 0 || area.height == 0) return 0;
  const Style bar = bar_style(colour);
  frame.fill({area.x, area.y, area.width, 1}, bar);
  frame.set_text(area.x, area.y, " " + detail.title, bar, area.width);

  const std::uint16_t body = area.height > 2 ? area.height - 2 : 0;
  const std::uint64_t count = detail.lines.size();
  for (std::uint16_t row = 0; row < body; ++row) {
    const std::uint64_t i = detail.scroll + row;
    if (i >= count) break;
    const std::string_view shown = skip_columns(detail.lines[i], detail.columns_skipped);
    frame.set_text(area.x, area.y + 1 + row, shown, {}, area.width);
  }

  if (area.height >= 2) {
    const std::uint16_t y = area.y + area.height - 1;
    const std::uint64_t first = std::min(count, detail.scroll + 1);
    const std::uint64_t last = std::min(count, detail.scroll + body);
    frame.fill({area.x, y, area.width, 1}, bar);
    frame.set_text(area.x, y, fmt::format(" {}-{}/{} · Esc back · ? help", first, last, count), bar,
                   area.width);
  }
  return body;
}

}  // namespace kesa::tui
