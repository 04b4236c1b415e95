#include "core/table/value_text.hpp"

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"

namespace kesa {

CowText value_text(const json::Value& value) {
  using Kind = json::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      return std::string_view();
    case Kind::kBool:
      return std::string_view(value.as_bool() ? "true" : "false");
    case Kind::kString:
      return std::string_view(value.as_string());
    default:
      return json::to_string(value);
  }
}

std::string cell_text(const json::Value& value) {
  std::string out;
  append_cell_text(out, json::FieldRef(value));
  return out;
}

void append_cell_text(std::string& out, const json::FieldRef& value) {
  switch (value.kind()) {
    case json::FieldKind::kNull:
      return;
    case json::FieldKind::kBool:
      out.append(value.as_bool() ? "true" : "false");
      return;
    case json::FieldKind::kNumber:
      // A number's JSON text is short printable ASCII: nothing to cut or escape.
      value.append_json(out);
      return;
    case json::FieldKind::kString:
      append_capped_sanitized(out, value.as_string(), kCellTextCap);
      return;
    case json::FieldKind::kArray:
    case json::FieldKind::kObject:
      break;
  }
  // Only the start of a container's text can show: kCellTextCap characters take at most four
  // bytes each.
  std::string text;
  value.append_json(text, 4 * kCellTextCap);
  append_capped_sanitized(out, text, kCellTextCap);
}

}  // namespace kesa
