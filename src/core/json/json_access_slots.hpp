// What the handles of json_access.hpp are made of, shared by the files that implement them
// (json_access.cpp: fields and the scan parser; json_access_containers.cpp: objects and
// arrays): a simdjson handle or a text's view held in the two words of a SimdSlot. Private to
// the json stage, which alone compiles simdjson's header.
#pragma once

#include <simdjson.h>

#include <bit>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "core/json/json_access.hpp"
#include "core/text/same_bytes.hpp"

namespace kesa::json::detail {

namespace dom = simdjson::dom;

template <typename T>
inline SimdSlot to_slot(const T& handle) noexcept {
  static_assert(sizeof(T) == sizeof(SimdSlot) && std::is_trivially_copyable_v<T>);
  return std::bit_cast<SimdSlot>(handle);
}

template <typename T>
inline T from_slot(const SimdSlot& slot) noexcept {
  static_assert(sizeof(T) == sizeof(SimdSlot) && std::is_trivially_copyable_v<T>);
  return std::bit_cast<T>(slot);
}

inline SimdSlot text_slot(std::string_view text) noexcept {
  return {{reinterpret_cast<std::uint64_t>(text.data()), text.size()}};
}

inline std::string_view slot_text(const SimdSlot& slot) noexcept {
  return {reinterpret_cast<const char*>(slot.words[0]), static_cast<std::size_t>(slot.words[1])};
}

inline FieldKind text_kind(std::string_view text) noexcept {
  switch (text.empty() ? 'n' : text[0]) {
    case 'n':
      return FieldKind::kNull;
    case 't':
    case 'f':
      return FieldKind::kBool;
    case '"':
      return FieldKind::kString;
    case '[':
      return FieldKind::kArray;
    case '{':
      return FieldKind::kObject;
    default:
      return FieldKind::kNumber;
  }
}

inline bool same_slot(const SimdSlot& a, const SimdSlot& b) noexcept {
  return a.words[0] == b.words[0] && a.words[1] == b.words[1];
}

inline FieldKind kind_of(dom::element e) noexcept {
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

inline bool same_key(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Whether a key occurs twice; then iteration must skip later members of a repeated key. Wide
// objects are checked through a hash set, the only allocation of an iteration.
inline bool has_repeated_key(dom::object obj) {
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

// Our copy of a simdjson value or object, built without recursion.
Value convert(dom::element e);
Value convert_object(dom::object obj);

}  // namespace kesa::json::detail
