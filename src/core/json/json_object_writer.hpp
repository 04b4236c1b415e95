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
// The writer checks in debug builds that keys come only inside objects, that each key gets
// one value and that containers close in order; nesting may go 63 levels below the outermost
// object. A text abandoned halfway (an error found while writing) is simply not finished.
// One writer belongs to one thread; its string must outlive it.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json {

class ObjectWriter {
 public:
  // Appends the outermost object's '{' to `out`.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // A member's key, quoted as a JSON string; the next value or container is its value.
  ObjectWriter& key(std::string_view key) {
    start_key();
    append_quoted(out_, key);
    out_.push_back(':');
    return *this;
  }
  // A member's key already written as a JSON string literal, quotes included.
  ObjectWriter& quoted_key(std::string_view literal) {
    start_key();
    out_.append(literal);
    out_.push_back(':');
    return *this;
  }

  // key(name), then value(v): a member of any type that value() takes.
  template <typename T>
  ObjectWriter& field(std::string_view name, const T& v) {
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
  ObjectWriter& begin_object(std::string_view name) { return key(name).begin_object(); }
  ObjectWriter& end_object() { return close('}', false); }
  ObjectWriter& begin_array() { return open('[', true); }
  ObjectWriter& begin_array(std::string_view name) { return key(name).begin_array(); }
  ObjectWriter& end_array() { return close(']', true); }

  // Closes the outermost object; the text is complete and the writer is done.
  void finish() {
    assert(depth_ == 0 && !after_key_);
    out_.push_back('}');
  }

 private:
  static constexpr int kLevels = 64;
  static constexpr std::uint64_t bit(int level) { return std::uint64_t{1} << level; }

  // The comma before every item of a container but its first.
  void next_item() {
    if (started_ & bit(depth_)) out_.push_back(',');
    started_ |= bit(depth_);
  }
  void start_key() {
    assert(!after_key_ && !(arrays_ & bit(depth_)));
    next_item();
    after_key_ = true;
  }
  void start_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    assert(arrays_ & bit(depth_));
    next_item();
  }
  ObjectWriter& open(char bracket, bool array) {
    start_value();
    ++depth_;
    assert(depth_ < kLevels);
    out_.push_back(bracket);
    started_ &= ~bit(depth_);
    arrays_ = array ? (arrays_ | bit(depth_)) : (arrays_ & ~bit(depth_));
    return *this;
  }
  ObjectWriter& close(char bracket, [[maybe_unused]] bool array) {
    assert(depth_ > 0 && !after_key_ && ((arrays_ & bit(depth_)) != 0) == array);
    out_.push_back(bracket);
    --depth_;
    return *this;
  }

  std::string& out_;
  int depth_ = 0;              // open containers inside the outermost object
  std::uint64_t started_ = 0;  // bit d: the container at depth d has an item
  std::uint64_t arrays_ = 0;   // bit d: the container at depth d is an array
  bool after_key_ = false;     // a key waits for its value
};

}  // namespace kesa::json
