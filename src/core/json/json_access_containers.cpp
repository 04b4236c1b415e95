// Objects and arrays of the field-access interface (json_access.hpp), on each backend.
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_access.hpp"
#include "core/json/json_access_slots.hpp"
#include "core/json/json_text.hpp"
#include "core/json/json_text_writer.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json {

using namespace detail;

// ---- ObjectRef

std::optional<FieldRef> ObjectRef::find(std::string_view key) const noexcept {
  if (backend_ == Backend::kValue) {
    const Value* v = object_->find(key);
    if (v == nullptr) return std::nullopt;
    return FieldRef(*v);
  }
  if (backend_ == Backend::kText) {
    const std::string_view found = text::find_member(slot_text(slot_), key);
    // A valid JSON value is never empty text, so an empty view can only mean the key is absent.
    if (found.empty()) return std::nullopt;
    return FieldRef::text_field(found);
  }
  // simdjson keeps every member of a repeated key; the last one is the value that counts.
  std::optional<FieldRef> found;
  // Every member is compared and the last match is kept, so a repeated key yields its last value;
  // each call is linear in the member count.
  for (dom::key_value_pair kv : from_slot<dom::object>(slot_)) {
    if (same_key(kv.key, key)) found = FieldRef(to_slot(kv.value), kind_of(kv.value));
  }
  return found;
}

bool ObjectRef::empty() const noexcept {
  if (backend_ == Backend::kValue) return object_->empty();
  if (backend_ == Backend::kText) {
    const std::string_view object = slot_text(slot_);
    // The object is empty when its first member would start at its last byte, the closing brace.
    return text::first_item(object) + 1 >= object.size();
  }
  dom::object obj = from_slot<dom::object>(slot_);
  // simdjson objects offer no empty test, so the begin and end iterators are compared.
  return !(obj.begin() != obj.end());
}

ObjectRef::iterator ObjectRef::begin() const {
  iterator it;
  it.backend_ = backend_;
  if (backend_ == Backend::kValue) {
    it.member_ = object_->members().data();
  } else if (backend_ == Backend::kText) {
    const std::string_view object = slot_text(slot_);
    it.object_ = slot_;
    // For text, the first word is the byte offset of the current member within the object's text.
    it.at_ = {{text::first_item(object), 0}};
    // Checked once per iteration, so objects without repeated keys skip the work of removing
    // duplicates on every step.
    it.plain_ = !text::has_repeated_key(object);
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
  it.backend_ = backend_;
  if (backend_ == Backend::kValue) {
    it.member_ = object_->members().data() + object_->size();
  } else if (backend_ == Backend::kText) {
    it.object_ = slot_;
    // The offset of the closing brace, where member reading stops, as the loops in written_members
    // show.
    it.at_ = {{slot_text(slot_).size() - 1, 0}};
  } else {
    dom::object obj = from_slot<dom::object>(slot_);
    it.object_ = slot_;
    it.at_ = to_slot(obj.end());
  }
  return it;
}

namespace {
// A text member's key as the reader decodes it.
std::string_view member_key(const text::MemberText& member) {
  // An unescaped key is its quoted text without the quotes, e.g. "\"id\"" gives "id" with no
  // decoding; only escaped keys are decoded.
  return member.escaped ? text::string_value(member.key)
                        : member.key.substr(1, member.key.size() - 2);
}
}  // namespace

// The limit is tested before each member is read. Example: with limit 2, a third member returns
// false after two are stored, while an object of exactly two members returns true.
bool ObjectRef::written_members(std::vector<std::pair<std::string_view, FieldRef>>& out,
                                std::size_t limit) const {
  out.clear();
  if (backend_ == Backend::kValue) {
    for (const Member& member : object_->members()) {
      if (out.size() == limit) return false;
      out.emplace_back(member.first, FieldRef(member.second));
    }
    return true;
  }
  if (backend_ == Backend::kText) {
    const std::string_view object = slot_text(slot_);
    text::MemberText member;
    // Stops at the closing brace, the object's last byte.
    for (std::size_t at = text::first_item(object); at + 1 < object.size();) {
      if (out.size() == limit) return false;
      at = text::read_member(object, at, member);
      out.emplace_back(member_key(member), FieldRef::text_field(member.value));
    }
    return true;
  }
  for (dom::key_value_pair kv : from_slot<dom::object>(slot_)) {
    if (out.size() == limit) return false;
    out.emplace_back(kv.key, FieldRef(to_slot(kv.value), kind_of(kv.value)));
  }
  return true;
}

// Keys are decoded before `keep` sees them, so the filter compares decoded text. Members it
// refuses are skipped without being stored.
void ObjectRef::written_members(std::vector<std::pair<std::string_view, FieldRef>>& out,
                                KeyFilter keep, const void* context) const {
  out.clear();
  if (backend_ == Backend::kValue) {
    for (const Member& member : object_->members()) {
      if (keep(context, member.first)) out.emplace_back(member.first, FieldRef(member.second));
    }
    return;
  }
  if (backend_ == Backend::kText) {
    const std::string_view object = slot_text(slot_);
    text::MemberText member;
    for (std::size_t at = text::first_item(object); at + 1 < object.size();) {
      at = text::read_member(object, at, member);
      const std::string_view key = member_key(member);
      if (keep(context, key)) out.emplace_back(key, FieldRef::text_field(member.value));
    }
    return;
  }
  for (dom::key_value_pair kv : from_slot<dom::object>(slot_)) {
    if (keep(context, kv.key)) {
      out.emplace_back(kv.key, FieldRef(to_slot(kv.value), kind_of(kv.value)));
    }
  }
}

ObjectRef::iterator::value_type ObjectRef::iterator::operator*() const noexcept {
  if (backend_ == Backend::kValue) return {member_->first, FieldRef(member_->second)};
  if (backend_ == Backend::kText) {
    const std::string_view object = slot_text(object_);
    text::MemberText member;
    const std::size_t at = at_.words[0];
    if (plain_) {
      text::read_member(object, at, member);
    } else {
      // Takes the value from the last member that repeats this key, matching how our reader
      // settles repeats.
      member.value = text::last_value(object, at, member);
    }
    return {text::string_value(member.key), FieldRef::text_field(member.value)};
  }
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
  if (backend_ == Backend::kValue) {
    ++member_;
    return *this;
  }
  if (backend_ == Backend::kText) {
    const std::string_view object = slot_text(object_);
    text::MemberText member;
    // read_member returns the offset after the member it read. next_new_member also skips members
    // whose key came earlier.
    at_.words[0] = plain_ ? text::read_member(object, at_.words[0], member)
                          : text::next_new_member(object, at_.words[0]);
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
  // Each candidate is compared with every earlier key, so a step costs up to quadratic time.
  // Example: with keys a,b,a,c, stepping from b skips the second a and stops at c.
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
  // Iterators from different backends never compare equal.
  if (backend_ != other.backend_) return false;
  return backend_ == Backend::kValue ? member_ == other.member_ : same_slot(at_, other.at_);
}

Value ObjectRef::to_value() const {
  if (backend_ == Backend::kValue) return Value(*object_);
  // Text objects are parsed again by our reader to build an owned value.
  if (backend_ == Backend::kText) return FieldRef::text_field(slot_text(slot_)).to_value();
  return convert_object(from_slot<dom::object>(slot_));
}

void ObjectRef::append_json(std::string& out) const {
  if (backend_ == Backend::kText) {
    append_json_from_text(out, slot_text(slot_), std::string::npos);
  } else if (backend_ == Backend::kValue) {
    // The Object is copied into a Value so the Value writer can write it.
    json::append_json(out, Value(*object_));
  } else {
    // A simdjson object is converted to an owned Value first and then written.
    json::append_json(out, to_value());
  }
}

// ---- ArrayRef

std::size_t ArrayRef::size() const noexcept {
  if (backend_ == Backend::kValue) return array_->size();
  // Text arrays are counted by a byte scan of their elements.
  if (backend_ == Backend::kText) return text::element_count(slot_text(slot_));
  // simdjson arrays are counted by walking them, which is linear in their length.
  std::size_t n = 0;
  for (dom::element e : from_slot<dom::array>(slot_)) {
    (void)e;
    ++n;
  }
  return n;
}

// A text iterator's `at_`: where its element starts, and where the array's text ends.
ArrayRef::iterator ArrayRef::begin() const noexcept {
  iterator it;
  it.backend_ = backend_;
  if (backend_ == Backend::kValue) {
    it.value_ = array_->data();
  } else if (backend_ == Backend::kText) {
    const std::string_view array = slot_text(slot_);
    // The text slot's first word is the array text's address and its second word is its length, so
    // `at_` holds absolute addresses.
    it.at_ = {{slot_.words[0] + text::first_item(array), slot_.words[0] + array.size()}};
  } else {
    it.at_ = to_slot(from_slot<dom::array>(slot_).begin());
  }
  return it;
}

ArrayRef::iterator ArrayRef::end() const noexcept {
  iterator it;
  it.backend_ = backend_;
  if (backend_ == Backend::kValue) {
    it.value_ = array_->data() + array_->size();
  } else if (backend_ == Backend::kText) {
    const std::uint64_t end = slot_.words[0] + slot_.words[1];
    // Example: "[1,2]" at address A gives {A+4, A+5}, the closing bracket and the end of the text.
    it.at_ = {{end - 1, end}};
  } else {
    it.at_ = to_slot(from_slot<dom::array>(slot_).end());
  }
  return it;
}

namespace {
// The rest of a text array from a text iterator's position.
std::string_view rest_of_array(const detail::SimdSlot& at) noexcept {
  // The view runs from the current element's start to the end of the array text, closing bracket
  // included.
  return {reinterpret_cast<const char*>(at.words[0]),
          static_cast<std::size_t>(at.words[1] - at.words[0])};
}
}  // namespace

FieldRef ArrayRef::iterator::operator*() const noexcept {
  if (backend_ == Backend::kValue) return FieldRef(*value_);
  if (backend_ == Backend::kText) {
    const std::string_view rest = rest_of_array(at_);
    // The element's text is cut at the end of its value, so the handle views that element alone.
    return FieldRef::text_field(rest.substr(0, text::value_end(rest, 0)));
  }
  const dom::element e = *from_slot<dom::array::iterator>(at_);
  return FieldRef(to_slot(e), kind_of(e));
}

ArrayRef::iterator& ArrayRef::iterator::operator++() noexcept {
  if (backend_ == Backend::kValue) {
    ++value_;
  } else if (backend_ == Backend::kText) {
    std::string_view element;
    // Moves the start forward by the byte count read_element returns for the element it reads.
    at_.words[0] += text::read_element(rest_of_array(at_), 0, element);
  } else {
    auto at = from_slot<dom::array::iterator>(at_);
    ++at;
    at_ = to_slot(at);
  }
  return *this;
}

bool ArrayRef::iterator::operator==(const iterator& other) const noexcept {
  if (backend_ != other.backend_) return false;
  // Text and simdjson iterators compare their packed positions with same_slot.
  return backend_ == Backend::kValue ? value_ == other.value_ : same_slot(at_, other.at_);
}

}  // namespace kesa::json
