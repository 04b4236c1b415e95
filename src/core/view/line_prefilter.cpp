#include "core/view/line_prefilter.hpp"

#include <cstring>

#include "core/json/json_bits.hpp"
#include "core/platform/simd_lanes.hpp"
#include "core/text/ascii.hpp"
#include "core/view/line_blocks.hpp"

namespace kesa {
namespace {

using line_blocks::kBlock;
using line_blocks::kWindow;
using line_blocks::NameBlock;
using line_blocks::ShapeBlock;

constexpr std::size_t npos = std::string_view::npos;

// Quoted names per line; a line with more is left to the parser.
constexpr std::size_t kMaxOccurrences = 32;
constexpr std::uint32_t kNoParent = 0xFFFFFFFF;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view line, std::size_t at) {
  while (at < line.size() && is_json_space(line[at])) ++at;
  return at;
}

// A key name the bytes can settle: printable ASCII that JSON writes only as itself or as a \u
// escape (a quote, a backslash and a slash have short escapes too).
bool plain_name(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '/') return false;
  }
  return !name.empty();
}

// Whether the string around the \u escape whose 'u' stands at `at` may be a key: it is
// followed by a colon, or the bytes end first. `string_end` is set to its closing quote: every
// later escape before it stands in the same string and has the same answer. Adds the bytes it
// reads to `bytes_read`.
bool escape_in_key(std::string_view line, std::size_t at, std::size_t& string_end,
                   std::uint64_t& bytes_read) {
  std::size_t i = at + 1;
  while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
  string_end = i;
  if (i >= line.size()) {
    bytes_read += line.size() - at;
    return true;
  }
  const std::size_t after = skip_space(line, i + 1);
  bytes_read += after + 1 - at;
  return after >= line.size() || line[after] == ':';
}

// Whether `"name"` (its letters in any ASCII case) starts at `at`, where a first letter of a
// name follows a quote.
bool name_at(std::string_view line, std::size_t at, const std::string& name) {
  const std::size_t close = at + 1 + name.size();
  if (close >= line.size() || line[close] != '"') return false;
  for (std::size_t j = 1; j < name.size(); ++j) {
    if (ascii_lower(static_cast<unsigned char>(line[at + 1 + j])) !=
        static_cast<unsigned char>(name[j])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A quoted name in a line, as its structure places it.
struct LevelPrefilter::Scan {
  struct Occurrence {
    std::uint32_t at;      // the opening quote
    std::uint32_t parent;  // the bracket opening the innermost array or object around it
    std::uint8_t name;     // index into `names_`
    bool string_start;     // the quote opens a string: not escaped, not a closing quote
  };
  std::array<Occurrence, kMaxOccurrences> found;
  std::size_t count = 0;
  bool unicode_escape = false;   // a backslash before a 'u' somewhere (maybe an escaped one)
  std::uint64_t bytes_read = 0;  // by the scans of this line, whole blocks counted
};

// One pass over the line for all names: 64 bytes at a time, the positions of an opening quote
// followed by a first letter of a name, each then compared with the names of that letter.
// False when the line holds more quoted names than a scan keeps.
bool LevelPrefilter::find_names(std::string_view line, Scan& scan) const {
  using Bytes = simd::sse2::Bytes;
  const std::size_t n = line.size();
  const std::size_t total = (n + kBlock - 1) / kBlock;
  NameBlock blocks[kWindow];
  std::uint64_t escapes = 0;
  for (std::size_t first = 0; first < total; first += kWindow) {
    const std::size_t count = std::min(kWindow, total - first);
    line_blocks::name_blocks(line, first, count, first_letters_, blocks);
    scan.bytes_read += count * kBlock;
    for (std::size_t b = 0; b < count; ++b) {
      escapes |= blocks[b].escapes;
      std::uint64_t starts = blocks[b].starts;
      while (starts != 0) {
        const std::size_t at =
            (first + b) * kBlock + static_cast<std::size_t>(__builtin_ctzll(starts));
        starts &= starts - 1;
        const unsigned letter = ascii_lower(static_cast<unsigned char>(line[at + 1])) - 'a';
        unsigned candidates = names_by_letter_[letter];
        Bytes after = Bytes::zero();
        const bool whole = at + 17 <= n;  // the 16 bytes after the quote lie in the line
        if (whole) {
          // The next quote gives the length of the name there.
          after = Bytes::load(line.data() + at + 1);
          const auto quotes = static_cast<unsigned>(after.eq(Bytes::splat('"')).bits());
          candidates = names_by_length_[letter][quotes == 0 ? 16 : __builtin_ctz(quotes)];
        }
        while (candidates != 0) {
          const auto k = static_cast<std::uint8_t>(__builtin_ctz(candidates));
          candidates &= candidates - 1;
          const Pattern& pattern = patterns_[k];
          bool same = false;
          if (whole && pattern.need != 0) {
            const Bytes folded = after | Bytes::load(pattern.fold.data());
            const auto equal =
                static_cast<std::uint32_t>(folded.eq(Bytes::load(pattern.bytes.data())).bits());
            same = (equal & pattern.need) == pattern.need;
          } else {
            same = name_at(line, at, names_[k]);
          }
          if (!same) continue;
          if (scan.count == kMaxOccurrences) return false;
          scan.found[scan.count++] = {static_cast<std::uint32_t>(at), kNoParent, k, false};
          break;  // names differ in length or letters: at most one matches
        }
      }
    }
  }
  scan.unicode_escape = escapes != 0;
  return true;
}

namespace {

// Places each occurrence in the line's structure (whether its quote opens a string, and the
// bracket around it), reading the line's blocks up to the last occurrence, or to the end when
// a \u escape must be shown to stand in no key. False when the bytes do not settle it.
template <class Scan>
bool place_names(std::string_view line, Scan& scan) {
  constexpr std::size_t max_depth = LevelPrefilter::kMaxDepth;
  const std::size_t n = line.size();
  const std::size_t end =
      scan.unicode_escape ? n : (scan.count == 0 ? 0 : scan.found[scan.count - 1].at + 1);
  const std::size_t total = (end + kBlock - 1) / kBlock;
  std::uint32_t parents[max_depth + 1];
  std::size_t depth = 0;
  bool escape_carry = false;
  std::uint64_t in_string_carry = 0;
  std::size_t next = 0;        // the first occurrence not yet placed
  std::size_t string_end = 0;  // the closing quote of the last string a \u escape was seen in
  ShapeBlock blocks[kWindow];
  for (std::size_t first = 0; first < total; first += kWindow) {
    const std::size_t count = std::min(kWindow, total - first);
    line_blocks::shape_blocks(line, first, count, blocks);
    scan.bytes_read += count * kBlock;
    for (std::size_t b = 0; b < count; ++b) {
      const ShapeBlock& m = blocks[b];
      const std::size_t s = (first + b) * kBlock;
      const std::uint64_t escaped = json::bits::escaped_bytes(m.backslashes, escape_carry);
      const std::uint64_t real_quotes = m.quotes & ~escaped;
      // Set for the bytes of a string from its opening quote up to (not with) its closing one.
      const std::uint64_t in_string = json::bits::prefix_xor(real_quotes) ^ in_string_carry;
      in_string_carry = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
      const std::uint64_t brackets = (m.opens | m.closes) & ~in_string;

      if (scan.unicode_escape) {
        std::uint64_t unicode = escaped & m.us;
        while (unicode != 0) {
          const std::size_t at = s + static_cast<std::size_t>(__builtin_ctzll(unicode));
          unicode &= unicode - 1;
          if (at < string_end) continue;  // in a string already shown to be no key
          if (escape_in_key(line, at, string_end, scan.bytes_read)) return false;
        }
      }

      std::uint64_t names = 0;
      for (std::size_t k = next; k < scan.count && scan.found[k].at < s + kBlock; ++k) {
        names |= std::uint64_t{1} << (scan.found[k].at - s);
      }
      std::uint64_t events = brackets | names;
      if (!scan.unicode_escape &&
          next + static_cast<std::size_t>(__builtin_popcountll(names)) == scan.count) {
        // The block holds the last name: the brackets after it change nothing.
        const std::uint64_t last = std::uint64_t{1} << (scan.found[scan.count - 1].at - s);
        events &= last | (last - 1);
      }
      while (events != 0) {
        const int i = __builtin_ctzll(events);
        const std::uint64_t bit = std::uint64_t{1} << i;
        events &= events - 1;
        if ((names & bit) != 0) {
          auto& occurrence = scan.found[next++];
          occurrence.string_start = (real_quotes & in_string & bit) != 0;
          occurrence.parent = depth >= 1 && depth <= max_depth ? parents[depth] : kNoParent;
        } else if ((m.opens & bit) != 0) {
          ++depth;
          if (depth <= max_depth) parents[depth] = static_cast<std::uint32_t>(s + i);
        } else {
          if (depth == 0) return false;  // closes more than it opened: not JSON
          --depth;
        }
      }
    }
  }
  return true;
}

// Where a name stands, seen from the array or object that opens at `parent`.
enum class Member : std::uint8_t {
  kAbsent,  // no member of that object is called so
  kFound,   // one member of that object; `value_at` is where its value starts
  kDoubt,   // the bytes do not settle it
};

template <class Scan>
Member find_member(std::string_view line, const Scan& scan, std::uint8_t name,
                   std::size_t name_size, std::uint32_t parent, std::size_t& value_at) {
  bool seen = false;
  for (std::size_t k = 0; k < scan.count; ++k) {
    const auto& occurrence = scan.found[k];
    if (occurrence.name != name || !occurrence.string_start || occurrence.parent != parent) {
      continue;
    }
    const std::size_t after = skip_space(line, occurrence.at + name_size + 2);
    if (after >= line.size()) return Member::kDoubt;
    const char c = line[after];
    if (c == ':') {
      if (seen) return Member::kDoubt;  // a repeated key: which one counts?
      seen = true;
      value_at = skip_space(line, after + 1);
    } else if (c != ',' && c != '}' && c != ']') {
      return Member::kDoubt;
    }
    // Otherwise a string value, not a name.
  }
  return seen ? Member::kFound : Member::kAbsent;
}

// What the value of one member says about the record's level.
enum class Value : std::uint8_t { kDoubt, kNull, kDecided };

// Reads the value starting at `at` (a valid object assumed): null, a level (or none) when it
// decides, or a doubt.
Value read_value(std::string_view line, std::size_t at, std::optional<Level>& level) {
  if (at >= line.size()) return Value::kDoubt;
  const char c = line[at];
  if (c == '"') {
    const std::size_t end = line.find_first_of("\"\\", at + 1);
    if (end == npos || line[end] != '"') return Value::kDoubt;
    level = parse_level_name(line.substr(at + 1, end - at - 1));
    return Value::kDecided;
  }
  if (c >= '0' && c <= '9') {
    std::size_t end = at;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end < line.size() && (line[end] == '.' || line[end] == 'e' || line[end] == 'E')) {
      level = std::nullopt;  // a fraction or an exponent form: no level
      return Value::kDecided;
    }
    // Levels are the integers 10 to 60; longer digit runs (or any run JSON refuses) are none.
    std::uint64_t number = 0;
    for (std::size_t i = at; i < end; ++i) number = number * 10 + (line[i] - '0');
    level = end - at <= 2 ? level_of_integer(number) : std::nullopt;
    return Value::kDecided;
  }
  switch (c) {
    case 'n':
      return Value::kNull;
    case 't':
    case 'f':
    case '[':
    case '{':
    case '-':
      level = std::nullopt;  // booleans, containers and negative numbers have no level
      return Value::kDecided;
    default:
      return Value::kDoubt;
  }
}

enum class Walk : std::uint8_t { kAbsent, kValue, kDoubt };

// Walks the path (indexes of names) through the objects of the line from the top-level object
// at `open`.
template <class Scan>
Walk walk_path(std::string_view line, const Scan& scan, std::size_t open,
               const std::vector<std::uint8_t>& path, const std::vector<std::string>& names,
               std::size_t& value_at) {
  auto object = static_cast<std::uint32_t>(open);
  for (std::size_t i = 0; i < path.size(); ++i) {
    switch (find_member(line, scan, path[i], names[path[i]].size(), object, value_at)) {
      case Member::kDoubt:
        return Walk::kDoubt;
      case Member::kAbsent:
        return Walk::kAbsent;
      case Member::kFound:
        break;
    }
    if (i + 1 == path.size()) return Walk::kValue;
    if (value_at >= line.size() || line[value_at] != '{') return Walk::kAbsent;  // not an object
    object = static_cast<std::uint32_t>(value_at);
  }
  return Walk::kAbsent;
}

}  // namespace

bool has_unicode_escape(std::string_view line) {
  const char* p = line.data();
  const char* end = p + line.size();
  while (true) {
    const void* hit = std::memchr(p, '\\', static_cast<std::size_t>(end - p));
    if (hit == nullptr) return false;
    p = static_cast<const char*>(hit) + 1;
    if (p == end) return false;
    if (*p == 'u') return true;
    ++p;  // the escaped character, which may be a backslash itself
  }
}

std::optional<LevelPrefilter> LevelPrefilter::build(const std::vector<FieldPath>& keys,
                                                    LevelFilter filter) {
  LevelPrefilter prefilter;
  prefilter.filter_ = filter;
  auto name_index = [&](std::string_view segment) -> std::optional<std::uint8_t> {
    if (!plain_name(segment)) return std::nullopt;
    std::string name;
    for (char c : segment)
      name.push_back(static_cast<char>(ascii_lower(static_cast<unsigned char>(c))));
    for (std::size_t k = 0; k < prefilter.names_.size(); ++k) {
      if (prefilter.names_[k] == name) return static_cast<std::uint8_t>(k);
    }
    if (prefilter.names_.size() == kMaxNames) return std::nullopt;
    const char first = name[0];
    const bool letter = first >= 'a' && first <= 'z';
    if (!letter) return std::nullopt;  // the quick filter folds the first byte as a letter
    if (prefilter.first_letters_.find(first) == std::string::npos) {
      prefilter.first_letters_.push_back(first);
    }
    const auto index = static_cast<std::uint8_t>(prefilter.names_.size());
    prefilter.names_by_letter_[first - 'a'] |= static_cast<std::uint16_t>(1u << index);
    prefilter.names_by_length_[first - 'a'][std::min<std::size_t>(name.size(), 16)] |=
        static_cast<std::uint16_t>(1u << index);
    Pattern pattern;
    if (name.size() < pattern.bytes.size()) {
      for (std::size_t j = 0; j < name.size(); ++j) {
        pattern.bytes[j] = name[j];
        pattern.fold[j] = name[j] >= 'a' && name[j] <= 'z' ? 0x20 : 0;
      }
      pattern.bytes[name.size()] = '"';
      pattern.need = (2u << name.size()) - 1;
    }
    prefilter.patterns_.push_back(pattern);
    prefilter.names_.push_back(std::move(name));
    return index;
  };
  for (const FieldPath& key : keys) {
    // The object itself (the full path says) or a path deeper than the line scan follows.
    if (key.segments.empty() || key.segments.size() > kMaxDepth) return std::nullopt;
    Step step;
    for (const std::string& segment : key.segments) {
      auto index = name_index(segment);
      if (!index) return std::nullopt;
      step.path.push_back(*index);
    }
    step.then_flat = is_log_level_path(key);
    if (step.then_flat) {
      auto flat = name_index(kFlatLogLevelKey);
      if (!flat) return std::nullopt;
      prefilter.flat_ = *flat;
    }
    prefilter.steps_.push_back(std::move(step));
  }
  return prefilter;
}

bool LevelPrefilter::rejects(std::string_view line) const {
  Scan scan;
  return decide(line, scan);
}

bool LevelPrefilter::rejects(std::string_view line, std::uint64_t& bytes_read) const {
  Scan scan;
  const bool rejected = decide(line, scan);
  bytes_read += scan.bytes_read;
  return rejected;
}

bool LevelPrefilter::decide(std::string_view line, Scan& scan) const {
  const std::size_t open = skip_space(line, 0);
  if (open == line.size()) return true;  // not an object
  if (line[open] != '{') {
    // A byte order mark before the object is skipped on the first line: let the parser say.
    return !(open == 0 && line.starts_with("\xEF\xBB\xBF"));
  }
  if (steps_.empty()) return true;  // no level keys: no line has a level
  // Positions are kept in 32 bits; longer lines are left to the parser.
  if (line.size() > 0xFFFFFFF0u) return false;
  if (!find_names(line, scan)) return false;
  if (scan.count == 0 && !scan.unicode_escape) return true;  // no level key: no level
  if (!place_names(line, scan)) return false;
  const std::vector<std::uint8_t> flat_path = {flat_};
  for (const Step& step : steps_) {
    std::size_t value_at = 0;
    Walk walk = walk_path(line, scan, open, step.path, names_, value_at);
    std::optional<Level> level;
    Value value = Value::kNull;
    if (walk == Walk::kValue) value = read_value(line, value_at, level);
    if (walk == Walk::kDoubt || value == Value::kDoubt) return false;
    if (value == Value::kNull && step.then_flat) {
      // log -> level absent or null: the flat key "log.level" stands in.
      walk = walk_path(line, scan, open, flat_path, names_, value_at);
      if (walk == Walk::kDoubt) return false;
      value = walk == Walk::kValue ? read_value(line, value_at, level) : Value::kNull;
      if (value == Value::kDoubt) return false;
    }
    if (value == Value::kDecided) return !filter_.passes(level);
    // Absent or null: the next key decides.
  }
  return true;  // no level key holds a value: no level
}

bool needle_absence_rejects(std::string_view needle) {
  bool beyond_numbers = false;
  for (unsigned char c : needle) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case '"':
      case '\\':
      case '/':
      case ',':
      case ':':
      case '[':
      case ']':
      case '{':
      case '}':
      case ' ':
        return false;
      default:
        break;
    }
    const bool number_char =
        (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    beyond_numbers = beyond_numbers || !number_char;
  }
  return beyond_numbers;
}

}  // namespace kesa
