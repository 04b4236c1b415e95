#include "core/json/json_text_walk.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/json_chars.hpp"
#include "core/json/json_compact_text.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_text.hpp"
#include "core/json/json_writer.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/utf8.hpp"

namespace kesa::json {
namespace {

// Positions in accepted text, found without checking what the reader has already checked.
class Text {
 public:
  explicit Text(std::string_view text = {}) : s_(text.data()), n_(text.size()) {}

  std::string_view view(std::size_t from, std::size_t to) const { return {s_ + from, to - from}; }
  const char* data() const { return s_; }
  char at(std::size_t p) const { return p < n_ ? s_[p] : '\0'; }
  std::size_t ws(std::size_t p) const {
    while (p < n_ && chars::is_ws(static_cast<unsigned char>(s_[p]))) ++p;
    return p;
  }

  // From the opening quote at `p`: the offset after the closing one, the first quote after
  // an even run of backslashes.
  std::size_t string_end(std::size_t p) const {
    return text::string_end(std::string_view(s_, n_), p);
  }

  // From a string value's opening quote at `p`: the offset after its closing quote, and in
  // `rewritten` whether an escape the writer does not write as the text has it (\u or \/)
  // stands in between. One scan for quotes and backslashes, 64 bytes at a time: a long
  // string's bytes are read once before they are copied, not once for its end and again for
  // its escapes. Every backslash it stops at begins an escape, since it steps over each escape
  // whole.
  std::size_t string_end_rewritten(std::size_t p, bool& rewritten) const {
    using Bytes = simd::sse2::Bytes;
    const Bytes quote = Bytes::splat('"');
    const Bytes backslash = Bytes::splat('\\');
    const auto stops = [&](std::size_t at) {
      const Bytes v = Bytes::load(s_ + at);
      return v.eq(quote) | v.eq(backslash);
    };
    rewritten = false;
    std::size_t q = p + 1;
    for (;;) {
      std::uint64_t bits = 0;
      for (; q + 4 * Bytes::kWidth <= n_; q += 4 * Bytes::kWidth) {
        const auto a = stops(q);
        const auto b = stops(q + Bytes::kWidth);
        const auto c = stops(q + 2 * Bytes::kWidth);
        const auto d = stops(q + 3 * Bytes::kWidth);
        if (((a | b) | (c | d)).bits() == 0) continue;
        bits = a.bits() | b.bits() << 16 | c.bits() << 32 | d.bits() << 48;
        break;
      }
      if (bits != 0) {
        q += static_cast<std::size_t>(__builtin_ctzll(bits));
      } else {
        while (q < n_ && s_[q] != '"' && s_[q] != '\\') ++q;
        if (q == n_) return n_;
      }
      if (s_[q] == '"') return q + 1;
      const char letter = at(q + 1);
      if (letter == 'u' || letter == '/') rewritten = true;
      q += 2;
    }
  }

  // From a key's opening quote at `p`: the offset after its closing quote, and in `escaped`
  // whether a backslash stands in between.
  std::size_t key_end(std::size_t p, bool& escaped) const {
    return text::string_end(std::string_view(s_, n_), p, &escaped);
  }

  std::size_t number_end(std::size_t p) const {
    while (p < n_) {
      const char c = s_[p];
      if (!chars::is_digit(static_cast<unsigned char>(c)) && c != '-' && c != '+' && c != '.' &&
          c != 'e' && c != 'E') {
        break;
      }
      ++p;
    }
    return p;
  }

  // From the first byte of a value: the offset after it.
  std::size_t value_end(std::size_t p) const {
    switch (at(p)) {
      case '"':
        return string_end(p);
      case '[':
      case '{':
        return container_end(p + 1);
      case 't':
      case 'n':
        return p + 4;
      case 'f':
        return p + 5;
      default:
        return number_end(p);
    }
  }

  // From anywhere between two tokens inside a container: the offset after its closing bracket.
  std::size_t container_end(std::size_t p) const {
    std::size_t depth = 1;
    for (;;) {
      p = next_structural(p);
      if (p >= n_) return n_;
      const char c = s_[p];
      if (c == '"') {
        p = string_end(p);
        continue;
      }
      if (c == '[' || c == '{') {
        ++depth;
      } else if (--depth == 0) {
        return p + 1;
      }
      ++p;
    }
  }

 private:
  // The next '"', '[', ']', '{' or '}' at or after `p` (or the end). Setting bit 0x20 maps
  // '[' to '{' and ']' to '}' and no other byte to either.
  std::size_t next_structural(std::size_t p) const {
    using Bytes = simd::sse2::Bytes;
    const Bytes quote = Bytes::splat('"');
    const Bytes open = Bytes::splat('{');
    const Bytes close = Bytes::splat('}');
    const Bytes lower = Bytes::splat(0x20);
    while (p + Bytes::kWidth <= n_) {
      const Bytes v = Bytes::load(s_ + p);
      const Bytes folded = v | lower;
      const std::uint64_t hits = (v.eq(quote) | folded.eq(open) | folded.eq(close)).bits();
      if (hits != 0) return p + static_cast<std::size_t>(__builtin_ctzll(hits));
      p += Bytes::kWidth;
    }
    for (; p < n_; ++p) {
      const char c = s_[p];
      if (c == '"' || (c | 0x20) == '{' || (c | 0x20) == '}') return p;
    }
    return n_;
  }

  const char* s_;
  std::size_t n_;
};

bool has_backslash(std::string_view s) { return std::memchr(s.data(), '\\', s.size()) != nullptr; }

constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

// The 128-bit product of `a` and `b` folded to 64 bits.
inline std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A key's hash from the characters the reader keeps: equal keys hash alike, whatever their
// text; unequal ones that collide cost their object a second reading, never a wrong answer.
// Reads only the key's own bytes, a short key in two overlapping loads.
inline std::uint64_t hash_key(std::string_view key) {
  constexpr std::uint64_t kSeed0 = 0xa0761d6478bd642full;
  constexpr std::uint64_t kSeed1 = 0xe7037ed1a0b428dbull;
  const auto load = [](const char* p, auto word) {
    decltype(word) v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::uint64_t>(v);
  };
  const char* s = key.data();
  std::size_t n = key.size();
  std::uint64_t h = kSeed0 ^ n;
  while (n > 16) {
    h = fold_product(load(s, std::uint64_t{}) ^ kSeed1, load(s + 8, std::uint64_t{}) ^ h);
    s += 16;
    n -= 16;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n >= 8) {
    a = load(s, std::uint64_t{});
    b = load(s + n - 8, std::uint64_t{});
  } else if (n >= 4) {
    a = load(s, std::uint32_t{});
    b = load(s + n - 4, std::uint32_t{});
  } else if (n > 0) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(s[i] & 0xFF); };
    a = byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1);
  }
  return fold_product(a ^ kSeed1 ^ n, b ^ h);
}

// In string content s[from, to): the backslash of the first escape that the writer does not
// write as the text has it, \u or \/ (its others, \" \\ \b \f \n \r \t, it writes alike), or
// kNowhere. An escape whose backslash lies before `to` counts though its letter lies at `to`.
std::size_t first_rewritten_escape(const char* s, std::size_t from, std::size_t to) {
  using Bytes = simd::sse2::Bytes;
  const Bytes u = Bytes::splat('u');
  const Bytes slash = Bytes::splat('/');
  // Each 'u' or '/' is a candidate: an escape's letter when an odd run of backslashes ends
  // just before it.
  const auto escape_at = [&](std::size_t letter) {
    std::size_t slashes = 0;
    while (letter - slashes > from && s[letter - slashes - 1] == '\\') ++slashes;
    return slashes % 2 == 1;
  };
  std::size_t p = from + 1;
  const std::size_t end = to + 1;  // one letter past `to`
  for (; p + Bytes::kWidth <= end; p += Bytes::kWidth) {
    const Bytes v = Bytes::load(s + p);
    for (std::uint64_t hits = (v.eq(u) | v.eq(slash)).bits(); hits != 0; hits &= hits - 1) {
      const std::size_t letter = p + static_cast<std::size_t>(__builtin_ctzll(hits));
      if (escape_at(letter)) return letter - 1;
    }
  }
  for (; p < end; ++p) {
    if ((s[p] == 'u' || s[p] == '/') && escape_at(p)) return p - 1;
  }
  return kNowhere;
}

// Integers of at most this many digits are written as the text has them (but "-0"), and a
// run of such scalars in an array goes to the sink whole, this many bytes at most at a time.
constexpr std::size_t kRunBytes = std::size_t{1} << 16;
using text::kVerbatimDigits;
// An array copied whole must close within this many bytes past the sink's room, so that a
// short limit does not read a long array through to decide.
constexpr std::size_t kCompactSlack = 64;
// Objects with more keys than this keep their keys' hashes instead of the keys.
constexpr std::size_t kLinearKeys = 16;
// The shortest member an object of more keys can have: `"":0,`.
constexpr std::size_t kShortestMember = 5;
// Buffers that grew past this are given back after a walk.
constexpr std::size_t kKeepBytes = std::size_t{1} << 16;

class Walker {
 public:
  bool run(std::string_view text, TextSink& sink) {
    text_ = Text(text);
    size_ = text.size();
    sink_ = &sink;
    // Arrays that turn out not to be in the writer's form are read again by the walk: such
    // reads stop once they have come to twice the text, so nested ones cost no more.
    compact_budget_ = 2 * size_ + kCompactSlack;
    pos_ = text_.ws(0);
    begin_value();
    for (;;) {
      if (sink_->full()) {
        const std::size_t d = late_repeat();
        if (d == kNone) break;
        resolve(d);
        continue;
      }
      if (frames_.empty()) break;
      step();
    }
    const bool whole = !sink_->full();
    clear();
    return whole;
  }

  bool busy = false;

 private:
  enum class Kind : std::uint8_t {
    kArray,
    kObject,    // members handed over as they come; its keys so far are remembered
    kResolved,  // an object with a repeated key, handed over from its list of members
  };
  struct Frame {
    Kind kind = Kind::kArray;
    bool hashed = false;      // kObject: its keys' hashes are kept, in hashes_, not its keys
    std::size_t count = 0;    // items handed over
    std::size_t start = 0;    // objects: the offset of '{'
    std::size_t mark = 0;     // objects: the sink's mark before '{'
    std::size_t first = 0;    // kObject: its first key in keys_ (or hash in hashes_);
                              // kResolved: its first member
    std::size_t members = 0;  // kResolved
    std::size_t end = 0;      // kResolved: the offset after '}'
  };
  // A member of a resolved object: where its key first stands and where its last value does.
  struct Member {
    std::size_t key;
    std::size_t value;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void step() {
    Frame& f = frames_.back();
    const std::size_t depth = frames_.size();
    if (f.kind == Kind::kResolved) {
      if (f.count == f.members) {
        pos_ = f.end;
        close(true);
        return;
      }
      const Member m = members_[f.first + f.count];
      sink_->item(f.count++, depth);
      write_string(m.key, text_.string_end(m.key), true);
      pos_ = m.value;
      begin_value();
      return;
    }
    const bool object = f.kind == Kind::kObject;
    std::size_t p = text_.ws(pos_);
    if (text_.at(p) == (object ? '}' : ']')) {
      // A wide object learns from its keys' hashes, once it has handed them all over, whether
      // it must be written again with its repeated keys resolved.
      if (object && f.hashed && repeated_.any(frame_hashes(f))) {
        resolve(depth - 1);
        return;
      }
      pos_ = p + 1;
      close(object);
      return;
    }
    if (f.count > 0) p = text_.ws(p + 1);  // the comma
    if (!object) {
      std::size_t items = 0;
      const std::size_t run_end = plain_run(p, items);
      if (items > 1) {
        sink_->scalars(text_.view(p, run_end), f.count, depth);
        f.count += items;
        pos_ = run_end;
        return;
      }
    }
    if (object) {
      bool escaped = false;
      const std::size_t key_end = text_.key_end(p, escaped);
      if (!remember_key(depth - 1, p, key_end, escaped)) {
        resolve(depth - 1);
        return;
      }
      sink_->item(f.count++, depth);
      if (escaped) {
        write_string(p, key_end, true);
      } else {
        write_plain_key(p, key_end);
      }
      p = text_.ws(text_.ws(key_end) + 1);  // past the colon
      if (text_.at(p) == '[' && small_array(p, depth)) return;
    } else {
      sink_->item(f.count++, depth);
    }
    pos_ = p;
    begin_value();
  }

  // A member's value that is an array of scalars written as the text has them ("[0]",
  // "[1,2,3]"), at `p`, goes over whole: its opening, its run and its closing, with no frame of
  // its own. False, with nothing handed over, for any other array or a full sink.
  bool small_array(std::size_t p, std::size_t depth) {
    const std::size_t first = p + 1;
    std::size_t items = 0;
    const std::size_t run_end = plain_run(first, items);
    if (items == 0 || text_.at(run_end) != ']' || sink_->full()) return false;
    pending_ = false;
    sink_->open(false);
    sink_->scalars(text_.view(first, run_end), 0, depth + 1);
    sink_->close(false, depth);
    pos_ = run_end + 1;
    return true;
  }

  // Hands over the value at pos_ (a container only opens) and moves past what it read.
  void begin_value() {
    if (sink_->full()) {
      pending_ = true;
      return;
    }
    pending_ = false;
    const std::size_t p = pos_;
    const char c = text_.at(p);
    switch (c) {
      case '[':
      case '{': {
        const bool object = c == '{';
        const std::size_t q = text_.ws(p + 1);
        if (text_.at(q) == (object ? '}' : ']')) {
          sink_->empty(object);
          pos_ = q + 1;
          return;
        }
        if (object ? copy_compact_object(p) : copy_compact(p)) return;
        Frame f;
        f.kind = object ? Kind::kObject : Kind::kArray;
        f.start = p;
        f.mark = sink_->mark();
        f.first = keys_.size();
        if (object && !repeating_.empty() && repeating_.contains(p)) list_members(f);
        sink_->open(object);
        frames_.push_back(f);
        pos_ = q;
        return;
      }
      case '"': {
        bool rewritten = false;
        const std::size_t end = text_.string_end_rewritten(p, rewritten);
        pos_ = write_string(p, end, false, rewritten);
        return;
      }
      case 't':
        sink_->scalar("true");
        pos_ = p + 4;
        return;
      case 'f':
        sink_->scalar("false");
        pos_ = p + 5;
        return;
      case 'n':
        sink_->scalar("null");
        pos_ = p + 4;
        return;
      default:
        pos_ = write_number(p);
        return;
    }
  }

  // Hands the array at `p` over as its text stands, when that is already the writer's form
  // and the sink takes it so; false when it must be walked.
  bool copy_compact(std::size_t p) {
    if (compact_budget_ == 0 || !sink_->takes_compact_text()) return false;
    const std::size_t room = sink_->room();
    const std::size_t most = room >= size_ ? size_ : room + kCompactSlack;
    const text::CompactSpan span =
        text::compact_array(std::string_view(text_.data(), size_), p, most);
    if (span.end == text::CompactSpan::kNot) {
      compact_budget_ -= std::min(compact_budget_, span.read);
      return false;
    }
    sink_->scalar(text_.view(p, span.end));
    pos_ = span.end;
    return true;
  }

  // Hands the object at `p` over as its text stands, when that is already the writer's form
  // and the sink takes it so: no white space, keys without a backslash and none twice, values
  // as compact_array takes an array's items, and no object among them. False when it must be
  // walked.
  bool copy_compact_object(std::size_t p) {
    if (compact_budget_ == 0 || !sink_->takes_compact_text()) return false;
    const std::size_t room = sink_->room();
    const std::size_t limit = room >= size_ - p ? size_ : p + room + kCompactSlack;
    const std::size_t first = hashes_.size();  // this object's keys' hashes, for a moment
    std::size_t q = p + 1;
    std::size_t end = kNone;
    while (q < limit && text_.at(q) == '"') {
      bool escaped = false;
      const std::size_t key_end = text_.key_end(q, escaped);
      if (escaped || text_.at(key_end) != ':') break;
      hashes_.push_back(hash_key(text_.view(q + 1, key_end - 1)));
      q = compact_value_end(key_end + 1, limit);
      if (q == kNone) break;
      if (text_.at(q) == '}') {
        end = q + 1;
        break;
      }
      if (text_.at(q) != ',') break;
      ++q;
    }
    const bool copy = end != kNone && end <= limit &&
                      !repeated_.any(std::span<const std::uint64_t>(hashes_).subspan(first));
    hashes_.resize(first);
    if (!copy) {
      const std::size_t read = (q == kNone ? limit : q) - p + kCompactSlack;
      compact_budget_ -= std::min(compact_budget_, read);
      return false;
    }
    sink_->scalar(text_.view(p, end));
    pos_ = end;
    return true;
  }

  // The end of the value at `v` when its text is the writer's form of it and holds no object,
  // within `limit`; kNone otherwise.
  std::size_t compact_value_end(std::size_t v, std::size_t limit) const {
    const char c = text_.at(v);
    switch (c) {
      case '[': {
        const text::CompactSpan span =
            text::compact_array(std::string_view(text_.data(), size_), v, limit - v);
        return span.end == text::CompactSpan::kNot ? kNone : span.end;
      }
      case '"': {
        const std::size_t end = text_.string_end(v);
        const bool plain = !has_backslash(text_.view(v + 1, end - 1)) ||
                           first_rewritten_escape(text_.data(), v + 1, end - 1) == kNowhere;
        return plain ? end : kNone;
      }
      case 't':
      case 'n':
        return v + 4;
      case 'f':
        return v + 5;
      case '{':
        return kNone;
      default: {
        // Integers of at most kVerbatimDigits digits, but "-0".
        const std::size_t digits = v + (c == '-' ? 1 : 0);
        std::size_t e = digits;
        while (chars::is_digit(static_cast<unsigned char>(text_.at(e)))) ++e;
        const char after = text_.at(e);
        if (e == digits || after == '.' || after == 'e' || after == 'E' ||
            e - digits > kVerbatimDigits ||
            (c == '-' && e - digits == 1 && text_.at(digits) == '0')) {
          return kNone;
        }
        return e;
      }
    }
  }

  void close(bool object) {
    pop_frame();
    sink_->close(object, frames_.size());
  }

  void pop_frame() {
    const Frame& f = frames_.back();
    if (f.kind == Kind::kObject && f.hashed) {
      hashes_.resize(std::min(hashes_.size(), f.first));
    } else if (f.kind == Kind::kObject) {
      keys_.resize(f.first);
    } else if (f.kind == Kind::kResolved) {
      members_.resize(f.first);
    }
    frames_.pop_back();
  }

  // The object open at `depth` repeats a key: the sink goes back to where it began and the
  // object is handed over again from its list of members.
  void resolve(std::size_t depth) {
    const Frame f = frames_[depth];
    while (frames_.size() > depth) pop_frame();
    sink_->rewind(f.mark);
    repeating_.insert(f.start);
    pos_ = f.start;
    begin_value();
  }

  // Makes `f` a resolved object: each key once, where it first stands, with its last value.
  void list_members(Frame& f) {
    f.kind = Kind::kResolved;
    f.first = members_.size();
    index_.clear();
    std::size_t p = text_.ws(f.start + 1);
    for (;;) {
      const std::size_t key_end = text_.string_end(p);
      const std::size_t value = text_.ws(text_.ws(key_end) + 1);
      const auto [at, fresh] = index_.try_emplace(decoded_key(p, key_end), members_.size());
      if (fresh) {
        members_.push_back(Member{p, value});
      } else {
        members_[at->second].value = value;
      }
      p = text_.ws(text_.value_end(value));
      if (text_.at(p) != ',') break;
      p = text_.ws(p + 1);
    }
    f.members = members_.size() - f.first;
    f.end = p + 1;
  }

  // With the sink full: the depth of an open object whose remaining members repeat a key it
  // has handed over, or kNone when what the sink holds stands.
  std::size_t late_repeat() {
    std::size_t p = pos_;
    bool pending = pending_;
    for (std::size_t d = frames_.size(); d-- > 0;) {
      const Frame& f = frames_[d];
      if (f.kind == Kind::kResolved) {
        p = f.end;
      } else if (f.kind == Kind::kArray || f.count == 0) {
        p = text_.container_end(p);
      } else if (f.hashed) {
        // The rest of its keys join the hashes of those handed over, for one look at them all
        // (the frames inside it, looked at before, have given theirs up).
        if (pending) p = text_.value_end(text_.ws(p));
        for (;;) {
          p = text_.ws(p);
          if (text_.at(p) != ',') break;
          p = text_.ws(p + 1);
          bool escaped = false;
          const std::size_t key_end = text_.key_end(p, escaped);
          hashes_.push_back(key_hash(p, key_end, escaped));
          p = text_.value_end(text_.ws(text_.ws(key_end) + 1));
        }
        ++p;  // the '}'
        const bool repeats = repeated_.any(frame_hashes(f));
        hashes_.resize(f.first);
        if (repeats) return d;
      } else {
        if (pending) p = text_.value_end(text_.ws(p));
        for (;;) {
          p = text_.ws(p);
          if (text_.at(p) != ',') break;
          p = text_.ws(p + 1);
          const std::size_t key_end = text_.string_end(p);
          if (knows_key(d, decoded_key(p, key_end))) return d;
          p = text_.value_end(text_.ws(text_.ws(key_end) + 1));
        }
        ++p;  // the '}'
      }
      pending = false;
    }
    return kNone;
  }

  // A key's text as the reader keeps it: the bytes between the quotes, or its decoded copy.
  std::string_view decoded_key(std::size_t quote, std::size_t end) {
    const std::string_view inner = text_.view(quote + 1, end - 1);
    if (!has_backslash(inner)) return inner;
    decoded_keys_.emplace_back(decode(quote));
    return decoded_keys_.back();
  }

  std::string_view decode(std::size_t quote) {
    tokenizer_.reset(text_.view(quote, size_));
    tokenizer_.next();
    return tokenizer_.string();
  }

  // The hash of a key's text as the reader keeps it; a key with escapes is decoded for it.
  std::uint64_t key_hash(std::size_t quote, std::size_t end, bool escaped) {
    return hash_key(escaped ? decode(quote) : text_.view(quote + 1, end - 1));
  }

  std::span<const std::uint64_t> frame_hashes(const Frame& f) const {
    return std::span<const std::uint64_t>(hashes_).subspan(f.first);
  }

  bool knows_key(std::size_t depth, std::string_view key) const {
    const Frame& f = frames_[depth];
    for (std::size_t i = f.first; i < keys_.size(); ++i) {
      if (keys_[i] == key) return true;
    }
    return false;
  }

  // False when the key from `quote` to `end` repeats one that the object open at `depth` has
  // handed over, as far as it can tell yet: each of its first kLinearKeys keys is compared
  // with those before it; past them, the object keeps its keys' hashes instead, which it looks
  // at once it has handed them all over (or the sink is full).
  bool remember_key(std::size_t depth, std::size_t quote, std::size_t end, bool escaped) {
    Frame& f = frames_[depth];
    if (f.hashed) {
      hashes_.push_back(key_hash(quote, end, escaped));
      return true;
    }
    const std::string_view key = decoded_key(quote, end);
    if (knows_key(depth, key)) return false;
    keys_.push_back(key);
    if (keys_.size() - f.first <= kLinearKeys) return true;
    // No more members than the rest of the text can hold: one reservation instead of the
    // copies of a growing list, each into fresh pages.
    const std::size_t most =
        hashes_.size() + (keys_.size() - f.first) + (size_ - end) / kShortestMember;
    if (hashes_.capacity() < most) hashes_.reserve(most);
    const std::size_t first = hashes_.size();
    for (std::size_t i = f.first; i < keys_.size(); ++i) hashes_.push_back(hash_key(keys_[i]));
    keys_.resize(f.first);
    f.first = first;
    f.hashed = true;
    return true;
  }

  // The string from `quote` to `end` as a key or a scalar, as far as the sink has room for it;
  // returns `end`. The writer's form is the text's own up to the first escape it rewrites;
  // false `rewritten` says that it has none.
  std::size_t write_string(std::size_t quote, std::size_t end, bool key, bool rewritten = true) {
    const std::size_t room = sink_->room();
    const std::size_t shown = room < end - quote ? room + 1 : end - quote;
    std::string_view written = text_.view(quote, quote + shown);
    const std::size_t content_end = end - 1;
    const char* const s = text_.data();
    std::size_t escape =
        rewritten ? first_rewritten_escape(s, quote + 1, std::min(quote + shown, content_end))
                  : kNowhere;
    if (escape != kNowhere) {
      scratch_.assign(s + quote, escape - quote);
      while (scratch_.size() < shown) {
        const std::size_t next = rewrite_escape(escape);
        // Text between escapes is written byte for byte: no more of it than the room asks.
        const std::size_t need = shown - std::min(shown, scratch_.size());
        const std::size_t limit = std::min(content_end, next + need);
        escape = first_rewritten_escape(s, next, limit);
        scratch_.append(s + next, (escape == kNowhere ? limit : escape) - next);
        if (escape == kNowhere) {
          if (limit == content_end) scratch_.push_back('"');
          break;
        }
      }
      written = std::string_view(scratch_).substr(0, shown);
    }
    if (key) {
      sink_->key(written);
    } else {
      sink_->scalar(written);
    }
    return end;
  }

  // A key without a backslash is written as the text has it, as far as the sink has room.
  void write_plain_key(std::size_t quote, std::size_t end) {
    const std::size_t room = sink_->room();
    sink_->key(text_.view(quote, room < end - quote ? quote + room + 1 : end));
  }

  // Appends the writer's form of the \u or \/ escape at `backslash` (with the low half of a
  // surrogate pair after it); returns the offset after it.
  std::size_t rewrite_escape(std::size_t backslash) {
    if (text_.at(backslash + 1) == '/') {
      scratch_.push_back('/');
      return backslash + 2;
    }
    const auto hex4 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        v = v * 16 + static_cast<std::uint32_t>(
                         chars::hex_value(static_cast<unsigned char>(text_.at(at + k))));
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
      scratch_.append(quoted, 1, quoted.size() - 2);
    } else {
      append_utf8(scratch_, static_cast<char32_t>(cp));
    }
    return next;
  }

  // From `p`, the longest run of scalars that are written as the text has them, joined by
  // bare commas: where it ends, and in `items` how many it holds.
  std::size_t plain_run(std::size_t p, std::size_t& items) const {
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

  // The number at `p` in the writer's form; returns the offset after it.
  std::size_t write_number(std::size_t p) {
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

  void clear() {
    while (!frames_.empty()) pop_frame();
    repeating_.clear();
    decoded_keys_.clear();
    sink_ = nullptr;
    if (scratch_.capacity() > kKeepBytes) {
      std::string().swap(scratch_);
      tokenizer_ = Tokenizer();  // its own decoding buffer grew as much
    }
    if (members_.capacity() * sizeof(Member) > kKeepBytes) std::vector<Member>().swap(members_);
    if (keys_.capacity() * sizeof(std::string_view) > kKeepBytes) {
      std::vector<std::string_view>().swap(keys_);
    }
    if (index_.bucket_count() > kKeepBytes / sizeof(void*)) index_ = {};
    if (hashes_.capacity() * sizeof(std::uint64_t) > kKeepBytes) {
      std::vector<std::uint64_t>().swap(hashes_);
    }
    repeated_.trim(kKeepBytes);
  }

  Text text_;
  std::size_t size_ = 0;
  TextSink* sink_ = nullptr;
  std::size_t pos_ = 0;
  bool pending_ = false;            // pos_ is at a value the top frame has not handed over yet
  std::size_t compact_budget_ = 0;  // bytes that arrays not in the writer's form may still cost
  std::vector<Frame> frames_;
  std::vector<std::string_view> keys_;  // of the open kObject frames
  std::vector<std::uint64_t> hashes_;   // of the open kObject frames that are hashed
  std::vector<Member> members_;         // of the open kResolved frames
  std::unordered_map<std::string_view, std::size_t> index_;
  std::unordered_set<std::size_t> repeating_;  // offsets of objects known to repeat a key
  std::deque<std::string> decoded_keys_;       // keys with escapes, decoded (stable addresses)
  std::string scratch_;
  Tokenizer tokenizer_;
  text::RepeatedHashes repeated_;
};

}  // namespace

std::size_t TextSink::room() const { return std::string_view::npos; }

bool TextSink::takes_compact_text() const { return false; }

void TextSink::scalars(std::string_view run, std::size_t first, std::size_t depth) {
  for (std::size_t i = first;; ++i) {
    const std::size_t comma = run.find(',');
    item(i, depth);
    scalar(run.substr(0, comma));
    if (comma == std::string_view::npos) return;
    run.remove_prefix(comma + 1);
  }
}

bool walk_json_text(std::string_view text, TextSink& sink) {
  // Each thread keeps one walker's buffers; a sink that walks again inside a walk gets its own.
  thread_local Walker shared;
  if (shared.busy) return Walker().run(text, sink);
  struct Busy {
    Walker& w;
    explicit Busy(Walker& walker) : w(walker) { w.busy = true; }
    ~Busy() { w.busy = false; }
  } busy(shared);
  return shared.run(text, sink);
}

}  // namespace kesa::json
