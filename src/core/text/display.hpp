// Display text: what a record's text becomes before a person sees it, and how wide it is.
//
// Log content is untrusted. `sanitize_text` turns control characters, terminal escapes and the
// bidirectional and invisible formatting controls into visible escapes (\e, \x07, <U+202E>), so
// nothing from a record can move the cursor, change colours or reorder what follows. The width
// functions measure, cut and scroll by display columns with utf8proc's widths (C0, DEL and C1
// count 0); the terminal viewer measures with the same functions.
//
// Everything but `LimitedWriter` is a pure function, safe on any thread. Functions that may return
// their input unchanged return a `CowText`, which borrows the input when nothing changed: it must
// not outlive the text it was made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kesa {

// A borrowed-or-owned text.
class CowText {
 public:
  CowText(std::string_view borrowed) : text_(borrowed) {}
  CowText(std::string owned) : text_(std::move(owned)) {}

  std::string_view view() const {
    return std::visit([](const auto& t) { return std::string_view(t); }, text_);
  }
  operator std::string_view() const { return view(); }
  bool borrowed() const { return std::holds_alternative<std::string_view>(text_); }
  std::string into_string() && {
    if (auto* owned = std::get_if<std::string>(&text_)) return std::move(*owned);
    return std::string(std::get<std::string_view>(text_));
  }

 private:
  std::variant<std::string_view, std::string> text_;
};

// Display width of one character measured alone: 0 for U+0000..U+001F and U+007F..U+009F,
// 1 for printable ASCII, otherwise utf8proc's width (2 wide, 0 combining/zero-width, else 1).
int char_width(char32_t cp);
// Sum of the widths of the characters of `text`. A byte that does not start a well-formed
// UTF-8 sequence counts as one character of width 1 (it will show as U+FFFD).
std::size_t display_width(std::string_view text);
// Length in bytes of the character at the start of `text` (1 for an ill-formed byte) and its
// width; `text` must not be empty.
std::size_t next_char(std::string_view text, int& width);

// How `text` takes a slot of `columns` columns, measured in one walk with the widths above.
// `fits`: its whole width is at most `columns`, and `width` is that width. Otherwise `cut` is
// the byte length of its longest character prefix of at most `columns - 1` columns (characters
// are taken while the next one still fits) and `cut_width` that prefix's width: the text a cut
// slot shows before its "…" (meaningless for columns 0). The walk stops at the character that
// passes `columns`, so a long text costs no more than its first columns.
struct ColumnFit {
  bool fits = true;
  std::size_t width = 0;      // when fits
  std::size_t cut = 0;        // when not
  std::size_t cut_width = 0;  // when not
};
ColumnFit fit_columns(std::string_view text, std::size_t columns);
// `fit_columns` for a text that `sanitize_text` leaves as it is, found in the same walk; none
// when the text has something to escape or is not well-formed UTF-8.
std::optional<ColumnFit> fit_clean_columns(std::string_view text, std::size_t columns);

// Whether every byte is printable ASCII (0x20 to 0x7E): text with nothing to escape, one column
// per byte. Reads eight bytes at a time.
bool is_printable_ascii(std::string_view text);
// Whether the 8 bytes of `word` (in any order) are all printable ASCII: no high bit, no byte
// below 0x20, no DEL (each test exact for bytes below 0x80).
inline bool printable_ascii_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::uint64_t del = word ^ (0x7F * kOnes);
  return ((word | ((word - 0x20 * kOnes) & ~word) | ((del - kOnes) & ~del)) & kHigh) == 0;
}

// Every character of the escape set replaced by its escape; the input itself when there is none.
// Ill-formed UTF-8 (which our own texts never hold) is replaced by U+FFFD first.
CowText sanitize_text(std::string_view text);
// Whether a non-ASCII character whose UTF-8 form starts with `lead` can have an escape: only C1
// (C2), U+061C (D8), U+20xx (E2), U+FExx and U+FFxx (EF) can; every other well-formed sequence
// is shown as it is.
inline bool may_have_escape(unsigned char lead) {
  return lead == 0xC2 || lead == 0xD8 || lead == 0xE2 || lead == 0xEF;
}
// The escape that `sanitize_text` shows for the character `cp`, appended to `out`; false, with
// nothing appended, for a character shown as it is. For writers that sanitise and encode in one
// pass.
bool append_char_escape(char32_t cp, std::string& out);
// Whether `sanitize_text` shows the character `cp` as an escape.
bool has_char_escape(char32_t cp);
// Lossy UTF-8 decoding (one U+FFFD per maximal ill-formed subsequence), then `sanitize_text`.
std::string sanitize_bytes(std::string_view bytes);
// Byte length of the first `chars` characters of well-formed text (all of it when shorter);
// every byte that is not a UTF-8 continuation byte starts a character.
std::size_t prefix_of_chars(std::string_view text, std::size_t chars);
// `text` cut to its first `chars` characters (well-formed UTF-8 assumed), sanitised, appended.
void append_capped_sanitized(std::string& out, std::string_view text, std::size_t chars);

// Upper case with full Unicode case mapping (ß becomes SS, ﬁ becomes FI); simple mappings
// from utf8proc plus the unconditional special cases. Ill-formed bytes are kept as they are.
std::string to_upper_full(std::string_view text);

// The suffix left after dropping characters from the start until their width reaches `columns`.
std::string_view skip_columns(std::string_view text, std::size_t columns);
// The text cut to at most `width` columns with a final "…" when it is wider; never pads.
CowText pad_to_width(std::string_view text, std::size_t width);

// The only failure of a LimitedWriter.
struct OutputLimitError {
  std::string text = "output limit";

  const std::string& message() const { return text; }
  bool operator==(const OutputLimitError&) const = default;
};

// An in-memory byte sink that refuses a write which would take it past `limit`. A refused write
// appends nothing, so what was written before stays usable. One owner; not shared.
class LimitedWriter {
 public:
  explicit LimitedWriter(std::size_t limit) : limit_(limit) {}

  std::expected<std::size_t, OutputLimitError> write(std::string_view bytes);
  const std::string& buffer() const { return buffer_; }
  std::string take() && { return std::move(buffer_); }
  std::size_t limit() const { return limit_; }

 private:
  std::string buffer_;
  std::size_t limit_;
};

// The limit the record detail uses when it pretty-prints a record.
inline constexpr std::size_t kDetailOutputLimit = 4 * 1024 * 1024;

}  // namespace kesa
