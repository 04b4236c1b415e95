#include <algorithm>
#include <cstring>
#include <string>

#include "core/json/json_chars.hpp"
#include "core/json/json_text_walker.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json::walk {
namespace {

// The form of a control, '"' or '\\' written by a \u escape: as the writer quotes it.
[[gnu::noinline]] void write_quoted_char(std::uint32_t cp, char*& w) {
  const char c = static_cast<char>(cp);
  std::string quoted;  // a few bytes: no allocation
  append_quoted(quoted, std::string_view(&c, 1));
  std::memcpy(w, quoted.data() + 1, quoted.size() - 2);
  w += quoted.size() - 2;
}

// Writes the writer's form of the \u escape at `backslash` of accepted text `t` (with the low
// half of a surrogate pair after it) at `w`, moving `w` past it: at most 6 bytes, never more
// than the escape's own. Returns the offset after it.
inline std::size_t rewrite_escape(const char* t, std::size_t backslash, char*& w) {
  // Accepted text has four hex digits after each \u: a digit's value is its low four bits,
  // and nine more for a letter (0x40 set), four digits at once.
  const auto hex4 = [t](std::size_t at) {
    std::uint32_t word;
    std::memcpy(&word, t + at, 4);
    const std::uint32_t nibbles = (word & 0x0F0F0F0F) + ((word >> 6) & 0x01010101) * 9;
    // The first digit is the lowest byte.
    return (nibbles & 0xFF) << 12 | (nibbles >> 8 & 0xFF) << 8 | (nibbles >> 16 & 0xFF) << 4 |
           nibbles >> 24;
  };
  std::uint32_t cp = hex4(backslash + 2);
  std::size_t next = backslash + 6;
  if (cp < 0x80) {
    if (cp >= 0x20 && cp != '"' && cp != '\\') {
      *w++ = static_cast<char>(cp);
    } else {
      write_quoted_char(cp, w);
    }
    return next;
  }
  if (cp < 0x800) {
    w[0] = static_cast<char>(0xC0 | (cp >> 6));
    w[1] = static_cast<char>(0x80 | (cp & 0x3F));
    w += 2;
    return next;
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(next + 2) - 0xDC00);
    next += 6;
    w[0] = static_cast<char>(0xF0 | (cp >> 18));
    w[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    w[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    w[3] = static_cast<char>(0x80 | (cp & 0x3F));
    w += 4;
    return next;
  }
  w[0] = static_cast<char>(0xE0 | (cp >> 12));
  w[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  w[2] = static_cast<char>(0x80 | (cp & 0x3F));
  w += 3;
  return next;
}

}  // namespace

std::size_t Walker::write_string(std::size_t quote, std::size_t end, bool key, std::size_t first) {
  const std::size_t room = sink_->room();
  const std::size_t shown = room < end - quote ? room + 1 : end - quote;
  std::string_view written = text_.view(quote, quote + shown);
  const std::size_t looked = std::min(quote + shown, end - 1);
  if (first == kFindEscape) first = first_rewritten_escape(text_.data(), quote + 1, looked);
  if (first != kNowhere && first < looked) {
    // No escape's form is longer than its text, so the form of the whole string is at most
    // as long as the string: written in one pass into room of that size, straight into the
    // sink's storage where it keeps one (a long string's form is not copied twice).
    const std::size_t most = shown + kFormSlack;
    if (char* const at = sink_->piece_room(most)) {
      sink_->written(key, write_form(at, quote, end, first, shown));
      return end;
    }
    scratch_.resize_and_overwrite(most, [&](char* const buffer, std::size_t) {
      return write_form(buffer, quote, end, first, shown);
    });
    written = scratch_;
  }
  if (key) {
    sink_->key(written);
  } else {
    sink_->scalar(written);
  }
  return end;
}

std::size_t Walker::write_form(char* const buffer, std::size_t quote, std::size_t end,
                               std::size_t first, std::size_t shown) const {
  const std::size_t content_end = end - 1;
  const char* const s = text_.data();
  char* w = buffer;
  char* const stop = buffer + shown;
  // Text between the escapes rewritten is written as the text has it, other escapes
  // included; false once the room is taken.
  const auto put = [&](std::size_t from, std::size_t to) {
    const std::size_t n = to - from;
    const auto left = static_cast<std::size_t>(stop - w);
    if (n < left && n <= 16 && from + 16 <= size_) {
      std::memcpy(w, s + from, 16);  // one store for the short runs of a dense string
    } else {
      std::memcpy(w, s + from, std::min(n, left));
      if (n >= left) {
        w = stop;
        return false;
      }
    }
    w += n;
    return true;
  };
  std::size_t q = first;  // the next byte to write
  if (!put(quote, q)) return shown;
  // Each escape rewritten in turn, found from its block's bits; the low half of a surrogate
  // pair, which its high half's rewriting takes, is passed over.
  StringBlocks blocks(s, size_);
  for (std::size_t at = first; at < content_end; at += 64) {
    std::uint64_t letters = bits_below(blocks.next(at).rewritten, content_end - at);
    for (; letters != 0; letters &= letters - 1) {
      const std::size_t backslash = at + static_cast<std::size_t>(__builtin_ctzll(letters)) - 1;
      if (backslash < q) continue;
      if (!put(q, backslash)) return shown;
      if (s[backslash + 1] == 'u') {
        q = rewrite_escape(s, backslash, w);
      } else {
        *w++ = '/';
        q = backslash + 2;
      }
      if (w >= stop) return shown;
    }
    // Text as it stands that fills the room ends the string's form here: up to the block's
    // last byte, which may be the backslash of an escape the next block rewrites.
    const std::size_t plain_end = at + 64 < content_end ? at + 63 : content_end;
    if (q < plain_end && plain_end - q >= static_cast<std::size_t>(stop - w)) {
      put(q, plain_end);
      return shown;
    }
  }
  if (put(q, content_end)) *w++ = '"';
  return std::min(static_cast<std::size_t>(w - buffer), shown);
}

void Walker::write_plain_key(std::size_t quote, std::size_t end) {
  const std::size_t room = sink_->room();
  sink_->key(text_.view(quote, room < end - quote ? quote + room + 1 : end));
}

std::size_t Walker::plain_run(std::size_t p, std::size_t& items) const {
  const std::size_t stop = p + kRunBytes;
  std::size_t end = p;
  for (std::size_t q = p;;) {
    const char c = text_.at(q);
    if (c == 't' || c == 'n') {
      q += 4;
    } else if (c == 'f') {
      q += 5;
    } else if (c == '-' || chars::is_digit(static_cast<unsigned char>(c))) {
      const std::size_t digits = q + (c == '-' ? 1 : 0);
      std::size_t e = digits;
      while (chars::is_digit(static_cast<unsigned char>(text_.at(e)))) ++e;
      const char after = text_.at(e);
      if (after == '.' || after == 'e' || after == 'E' || e - digits > kVerbatimDigits ||
          (c == '-' && e - digits == 1 && text_.at(digits) == '0')) {
        break;
      }
      q = e;
    } else {
      break;
    }
    ++items;
    end = q;
    if (q >= stop || text_.at(q) != ',') break;
    ++q;
  }
  return end;
}

std::size_t Walker::write_number(std::size_t p) {
  const bool negative = text_.at(p) == '-';
  const std::size_t digits = p + (negative ? 1 : 0);
  std::size_t q = digits;
  while (chars::is_digit(static_cast<unsigned char>(text_.at(q)))) ++q;
  const char after = text_.at(q);
  if (after != '.' && after != 'e' && after != 'E' && q - digits <= kVerbatimDigits) {
    // An integer literal that fits is its own shortest form, but for the sign of zero.
    const bool minus_zero = negative && q - digits == 1 && text_.at(digits) == '0';
    sink_->scalar(minus_zero ? std::string_view("0") : text_.view(p, q));
    return q;
  }
  // Most doubles' texts have few enough digits to give the writer's form without the double.
  const std::size_t end = text_.number_end(q);
  scratch_.clear();
  if (append_double_literal(scratch_, text_.view(p, end))) {
    sink_->scalar(scratch_);
    return end;
  }
  tokenizer_.reset(text_.view(p, size_));
  tokenizer_.next();
  const Number& n = tokenizer_.number();
  scratch_.clear();
  switch (n.kind) {
    case Number::Kind::kInt:
      append_int(scratch_, n.i);
      break;
    case Number::Kind::kUint:
      append_uint(scratch_, n.u);
      break;
    case Number::Kind::kDouble:
      append_double(scratch_, n.d);
      break;
  }
  sink_->scalar(scratch_);
  return p + tokenizer_.offset();
}

}  // namespace kesa::json::walk
