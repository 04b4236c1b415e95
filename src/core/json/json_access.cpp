#include "core/json/json_access.hpp"

#include <simdjson.h>

#include <bit>
#include <cstring>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/json/json_writer.hpp"
#include "core/json/simdjson_loader.hpp"
#include "core/text/same_bytes.hpp"

namespace kesa::json {

namespace dom = simdjson::dom;

namespace {

// simdjson counts the depth of a document as we do when its limit is one higher than the
// number of levels we allow (checked by the tests at the limit).
constexpr std::size_t kSimdMaxDepth = kMaxDepth;
constexpr std::size_t kInitialCapacity = 64 * 1024;

template <typename T>
detail::SimdSlot to_slot(const T& handle) noexcept {
  static_assert(sizeof(T) == sizeof(detail::SimdSlot) && std::is_trivially_copyable_v<T>);
  return std::bit_cast<detail::SimdSlot>(handle);
}

template <typename T>
T from_slot(const detail::SimdSlot& slot) noexcept {
  static_assert(sizeof(T) == sizeof(detail::SimdSlot) && std::is_trivially_copyable_v<T>);
  return std::bit_cast<T>(slot);
}

bool same_slot(const detail::SimdSlot& a, const detail::SimdSlot& b) noexcept {
  return a.words[0] == b.words[0] && a.words[1] == b.words[1];
}

FieldKind kind_of(dom::element e) noexcept {
  switch (e.type()) {
    case dom::element_type::ARRAY:
      return FieldKind::kArray;
    case dom::element_type::OBJECT:
      return FieldKind::kObject;
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE:
      return FieldKind::kNumber;
    case dom::element_type::STRING:
      return FieldKind::kString;
    case dom::element_type::BOOL:
      return FieldKind::kBool;
    case dom::element_type::NULL_VALUE:
      return FieldKind::kNull;
  }
  return FieldKind::kNull;
}

Value scalar_value(dom::element e) {
  switch (e.type()) {
    case dom::element_type::INT64:
      return Value(std::int64_t(e.get_int64().value_unsafe()));
    case dom::element_type::UINT64:
      return Value(std::uint64_t(e.get_uint64().value_unsafe()));
    case dom::element_type::DOUBLE:
      return Value(double(e.get_double().value_unsafe()));
    case dom::element_type::STRING:
      return Value(std::string_view(e.get_string().value_unsafe()));
    case dom::element_type::BOOL:
      return Value(bool(e.get_bool().value_unsafe()));
    default:
      return Value();
  }
}

// Converts simdjson values to ours without recursion: each open container keeps its
// iterator and the children converted so far.
struct Open {
  bool object = false;
  dom::array::iterator array_at, array_end;
  dom::object::iterator object_at, object_end;
  std::vector<Value> values;
  std::vector<Member> members;
  std::string_view key;  // of the member being converted, when `object`
};

Open open_object(dom::object obj) {
  Open o;
  o.object = true;
  o.object_at = obj.begin();
  o.object_end = obj.end();
  return o;
}

Open open_container(dom::element e) {
  if (e.type() == dom::element_type::OBJECT) return open_object(e.get_object().value_unsafe());
  dom::array arr = e.get_array().value_unsafe();
  Open o;
  o.array_at = arr.begin();
  o.array_end = arr.end();
  return o;
}

bool is_container(dom::element e) noexcept {
  return e.type() == dom::element_type::OBJECT || e.type() == dom::element_type::ARRAY;
}

Value convert(Open first) {
  std::vector<Open> stack;
  stack.push_back(std::move(first));
  for (;;) {
    Open& top = stack.back();
    std::optional<dom::element> child;
    if (top.object) {
      if (top.object_at != top.object_end) {
        top.key = top.object_at.key();
        child = top.object_at.value();
        ++top.object_at;
      }
    } else if (top.array_at != top.array_end) {
      child = *top.array_at;
      ++top.array_at;
    }
    if (child) {
      if (is_container(*child)) {
        stack.push_back(open_container(*child));
        continue;
      }
      if (top.object) {
        top.members.emplace_back(std::string(top.key), scalar_value(*child));
      } else {
        top.values.push_back(scalar_value(*child));
      }
      continue;
    }
    // `top` is complete.
    Value done = top.object ? Value(Object::from_members(std::move(top.members)))
                            : Value(Array(std::move(top.values)));
    stack.pop_back();
    if (stack.empty()) return done;
    Open& parent = stack.back();
    if (parent.object) {
      parent.members.emplace_back(std::string(parent.key), std::move(done));
    } else {
      parent.values.push_back(std::move(done));
    }
  }
}

Value convert(dom::element e) {
  if (!is_container(e)) return scalar_value(e);
  return convert(open_container(e));
}

bool same_key(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Whether a key occurs twice; then iteration must skip later members of a repeated key. Wide
// objects are checked through a hash set, the only allocation of an iteration.
bool has_repeated_key(dom::object obj) {
  constexpr std::size_t kSmall = 24;
  std::string_view keys[kSmall];
  std::size_t n = 0;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (n == kSmall) {
      std::unordered_set<std::string_view> seen;
      for (auto all = obj.begin(); all != obj.end(); ++all) {
        if (!seen.insert(all.key()).second) return true;
      }
      return false;
    }
    std::string_view key = it.key();
    for (std::size_t j = 0; j < n; ++j) {
      if (same_key(keys[j], key)) return true;
    }
    keys[n++] = key;
  }
  return false;
}

}  // namespace

// ---- FieldRef

bool FieldRef::as_bool() const noexcept {
  if (!simd_) return value_->is_bool() && value_->as_bool();
  auto r = from_slot<dom::element>(slot_).get_bool();
  return !r.error() && r.value_unsafe();
}

std::string_view FieldRef::as_string() const noexcept {
  if (!simd_) return value_->is_string() ? std::string_view(value_->as_string()) : "";
  auto r = from_slot<dom::element>(slot_).get_string();
  return r.error() ? std::string_view() : r.value_unsafe();
}

Number FieldRef::number() const noexcept {
  Number n;
  if (!simd_) {
    switch (value_->kind()) {
      case Value::Kind::kInt:
        n.kind = Number::Kind::kInt;
        n.i = value_->as_int();
        break;
      case Value::Kind::kUint:
        n.kind = Number::Kind::kUint;
        n.u = value_->as_uint();
        break;
      case Value::Kind::kDouble:
        n.kind = Number::Kind::kDouble;
        n.d = value_->as_double();
        break;
      default:
        break;
    }
    return n;
  }
  dom::element e = from_slot<dom::element>(slot_);
  switch (e.type()) {
    case dom::element_type::INT64:
      n.kind = Number::Kind::kInt;
      n.i = e.get_int64().value_unsafe();
      break;
    case dom::element_type::UINT64:
      n.kind = Number::Kind::kUint;
      n.u = e.get_uint64().value_unsafe();
      break;
    case dom::element_type::DOUBLE:
      n.kind = Number::Kind::kDouble;
      n.d = e.get_double().value_unsafe();
      break;
    default:
      break;
  }
  return n;
}

ObjectRef FieldRef::as_object() const noexcept {
  static const Object kEmpty;
  if (!simd_) return ObjectRef(value_->is_object() ? value_->as_object() : kEmpty);
  auto r = from_slot<dom::element>(slot_).get_object();
  if (r.error()) return ObjectRef(kEmpty);
  return ObjectRef(to_slot(r.value_unsafe()));
}

ArrayRef FieldRef::as_array() const noexcept {
  static const Array kEmpty;
  if (!simd_) return ArrayRef(value_->is_array() ? value_->as_array() : kEmpty);
  auto r = from_slot<dom::element>(slot_).get_array();
  if (r.error()) return ArrayRef(kEmpty);
  return ArrayRef(to_slot(r.value_unsafe()));
}

void FieldRef::append_text(std::string& out) const {
  switch (kind()) {
    case FieldKind::kNull:
      return;
    case FieldKind::kString:
      out.append(as_string());
      return;
    default:
      append_json(out);
  }
}

void FieldRef::append_json(std::string& out) const {
  if (!simd_) {
    json::append_json(out, *value_);
    return;
  }
  dom::element e = from_slot<dom::element>(slot_);
  switch (e.type()) {
    case dom::element_type::NULL_VALUE:
      out += "null";
      return;
    case dom::element_type::BOOL:
      out += e.get_bool().value_unsafe() ? "true" : "false";
      return;
    case dom::element_type::INT64:
      append_int(out, e.get_int64().value_unsafe());
      return;
    case dom::element_type::UINT64:
      append_uint(out, e.get_uint64().value_unsafe());
      return;
    case dom::element_type::DOUBLE:
      append_double(out, e.get_double().value_unsafe());
      return;
    case dom::element_type::STRING:
      append_quoted(out, e.get_string().value_unsafe());
      return;
    default:
      json::append_json(out, convert(e));
  }
}

Value FieldRef::to_value() const {
  return simd_ ? convert(from_slot<dom::element>(slot_)) : *value_;
}

// ---- ObjectRef

std::optional<FieldRef> ObjectRef::find(std::string_view key) const noexcept {
  if (!simd_) {
    const Value* v = object_->find(key);
    if (v == nullptr) return std::nullopt;
    return FieldRef(*v);
  }
  // simdjson keeps every member of a repeated key; the last one is the value that counts.
  std::optional<FieldRef> found;
  for (dom::key_value_pair kv : from_slot<dom::object>(slot_)) {
    if (same_key(kv.key, key)) found = FieldRef(to_slot(kv.value), kind_of(kv.value));
  }
  return found;
}

bool ObjectRef::empty() const noexcept {
  if (!simd_) return object_->empty();
  dom::object obj = from_slot<dom::object>(slot_);
  return !(obj.begin() != obj.end());
}

ObjectRef::iterator ObjectRef::begin() const {
  iterator it;
  it.simd_ = simd_;
  if (!simd_) {
    it.member_ = object_->members().data();
  } else {
    dom::object obj = from_slot<dom::object>(slot_);
    it.object_ = slot_;
    it.at_ = to_slot(obj.begin());
    it.plain_ = !has_repeated_key(obj);
  }
  return it;
}

ObjectRef::iterator ObjectRef::end() const noexcept {
  iterator it;
  it.simd_ = simd_;
  if (!simd_) {
    it.member_ = object_->members().data() + object_->size();
  } else {
    dom::object obj = from_slot<dom::object>(slot_);
    it.object_ = slot_;
    it.at_ = to_slot(obj.end());
  }
  return it;
}

void ObjectRef::written_members(std::vector<std::pair<std::string_view, FieldRef>>& out) const {
  out.clear();
  if (!simd_) {
    for (const Member& member : object_->members())
      out.emplace_back(member.first, FieldRef(member.second));
    return;
  }
  for (dom::key_value_pair kv : from_slot<dom::object>(slot_)) {
    out.emplace_back(kv.key, FieldRef(to_slot(kv.value), kind_of(kv.value)));
  }
}

ObjectRef::iterator::value_type ObjectRef::iterator::operator*() const noexcept {
  if (!simd_) return {member_->first, FieldRef(member_->second)};
  dom::object obj = from_slot<dom::object>(object_);
  dom::object::iterator at = from_slot<dom::object::iterator>(at_);
  std::string_view key = at.key();
  dom::element value = at.value();
  if (plain_) return {key, FieldRef(to_slot(value), kind_of(value))};
  // A later member with the same key supplies the value.
  dom::object::iterator later = at;
  for (++later; later != obj.end(); ++later) {
    if (same_key(later.key(), key)) value = later.value();
  }
  return {key, FieldRef(to_slot(value), kind_of(value))};
}

ObjectRef::iterator& ObjectRef::iterator::operator++() noexcept {
  if (!simd_) {
    ++member_;
    return *this;
  }
  // Step to the next member whose key did not come before.
  dom::object obj = from_slot<dom::object>(object_);
  dom::object::iterator at = from_slot<dom::object::iterator>(at_);
  if (plain_) {
    ++at;
    at_ = to_slot(at);
    return *this;
  }
  for (++at; at != obj.end(); ++at) {
    std::string_view key = at.key();
    bool repeated = false;
    for (dom::object::iterator earlier = obj.begin(); earlier != at; ++earlier) {
      if (same_key(earlier.key(), key)) {
        repeated = true;
        break;
      }
    }
    if (!repeated) break;
  }
  at_ = to_slot(at);
  return *this;
}

bool ObjectRef::iterator::operator==(const iterator& other) const noexcept {
  if (simd_ != other.simd_) return false;
  return simd_ ? same_slot(at_, other.at_) : member_ == other.member_;
}

Value ObjectRef::to_value() const {
  if (!simd_) return Value(*object_);
  return convert(open_object(from_slot<dom::object>(slot_)));
}

// ---- ArrayRef

std::size_t ArrayRef::size() const noexcept {
  if (!simd_) return array_->size();
  std::size_t n = 0;
  for (dom::element e : from_slot<dom::array>(slot_)) {
    (void)e;
    ++n;
  }
  return n;
}

ArrayRef::iterator ArrayRef::begin() const noexcept {
  iterator it;
  it.simd_ = simd_;
  if (!simd_) {
    it.value_ = array_->data();
  } else {
    it.at_ = to_slot(from_slot<dom::array>(slot_).begin());
  }
  return it;
}

ArrayRef::iterator ArrayRef::end() const noexcept {
  iterator it;
  it.simd_ = simd_;
  if (!simd_) {
    it.value_ = array_->data() + array_->size();
  } else {
    it.at_ = to_slot(from_slot<dom::array>(slot_).end());
  }
  return it;
}

FieldRef ArrayRef::iterator::operator*() const noexcept {
  if (!simd_) return FieldRef(*value_);
  const dom::element e = *from_slot<dom::array::iterator>(at_);
  return FieldRef(to_slot(e), kind_of(e));
}

ArrayRef::iterator& ArrayRef::iterator::operator++() noexcept {
  if (!simd_) {
    ++value_;
  } else {
    auto at = from_slot<dom::array::iterator>(at_);
    ++at;
    at_ = to_slot(at);
  }
  return *this;
}

bool ArrayRef::iterator::operator==(const iterator& other) const noexcept {
  if (simd_ != other.simd_) return false;
  return simd_ ? same_slot(at_, other.at_) : value_ == other.value_;
}

// ---- ScanParser

struct ScanParser::Impl {
  dom::parser parser;
  Value fallback;
  bool used_fallback = false;
  bool allocated = false;
};

ScanParser::ScanParser() : impl_(std::make_unique<Impl>()) {
  impl_->allocated = simdjson_available() &&
                     impl_->parser.allocate(kInitialCapacity, kSimdMaxDepth) == simdjson::SUCCESS;
}

ScanParser::~ScanParser() = default;

static_assert(kScanPadding >= simdjson::SIMDJSON_PADDING);

ScanParser::Result ScanParser::parse(std::string_view bytes, bool padded) {
  Impl& impl = *impl_;
  impl.used_fallback = false;
  impl.fallback = Value();
  // simdjson skips a leading byte order mark, which our reader refuses: such a line is ours.
  const bool bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                   static_cast<unsigned char>(bytes[1]) == 0xBB &&
                   static_cast<unsigned char>(bytes[2]) == 0xBF;
  if (impl.allocated && !bom) {
    auto doc = impl.parser.parse(bytes.data(), bytes.size(), !padded);
    if (!doc.error()) {
      dom::element root = doc.value_unsafe();
      FieldRef ref(to_slot(root), kind_of(root));
      return Result{
          root.type() == dom::element_type::OBJECT ? Verdict::kObject : Verdict::kNonObject, ref};
    }
  }
  impl.used_fallback = true;
  auto parsed = json::parse(bytes);
  if (!parsed) return Result{Verdict::kInvalid, std::nullopt};
  impl.fallback = std::move(*parsed);
  return Result{impl.fallback.is_object() ? Verdict::kObject : Verdict::kNonObject,
                FieldRef(impl.fallback)};
}

std::optional<ObjectRef> ScanParser::parse_object(std::string_view bytes, bool padded) {
  Result r = parse(bytes, padded);
  if (r.verdict != Verdict::kObject) return std::nullopt;
  return r.root->as_object();
}

bool ScanParser::last_used_fallback() const noexcept { return impl_->used_fallback; }

ScanParser& ScanParser::for_this_thread() {
  thread_local ScanParser parser;
  return parser;
}

}  // namespace kesa::json
