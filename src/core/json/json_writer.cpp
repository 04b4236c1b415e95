#include "core/json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/text/quoting.hpp"

namespace kesa::json {

void append_int(std::string& out, std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

namespace {

// Lays out a double's shortest digits (`count` of them, at most 17, the first not 0 but for
// zero itself), the first standing at the decimal exponent `exponent`, in the writer's form,
// into one buffer appended at once.
void append_digits_form(std::string& out, const char* digits, std::size_t count, int exponent) {
  char buf[48];  // 17 digits, a point and "e-324", or 16 zeros before them and "0."
  char* w = buf;
  const auto put = [&w](const char* from, std::size_t n) {
    std::memcpy(w, from, n);
    w += n;
  };
  if (exponent < -5 || exponent > 16) {
    *w++ = digits[0];
    if (count > 1) {
      *w++ = '.';
      put(digits + 1, count - 1);
    }
    *w++ = 'e';
    w = std::to_chars(w, buf + sizeof buf, exponent).ptr;
  } else if (exponent < 0) {
    put("0.0000", static_cast<std::size_t>(1 - exponent));
    put(digits, count);
  } else {
    const std::size_t int_digits = static_cast<std::size_t>(exponent) + 1;
    if (count <= int_digits) {
      put(digits, count);
      std::memset(w, '0', int_digits - count);
      w += int_digits - count;
      put(".0", 2);
    } else {
      put(digits, int_digits);
      *w++ = '.';
      put(digits + int_digits, count - int_digits);
    }
  }
  out.append(buf, static_cast<std::size_t>(w - buf));
}

// Significant digits and decimal exponents within which a decimal text stands for the double
// it reads as: with at most 15 significant digits, no two such texts of different values read
// as the same double, so the shortest digits that read back as it are the text's own (its
// leading and trailing zeros dropped). The exponents keep well inside the normal doubles, whose
// precision that takes.
constexpr std::size_t kExactDigits = 15;
constexpr int kExactExponent = 300;

}  // namespace

void append_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e-07", then laid out anew.
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  std::size_t count = 0;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exponent);
  append_digits_form(out, digits, count, exponent);
}

bool append_double_literal(std::string& out, std::string_view literal) {
  const char* p = literal.data();
  const char* const end = p + literal.size();
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  char digits[kExactDigits];
  std::size_t count = 0;    // significant digits kept, trailing zeros among them
  std::size_t nonzero = 0;  // of which up to the last that is not 0
  int point = 0;            // the decimal exponent of the first significant digit
  bool fraction = false;
  bool seen = false;  // a significant digit was seen
  bool point_or_exponent = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '.') {
      fraction = true;
      point_or_exponent = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (!seen) {
      if (c == '0') {
        if (fraction) --point;
        continue;
      }
      seen = true;
      if (fraction) --point;
    } else if (!fraction) {
      ++point;
    }
    if (count == kExactDigits) {
      if (c != '0') return false;
      continue;
    }
    digits[count++] = c;
    if (c != '0') nonzero = count;
  }
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    point_or_exponent = true;
    ++p;
    const bool minus = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    if (end - p > 4) return false;  // past the exponents taken here, or zeros before them
    for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    if (minus) exponent = -exponent;
  }
  // An integer literal reads as an exact integer when it fits: not a double's text.
  if (!point_or_exponent || p != end) return false;
  exponent += point;
  if (nonzero != 0 && (exponent < -kExactExponent || exponent > kExactExponent)) return false;
  if (negative) out.push_back('-');
  if (nonzero == 0) {
    out += "0.0";
  } else {
    append_digits_form(out, digits, nonzero, exponent);
  }
  return true;
}

void append_quoted(std::string& out, std::string_view s) { append_quoted_as<JsonQuoting>(out, s); }

namespace {

void append_scalar(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out += "null";
      break;
    case Value::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::kInt:
      append_int(out, v.as_int());
      break;
    case Value::Kind::kUint:
      append_uint(out, v.as_uint());
      break;
    case Value::Kind::kDouble:
      append_double(out, v.as_double());
      break;
    case Value::Kind::kString:
      append_quoted(out, v.as_string());
      break;
    default:
      break;
  }
}

}  // namespace

void append_json(std::string& out, const Value& value) {
  // An explicit stack of open containers and the index of the next child to write.
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::vector<Open> stack;
  const Value* current = &value;
  for (;;) {
    if (current != nullptr) {
      if (current->is_array()) {
        out.push_back('[');
        stack.push_back(Open{current, 0});
      } else if (current->is_object()) {
        out.push_back('{');
        stack.push_back(Open{current, 0});
      } else {
        append_scalar(out, *current);
      }
      current = nullptr;
    }
    if (stack.empty()) return;
    Open& top = stack.back();
    if (top.container->is_array()) {
      const Array& a = top.container->as_array();
      if (top.next == a.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      current = &a[top.next++];
    } else {
      const Object& o = top.container->as_object();
      if (top.next == o.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const Member& m = o[top.next++];
      append_quoted(out, m.first);
      out.push_back(':');
      current = &m.second;
    }
  }
}

std::string to_string(const Value& value) {
  std::string out;
  append_json(out, value);
  return out;
}

}  // namespace kesa::json
