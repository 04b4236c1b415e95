// The JSON value type and the entry points of our JSON reader and writer.
//
// `Value` owns its whole tree: null, bool, exact 64-bit integers (signed, or unsigned above the
// signed range), doubles, strings, arrays and objects. Objects keep their keys in the order of
// the text; a repeated key keeps its first position and takes the last value. Deep trees are
// destroyed without recursion, so a value of any depth can be dropped safely.
//
// The reader (json_reader.hpp) is the authority on what is valid JSON and owns the error texts
// ("expected value at line 1 column 5"); the scan path (json_access.hpp) answers the same.
// A Value is an ordinary value: const access from several threads is safe, mutation is not.
#pragma once

#include <cstdint>
#include <expected>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kesa::json {

class Value;
class Object;
using Array = std::vector<Value>;

// Arrays and objects may nest this many levels; the next one is "recursion limit exceeded".
inline constexpr std::size_t kMaxDepth = 127;

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kInt, kUint, kDouble, kString, kArray, kObject };

  Value() noexcept : kind_(Kind::kNull), int_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::kBool), bool_(b) {}
  // Any integer type. Unsigned values that fit the signed range are stored signed, so each
  // number has one form.
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Value(T i)
  noexcept {
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      int_ = i;
    } else {
      set_unsigned(i);
    }
  }
  Value(double d) noexcept : kind_(Kind::kDouble), double_(d) {}
  Value(std::string s) noexcept : kind_(Kind::kString), string_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::kString), string_(s) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(Kind::kNull), int_(0) { steal(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      // `other` may live inside the tree this value holds: take it out before dropping it.
      Value taken(std::move(other));
      reset();
      steal(taken);
    }
    return *this;
  }
  ~Value() { reset(); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::kNull; }
  bool is_bool() const noexcept { return kind_ == Kind::kBool; }
  bool is_uint() const noexcept { return kind_ == Kind::kUint; }
  bool is_double() const noexcept { return kind_ == Kind::kDouble; }
  bool is_string() const noexcept { return kind_ == Kind::kString; }
  bool is_array() const noexcept { return kind_ == Kind::kArray; }
  bool is_object() const noexcept { return kind_ == Kind::kObject; }

  // Accessors require the matching kind (checked by assertion only).
  bool as_bool() const noexcept { return bool_; }
  std::int64_t as_int() const noexcept { return int_; }
  std::uint64_t as_uint() const noexcept { return uint_; }
  // Any number as a double (integers converted).
  double as_double() const noexcept;
  const std::string& as_string() const noexcept { return string_; }
  std::string& as_string() noexcept { return string_; }
  const Array& as_array() const noexcept { return *array_; }
  Array& as_array() noexcept { return *array_; }
  const Object& as_object() const noexcept { return *object_; }
  Object& as_object() noexcept { return *object_; }

  // Structural equality, keys in order; numbers compare by kind and value (1 and 1.0
  // differ). Copying, comparing and destroying never recurse.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  void reset() noexcept {
    if (kind_ == Kind::kString) {
      string_.~basic_string();
    } else if (kind_ == Kind::kArray || kind_ == Kind::kObject) {
      destroy_tree();
    }
    kind_ = Kind::kNull;
    int_ = 0;
  }
  void destroy_tree() noexcept;
  void set_unsigned(std::uint64_t u) noexcept;
  // Takes over `other`'s content; this value must be null. `other` becomes null.
  // (g++ cannot see that the string member is read only when it is the live one; clang has no
  // such warning and would warn about the unknown name.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  void steal(Value& other) noexcept {
    kind_ = other.kind_;
    if (kind_ == Kind::kString) {
      new (&string_) std::string(std::move(other.string_));
      other.string_.~basic_string();
    } else {
      uint_ = other.uint_;
    }
    other.kind_ = Kind::kNull;
    other.int_ = 0;
  }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  Kind kind_;
  union {
    bool bool_;
    std::int64_t int_;
    std::uint64_t uint_;
    double double_;
    std::string string_;
    Array* array_;
    Object* object_;
  };
};

using Member = std::pair<std::string, Value>;

// An object's members in key order. Keys are unique when built by the reader or through
// `insert_or_assign`; `push_back_unchecked` is for builders that guarantee it themselves.
class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  // Members given with unique keys, as they are.
  explicit Object(std::vector<Member> members) : members_(std::move(members)) {}
  // Members that may repeat keys: each key keeps its first position and takes its last value.
  static Object from_members(std::vector<Member> members);

  // The value under exactly this key, or nullptr.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // A new key goes last; an existing key keeps its place and takes the new value.
  void insert_or_assign(std::string key, Value value);
  void push_back_unchecked(std::string key, Value value) {
    members_.emplace_back(std::move(key), std::move(value));
  }

  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const Member& operator[](std::size_t i) const noexcept { return members_[i]; }
  Member& operator[](std::size_t i) noexcept { return members_[i]; }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }
  iterator begin() noexcept { return members_.begin(); }
  iterator end() noexcept { return members_.end(); }
  std::vector<Member>& members() noexcept { return members_; }
  const std::vector<Member>& members() const noexcept { return members_; }

  friend bool operator==(const Object& a, const Object& b) noexcept { return Value(a) == Value(b); }

 private:
  std::vector<Member> members_;
};

// What the reader refused, and where. Lines count from 1 (LF ends a line); columns count bytes
// from 1 within the line. An error at a byte names that byte's column; an error at the end of
// the input names the column of the last byte (0 when the last line is empty). The text is made
// only when asked for: a scan refuses many lines and shows few of the refusals.
struct ParseError {
  enum class Kind : std::uint8_t {
    kEofWhileParsingList,
    kEofWhileParsingObject,
    kEofWhileParsingString,
    kEofWhileParsingValue,
    kExpectedColon,
    kExpectedListCommaOrEnd,
    kExpectedObjectCommaOrEnd,
    kExpectedIdent,
    kExpectedValue,
    kInvalidEscape,
    kInvalidNumber,
    kNumberOutOfRange,
    kInvalidUnicodeCodePoint,
    kControlCharacterWhileParsingString,
    kKeyMustBeAString,
    kLoneLeadingSurrogateInHexEscape,
    kLoneTrailingSurrogateInHexEscape,
    kTrailingComma,
    kTrailingCharacters,
    kRecursionLimitExceeded,
  };
  Kind kind = Kind::kExpectedValue;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The bare text, e.g. "expected value".
  std::string_view what() const noexcept;
  // "{what} at line {line} column {column}".
  std::string message() const;
  bool operator==(const ParseError&) const = default;
};

// One JSON value: the whole input, white space (space, tab, LF, CR) allowed after it.
std::expected<Value, ParseError> parse(std::string_view text);
// The same verdict as `parse` without building the value.
std::expected<void, ParseError> validate(std::string_view text);

// What this thread's reader has done: trees built by `parse`, and texts checked by `validate`
// or `validate_line` (json_access.hpp), each counted once. Tests hold the record path to one
// pass per use with them; a counter costs one increment per call.
struct ReadCounts {
  std::uint64_t trees = 0;
  std::uint64_t validations = 0;
};
ReadCounts read_counts() noexcept;
namespace detail {
ReadCounts& thread_read_counts() noexcept;
// `validate` without counting, for callers that count their own pass.
std::expected<void, ParseError> validate_uncounted(std::string_view text);
}  // namespace detail

// Compact JSON (no spaces), keys in order; doubles in the shortest form that reads back the
// same (see json_writer.hpp). Non-finite doubles, which the reader never makes, are null.
std::string to_string(const Value& value);
void append_json(std::string& out, const Value& value);

}  // namespace kesa::json
