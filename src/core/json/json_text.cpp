#include "core/json/json_text.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/json/json_bits.hpp"
#include "core/platform/simd_lanes.hpp"

namespace kesa::json::text {
namespace {

// Bytes that may continue a number's text.
bool in_number(char c) noexcept {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Past the separator after an item: the next item's first byte, or the closing byte.
std::size_t after_item(std::string_view container, std::size_t end) noexcept {
  std::size_t at = end;
  while (at < container.size() && is_space(container[at])) ++at;
  if (at < container.size() && container[at] == ',') {
    ++at;
    while (at < container.size() && is_space(container[at])) ++at;
  }
  return at;
}

// The marks of one 64-byte block of text (bit i for byte i): quotes, backslashes, and opening
// and closing brackets of either kind.
struct Marks {
  std::uint64_t quotes = 0, backslashes = 0, opens = 0, closes = 0;
};

Marks marks_of(const char* p) noexcept {
  Marks m;
#if defined(__SSE2__)
  using simd::sse2::Bytes;
  // '[' and ']' with the 0x20 bit set are '{' and '}': one comparison finds either kind.
  const Bytes quote = Bytes::splat('"'), backslash = Bytes::splat('\\'), open = Bytes::splat('{'),
              close = Bytes::splat('}'), lower = Bytes::splat(0x20);
  for (std::size_t i = 0; i < 64; i += Bytes::kWidth) {
    const Bytes b = Bytes::load(p + i);
    const Bytes folded = b | lower;
    m.quotes |= b.eq(quote).bits() << i;
    m.backslashes |= b.eq(backslash).bits() << i;
    m.opens |= folded.eq(open).bits() << i;
    m.closes |= folded.eq(close).bits() << i;
  }
#else
  for (std::size_t i = 0; i < 64; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    const char c = static_cast<char>(p[i] | 0x20);
    if (p[i] == '"') m.quotes |= bit;
    if (p[i] == '\\') m.backslashes |= bit;
    if (c == '{') m.opens |= bit;
    if (c == '}') m.closes |= bit;
  }
#endif
  return m;
}

// The bytes a block's backslashes escape, without a loop over them: a run of backslashes
// escapes the byte after it when its length is odd. `carry` says whether the block's first
// byte is escaped, and is set for the next block.
std::uint64_t escaped_by(std::uint64_t backslashes, std::uint64_t& carry) noexcept {
  constexpr std::uint64_t kEven = 0x5555555555555555ull;
  backslashes &= ~carry;  // an escaped backslash escapes nothing
  const std::uint64_t follows = backslashes << 1 | carry;
  // Runs starting at odd bits: adding them to the backslashes carries each run out past its
  // end, leaving the bit after a run set or clear by the run's parity.
  const std::uint64_t odd_starts = backslashes & ~kEven & ~follows;
  std::uint64_t sums = 0;
  carry = __builtin_add_overflow(odd_starts, backslashes, &sums) ? 1 : 0;
  const std::uint64_t flip = sums << 1;
  return (kEven ^ flip) & follows;
}

// Without POPCNT at the baseline, GCC would call libgcc for __builtin_popcountll.
int count_bits(std::uint64_t x) noexcept { return simd::sse2::Bytes::count_bits(x); }

// `at` is a container's opening bracket: the index just past its closing one. The text goes by
// in 64-byte blocks: the quotes that are not escaped open and close strings, brackets outside
// strings change the depth, and a block is looked into bracket by bracket only when it may
// hold the closing one.
std::size_t container_end(std::string_view text, std::size_t at) noexcept {
  const std::size_t n = text.size();
  // Most containers in a wide record are a few scalars ("[0]", "[1,2,3]"): byte by byte up to
  // their closing bracket, unless a string or another container comes first.
  for (std::size_t p = at + 1, stop = std::min(n, at + 24); p < stop; ++p) {
    const char c = static_cast<char>(text[p] | 0x20);
    if (c == '}') return p + 1;
    if (c == '{' || text[p] == '"') break;
  }
  std::uint64_t escape_carry = 0, in_string = 0;
  std::size_t depth = 0;
  char tail[64];
  for (std::size_t block = at; block < n; block += 64) {
    const char* p = text.data() + block;
    if (n - block < 64) {
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p, n - block);
      p = tail;
    }
    const Marks m = marks_of(p);
    const std::uint64_t quotes = m.quotes & ~escaped_by(m.backslashes, escape_carry);
    // From an opening quote up to (not including) its closing one.
    const std::uint64_t strings = bits::prefix_xor(quotes) ^ in_string;
    in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(strings) >> 63);
    const std::uint64_t opens = m.opens & ~strings, closes = m.closes & ~strings;
    if (static_cast<std::size_t>(count_bits(closes)) < depth) {
      depth = depth + static_cast<std::size_t>(count_bits(opens)) -
              static_cast<std::size_t>(count_bits(closes));
      continue;
    }
    for (std::uint64_t rest = opens | closes; rest != 0; rest &= rest - 1) {
      const std::uint64_t bit = rest & (~rest + 1);
      if ((opens & bit) != 0) {
        ++depth;
      } else if (--depth == 0) {
        return block + static_cast<std::size_t>(__builtin_ctzll(bit)) + 1;
      }
    }
  }
  return n;
}

std::deque<std::string>& decoded_store() {
  thread_local std::deque<std::string> store;
  return store;
}

}  // namespace

std::size_t skip_space(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_space(text[at])) ++at;
  return at;
}

std::size_t string_end(std::string_view text, std::size_t at, bool* escaped) noexcept {
  const char* const begin = text.data();
  const char* const body = begin + at + 1;
  const char* const end = begin + text.size();
  // Most strings of a record (keys above all) are short: one vector finds their end and shows
  // them free of backslashes.
  using Bytes = simd::sse2::Bytes;
  if (end - body >= static_cast<std::ptrdiff_t>(Bytes::kWidth)) {
    const Bytes v = Bytes::load(body);
    const std::uint64_t quotes = v.eq(Bytes::splat('"')).bits();
    const std::uint64_t before = (quotes & (0 - quotes)) - 1;  // bytes before the first quote
    if (quotes != 0 && (v.eq(Bytes::splat('\\')).bits() & before) == 0) {
      if (escaped != nullptr) *escaped = false;
      return at + 2 + static_cast<std::size_t>(__builtin_ctzll(quotes));
    }
  }
  const char* from = body;
  for (;;) {
    const void* found = std::memchr(from, '"', static_cast<std::size_t>(end - from));
    if (found == nullptr) return text.size();
    const char* quote = static_cast<const char*>(found);
    // A quote is the string's end unless an odd run of backslashes stands before it.
    std::size_t run = 0;
    while (quote - run > body && quote[-1 - static_cast<std::ptrdiff_t>(run)] == '\\') ++run;
    if (run % 2 == 0) {
      if (escaped != nullptr) {
        *escaped = std::memchr(body, '\\', static_cast<std::size_t>(quote - body)) != nullptr;
      }
      return static_cast<std::size_t>(quote - begin) + 1;
    }
    from = quote + 1;
  }
}

std::size_t value_end(std::string_view text, std::size_t at) noexcept {
  const std::size_t n = text.size();
  if (at >= n) return n;
  switch (text[at]) {
    case '"':
      return string_end(text, at);
    case 't':
    case 'n':
      return at + 4;
    case 'f':
      return at + 5;
    case '[':
    case '{':
      return container_end(text, at);
    default:
      while (at < n && in_number(text[at])) ++at;
      return at;
  }
}

std::string_view string_value(std::string_view quoted) {
  bool escaped = false;
  string_end(quoted, 0, &escaped);
  if (!escaped) return quoted.substr(1, quoted.size() - 2);
  std::string& into = decoded_store().emplace_back();
  Tokenizer tokenizer(quoted);
  tokenizer.decode_into(&into);
  return tokenizer.next() == Token::kString ? tokenizer.string() : std::string_view();
}

bool string_equals(std::string_view quoted, bool escaped, std::string_view key) {
  if (!escaped) return quoted.substr(1, quoted.size() - 2) == key;
  // Decoded text is never longer than its literal, so a longer key cannot match.
  if (key.size() > quoted.size()) return false;
  std::string decoded;
  Tokenizer tokenizer(quoted);
  tokenizer.decode_into(&decoded);
  return tokenizer.next() == Token::kString && tokenizer.string() == key;
}

void clear_decoded() noexcept { decoded_store().clear(); }

std::size_t decoded_bytes() noexcept {
  std::size_t bytes = 0;
  for (const std::string& decoded : decoded_store()) bytes += decoded.capacity();
  return bytes;
}

Number number_value(std::string_view number) noexcept {
  Tokenizer tokenizer(number);
  return tokenizer.next() == Token::kNumber ? tokenizer.number() : Number{};
}

std::size_t first_item(std::string_view container) noexcept { return skip_space(container, 1); }

std::size_t read_member(std::string_view object, std::size_t at, MemberText& out) noexcept {
  const std::size_t n = object.size();
  const std::size_t key_end = string_end(object, at, &out.escaped);
  out.key = object.substr(at, key_end - at);
  // Most objects are written without white space: the colon, the value and the comma where
  // they stand, else the general steps.
  std::size_t value = key_end + 1;
  if (key_end + 1 >= n || object[key_end] != ':' || is_space(object[key_end + 1])) {
    value = skip_space(object, skip_space(object, key_end) + 1);  // past ':'
  }
  const std::size_t end = value_end(object, value);
  out.value = object.substr(value, end - value);
  if (end + 1 < n && object[end] == ',' && !is_space(object[end + 1])) return end + 1;
  return after_item(object, end);
}

std::size_t read_element(std::string_view array, std::size_t at, std::string_view& out) noexcept {
  const std::size_t end = value_end(array, at);
  out = array.substr(at, end - at);
  return after_item(array, end);
}

namespace {

// A key's characters for comparing keys with escapes: decoded into `scratch`.
std::string_view key_chars(const MemberText& member, std::string& scratch) {
  if (!member.escaped) return member.key.substr(1, member.key.size() - 2);
  scratch.clear();
  Tokenizer tokenizer(member.key);
  tokenizer.decode_into(&scratch);
  return tokenizer.next() == Token::kString ? tokenizer.string() : std::string_view();
}

bool same_key(const MemberText& a, const MemberText& b) {
  if (!a.escaped && !b.escaped) return a.key == b.key;
  std::string scratch;
  const std::string kept(key_chars(a, scratch));
  return string_equals(b.key, b.escaped, kept);
}

bool closed(std::string_view container, std::size_t at) noexcept {
  return at + 1 >= container.size();
}

}  // namespace

std::string_view find_member(std::string_view object, std::string_view key) {
  std::string_view found;
  MemberText member;
  for (std::size_t at = first_item(object); !closed(object, at);) {
    at = read_member(object, at, member);
    if (string_equals(member.key, member.escaped, key)) found = member.value;
  }
  return found;
}

bool has_repeated_key(std::string_view object) {
  constexpr std::size_t kSmall = 24;
  MemberText small[kSmall];
  std::size_t n = 0;
  MemberText member;
  std::size_t at = first_item(object);
  for (; !closed(object, at) && n < kSmall; ++n) {
    at = read_member(object, at, member);
    for (std::size_t j = 0; j < n; ++j) {
      if (same_key(small[j], member)) return true;
    }
    small[n] = member;
  }
  if (closed(object, at)) return false;
  // Wide objects: their keys (views of the text, or decoded where they hold escapes) in a table
  // of positions with open addressing, the only allocations of an iteration.
  std::vector<std::string_view> keys;
  std::deque<std::string> decoded;
  for (at = first_item(object); !closed(object, at);) {
    at = read_member(object, at, member);
    keys.push_back(member.escaped ? key_chars(member, decoded.emplace_back())
                                  : member.key.substr(1, member.key.size() - 2));
  }
  const std::size_t mask = std::bit_ceil(keys.size() * 2) - 1;
  std::vector<std::uint32_t> table(mask + 1, 0);  // a key's position + 1; 0 for an empty slot
  const std::hash<std::string_view> hash;
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    std::size_t slot = hash(keys[k]) & mask;
    for (; table[slot] != 0; slot = (slot + 1) & mask) {
      if (keys[table[slot] - 1] == keys[k]) return true;
    }
    table[slot] = k + 1;
  }
  return false;
}

std::string_view last_value(std::string_view object, std::size_t at, MemberText& member) {
  at = read_member(object, at, member);
  std::string_view value = member.value;
  MemberText later;
  while (!closed(object, at)) {
    at = read_member(object, at, later);
    if (same_key(later, member)) value = later.value;
  }
  return value;
}

std::size_t next_new_member(std::string_view object, std::size_t at) {
  MemberText member, earlier;
  at = read_member(object, at, member);
  while (!closed(object, at)) {
    const std::size_t next = read_member(object, at, member);
    bool repeated = false;
    for (std::size_t e = first_item(object); e < at;) {
      e = read_member(object, e, earlier);
      if (same_key(earlier, member)) {
        repeated = true;
        break;
      }
    }
    if (!repeated) return at;
    at = next;
  }
  return at;
}

bool RepeatedHashes::any(std::span<const std::uint64_t> hashes) {
  const std::size_t n = hashes.size();
  if (n < 2) return false;
  candidates_.clear();
  if (n <= 64) {
    candidates_.assign(hashes.begin(), hashes.end());
    std::sort(candidates_.begin(), candidates_.end());
    return std::adjacent_find(candidates_.begin(), candidates_.end()) != candidates_.end();
  }
  // At least eight places a hash: about one hash in sixteen finds its place marked.
  const int place_bits = std::bit_width(8 * n - 1);
  const int shift = 64 - place_bits;
  filter_.assign(std::size_t{1} << (place_bits - 6), 0);
  for (const std::uint64_t h : hashes) {
    const std::uint64_t place = h >> shift;
    std::uint64_t& word = filter_[place >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (place & 63);
    if ((word & bit) != 0) {
      candidates_.push_back(h);
    } else {
      word |= bit;
    }
  }
  if (candidates_.empty()) return false;
  // The candidates go into a table of at least twice as many slots, placed by their low bits
  // (their top bits crowd: that is how they were chosen), where two equal ones meet.
  const std::size_t mask = (std::size_t{1} << std::bit_width(2 * candidates_.size() - 1)) - 1;
  table_.resize(mask + 1);
  seen_.assign(mask + 1, 0);
  const auto slot_of = [&](std::uint64_t h) {
    std::size_t at = static_cast<std::size_t>(h) & mask;
    while (seen_[at] != 0 && table_[at] != h) at = (at + 1) & mask;
    return at;
  };
  for (const std::uint64_t c : candidates_) {
    const std::size_t at = slot_of(c);
    if (seen_[at] != 0) return true;
    table_[at] = c;
    seen_[at] = 1;
  }
  // A candidate repeats when another hash equals it: only those at its place can. Each hash
  // equal to a candidate counts once more in its slot, the candidate itself among them.
  std::fill(filter_.begin(), filter_.end(), 0);
  for (const std::uint64_t c : candidates_) {
    const std::uint64_t place = c >> shift;
    filter_[place >> 6] |= std::uint64_t{1} << (place & 63);
  }
  for (const std::uint64_t h : hashes) {
    const std::uint64_t place = h >> shift;
    if ((filter_[place >> 6] & (std::uint64_t{1} << (place & 63))) == 0) continue;
    const std::size_t at = slot_of(h);
    if (seen_[at] != 0 && ++seen_[at] == 3) return true;
  }
  return false;
}

void RepeatedHashes::trim(std::size_t keep) {
  if (filter_.capacity() * sizeof(std::uint64_t) > keep) std::vector<std::uint64_t>().swap(filter_);
  if (candidates_.capacity() * sizeof(std::uint64_t) > keep) {
    std::vector<std::uint64_t>().swap(candidates_);
  }
  if (table_.capacity() * sizeof(std::uint64_t) > keep) std::vector<std::uint64_t>().swap(table_);
  if (seen_.capacity() * sizeof(std::uint32_t) > keep) std::vector<std::uint32_t>().swap(seen_);
}

std::size_t element_count(std::string_view array) noexcept {
  std::size_t count = 0;
  std::string_view element;
  for (std::size_t at = first_item(array); !closed(array, at); ++count) {
    at = read_element(array, at, element);
  }
  return count;
}

}  // namespace kesa::json::text
