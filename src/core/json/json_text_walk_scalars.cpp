#include <algorithm>
#include <cstring>
#include <string>

#include "core/json/json_chars.hpp"
#include "core/json/json_text_walker.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json::walk {
namespace {

// Runs of text between escapes up to this long are copied without a call to find their end.
constexpr std::size_t kShortRun = 16;

}  // namespace

std::size_t Walker::write_string(std::size_t quote, std::size_t end, bool key, bool rewritten) {
  const std::size_t room = sink_->room();
  const std::size_t shown = room < end - quote ? room + 1 : end - quote;
  std::string_view written = text_.view(quote, quote + shown);
  const std::size_t content_end = end - 1;
  const char* const s = text_.data();
  const std::size_t escape =
      rewritten ? first_rewritten_escape(s, quote + 1, std::min(quote + shown, content_end))
                : kNowhere;
  if (escape != kNowhere) {
    // No escape's form is longer than its text, so the form of the whole string is at most
    // as long as the string: written in one pass into room of that size, the pieces of the
    // last step past `shown` (at most the 6 bytes of a "\u0001") included, then cut there.
    scratch_.resize_and_overwrite(shown + 8, [&](char* const buffer, std::size_t) {
      char* w = buffer;
      char* const stop = buffer + shown;
      std::memcpy(w, s + quote, escape - quote);
      w += escape - quote;
      std::size_t q = escape;
      while (q < content_end && w < stop) {
        if (s[q] != '\\') {
          // Text between escapes is written byte for byte: no more of it than the room asks.
          // Short runs, as between the escapes of a string dense with them, byte by byte as
          // they are looked at.
          const std::size_t most = std::min(content_end - q, static_cast<std::size_t>(stop - w));
          std::size_t run = 0;
          for (; run < most && run < kShortRun && s[q + run] != '\\'; ++run) w[run] = s[q + run];
          if (run == kShortRun) {
            const void* const next = std::memchr(s + q + run, '\\', most - run);
            run = next == nullptr
                      ? most
                      : static_cast<std::size_t>(static_cast<const char*>(next) - (s + q));
            std::memcpy(w + kShortRun, s + q + kShortRun, run - kShortRun);
          }
          w += run;
          q += run;
          continue;
        }
        const char letter = s[q + 1];
        if (letter == 'u') {
          q = rewrite_escape(q, w);
        } else {
          // \/ is written "/", the others as the text has them.
          if (letter != '/') *w++ = '\\';
          *w++ = letter;
          q += 2;
        }
      }
      if (q == content_end) *w++ = '"';
      return std::min(static_cast<std::size_t>(w - buffer), shown);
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

void Walker::write_plain_key(std::size_t quote, std::size_t end) {
  const std::size_t room = sink_->room();
  sink_->key(text_.view(quote, room < end - quote ? quote + room + 1 : end));
}

std::size_t Walker::rewrite_escape(std::size_t backslash, char*& w) const {
  // Accepted text has four hex digits after each \u.
  const char* const t = text_.data();
  const auto hex4 = [t](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      v = v * 16 +
          static_cast<std::uint32_t>(chars::hex_value(static_cast<unsigned char>(t[at + k])));
    }
    return v;
  };
  std::uint32_t cp = hex4(backslash + 2);
  std::size_t next = backslash + 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(next + 2) - 0xDC00);
    next += 6;
  }
  if (cp < 0x20 || cp == '"' || cp == '\\') {
    const char c = static_cast<char>(cp);
    std::string quoted;  // a few bytes: no allocation
    append_quoted(quoted, std::string_view(&c, 1));
    std::memcpy(w, quoted.data() + 1, quoted.size() - 2);
    w += quoted.size() - 2;
  } else if (cp < 0x80) {
    *w++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *w++ = static_cast<char>(0xC0 | (cp >> 6));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = static_cast<char>(0xE0 | (cp >> 12));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *w++ = static_cast<char>(0xF0 | (cp >> 18));
    *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *w++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return next;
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
