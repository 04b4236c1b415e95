/*
 * Implements the out-of-line members of `Value` and `Object`, and the `ParseError` texts. Copying,
 * destroying and comparing trees each walk an explicit work list instead of recursing, so the
 * depth of a tree never costs stack. A copy builds empty container shells first and fills them
 * level by level. Destruction moves child containers out to a list before freeing each parent.
 * `Object` keeps its members in a vector searched linearly, and `from_members` folds repeated
 * keys.
 */
#include "core/json/json.hpp"

#include <fmt/format.h>

#include <cassert>
#include <cstring>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace kesa::json {

void Value::set_unsigned(std::uint64_t u) noexcept {
  // Example: 2^63 - 1 is stored as kInt and 2^63 as kUint, so equal numbers always compare with
  // the same kind.
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    kind_ = Kind::kInt;
    int_ = static_cast<std::int64_t>(u);
  } else {
    kind_ = Kind::kUint;
    uint_ = u;
  }
}

// Containers live on the heap behind a raw pointer, which `destroy_tree` frees.
Value::Value(Array a) : kind_(Kind::kArray), array_(new Array(std::move(a))) {}
Value::Value(Object o) : kind_(Kind::kObject), object_(new Object(std::move(o))) {}

namespace {

// Copies a container's direct content into `dst` (null), leaving its child containers as
// empty shells of the right kind and size that are queued for copying in turn.
void copy_level(const Value& src, Value& dst, std::vector<std::pair<const Value*, Value*>>& work) {
  auto copy_child = [&work](const Value& from, Value& to) {
    if (from.is_array()) {
      // The shell is sized up front and never resized, so the `&to` pointers queued for its
      // children stay valid until they are filled.
      to = Value(Array(from.as_array().size()));
      work.emplace_back(&from, &to);
    } else if (from.is_object()) {
      std::vector<Member> members;
      members.reserve(from.as_object().size());
      // Keys are copied at once; the values stay null until their own level is processed.
      for (const Member& m : from.as_object()) members.emplace_back(m.first, Value());
      to = Value(Object(std::move(members)));
      work.emplace_back(&from, &to);
    } else {
      to = from;  // scalar
    }
  };
  // `dst` must already be a shell of the same kind and size as `src`.
  if (src.is_array()) {
    const Array& a = src.as_array();
    Array& b = dst.as_array();
    for (std::size_t i = 0; i < a.size(); ++i) copy_child(a[i], b[i]);
  } else {
    const Object& a = src.as_object();
    Object& b = dst.as_object();
    for (std::size_t i = 0; i < a.size(); ++i) copy_child(a[i].second, b[i].second);
  }
}

}  // namespace

// Copies never recurse: containers are copied level by level from a work list.
Value::Value(const Value& other) : kind_(Kind::kNull), int_(0) {
  switch (other.kind_) {
    case Kind::kString:
      new (&string_) std::string(other.string_);
      kind_ = Kind::kString;
      return;
    case Kind::kArray:
    case Kind::kObject:
      break;
    default:
      // Scalars are copied as raw union bytes through `uint_`, which covers bool, integers and
      // doubles.
      kind_ = other.kind_;
      uint_ = other.uint_;
      return;
  }
  std::vector<std::pair<const Value*, Value*>> work;
  // The tree is built in a local value and only moved in at the end. `this` is null at that point,
  // as `steal` requires.
  Value shell;
  if (other.is_array()) {
    shell = Value(Array(other.as_array().size()));
  } else {
    std::vector<Member> members;
    members.reserve(other.as_object().size());
    for (const Member& m : other.as_object()) members.emplace_back(m.first, Value());
    shell = Value(Object(std::move(members)));
  }
  work.emplace_back(&other, &shell);
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    copy_level(*src, *dst, work);
  }
  steal(shell);
}

Value& Value::operator=(const Value& other) {
  // The copy is made before the old content is released, so `other` may lie inside this value's
  // own tree.
  if (this != &other) *this = Value(other);
  return *this;
}

namespace {

// Detaches the containers directly inside `v` (which must be an array or object) onto the
// work list, leaving nulls behind, so that deleting `v`'s container recurses no further.
void detach_children(std::vector<Value>& work, Value& v) {
  auto take = [&work](Value& child) {
    if (child.is_array() || child.is_object()) work.push_back(std::move(child));
  };
  if (v.is_array()) {
    for (Value& child : v.as_array()) take(child);
  } else {
    for (Member& m : v.as_object()) take(m.second);
  }
}

}  // namespace

void Value::destroy_tree() noexcept {
  // Destroy without recursion: children that are containers move to a work list first. A
  // move leaves null behind, so each container's own destruction stays flat.
  std::vector<Value> work;
  // `self` takes over the container pointer and `this` becomes null at once, so `reset` finds
  // nothing left to free.
  Value self;
  self.kind_ = kind_;
  self.uint_ = uint_;
  kind_ = Kind::kNull;
  int_ = 0;
  detach_children(work, self);
  while (!work.empty()) {
    // Moved out before `pop_back`, so the popped slot holds only null.
    Value next = std::move(work.back());
    work.pop_back();
    detach_children(work, next);
    // `next` now holds no containers; its destruction is flat.
  }
  // Every child left in this container is now null or scalar, so deleting it runs no further
  // `destroy_tree`.
  if (self.kind_ == Kind::kArray) {
    delete self.array_;
  } else {
    delete self.object_;
  }
  // Marks `self` null, so its destructor does not free the same container again.
  self.kind_ = Kind::kNull;
}

double Value::as_double() const noexcept {
  switch (kind_) {
    case Kind::kInt:
      return static_cast<double>(int_);
    case Kind::kUint:
      return static_cast<double>(uint_);
    default:
      return double_;
  }
}

namespace {

// Expects `b` to be of the same kind as `a`; `operator==` checks kinds first.
bool same_scalar(const Value& a, const Value& b) noexcept {
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.as_bool() == b.as_bool();
    case Value::Kind::kInt:
      return a.as_int() == b.as_int();
    case Value::Kind::kUint:
      return a.as_uint() == b.as_uint();
    case Value::Kind::kDouble:
      // Uses the `double` equality, so a value holding NaN is unequal even to itself.
      return a.as_double() == b.as_double();
    case Value::Kind::kString:
      return a.as_string() == b.as_string();
    default:
      return false;
  }
}

}  // namespace

// Compares level by level from a work list, without recursion.
bool operator==(const Value& a, const Value& b) noexcept {
  std::vector<std::pair<const Value*, const Value*>> work;
  const Value* x = &a;
  const Value* y = &b;
  for (;;) {
    // Kinds must match, so 1 (kInt) and 1.0 (kDouble) are unequal.
    if (x->kind() != y->kind()) return false;
    if (x->is_array()) {
      const Array& p = x->as_array();
      const Array& q = y->as_array();
      if (p.size() != q.size()) return false;
      // Child pairs are queued and taken from the back, giving a depth-first walk. The order does
      // not change the answer.
      for (std::size_t i = 0; i < p.size(); ++i) work.emplace_back(&p[i], &q[i]);
    } else if (x->is_object()) {
      const Object& p = x->as_object();
      const Object& q = y->as_object();
      if (p.size() != q.size()) return false;
      for (std::size_t i = 0; i < p.size(); ++i) {
        // Keys are compared position by position, so the same members in a different order are
        // unequal.
        if (p[i].first != q[i].first) return false;
        work.emplace_back(&p[i].second, &q[i].second);
      }
    } else if (!same_scalar(*x, *y)) {
      return false;
    }
    if (work.empty()) return true;
    std::tie(x, y) = work.back();
    work.pop_back();
  }
}

const Value* Object::find(std::string_view key) const noexcept {
  for (const Member& m : members_) {
    // The length check comes first, so `memcmp` never reads past the shorter key.
    if (m.first.size() == key.size() && std::memcmp(m.first.data(), key.data(), key.size()) == 0)
      return &m.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  // Reuses the const search. The object is non-const here, so the returned value may be changed.
  return const_cast<Value*>(static_cast<const Object*>(this)->find(key));
}

namespace {

bool has_duplicate_keys(const std::vector<Member>& m) {
  const std::size_t n = m.size();
  if (n < 2) return false;
  // Small objects use pairwise comparison (at most 276 for 24 keys). Larger ones use a hash set of
  // views into the existing keys, without copying them.
  if (n <= 24) {
    for (std::size_t i = 1; i < n; ++i) {
      const std::string& key = m[i].first;
      for (std::size_t j = 0; j < i; ++j) {
        if (m[j].first.size() == key.size() &&
            std::memcmp(m[j].first.data(), key.data(), key.size()) == 0)
          return true;
      }
    }
    return false;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(n);
  for (const Member& member : m) {
    if (!seen.insert(member.first).second) return true;
  }
  return false;
}

}  // namespace

Object Object::from_members(std::vector<Member> members) {
  // Without duplicates, the vector is kept as it is.
  if (!has_duplicate_keys(members)) return Object(std::move(members));
  std::vector<Member> out;
  out.reserve(members.size());  // no reallocation: the map views keys stored in `out`
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(members.size());
  for (Member& m : members) {
    auto it = seen.find(m.first);
    if (it == seen.end()) {
      out.push_back(std::move(m));
      // The map remembers where each key went in `out`.
      seen.emplace(out.back().first, out.size() - 1);
    } else {
      // A later duplicate overwrites the value and keeps the first position. Example: a=1, b=2,
      // a=3 becomes a=3, b=2.
      out[it->second].second = std::move(m.second);
    }
  }
  return Object(std::move(out));
}

void Object::insert_or_assign(std::string key, Value value) {
  // An existing key keeps its place and its value is replaced.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    members_.emplace_back(std::move(key), std::move(value));
  }
}

std::string_view ParseError::what() const noexcept {
  switch (kind) {
    case Kind::kEofWhileParsingList:
      return "EOF while parsing a list";
    case Kind::kEofWhileParsingObject:
      return "EOF while parsing an object";
    case Kind::kEofWhileParsingString:
      return "EOF while parsing a string";
    case Kind::kEofWhileParsingValue:
      return "EOF while parsing a value";
    case Kind::kExpectedColon:
      return "expected `:`";
    case Kind::kExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Kind::kExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Kind::kExpectedIdent:
      return "expected ident";
    case Kind::kExpectedValue:
      return "expected value";
    case Kind::kInvalidEscape:
      return "invalid escape";
    case Kind::kInvalidNumber:
      return "invalid number";
    case Kind::kNumberOutOfRange:
      return "number out of range";
    case Kind::kInvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Kind::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Kind::kKeyMustBeAString:
      return "key must be a string";
    case Kind::kLoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Kind::kLoneTrailingSurrogateInHexEscape:
      return "lone trailing surrogate in hex escape";
    case Kind::kTrailingComma:
      return "trailing comma";
    case Kind::kTrailingCharacters:
      return "trailing characters";
    case Kind::kRecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  // Reached only for a kind value outside the named enumerators.
  return "invalid JSON";
}

std::string ParseError::message() const {
  return fmt::format("{} at line {} column {}", what(), line, column);
}

}  // namespace kesa::json
