// The record detail: one record shown full-screen in place of the table, as indented JSON or,
// for a line that is not JSON, as a safe preview of its text, with a title saying where the
// record lies and how it parsed.
//
// Everything shown is prepared once by `detail_text` (pretty text capped at 4 MiB, written from
// the record's own text without building its value, previews at 64 KiB, every line already
// through `sanitize_text` and held in one buffer, the widest line measured); keys and frames
// only move a window over the prepared lines, so even a record of several MiB costs nothing per
// key. The App owns the `RecordDetail`; `detail_key` answers what the App must do and never
// touches the Viewer. Interface thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record/record.hpp"
#include "tui/term/frame.hpp"
#include "tui/term/key.hpp"

namespace kesa::tui {

// Bytes of an unparsed line that the preview shows at most (fewer when the last character would
// be cut), and characters per preview line.
inline constexpr std::size_t kDetailPreviewBytes = 65536;
inline constexpr std::size_t kDetailPreviewLineChars = 120;
inline constexpr std::string_view kDetailTruncatedLine = "… (output truncated for display)";

// Display lines in one buffer, each followed by a line feed and known by where it ends: a
// detail of 600,000 short lines costs its bytes and four bytes a line (its text is capped at a
// few MiB), and a text whose lines are shown as they are is taken over whole.
class DetailLines {
 public:
  void push_back(std::string_view line) {
    if (line.size() <= 16) {
      for (const char c : line) text_.push_back(c);  // cheaper than a call to copy a few bytes
    } else {
      text_.append(line);
    }
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.push_back('\n');
  }
  // Takes over `text`, lines ended by line feeds, and the offsets of those line feeds (the last
  // line may lack its own).
  void adopt(std::string text, std::vector<std::uint32_t> ends) {
    text_ = std::move(text);
    ends_ = std::move(ends);
    if (!ends_.empty() && ends_.back() == text_.size()) text_.push_back('\n');
  }
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t start = i == 0 ? 0 : ends_[i - 1] + 1;
    return std::string_view(text_).substr(start, ends_[i] - start);
  }
  std::string_view back() const { return (*this)[size() - 1]; }
  // The lines as strings, for tests and small callers.
  std::vector<std::string> to_vector() const;

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;
};

struct RecordDetail {
  std::string title;                  // "line {} · offset {} · {} bytes · {status}"
  DetailLines lines;                  // display lines, already sanitised
  std::uint64_t scroll = 0;           // first line shown
  std::uint64_t columns_skipped = 0;  // display columns cut from the left of every line
  std::uint64_t widest = 0;           // display width of the widest line (measured once)
};

// Builds the detail of `record`; `line` is its physical line number when the index knows it.
RecordDetail detail_text(const ParsedRecord& record, std::optional<std::uint64_t> line);

// The title's status text: "JSON object", "valid JSON, not an object", "INVALID JSON: {}",
// "OVERSIZED (not parsed)".
std::string detail_status_text(const ParsedRecord& record);

// Moves the horizontal scroll by `step` within 0 .. widest - 1; returns the new value.
std::uint64_t detail_scroll_columns(RecordDetail& detail, std::int64_t step);

// What a key asks of the App; scrolling is done in place.
enum class DetailOutcome : std::uint8_t {
  kStay,   // handled (or ignored)
  kHelp,   // open the help popup at its top; the detail stays open underneath
  kClose,  // drop the detail, back to the table
};

// One key while the detail is open. `page_rows` is the Viewer's page height (20 without one).
DetailOutcome detail_key(RecordDetail& detail, const KeyEvent& key, std::uint64_t page_rows);

// Draws the detail screen into `area`: title bar, body, footer. Returns the body height, which
// the App stores as the Viewer's `page_rows`.
std::uint16_t draw_record_detail(Frame& frame, Rect area, const RecordDetail& detail, bool colour);

}  // namespace kesa::tui
