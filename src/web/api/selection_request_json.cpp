/*
 * Decodes the bodies of the selection actions, copy and export requests from one shared
 * JsonDecoder into the records of selection_request_json.hpp. Actions and scopes are tagged
 * records whose tag key may come anywhere in the object. read_tagged finds the tag and keeps the
 * other members aside as captured text, then read_tagged_fields replays them against the key list
 * that tag selects. Columns is untagged: its captured text is parsed whole and then matched
 * against the two accepted shapes. Refusals go into the decoder; each reader returns nothing once
 * the decoder has failed.
 */
#include "web/api/selection_request_json.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/json/json.hpp"

namespace kesa::web {
namespace {

using Form = JsonDecoder::Form;
using Names = std::span<const std::string_view>;

// Each name's position is the tag index that read_action switches on: 0 mark, 1 unmark, 2 range, 3
// select_view, and 4 clear falls to the default branch, so reordering the names changes the record
// each op builds.
constexpr std::array<std::string_view, 5> kOps = {"mark", "unmark", "range", "select_view",
                                                  "clear"};
// Indexed together with kKeys in read_scope: selected reads selection_id, record reads id, view
// reads view_id.
constexpr std::array<std::string_view, 3> kScopeKinds = {"selected", "record", "view"};
// A key's position is the field number k used by read_export_field and by the seen array: 0
// format, 1 scope, 2 columns.
constexpr std::array<std::string_view, 3> kExportKeys = {"format", "scope", "columns"};
constexpr std::string_view kColumnsMismatch =
    "data did not match any variant of untagged enum ColumnsRequest";

// A JSON array of strings.
std::optional<std::vector<std::string>> read_string_list(JsonDecoder& d) {
  // The token is checked first because begin_record would also open an object as a record, and a
  // list must be an array.
  if (d.peek() != json::Token::kBeginArray) {
    d.invalid_type("a sequence");
    return std::nullopt;
  }
  if (!d.begin_record("a sequence")) return std::nullopt;
  std::vector<std::string> out;
  // next_element gives false both at the array's end and on failure, so failed() after the loop
  // tells the two apart.
  for (std::size_t i = 0; d.next_element(); ++i) {
    auto at = d.at_index(i);
    auto text = d.read_string();
    if (!text) return std::nullopt;
    out.push_back(std::move(*text));
  }
  if (d.failed()) return std::nullopt;
  return out;
}

// The tag of an internally tagged record: a string naming one of `names`.
std::optional<std::size_t> read_tag(JsonDecoder& d, Names names) {
  // Checked before reading so that a non-string tag is described as expecting a variant identifier
  // rather than read_string's default.
  if (d.peek() != json::Token::kString) {
    d.invalid_type("variant identifier");
    return std::nullopt;
  }
  auto text = d.read_string();
  if (!text) return std::nullopt;
  const auto it = std::ranges::find(names, std::string_view(*text));
  if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
  d.unknown_variant(*text, names);
  return std::nullopt;
}

// A tagged record as read: its tag and, in the object form, the other members kept aside in
// their order until the tag says what they are. In the array form the caller reads the values
// that follow the tag.
struct Tagged {
  std::size_t tag = 0;
  bool positional = false;
  std::vector<std::pair<std::string, std::string_view>> members;
};

// Non-tag members are captured without knowing their meaning, so a repeat among them is left for
// read_tagged_fields to refuse.
std::optional<Tagged> read_tagged(JsonDecoder& d, std::string_view expecting,
                                  std::string_view tag_key, Names names) {
  const auto form = d.begin_record(expecting);
  if (!form) return std::nullopt;
  Tagged tagged;
  if (*form == Form::kArray) {
    tagged.positional = true;
    // An empty array has no tag and is refused as missing the tag key, unless next_element already
    // failed.
    if (!d.next_element()) {
      if (!d.failed()) d.missing_field(tag_key);
      return std::nullopt;
    }
    auto at = d.at_index(0);
    auto tag = read_tag(d, names);
    if (!tag) return std::nullopt;
    tagged.tag = *tag;
    return tagged;
  }
  std::optional<std::size_t> tag;
  // For example, {"ids": ["a"], "op": "mark"} keeps ids aside as text and learns only afterwards
  // that it belongs to mark.
  while (auto key = d.next_key()) {
    if (*key == tag_key) {
      if (tag) {
        d.duplicate_field(tag_key);
        return std::nullopt;
      }
      auto at = d.at_key(tag_key);
      tag = read_tag(d, names);
      if (!tag) return std::nullopt;
      continue;
    }
    auto at = d.at_key(*key);
    // capture_value applies the depth limit, so an over-deep member is refused here even if
    // read_tagged_fields later ignores its key.
    auto captured = d.capture_value();
    if (!captured) return std::nullopt;
    tagged.members.emplace_back(std::move(*key), *captured);
  }
  if (d.failed()) return std::nullopt;
  if (!tag) {
    d.missing_field(tag_key);
    return std::nullopt;
  }
  tagged.tag = *tag;
  return tagged;
}

// Reads one field's value (index into the record's key list) from `d`; false on a refusal.
using FieldReader = std::function<bool(std::size_t field, JsonDecoder& d)>;

// The record's fields after the tag. Object form: the kept members, known keys decoded in their
// order (repeats refused), others skipped, then the first missing required key refused. Array
// form: the values in key order; trailing optional ones may be left off.
bool read_tagged_fields(JsonDecoder& d, const Tagged& tagged, Names keys, std::size_t required,
                        const FieldReader& read) {
  // The tag holds array position 0, so field k sits at position k + 1.
  if (tagged.positional) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!d.next_element()) {
        if (!d.failed() && k < required) d.missing_field(keys[k]);
        // For range (required 2), ["range", "a", "b"] ends at k = 2, which is not below 2, so it
        // succeeds with view_id unset. ["range", "a"] ends at k = 1 and is refused as missing
        // last.
        return !d.failed() && k >= required;
      }
      auto at = d.at_index(k + 1);
      if (!read(k, d)) return false;
    }
    return d.end_positional();
  }
  // Members are taken in body order, so the first offending key in the body is the one refused.
  std::vector<bool> seen(keys.size(), false);
  for (const auto& [key, text] : tagged.members) {
    const auto it = std::ranges::find(keys, std::string_view(key));
    if (it == keys.end()) continue;
    const auto k = static_cast<std::size_t>(it - keys.begin());
    if (seen[k]) {
      d.duplicate_field(keys[k]);
      return false;
    }
    seen[k] = true;
    // The replay records its refusals on d, which is why d.failed() is checked along with the
    // reader's result. No key is pushed here, so the refusal carries the record's own path.
    JsonDecoder replay = d.replay(text);
    if (!read(k, replay) || d.failed()) return false;
  }
  // Absence is judged only after all members, in key order, so the first absent required key is
  // the one named.
  for (std::size_t k = 0; k < required; ++k) {
    if (!seen[k]) {
      d.missing_field(keys[k]);
      return false;
    }
  }
  return true;
}

std::optional<std::string> read_optional_string(JsonDecoder& d) {
  // null gives no string and no failure, so callers must check failed() to tell the two apart, as
  // the range reader does.
  if (d.take_null()) return std::nullopt;
  return d.read_string();
}

std::optional<Action> read_action(JsonDecoder& d) {
  auto tagged = read_tagged(d, "internally tagged enum Action", "op", kOps);
  if (!tagged) return std::nullopt;
  switch (tagged->tag) {
    case 0:
    case 1: {
      // mark and unmark share one key list and one reader; only the record built at the end
      // differs.
      static constexpr std::array<std::string_view, 1> keys = {"ids"};
      std::vector<std::string> ids;
      const bool ok = read_tagged_fields(d, *tagged, keys, 1, [&](std::size_t, JsonDecoder& r) {
        auto list = read_string_list(r);
        if (list) ids = std::move(*list);
        return list.has_value();
      });
      if (!ok) return std::nullopt;
      if (tagged->tag == 0) return Action{Action::Mark{std::move(ids)}};
      return Action{Action::Unmark{std::move(ids)}};
    }
    case 2: {
      static constexpr std::array<std::string_view, 3> keys = {"first", "last", "view_id"};
      Action::Range range;
      const bool ok = read_tagged_fields(d, *tagged, keys, 2, [&](std::size_t k, JsonDecoder& r) {
        // Field 2 (view_id) may be null, while fields 0 and 1 (first, last) must be strings.
        if (k == 2) {
          range.view_id = read_optional_string(r);
          return !r.failed();
        }
        auto text = r.read_string();
        if (text) (k == 0 ? range.first : range.last) = std::move(*text);
        return text.has_value();
      });
      if (!ok) return std::nullopt;
      return Action{std::move(range)};
    }
    case 3: {
      static constexpr std::array<std::string_view, 1> keys = {"view_id"};
      Action::SelectView select;
      const bool ok = read_tagged_fields(d, *tagged, keys, 1, [&](std::size_t, JsonDecoder& r) {
        auto text = r.read_string();
        if (text) select.view_id = std::move(*text);
        return text.has_value();
      });
      if (!ok) return std::nullopt;
      return Action{std::move(select)};
    }
    default:
      // clear has no keys. In the object form every kept member is ignored; in the array form any
      // value after the tag is trailing characters.
      if (!read_tagged_fields(d, *tagged, {}, 0, [](std::size_t, JsonDecoder&) { return true; })) {
        return std::nullopt;
      }
      return Action{Action::Clear{}};
  }
}

std::optional<std::vector<Action>> read_action_list(JsonDecoder& d) {
  if (d.peek() != json::Token::kBeginArray) {
    d.invalid_type("a sequence");
    return std::nullopt;
  }
  if (!d.begin_record("a sequence")) return std::nullopt;
  std::vector<Action> actions;
  for (std::size_t i = 0; d.next_element(); ++i) {
    auto at = d.at_index(i);
    auto action = read_action(d);
    if (!action) return std::nullopt;
    actions.push_back(std::move(*action));
  }
  if (d.failed()) return std::nullopt;
  return actions;
}

std::optional<ScopeRequest> read_scope(JsonDecoder& d) {
  auto tagged = read_tagged(d, "internally tagged enum ScopeRequest", "kind", kScopeKinds);
  if (!tagged) return std::nullopt;
  // subspan(tag, 1) picks the one key this kind needs and makes it required. The other two keys
  // are then unknown and skipped.
  static constexpr std::array<std::string_view, 3> kKeys = {"selection_id", "id", "view_id"};
  std::string text;
  const bool ok = read_tagged_fields(d, *tagged, std::span(kKeys).subspan(tagged->tag, 1), 1,
                                     [&](std::size_t, JsonDecoder& r) {
                                       auto value = r.read_string();
                                       if (value) text = std::move(*value);
                                       return value.has_value();
                                     });
  if (!ok) return std::nullopt;
  switch (tagged->tag) {
    case 0:
      return ScopeRequest{ScopeRequest::Selected{std::move(text)}};
    case 1:
      return ScopeRequest{ScopeRequest::Record{std::move(text)}};
    default:
      return ScopeRequest{ScopeRequest::View{std::move(text)}};
  }
}

// A string or an array of strings; the value is read whole first, so a syntax error inside it
// is still a syntax error, and any other shape is the one untagged refusal.
std::optional<std::optional<ColumnsRequest>> read_columns(JsonDecoder& d) {
  // null sets the outer optional and leaves the inner one empty, so a null columns ends the same
  // as an absent one.
  if (d.take_null()) return std::optional<ColumnsRequest>();
  auto captured = d.capture_value();
  if (!captured) return std::nullopt;
  auto value = json::parse(*captured);
  if (value && value->is_string()) {
    return std::optional<ColumnsRequest>(ColumnsRequest{std::string(value->as_string())});
  }
  if (value && value->is_array()) {
    std::vector<std::string> ids;
    for (const json::Value& element : value->as_array()) {
      if (!element.is_string()) break;
      ids.emplace_back(element.as_string());
    }
    // Every element must be a string. For ["a", 1] the loop stops at 1, and one id for two
    // elements falls through to the refusal. [] keeps zero of zero and is accepted as an empty
    // list.
    if (ids.size() == value->as_array().size()) {
      return std::optional<ColumnsRequest>(ColumnsRequest{std::move(ids)});
    }
  }
  d.shape_error(kColumnsMismatch);
  return std::nullopt;
}

std::optional<ExportFormat> read_format(JsonDecoder& d) {
  // The index is cast straight to ExportFormat, so the enum's order must follow
  // kExportFormatNames.
  auto index = d.read_variant(kExportFormatNames);
  if (!index) return std::nullopt;
  return static_cast<ExportFormat>(*index);
}

// The fields of an export request; each known key at most once.
struct ExportFields {
  std::optional<ExportFormat> format;
  std::optional<ScopeRequest> scope;
  std::optional<ColumnsRequest> columns;
};

// The key's path scope spans the whole read, so every refusal inside it names the key.
bool read_export_field(JsonDecoder& d, std::size_t k, ExportFields& fields) {
  auto at = d.at_key(kExportKeys[k]);
  if (k == 0) {
    fields.format = read_format(d);
    return fields.format.has_value();
  }
  if (k == 1) {
    fields.scope = read_scope(d);
    return fields.scope.has_value();
  }
  auto columns = read_columns(d);
  if (!columns) return false;
  fields.columns = std::move(*columns);
  return true;
}

}  // namespace

// Only actions is read: other keys are skipped, and the positional form holds just the action
// list.
std::optional<Actions> read_actions(JsonDecoder& d) {
  const auto form = d.begin_record("struct Actions");
  if (!form) return std::nullopt;
  std::optional<std::vector<Action>> actions;
  if (*form == Form::kArray) {
    // An empty positional array is an invalid length 0 against the one expected element.
    if (!d.next_element()) {
      if (!d.failed()) d.invalid_length(0, "struct Actions with 1 element");
      return std::nullopt;
    }
    {
      // Kept in braces so the index leaves the path before end_positional; a trailing value is
      // then reported at the record's own path.
      auto at = d.at_index(0);
      actions = read_action_list(d);
    }
    if (!actions || !d.end_positional()) return std::nullopt;
    return Actions{std::move(*actions)};
  }
  while (auto key = d.next_key()) {
    if (*key != "actions") {
      if (!d.skip_value()) return std::nullopt;
      continue;
    }
    // A repeated actions key is refused even when its first value was valid.
    if (actions) {
      d.duplicate_field("actions");
      return std::nullopt;
    }
    auto at = d.at_key("actions");
    actions = read_action_list(d);
    if (!actions) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  if (!actions) {
    d.missing_field("actions");
    return std::nullopt;
  }
  return Actions{std::move(*actions)};
}

std::optional<CopyRequest> read_copy_request(JsonDecoder& d) {
  const auto form = d.begin_record("struct CopyRequest");
  if (!form) return std::nullopt;
  std::optional<ScopeRequest> scope;
  if (*form == Form::kArray) {
    if (!d.next_element()) {
      if (!d.failed()) d.invalid_length(0, "struct CopyRequest with 1 element");
      return std::nullopt;
    }
    {
      auto at = d.at_index(0);
      scope = read_scope(d);
    }
    if (!scope || !d.end_positional()) return std::nullopt;
    return CopyRequest{std::move(*scope)};
  }
  while (auto key = d.next_key()) {
    if (*key != "scope") {
      if (!d.skip_value()) return std::nullopt;
      continue;
    }
    if (scope) {
      d.duplicate_field("scope");
      return std::nullopt;
    }
    auto at = d.at_key("scope");
    scope = read_scope(d);
    if (!scope) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  if (!scope) {
    d.missing_field("scope");
    return std::nullopt;
  }
  return CopyRequest{std::move(*scope)};
}

// Unlike the actions and copy readers, this one refuses unknown keys, naming the key along with
// the three known ones.
std::optional<ExportRequest> read_export_request(JsonDecoder& d) {
  const auto form = d.begin_record("struct ExportRequest");
  if (!form) return std::nullopt;
  ExportFields fields;
  if (*form == Form::kArray) {
    for (std::size_t k = 0; k < kExportKeys.size(); ++k) {
      if (!d.next_element()) {
        // The length reported is the number of elements that came: an array holding only a format
        // fails at k = 1 and reports 1 against 3.
        if (!d.failed()) d.invalid_length(k, "struct ExportRequest with 3 elements");
        return std::nullopt;
      }
      auto at = d.at_index(k);
      // Positional values carry no key: read them as the keyed ones, minus the key's path.
      if (k == 0 && !(fields.format = read_format(d))) return std::nullopt;
      if (k == 1 && !(fields.scope = read_scope(d))) return std::nullopt;
      if (k == 2) {
        auto columns = read_columns(d);
        if (!columns) return std::nullopt;
        fields.columns = std::move(*columns);
      }
    }
    if (!d.end_positional()) return std::nullopt;
    // All three elements were read, so format and scope are set here; columns may still be empty
    // from a null.
    return ExportRequest{*fields.format, std::move(*fields.scope), std::move(fields.columns)};
  }
  std::array<bool, 3> seen{};
  while (auto key = d.next_key()) {
    const auto it = std::ranges::find(kExportKeys, std::string_view(*key));
    if (it == kExportKeys.end()) {
      d.unknown_field(*key, kExportKeys);
      return std::nullopt;
    }
    const auto k = static_cast<std::size_t>(it - kExportKeys.begin());
    if (seen[k]) {
      d.duplicate_field(kExportKeys[k]);
      return std::nullopt;
    }
    seen[k] = true;
    if (!read_export_field(d, k, fields)) return std::nullopt;
  }
  if (d.failed()) return std::nullopt;
  // Checked in key order, format before scope; columns alone may be absent.
  if (!fields.format) {
    d.missing_field("format");
    return std::nullopt;
  }
  if (!fields.scope) {
    d.missing_field("scope");
    return std::nullopt;
  }
  return ExportRequest{*fields.format, std::move(*fields.scope), std::move(fields.columns)};
}

}  // namespace kesa::web
