#include "core/line_prefilter.hpp"

#include <emmintrin.h>

#include <cstring>

namespace kesa {
namespace {

constexpr std::size_t npos = std::string_view::npos;

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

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

bool is_log_level_path(const FieldPath& path) {
  return path.segments.size() == 2 && path.segments[0] == "log" && path.segments[1] == "level";
}

// Whether `"name"` (ASCII letters in any case; `name` lower-cased) starts at `at`.
bool quoted_at(std::string_view line, std::size_t at, std::string_view name) {
  if (at + name.size() + 2 > line.size() || line[at] != '"' || line[at + 1 + name.size()] != '"') {
    return false;
  }
  for (std::size_t j = 0; j < name.size(); ++j) {
    const auto byte = static_cast<unsigned char>(line[at + 1 + j]);
    if (lower(byte) != static_cast<unsigned char>(name[j])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Where each name occurs quoted in the line: one pass over the line for all names. Sixteen
// positions at a time are filtered on an opening quote followed by a first letter of a name.
void LevelPrefilter::find_names(std::string_view line, std::size_t from,
                                Occurrences& found) const {
  found.fill(npos);
  const std::size_t n = line.size();
  const char* h = line.data();
  auto check = [&](std::size_t at) {
    const auto c = lower(static_cast<unsigned char>(h[at + 1]));
    for (std::size_t k = 0; k < names_.size(); ++k) {
      const std::string& name = names_[k];
      if (static_cast<unsigned char>(name[0]) != c || !quoted_at(line, at, name)) continue;
      // A second occurrence is marked by a position before `from`, never a real one.
      found[k] = found[k] == npos ? at : kTwice;
    }
  };
  if (n < 2 + kShortestName) return;
  const std::size_t last = n - 2;  // last start with a byte after the quote
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i fold = _mm_set1_epi8(0x20);
  std::size_t s = from;
  for (; s + 16 <= last + 1; s += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s + 1));
    const __m128i b = _mm_or_si128(next, fold);
    __m128i any = _mm_setzero_si128();
    for (const char letter : first_letters_) {
      any = _mm_or_si128(any, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(letter | 0x20))));
    }
    const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(a, quote), any);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      check(s + static_cast<std::size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
  for (; s <= last; ++s) {
    if (h[s] == '"') check(s);
  }
}

namespace {

// Where the only `"name"` of a line stands, seen from the object that opens at `open`.
enum class Member : std::uint8_t {
  kAbsent,  // no member of that object is called so
  kFound,   // a member of that object; `value_at` is where its value starts
  kDoubt,   // the bytes do not settle it
};

// Finds the member of the object opening at `open` whose name occurs at `at` (npos: nowhere,
// kTwice: more than once) in a valid line. A name that occurs once, anywhere else than
// directly in that object (deeper, in another object, as a string value), is no member of it.
Member find_member(std::string_view line, std::size_t open, std::size_t at, std::size_t name_size,
                   std::size_t& value_at) {
  if (at == npos) return Member::kAbsent;
  if (at == LevelPrefilter::kTwice) return Member::kDoubt;  // which one counts?
  if (at < open) return Member::kAbsent;
  int depth = 1;
  bool in_string = false;
  for (std::size_t i = open + 1; i < at; ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
        if (i >= at) return Member::kDoubt;  // the quote found is an escaped one
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return Member::kAbsent;  // the object ended before the name
        break;
      default:
        break;
    }
  }
  if (in_string) return Member::kDoubt;
  if (depth > 1) return Member::kAbsent;  // a member of a nested object or array
  const std::size_t after = skip_space(line, at + name_size + 2);
  if (after < line.size() && line[after] == ':') {
    value_at = skip_space(line, after + 1);
    return Member::kFound;
  }
  if (after < line.size() && (line[after] == ',' || line[after] == '}')) {
    return Member::kAbsent;  // a string value, not a name
  }
  return Member::kDoubt;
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
    if (!plain_name(segment) || segment.size() < kShortestName) return std::nullopt;
    std::string name;
    for (char c : segment) name.push_back(static_cast<char>(lower(static_cast<unsigned char>(c))));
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
    prefilter.names_.push_back(std::move(name));
    return static_cast<std::uint8_t>(prefilter.names_.size() - 1);
  };
  for (const FieldPath& key : keys) {
    if (key.segments.empty()) return std::nullopt;  // the object itself: the full path says
    Step step;
    for (const std::string& segment : key.segments) {
      auto index = name_index(segment);
      if (!index) return std::nullopt;
      step.path.push_back(*index);
    }
    step.then_flat = is_log_level_path(key);
    if (step.then_flat) {
      auto flat = name_index("log.level");
      if (!flat) return std::nullopt;
      prefilter.flat_ = *flat;
    }
    prefilter.steps_.push_back(std::move(step));
  }
  return prefilter;
}

namespace {

enum class Walk : std::uint8_t { kAbsent, kValue, kDoubt };

// Walks the path (indexes of names) through the objects of the line from the top-level object
// at `open`.
Walk walk_path(std::string_view line, std::size_t open, const std::vector<std::uint8_t>& path,
               const std::vector<std::string>& names, const LevelPrefilter::Occurrences& found,
               std::size_t& value_at) {
  std::size_t object = open;
  for (std::size_t i = 0; i < path.size(); ++i) {
    switch (find_member(line, object, found[path[i]], names[path[i]].size(), value_at)) {
      case Member::kDoubt:
        return Walk::kDoubt;
      case Member::kAbsent:
        return Walk::kAbsent;
      case Member::kFound:
        break;
    }
    if (i + 1 == path.size()) return Walk::kValue;
    if (value_at >= line.size() || line[value_at] != '{') return Walk::kAbsent;  // not an object
    object = value_at;
  }
  return Walk::kAbsent;
}

}  // namespace

bool LevelPrefilter::rejects(std::string_view line) const {
  const std::size_t open = skip_space(line, 0);
  if (open == line.size()) return true;  // not an object
  if (line[open] != '{') {
    // A byte order mark before the object is skipped on the first line: let the parser say.
    return !(open == 0 && line.starts_with("\xEF\xBB\xBF"));
  }
  if (has_unicode_escape(line)) return false;
  Occurrences found;
  find_names(line, open, found);
  const std::vector<std::uint8_t> flat_path = {flat_};
  for (const Step& step : steps_) {
    std::size_t value_at = 0;
    Walk walk = walk_path(line, open, step.path, names_, found, value_at);
    std::optional<Level> level;
    Value value = Value::kNull;
    if (walk == Walk::kValue) value = read_value(line, value_at, level);
    if (walk == Walk::kDoubt || value == Value::kDoubt) return false;
    if (value == Value::kNull && step.then_flat) {
      // log -> level absent or null: the flat key "log.level" stands in.
      walk = walk_path(line, open, flat_path, names_, found, value_at);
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
    const bool number_char = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' ||
                             c == '+' || c == '-';
    beyond_numbers = beyond_numbers || !number_char;
  }
  return beyond_numbers;
}

}  // namespace kesa
