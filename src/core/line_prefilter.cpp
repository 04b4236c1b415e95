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
    if (lower(static_cast<unsigned char>(line[at + 1 + j])) != static_cast<unsigned char>(name[j])) {
      return false;
    }
  }
  return true;
}

// The first `"name"` at or after `from`, letters compared without ASCII case; npos when none.
// Sixteen starts at a time are filtered on the opening quote and the first letter.
std::size_t find_quoted(std::string_view line, std::size_t from, std::string_view name) {
  const std::size_t m = name.size() + 2;
  if (line.size() < m || from > line.size() - m) return npos;
  const std::size_t last = line.size() - m;
  const char* h = line.data();
  const auto first = static_cast<unsigned char>(name[0]);
  const bool letter = first >= 'a' && first <= 'z';
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i want = _mm_set1_epi8(static_cast<char>(first));
  const __m128i fold = _mm_set1_epi8(letter ? 0x20 : 0);
  std::size_t s = from;
  for (; s + 16 <= last + 1; s += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + s + 1));
    const __m128i eq =
        _mm_and_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(_mm_or_si128(b, fold), want));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
    while (mask != 0) {
      const std::size_t at = s + static_cast<std::size_t>(__builtin_ctz(mask));
      if (quoted_at(line, at, name)) return at;
      mask &= mask - 1;
    }
  }
  for (; s <= last; ++s) {
    if (quoted_at(line, s, name)) return s;
  }
  return npos;
}

// Whether the byte at `at` starts a member name of the object that opens at `open`: outside
// every string, directly inside that object (the object does not close before it).
bool at_top_level(std::string_view line, std::size_t open, std::size_t at) {
  int depth = 1;
  bool in_string = false;
  for (std::size_t i = open + 1; i < at; ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
        if (i >= at) return false;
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
        if (--depth == 0) return false;
        break;
      default:
        break;
    }
  }
  return !in_string && depth == 1;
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
  for (const FieldPath& key : keys) {
    if (key.segments.empty()) return std::nullopt;  // the object itself: the full path says
    if (!plain_name(key.segments[0])) return std::nullopt;
    Step step;
    for (char c : key.segments[0]) step.name.push_back(static_cast<char>(lower(c)));
    step.absent_only = key.segments.size() > 1;
    step.then_flat = is_log_level_path(key);
    prefilter.steps_.push_back(std::move(step));
  }
  return prefilter;
}

bool LevelPrefilter::rejects(std::string_view line) const {
  const std::size_t open = skip_space(line, 0);
  if (open == line.size()) return true;  // not an object
  if (line[open] != '{') {
    // A byte order mark before the object is skipped on the first line: let the parser say.
    return !(open == 0 && line.starts_with("\xEF\xBB\xBF"));
  }
  if (has_unicode_escape(line)) return false;
  for (const Step& step : steps_) {
    std::string_view name = step.name;
    if (step.absent_only) {
      if (find_quoted(line, open, name) != npos) return false;
      if (!step.then_flat) continue;
      name = "log.level";
    }
    const std::size_t at = find_quoted(line, open, name);
    if (at == npos) continue;
    if (find_quoted(line, at + 1, name) != npos) return false;  // twice: which one counts?
    if (!at_top_level(line, open, at)) return false;
    std::size_t next = skip_space(line, at + name.size() + 2);
    if (next >= line.size() || line[next] != ':') return false;
    std::optional<Level> level;
    switch (read_value(line, skip_space(line, next + 1), level)) {
      case Value::kDoubt:
        return false;
      case Value::kNull:
        continue;  // null falls through to the next key
      case Value::kDecided:
        return !filter_.passes(level);
    }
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
