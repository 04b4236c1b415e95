#include "core/view/view.hpp"

#include <algorithm>
#include <string>

#include "core/source/lf_search.hpp"
#include "core/text/ascii.hpp"

namespace kesa {
namespace {

// What a walk found: the object itself (the empty path), a value, or nothing.
struct Found {
  bool root = false;
  std::optional<json::FieldRef> field;
};

// Walks the path through objects; `fold` allows an ASCII case-insensitive key where no key is
// spelled exactly so.
Found walk(const FieldPath& path, json::ObjectRef object, bool fold) {
  if (path.segments.empty()) return Found{true, std::nullopt};
  std::optional<json::FieldRef> current = find_key(object, path.segments[0], fold);
  for (std::size_t i = 1; current && i < path.segments.size(); ++i) {
    if (!current->is_object()) return {};
    current = find_key(current->as_object(), path.segments[i], fold);
  }
  return Found{false, current};
}

bool text_hits(const json::FieldRef& value, const NeedleMatcher& matcher) {
  if (value.is_string()) return matcher.find_text(value.as_string());
  thread_local std::string text;
  text.clear();
  value.append_text(text);
  return matcher.find_text(text);
}

bool object_text_hits(json::ObjectRef object, const NeedleMatcher& matcher) {
  thread_local std::string text;
  text.clear();
  object.append_json(text);
  const bool hit = matcher.find_text(text);
  if (text.capacity() > 64 * 1024) text = std::string();
  return hit;
}

// The decision of one found value: null (or nothing) is no match.
std::optional<bool> decide(const Found& found, json::ObjectRef object,
                           const NeedleMatcher& matcher) {
  if (found.root) return object_text_hits(object, matcher);
  if (!found.field || found.field->is_null()) return std::nullopt;
  return text_hits(*found.field, matcher);
}

const FieldPath kFlatLogLevelPath{std::string(kFlatLogLevelKey)};

}  // namespace

std::optional<json::FieldRef> find_key(json::ObjectRef object, std::string_view key, bool fold) {
  if (auto exact = object.find(key)) return exact;
  if (!fold) return std::nullopt;
  for (auto [name, value] : object) {
    if (ascii_iequals(name, key)) return value;
  }
  return std::nullopt;
}

ResolvedPath resolve_path(const FieldPath& path, const ViewRoleKeys& keys) {
  ResolvedPath resolved{path, std::nullopt};
  if (path.segments.size() == 1) {
    const std::string& name = path.segments[0];
    if (ascii_iequals(name, "time")) {
      resolved.aliases = keys.time;
    } else if (ascii_iequals(name, "level")) {
      resolved.aliases = keys.level;
      resolved.level_aliases = true;
    } else if (ascii_iequals(name, "message")) {
      resolved.aliases = keys.message;
    }
  }
  return resolved;
}

std::optional<json::FieldRef> lookup_path(const FieldPath& path, json::ObjectRef object) {
  return walk(path, object, true).field;
}

const json::Value* lookup_path(const FieldPath& path, const json::Object& object) {
  if (path.segments.empty()) return nullptr;
  const json::Object* current = &object;
  const json::Value* value = nullptr;
  for (const std::string& segment : path.segments) {
    if (value != nullptr) {
      if (!value->is_object()) return nullptr;
      current = &value->as_object();
    }
    value = current->find(segment);
    if (value == nullptr) {
      for (const auto& [key, member] : *current) {
        if (ascii_iequals(key, segment)) {
          value = &member;
          break;
        }
      }
    }
    if (value == nullptr) return nullptr;
  }
  return value;
}

namespace {

// The rule behind both `level_key_value` overloads; `CompiledView::record_level` keeps its own
// copy of the walk and the fallback because calling this from there measured slower.
template <typename Object>
auto level_value(const FieldPath& key, const Object& object) {
  auto value = lookup_path(key, object);
  if ((!value || value->is_null()) && is_log_level_path(key)) {
    if (auto flat = lookup_path(kFlatLogLevelPath, object)) return flat;
  }
  return value;
}

}  // namespace

std::optional<json::FieldRef> level_key_value(const FieldPath& key, json::ObjectRef object) {
  return level_value(key, object);
}

const json::Value* level_key_value(const FieldPath& key, const json::Object& object) {
  return level_value(key, object);
}

bool ResolvedPath::matches(json::ObjectRef object, const NeedleMatcher& matcher) const {
  const Found exact = walk(path, object, false);
  if (exact.root || exact.field) return decide(exact, object, matcher).value_or(false);
  if (!aliases) return false;
  for (const FieldPath& alias : *aliases) {
    const Found found = level_aliases && !alias.segments.empty()
                            ? Found{false, level_key_value(alias, object)}
                            : walk(alias, object, true);
    if (auto hit = decide(found, object, matcher)) return *hit;
  }
  return false;
}

std::optional<Level> CompiledView::record_level(json::ObjectRef object,
                                                std::optional<std::string_view> line_bytes) const {
  // Every line of a level-filtered view comes here. A member named like a level key, in any
  // ASCII case, can only be present when the quoted name occurs in the line ignoring ASCII
  // case, or when the line writes characters as \u escapes; other keys are not looked up.
  const bool escapes = line_bytes && line_bytes->find("\\u") != std::string_view::npos;
  for (std::size_t i = 0; i < level_keys_.size(); ++i) {
    const auto& segments = level_keys_[i].segments;
    if (segments.empty()) return std::nullopt;  // the object itself is never a level
    if (line_bytes && !escapes && !level_key_probes_[i].find_bytes(*line_bytes) &&
        !(flat_level_probes_[i] && flat_level_probes_[i]->find_bytes(*line_bytes))) {
      continue;
    }
    std::optional<json::FieldRef> value = find_key(object, segments[0], true);
    for (std::size_t k = 1; value && k < segments.size(); ++k) {
      value = value->is_object() ? find_key(value->as_object(), segments[k], true) : std::nullopt;
    }
    // As in level_key_value; the walk stays inline on this path.
    if ((!value || value->is_null()) && flat_level_probes_[i]) {
      value = lookup_path(kFlatLogLevelPath, object);
    }
    if (value && !value->is_null()) return level_of_value(*value);
  }
  return std::nullopt;
}

bool CompiledView::matches(const ScanLine& line) const {
  // Lines whose bytes already show that they fail are not parsed; the rest take the full path.
  if (level_words_ && level_words_->find(line.bytes) == std::string_view::npos) return false;
  if (level_prefilter_ && level_prefilter_->rejects(line.bytes)) return false;
  if (field_filter_prefilter_ && !field_filter_->matcher.find_bytes(line.bytes) &&
      !has_unicode_escape(line.bytes)) {
    return false;
  }
  return matches_in_full(line);
}

bool CompiledView::matches_in_full(const ScanLine& line) const {
  if (spec_.level) {
    const json::ObjectRef* object = line.object();
    if (object == nullptr || !spec_.level->passes(record_level(*object, line.bytes))) {
      return false;
    }
  }
  if (field_filter_) {
    const json::ObjectRef* object = line.object();
    if (object == nullptr || !field_filter_->path.matches(*object, field_filter_->matcher)) {
      return false;
    }
  }
  if (spec_.matches_only && spec_.search) return search_hits(line);
  return true;
}

std::size_t CompiledView::refused_run(std::string_view bytes, bool by_search) const {
  constexpr std::size_t npos = std::string_view::npos;
  // Where a line that is not refused may first stand: a line is refused when the search or the
  // level filter refuses it, so the later of the two places counts.
  std::size_t place = 0;
  if (by_search && raw_search_) {
    place = std::min(raw_search_->first_candidate(bytes), bytes.size());
  }
  if (level_words_ && place < bytes.size()) {
    // From the line around the search's place: the lines before it are refused already.
    const std::size_t lf = find_last_lf(bytes.substr(0, place));
    const std::size_t from = lf == npos ? 0 : lf + 1;
    const std::size_t word = level_words_->find(bytes.substr(from));
    place = std::max(place, word == npos ? bytes.size() : from + word);
  }
  // The lines that end before the place; a line without its LF in `bytes` is never passed over.
  const std::size_t lf = find_last_lf(bytes.substr(0, place));
  return lf == npos ? 0 : lf + 1;
}

bool CompiledView::search_hits(const ScanLine& line) const {
  if (raw_search_) return raw_search_->find_bytes(line.bytes);
  if (field_search_) {
    const json::ObjectRef* object = line.object();
    return object != nullptr && field_search_->path.matches(*object, field_search_->matcher);
  }
  return false;
}

std::expected<CompiledView, ViewError> compile_view_with(const ViewSpec& spec,
                                                         const ViewRoleKeys& keys) {
  CompiledView view;
  if (spec.search) {
    auto matcher = compile_needle(spec.search->needle, spec.search->case_sensitive);
    if (!matcher) return std::unexpected(std::move(matcher.error()));
    if (spec.search->scope.is_field()) {
      view.field_search_ =
          CompiledView::FieldMatch{resolve_path(spec.search->scope.path, keys), *matcher};
    } else {
      view.raw_search_ = *matcher;
    }
  }
  if (spec.field_filter) {
    auto matcher = compile_needle(spec.field_filter->needle, false);
    if (!matcher) return std::unexpected(std::move(matcher.error()));
    view.field_filter_ =
        CompiledView::FieldMatch{resolve_path(spec.field_filter->path, keys), *matcher};
    view.field_filter_prefilter_ = needle_absence_rejects(spec.field_filter->needle);
  }
  if (spec.level) {
    view.level_prefilter_ = LevelPrefilter::build(keys.level, *spec.level);
    view.level_words_ = LevelWordFinder::build(*spec.level);
  }
  view.spec_ = spec;
  view.level_keys_ = keys.level;
  for (const FieldPath& key : keys.level) {
    // A name that JSON may write with other escapes than \u gets no probe (the empty needle
    // is found everywhere, so its members are always walked).
    bool plain = !key.segments.empty();
    for (unsigned char c : plain ? key.segments[0] : std::string()) {
      plain = plain && c >= 0x20 && c != '"' && c != '\\' && c != '/';
    }
    view.level_key_probes_.push_back(
        ascii_fold_matcher(plain ? "\"" + key.segments[0] + "\"" : std::string()));
    view.flat_level_probes_.push_back(
        is_log_level_path(key)
            ? std::optional(ascii_fold_matcher("\"" + std::string(kFlatLogLevelKey) + "\""))
            : std::nullopt);
  }
  return view;
}

}  // namespace kesa
