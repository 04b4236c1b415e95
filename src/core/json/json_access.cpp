/*
 * Parses one line on the scan path and reads its fields. ScanParser::parse picks one of three
 * routes. Lines over kScanTextBytes are checked by validate_line and read as text handles. Other
 * lines go to a preallocated simdjson DOM parser, unless it is unavailable or the line starts with
 * a byte order mark. Whatever simdjson refuses is parsed by our reader into a Value that the
 * parser keeps. FieldRef methods switch on backend_ to read a Value pointer, a simdjson element
 * packed in a slot, or validated text. convert copies simdjson trees into owned Values with an
 * explicit stack rather than recursion.
 */
#include "core/json/json_access.hpp"

#include <simdjson.h>

#include <vector>

#include "core/json/json_access_slots.hpp"
#include "core/json/json_quick.hpp"
#include "core/json/json_text.hpp"
#include "core/json/json_text_writer.hpp"
#include "core/json/json_writer.hpp"
#include "core/json/simdjson_loader.hpp"

namespace kesa::json {

using namespace detail;

namespace {

// simdjson counts the depth of a document as we do when its limit is one higher than the
// number of levels we allow (checked by the tests at the limit).
constexpr std::size_t kSimdMaxDepth = kMaxDepth;

// Handles only non-container elements; callers send objects and arrays to the stack walk. Each
// value_unsafe is reached only after type() has named that type, and NULL_VALUE falls to the
// default and gives a null Value.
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
  // Chooses which iterator pair is live; the other pair stays default-constructed and unused.
  bool object = false;
  dom::array::iterator array_at, array_end;
  dom::object::iterator object_at, object_end;
  // Filled when the container is an array; `members` is filled when it is an object.
  std::vector<Value> values;
  std::vector<Member> members;
  // Stays set while a child container is being converted, so the finished child can be attached to
  // its parent under this key.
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

// Walks depth first. Each pass takes the next child of the top container: a scalar is appended at
// once, and a container is pushed. An exhausted top is built into a Value and appended to its
// parent. Example {"a":[1,2]}: "a" pushes the array, 1 and 2 are appended, the exhausted array
// becomes Array([1,2]) and is added to the object as ("a", …), then the exhausted object is
// returned.
Value convert(Open first) {
  std::vector<Open> stack;
  stack.push_back(std::move(first));
  for (;;) {
    // Taken afresh on each pass, because pushing a child container may reallocate the stack and
    // leave an older reference dangling.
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
    // `done` already owns the container's contents, so popping the frame loses nothing.
    stack.pop_back();
    if (stack.empty()) return done;
    // The parent's key is still the one read when this child was taken, since it changes only when
    // the parent advances.
    Open& parent = stack.back();
    if (parent.object) {
      parent.members.emplace_back(std::string(parent.key), std::move(done));
    } else {
      parent.values.push_back(std::move(done));
    }
  }
}

}  // namespace

// Scalars need no stack; only objects and arrays go through the walk.
Value detail::convert(dom::element e) {
  if (!is_container(e)) return scalar_value(e);
  return convert(open_container(e));
}

Value detail::convert_object(dom::object obj) { return convert(open_object(obj)); }

// ---- FieldRef

FieldRef FieldRef::text_field(std::string_view text) noexcept {
  // The view and its kind are both stored when the handle is made, so kind tests later read no
  // text.
  return FieldRef(text_slot(text), text_kind(text), Backend::kText);
}

// Clearing first enforces the header's rule: the decoded strings of earlier text handles on this
// thread stop being valid here.
FieldRef FieldRef::of_text(std::string_view text) noexcept {
  text::clear_decoded();
  // Valid text holds one value and white space around it: no scan is needed to find its end.
  const std::size_t start = text::skip_space(text, 0);
  std::size_t end = text.size();
  while (end > start && text::is_space(text[end - 1])) --end;
  return text_field(text.substr(start, end - start));
}

std::string_view FieldRef::text() const noexcept { return slot_text(slot_); }

bool FieldRef::as_bool() const noexcept {
  if (backend_ == Backend::kValue) return value_->is_bool() && value_->as_bool();
  // Valid boolean text is "true" or "false", so its first byte alone tells them apart.
  if (backend_ == Backend::kText) return kind_ == FieldKind::kBool && text()[0] == 't';
  auto r = from_slot<dom::element>(slot_).get_bool();
  // A non-boolean element makes get_bool fail, which gives false rather than an error.
  return !r.error() && r.value_unsafe();
}

std::string_view FieldRef::as_string() const noexcept {
  if (backend_ == Backend::kValue) {
    return value_->is_string() ? std::string_view(value_->as_string()) : "";
  }
  if (backend_ == Backend::kText) {
    // Escapes are decoded by text::string_value when asked for, possibly into this thread's decode
    // store.
    return kind_ == FieldKind::kString ? text::string_value(text()) : std::string_view();
  }
  auto r = from_slot<dom::element>(slot_).get_string();
  return r.error() ? std::string_view() : r.value_unsafe();
}

// Every kind other than a number returns the Number as default-constructed; integers keep their
// exact signed or unsigned form.
Number FieldRef::number() const noexcept {
  Number n;
  if (backend_ == Backend::kText) {
    return kind_ == FieldKind::kNumber ? text::number_value(text()) : n;
  }
  if (backend_ == Backend::kValue) {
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
  // A static empty Object gives a mismatched kind a handle that stays valid after return.
  static const Object kEmpty;
  if (backend_ == Backend::kValue) {
    return ObjectRef(value_->is_object() ? value_->as_object() : kEmpty);
  }
  if (backend_ == Backend::kText) {
    if (kind_ != FieldKind::kObject) return ObjectRef(kEmpty);
    // The object's text is the field's own text, so the same slot serves the ObjectRef.
    return ObjectRef(slot_, Backend::kText);
  }
  auto r = from_slot<dom::element>(slot_).get_object();
  if (r.error()) return ObjectRef(kEmpty);
  return ObjectRef(to_slot(r.value_unsafe()));
}

ArrayRef FieldRef::as_array() const noexcept {
  static const Array kEmpty;
  if (backend_ == Backend::kValue) {
    return ArrayRef(value_->is_array() ? value_->as_array() : kEmpty);
  }
  if (backend_ == Backend::kText) {
    if (kind_ != FieldKind::kArray) return ArrayRef(kEmpty);
    return ArrayRef(slot_, Backend::kText);
  }
  auto r = from_slot<dom::element>(slot_).get_array();
  if (r.error()) return ArrayRef(kEmpty);
  return ArrayRef(to_slot(r.value_unsafe()));
}

// null writes nothing and a string writes its decoded characters unquoted; every other kind writes
// compact JSON.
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

void FieldRef::append_json(std::string& out) const { append_json(out, std::string::npos); }

// Writes the whole text and then cuts it to `limit`, except text containers, which take the limit
// themselves. Example: limit 5 on the string "hello" writes "\"hello\"" (7 bytes), which is cut to
// "\"hell", and false is returned.
bool FieldRef::append_json(std::string& out, std::size_t limit) const {
  const std::size_t start = out.size();
  if (backend_ == Backend::kText) {
    switch (kind_) {
      case FieldKind::kNull:
      case FieldKind::kBool:
        out += text();
        break;
      case FieldKind::kNumber: {
        // A number is rebuilt from its parsed form rather than copied, so its text comes out
        // normalised.
        const Number n = text::number_value(text());
        if (n.kind == Number::Kind::kInt) {
          append_int(out, n.i);
        } else if (n.kind == Number::Kind::kUint) {
          append_uint(out, n.u);
        } else {
          append_double(out, n.d);
        }
        break;
      }
      case FieldKind::kString:
        append_quoted(out, text::string_value(text()));
        break;
      case FieldKind::kArray:
      case FieldKind::kObject:
        return append_json_from_text(out, text(), limit);
    }
  } else if (backend_ == Backend::kValue) {
    json::append_json(out, *value_);
  } else {
    dom::element e = from_slot<dom::element>(slot_);
    switch (e.type()) {
      case dom::element_type::NULL_VALUE:
        out += "null";
        break;
      case dom::element_type::BOOL:
        out += e.get_bool().value_unsafe() ? "true" : "false";
        break;
      case dom::element_type::INT64:
        append_int(out, e.get_int64().value_unsafe());
        break;
      case dom::element_type::UINT64:
        append_uint(out, e.get_uint64().value_unsafe());
        break;
      case dom::element_type::DOUBLE:
        append_double(out, e.get_double().value_unsafe());
        break;
      case dom::element_type::STRING:
        append_quoted(out, e.get_string().value_unsafe());
        break;
      default:
        // simdjson objects and arrays are converted to a Value first and written by the Value
        // writer.
        json::append_json(out, convert(e));
    }
  }
  if (limit == std::string::npos || out.size() - start <= limit) return true;
  out.resize(start + limit);
  return false;
}

Value FieldRef::to_value() const {
  switch (backend_) {
    case Backend::kValue:
      return *value_;
    case Backend::kSimd:
      return convert(from_slot<dom::element>(slot_));
    case Backend::kText:
      break;
  }
  // Text handles are turned into owned values by parsing their text again with our reader.
  auto parsed = json::parse(text());
  return parsed ? std::move(*parsed) : Value();
}

std::expected<void, ParseError> validate_line(std::string_view bytes) {
  // One validator per thread, so calls from different threads share no state.
  thread_local QuickValidator quick;
  ++detail::thread_read_counts().validations;
  // The quick validator only proves validity; a line it cannot prove goes to the full check, whose
  // verdict and error are returned.
  if (quick.proves_valid(bytes)) return {};
  return detail::validate_uncounted(bytes);
}

// ---- ScanParser

struct ScanParser::Impl {
  dom::parser parser;
  // Holds our reader's result for the last parse, which the returned FieldRef points into; it must
  // live until the next parse.
  Value fallback;
  bool used_fallback = false;
  // False when simdjson is unavailable or allocation failed, in which case every line goes to our
  // reader.
  bool allocated = false;
};

ScanParser::ScanParser() : impl_(std::make_unique<Impl>()) {
  // Capacity kScanTextBytes covers every line that reaches simdjson, since longer lines take the
  // text route.
  impl_->allocated = simdjson_available() &&
                     impl_->parser.allocate(kScanTextBytes, kSimdMaxDepth) == simdjson::SUCCESS;
}

ScanParser::~ScanParser() = default;

// Callers that promise kScanPadding bytes must give at least what simdjson needs to read in place.
static_assert(kScanPadding >= simdjson::SIMDJSON_PADDING);

ScanParser::Result ScanParser::parse(std::string_view bytes, bool padded) {
  Impl& impl = *impl_;
  impl.used_fallback = false;
  // Resetting releases the previous fallback Value, so earlier handles onto it end here.
  impl.fallback = Value();
  // simdjson skips a leading byte order mark, which our reader refuses: such a line is ours.
  const bool bom = bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
                   static_cast<unsigned char>(bytes[1]) == 0xBB &&
                   static_cast<unsigned char>(bytes[2]) == 0xBF;
  // Example: a 70,000-byte line exceeds 65,536 and never reaches simdjson.
  if (bytes.size() > kScanTextBytes) {
    // A long line is validated in one pass and read from its text.
    impl.used_fallback = true;
    if (!validate_line(bytes)) {
      return Result{Verdict::kInvalid, std::nullopt};
    }
    // The handle views the caller's bytes directly, so it stays valid as long as they do.
    const FieldRef root = FieldRef::of_text(bytes);
    return Result{root.is_object() ? Verdict::kObject : Verdict::kNonObject, root};
  }
  if (impl.allocated && !bom) {
    // The last argument asks simdjson to copy into its own padded buffer when the caller gave no
    // padding.
    auto doc = impl.parser.parse(bytes.data(), bytes.size(), !padded);
    if (!doc.error()) {
      dom::element root = doc.value_unsafe();
      // The kind is read once here and kept in the handle.
      FieldRef ref(to_slot(root), kind_of(root));
      return Result{
          root.type() == dom::element_type::OBJECT ? Verdict::kObject : Verdict::kNonObject, ref};
    }
  }
  // Reached when simdjson is unavailable, the line starts with a byte order mark, or simdjson
  // refused it; our reader's verdict is final.
  impl.used_fallback = true;
  auto parsed = json::parse(bytes);
  if (!parsed) return Result{Verdict::kInvalid, std::nullopt};
  // Kept in the parser so the handle onto it survives the return.
  impl.fallback = std::move(*parsed);
  return Result{impl.fallback.is_object() ? Verdict::kObject : Verdict::kNonObject,
                FieldRef(impl.fallback)};
}

std::optional<ObjectRef> ScanParser::parse_object(std::string_view bytes, bool padded) {
  Result r = parse(bytes, padded);
  // Invalid lines and non-object values alike give nothing.
  if (r.verdict != Verdict::kObject) return std::nullopt;
  return r.root->as_object();
}

bool ScanParser::last_used_fallback() const noexcept { return impl_->used_fallback; }

ScanParser& ScanParser::for_this_thread() {
  // Each thread gets its own parser on first call, which is reused for every later line on that
  // thread.
  thread_local ScanParser parser;
  return parser;
}

}  // namespace kesa::json
