// `ObjectWriter`: one compact JSON object written member by member into a string the caller
// owns, so that code building a JSON text reads as the list of its fields while the writer
// places the commas, colons and brackets.
//
//   std::string out;
//   json::ObjectWriter w(out);                 // {
//   w.field("count", 3).field("ok", true);     // "count":3,"ok":true
//   w.begin_array("rows").value("a").end_array();   // ,"rows":["a"]
//   w.field("next", std::optional<int>());     // ,"next":null
//   w.finish();                                // }
//
// Values are written as json_writer.hpp writes them (strings quoted as they are, numbers in
// their compact forms, a `Value` as `append_json`). Nothing is allocated beyond the caller's
// string, whose earlier content is kept: reserve it once and reuse it for the next text.
//
// Member names written in the code are `Name`s, checked when compiled to need no escaping, so
// the hot path copies them as they are; a name made at run time is passed to `quoted_key`
// already quoted. Debug builds check that keys come only inside objects, that each key gets
// one value and that containers close in order (at most 63 levels below the outermost
// object). A text abandoned halfway (an error found while writing) is simply not finished.
// One writer belongs to one thread; its string must outlive it.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json {

// A member name written in the code: a string literal that JSON takes without escapes (no
// control character, '"' or '\\'), which the compiler checks.
class Name {
 public:
  template <std::size_t N>
  consteval Name(const char (&text)[N])  // NOLINT(google-explicit-constructor): literals only
      : text_(text, N - 1) {
    for (char c : text_) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
        throw "a member name must need no escaping";
      }
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class ObjectWriter {
 public:
  // Appends the outermost object's '{' to `out`.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // A member's key; the next value or container is its value.
  ObjectWriter& key(Name name) { return put_key(name.text(), true); }
  // A member's key already written as a JSON string literal, quotes included.
  ObjectWriter& quoted_key(std::string_view literal) { return put_key(literal, false); }

  // key(name), then value(v): a member of any type that value() takes.
  template <typename T>
  ObjectWriter& field(Name name, const T& v) {
    key(name);
    return value(v);
  }

  // One value: after key() in an object, or the next element of an array.
  ObjectWriter& value(std::string_view s) {
    start_value();
    append_quoted(out_, s);
    return *this;
  }
  ObjectWriter& value(const std::string& s) { return value(std::string_view(s)); }
  ObjectWriter& value(const char* s) { return value(std::string_view(s)); }
  ObjectWriter& value(bool b) {
    start_value();
    out_.append(b ? "true" : "false");
    return *this;
  }
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) ObjectWriter& value(T n) {
    start_value();
    append_uint(out_, n);
    return *this;
  }
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) ObjectWriter& value(T n) {
    start_value();
    append_int(out_, n);
    return *this;
  }
  ObjectWriter& value(double d) {
    start_value();
    append_double(out_, d);
    return *this;
  }
  ObjectWriter& value(const Value& v) {
    start_value();
    append_json(out_, v);
    return *this;
  }
  ObjectWriter& value(std::nullptr_t) { return null(); }
  // The value, or null when there is none.
  template <typename T>
  ObjectWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  ObjectWriter& null() {
    start_value();
    out_.append("null");
    return *this;
  }
  // Starts one value that the caller appends itself, as complete JSON text, to the string
  // returned (for a form written elsewhere).
  std::string& value_slot() {
    start_value();
    return out_;
  }

  // Containers: as a value (an array's element), or as the member `name`.
  ObjectWriter& begin_object() { return open('{', false); }
  ObjectWriter& begin_object(Name name) { return key(name).begin_object(); }
  ObjectWriter& end_object() { return close('}', false); }
  ObjectWriter& begin_array() { return open('[', true); }
  ObjectWriter& begin_array(Name name) { return key(name).begin_array(); }
  ObjectWriter& end_array() { return close(']', true); }

  // Closes the outermost object; the text is complete and the writer is done.
  void finish() {
    assert(depth_ == 0 && !after_key_);
    out_.push_back('}');
  }

 private:
#ifdef NDEBUG
  static constexpr bool kCheckShape = false;
#else
  static constexpr bool kCheckShape = true;
#endif
  static constexpr int kLevels = 64;
  static constexpr std::uint64_t bit(int level) { return std::uint64_t{1} << level; }
  bool in_array() const { return (arrays_ & bit(depth_)) != 0; }

  // The comma before every item of a container but its first; a key's value takes none.
  void start_value() {
    if constexpr (kCheckShape) {
      assert(after_key_ || in_array());
      after_key_ = false;
    }
    if (comma_) out_.push_back(',');
    comma_ = true;
  }
  // [,]"text": written in place at once; `quote` adds the quotes around `text`.
  ObjectWriter& put_key(std::string_view text, bool quote) {
    if constexpr (kCheckShape) {
      assert(!after_key_ && !in_array());
      after_key_ = true;
    }
    const bool comma = comma_;
    comma_ = false;
    const std::size_t at = out_.size();
    const std::size_t size = at + comma + (quote ? 2 : 0) + text.size() + 1;
    // Returns `size`, not the `n` passed: g++ 12's library passes the grown capacity there.
    out_.resize_and_overwrite(size, [&](char* data, std::size_t) {
      char* p = data + at;
      if (comma) *p++ = ',';
      if (quote) *p++ = '"';
      std::memcpy(p, text.data(), text.size());
      p += text.size();
      if (quote) *p++ = '"';
      *p = ':';
      return size;
    });
    return *this;
  }
  ObjectWriter& open(char bracket, [[maybe_unused]] bool array) {
    start_value();
    out_.push_back(bracket);
    comma_ = false;
    if constexpr (kCheckShape) {
      ++depth_;
      assert(depth_ < kLevels);
      arrays_ = array ? (arrays_ | bit(depth_)) : (arrays_ & ~bit(depth_));
    }
    return *this;
  }
  ObjectWriter& close(char bracket, [[maybe_unused]] bool array) {
    if constexpr (kCheckShape) {
      assert(depth_ > 0 && !after_key_ && in_array() == array);
      --depth_;
    }
    out_.push_back(bracket);
    comma_ = true;
    return *this;
  }

  std::string& out_;
  bool comma_ = false;  // the next item of the open container follows another
  // Debug builds only: the open containers inside the outermost object, which of them are
  // arrays (bit d for depth d), and whether a key waits for its value.
  int depth_ = 0;
  std::uint64_t arrays_ = 0;
  bool after_key_ = false;
};

}  // namespace kesa::json
