// The scan path: parse a line fast and read its fields through one small interface.
//
// `ScanParser` validates and parses with simdjson (DOM, one reused parser); whatever simdjson
// refuses goes to our reader (json_reader.hpp), whose verdict holds: it accepts, for example,
// integers wider than 64 bits (as doubles), which simdjson refuses. simdjson's depth limit is
// set so that it never accepts what our reader refuses, and a line starting with a byte order
// mark never reaches it (simdjson would skip the mark; the caller strips it on the first line).
//
// `FieldRef`, `ObjectRef` and `ArrayRef` are small handles that read a value the same way
// whether simdjson's document, one of our `Value`s or the value's own validated text backs it,
// so predicates are written once. Objects read as our reader builds them: a repeated key is
// seen once, at its first position, with its last value. Handles into a ScanParser's result
// stay valid until its next parse; handles onto a Value stay valid while that Value lives.
// Field access never allocates on the simdjson path.
//
// A text handle (`FieldRef::of_text`) is a view of the value's bytes: finding a member walks
// the object's members, skipping values by a byte scan (json_text.hpp), so a record of any size
// costs nothing beyond its text, and a cell or a preview reads only what it shows. Handles stay
// valid while the text lives; strings with escapes are decoded when asked for, into a store of
// the thread that the next `of_text` on that thread clears (the same rule as a ScanParser's
// next parse). Lines longer than kScanTextBytes take this path in a ScanParser too.
//
// A ScanParser belongs to one thread (`for_this_thread` gives each thread its own); the
// handles are read-only and as thread-safe as what backs them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_reader.hpp"

namespace kesa::json {

enum class FieldKind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

class ObjectRef;
class ArrayRef;

namespace detail {
enum class Backend : std::uint8_t { kValue, kSimd, kText };
// Room for one simdjson DOM handle (a document pointer and a tape index), kept opaque so that
// users of this header do not compile simdjson.
// Two words rather than bytes: copies then stay in registers.
struct alignas(8) SimdSlot {
  std::uint64_t words[2];
};
}  // namespace detail

// The kind of one of our values as a field reads it.
constexpr FieldKind field_kind(Value::Kind kind) noexcept {
  switch (kind) {
    case Value::Kind::kNull:
      return FieldKind::kNull;
    case Value::Kind::kBool:
      return FieldKind::kBool;
    case Value::Kind::kInt:
    case Value::Kind::kUint:
    case Value::Kind::kDouble:
      return FieldKind::kNumber;
    case Value::Kind::kString:
      return FieldKind::kString;
    case Value::Kind::kArray:
      return FieldKind::kArray;
    case Value::Kind::kObject:
      return FieldKind::kObject;
  }
  return FieldKind::kNull;
}

class FieldRef {
 public:
  explicit FieldRef(const Value& value) noexcept
      : backend_(detail::Backend::kValue), kind_(field_kind(value.kind())), value_(&value) {}
  // The value whose text, already found valid, is `text` (white space around it allowed).
  // Clears the strings this thread decoded for earlier text handles.
  static FieldRef of_text(std::string_view text) noexcept;

  // Read once when the handle is made: lookups test kinds far more often than they make handles.
  FieldKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind() == FieldKind::kNull; }
  bool is_string() const noexcept { return kind() == FieldKind::kString; }
  bool is_object() const noexcept { return kind() == FieldKind::kObject; }
  bool is_array() const noexcept { return kind() == FieldKind::kArray; }

  // Accessors for the matching kind; other kinds give false, "", 0, or an empty handle.
  bool as_bool() const noexcept;
  // The decoded text of a string value (a view; no copy).
  std::string_view as_string() const noexcept;
  // A number as the reader stores it (exact integer or double).
  Number number() const noexcept;
  ObjectRef as_object() const noexcept;
  ArrayRef as_array() const noexcept;

  // The value's plain text: null empty, true/false, a number's normalised JSON text, a
  // string's own characters, an array or object as compact JSON.
  void append_text(std::string& out) const;
  // Compact JSON text.
  void append_json(std::string& out) const;
  // At most the first `limit` bytes of that text (a text handle writes no more than that);
  // true when all of it fit.
  bool append_json(std::string& out, std::size_t limit) const;
  // An owned copy.
  Value to_value() const;

 private:
  friend class ObjectRef;
  friend class ArrayRef;
  friend class ScanParser;
  FieldRef(const detail::SimdSlot& slot, FieldKind kind,
           detail::Backend backend = detail::Backend::kSimd) noexcept
      : backend_(backend), kind_(kind), slot_(slot) {}
  static FieldRef text_field(std::string_view text) noexcept;
  std::string_view text() const noexcept;

  detail::Backend backend_;
  FieldKind kind_;
  union {
    const Value* value_;
    detail::SimdSlot slot_;
  };
};

class ObjectRef {
 public:
  explicit ObjectRef(const Object& object) noexcept
      : backend_(detail::Backend::kValue), object_(&object) {}

  // The value under exactly this key (the last one when the key repeats), or nothing.
  std::optional<FieldRef> find(std::string_view key) const noexcept;
  bool empty() const noexcept;

  // Members in key order, each key once: pairs of (key, value).
  class iterator {
   public:
    using value_type = std::pair<std::string_view, FieldRef>;
    value_type operator*() const noexcept;
    iterator& operator++() noexcept;
    bool operator==(const iterator& other) const noexcept;

   private:
    friend class ObjectRef;
    detail::Backend backend_ = detail::Backend::kValue;
    bool plain_ = false;              // simdjson, text: no key repeats, so no member is skipped
    const Member* member_ = nullptr;  // our Value
    detail::SimdSlot object_{};       // simdjson, text: the object and the current position
    detail::SimdSlot at_{};
  };
  iterator begin() const;
  iterator end() const noexcept;

  // The members as written, put into `out` (cleared first), in line order: a repeated key at
  // each of its places with the value written there, for callers that settle repeats
  // themselves (the last value counts). Our Value holds each key once, so there these are the
  // members of iterating. Reads no more than `limit` members: false when there were more (then
  // `out` holds the first `limit`).
  bool written_members(std::vector<std::pair<std::string_view, FieldRef>>& out,
                       std::size_t limit = SIZE_MAX) const;
  // Those of the members as written whose key `keep(context, key)` accepts, in line order:
  // a wide object's few wanted members with no room taken for the others.
  using KeyFilter = bool (*)(const void* context, std::string_view key);
  void written_members(std::vector<std::pair<std::string_view, FieldRef>>& out, KeyFilter keep,
                       const void* context) const;

  Value to_value() const;
  // Compact JSON text.
  void append_json(std::string& out) const;

 private:
  friend class FieldRef;
  explicit ObjectRef(const detail::SimdSlot& slot,
                     detail::Backend backend = detail::Backend::kSimd) noexcept
      : backend_(backend), slot_(slot) {}

  detail::Backend backend_;
  union {
    const Object* object_;
    detail::SimdSlot slot_;
  };
};

class ArrayRef {
 public:
  explicit ArrayRef(const Array& array) noexcept
      : backend_(detail::Backend::kValue), array_(&array) {}

  std::size_t size() const noexcept;

  class iterator {
   public:
    FieldRef operator*() const noexcept;
    iterator& operator++() noexcept;
    bool operator==(const iterator& other) const noexcept;

   private:
    friend class ArrayRef;
    detail::Backend backend_ = detail::Backend::kValue;
    const Value* value_ = nullptr;
    detail::SimdSlot at_{};  // simdjson: the position; text: the array and the position
  };
  iterator begin() const noexcept;
  iterator end() const noexcept;

 private:
  friend class FieldRef;
  explicit ArrayRef(const detail::SimdSlot& slot,
                    detail::Backend backend = detail::Backend::kSimd) noexcept
      : backend_(backend), slot_(slot) {}

  detail::Backend backend_;
  union {
    const Array* array_;
    detail::SimdSlot slot_;
  };
};

// Bytes that must be readable right after a text for `ScanParser` to parse it where it lies
// (their values do not matter); a text without them is copied into the parser's own padded
// buffer first.
inline constexpr std::size_t kScanPadding = 64;
// Lines longer than this are read through text handles after validation rather than through
// simdjson's document, whose tapes would take about 13 bytes for every byte of the line and
// stay with the parser; it is the capacity a ScanParser is made with.
inline constexpr std::size_t kScanTextBytes = 64 * 1024;

// Whether `bytes` are one valid JSON value, and our reader's refusal when they are not: the
// quick validator proves most lines, of any length, in one pass at its vector speed, and the
// checker (json_check.hpp), our reader's verdict, judges what it leaves, in a second pass over
// the line. Uses the thread's validator.
std::expected<void, ParseError> validate_line(std::string_view bytes);

class ScanParser {
 public:
  enum class Verdict : std::uint8_t { kInvalid, kNonObject, kObject };
  struct Result {
    Verdict verdict;
    std::optional<FieldRef> root;  // present unless kInvalid
  };

  ScanParser();
  ~ScanParser();
  ScanParser(const ScanParser&) = delete;
  ScanParser& operator=(const ScanParser&) = delete;

  // The verdict on `bytes` as one JSON value (white space after it allowed), and the value.
  // Stays valid until the next call on this parser. `padded`: kScanPadding readable bytes
  // follow `bytes`, which are then read in place; the answer is the same either way.
  Result parse(std::string_view bytes, bool padded = false);
  // The object that `bytes` holds, or nothing for invalid JSON and other values.
  std::optional<ObjectRef> parse_object(std::string_view bytes, bool padded = false);

  // Whether the last parse was answered by our reader rather than simdjson (for tests and
  // measurements).
  bool last_used_fallback() const noexcept;

  // This thread's parser. Each call to parse on it invalidates handles from the previous one.
  static ScanParser& for_this_thread();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kesa::json
