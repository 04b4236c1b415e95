// A record's bytes as a JSON string literal of what a person is shown of them: exactly the
// JSON form (quoting.hpp) of `sanitize_bytes` (display.hpp), ill-formed UTF-8 shown as U+FFFD
// and controls as their visible escapes, but written in one pass over the bytes with no copy of
// the sanitised text between them, into an answer reserved once: a record of 8 MiB would
// otherwise cost three texts of its size, each into fresh pages.
//
// Counting happens when the quote is made, so a writer can reserve its whole answer before it
// writes what comes first. The count also learns how far the bytes are runs shown as they are
// from the start (most records: all of them), which the writing then copies looking only for
// quotes and backslashes, so well-formed UTF-8 is checked once. The quote borrows `bytes`, which
// must outlive it. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kesa {

class SanitizedQuote {
 public:
  // `well_formed`: the bytes are known to be well-formed UTF-8 (a line the JSON reader
  // accepted), so only the characters with an escape are looked for among them.
  explicit SanitizedQuote(std::string_view bytes, bool well_formed = false);

  // Bytes the literal takes, its quotes included.
  std::size_t size() const { return size_; }
  // Appends the literal: `json::append_quoted(out, sanitize_bytes(bytes))`, byte for byte.
  void append_to(std::string& out) const;

 private:
  std::string_view bytes_;
  std::size_t size_ = 0;
  std::size_t runs_end_ = 0;  // bytes_ before it are runs shown as they are
};

}  // namespace kesa
