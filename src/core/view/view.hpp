// Views: what the user asked to see (a level filter, a field filter, a search, and whether only
// the rows that hit the search are shown), and the compiled form that every scan, count, export
// and mode tests lines with.
//
// `ViewSpec` is a plain value owned by whoever edits it (the terminal viewer's prompts, browser
// mode's JSON, start-up's --level). `compile_view` turns it into an immutable `CompiledView`,
// shared read-only through `CompiledViewHandle` by any number of threads at once; the matchers
// keep their scratch space per thread. A line's JSON object is parsed only when a level filter,
// a field filter or a field search needs it, and at most once per line (`ScanLine::object`).
//
// Field paths received as JSON are taken unchanged: an empty path names the record object itself
// (matched as its compact JSON text), an empty segment names the key "", and any depth works.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/record/level.hpp"
#include "core/scan/scan.hpp"
#include "core/view/level_words.hpp"
#include "core/view/line_prefilter.hpp"
#include "core/view/needle.hpp"
#include "core/view/query.hpp"

namespace kesa {

struct ViewSpec {
  std::optional<LevelFilter> level;
  std::optional<FieldContains> field_filter;
  std::optional<SearchSpec> search;
  bool matches_only = false;  // only lines that hit the search are rows

  // A deep copy (the spec holds no shared state, so this is a plain copy).
  ViewSpec clone() const { return *this; }
  // Whether the view hides any line: a level filter, a field filter, or matches-only with a
  // search. An unfiltered view shows every line whatever its search.
  bool hides_rows() const {
    return level.has_value() || field_filter.has_value() || (matches_only && search.has_value());
  }
  bool operator==(const ViewSpec&) const = default;
};

// A path with, for the one-segment names time, level and message (any ASCII case), the key
// paths of that role to fall back on.
struct ResolvedPath {
  FieldPath path;
  std::optional<std::vector<FieldPath>> aliases;
  bool level_aliases = false;  // the aliases are level keys (read with `level_key_value`)

  // Whether the path's value, as text, contains the needle: the path is walked with exact keys;
  // a null value is no match; when the walk fails, the first alias with a non-null value
  // (exact keys first, then ASCII case-insensitive keys) decides.
  bool matches(json::ObjectRef object, const NeedleMatcher& matcher) const;
};

// The three roles' key paths as a compiled view needs them (RoleKeys::paths of each role).
struct ViewRoleKeys {
  std::vector<FieldPath> time;
  std::vector<FieldPath> level;
  std::vector<FieldPath> message;
};

ResolvedPath resolve_path(const FieldPath& path, const ViewRoleKeys& keys);

// The member of `object` under `key`: the exact key (its last value when it repeats), else with
// `fold` the first key equal under ASCII case folding (that key's last value); nothing when
// there is none. One step of `lookup_path`.
std::optional<json::FieldRef> find_key(json::ObjectRef object, std::string_view key, bool fold);

// The value under the path: exact key first at each step, else the first key equal under ASCII
// case folding; only objects are walked. The value may be null (callers treat null as absent).
// An empty path names the object itself, which has no FieldRef: nullopt there.
std::optional<json::FieldRef> lookup_path(const FieldPath& path, json::ObjectRef object);
// The same over an owned object (row cells, exports); an empty path gives nullptr.
const json::Value* lookup_path(const FieldPath& path, const json::Object& object);

// The value under a level key. Many JSON loggers write the nested level key log -> level as
// one flat top-level key "log.level", so for exactly that key path, when the nested walk finds
// nothing or null, the flat key is looked up (exact spelling first, then ASCII case folding).
// Every other path reads as `lookup_path`. Only level keys go through here: field paths that
// the user writes stay nested.
std::optional<json::FieldRef> level_key_value(const FieldPath& key, json::ObjectRef object);
const json::Value* level_key_value(const FieldPath& key, const json::Object& object);

class CompiledView {
 public:
  struct FieldMatch {
    ResolvedPath path;
    NeedleMatcher matcher;
  };

  const ViewSpec& spec() const { return spec_; }
  const std::optional<NeedleMatcher>& raw_search() const { return raw_search_; }
  const std::optional<FieldMatch>& field_filter() const { return field_filter_; }

  // Whether the line is a row of the view: the level filter, then the field filter, then (with
  // matches_only and a search) the search. Lines that are not JSON objects fail every test that
  // needs fields.
  bool matches(const ScanLine& line) const;
  // The same verdict without the quick rejects from the line's bytes: every line parsed and
  // tested in full. What the tests and the fuzz target hold the quick rejects to.
  bool matches_in_full(const ScanLine& line) const;
  // The length of the run of whole lines at the start of `bytes` (from a line start) that
  // cannot be rows: with a level filter, lines up to the first one that may hold a passing
  // level's word or number; with matches_only and a search of the whole line, lines up to the
  // one around the first place the needle may lie (`NeedleMatcher::first_candidate`); 0
  // otherwise. What forward scans pass over without a look.
  std::size_t refused_prefix(std::string_view bytes) const {
    return refused_run(bytes, spec_.matches_only);
  }
  // Whether `refused_prefix` can name a run at all.
  bool refuses_runs() const {
    return level_words_.has_value() || (spec_.matches_only && raw_search_.has_value());
  }
  // The same for the rows of the view that hit its search, matches_only or not (what browser
  // mode's next match and the viewer's scans for hits pass over).
  std::size_t refused_hit_prefix(std::string_view bytes) const { return refused_run(bytes, true); }
  bool refuses_hit_runs() const { return level_words_.has_value() || raw_search_.has_value(); }
  // Whether the line hits the search; false without a search. A raw search looks at the bytes
  // (malformed and oversized lines can hit); a field search needs an object.
  bool search_hits(const ScanLine& line) const;

  // The recognised level of an object under the level keys (first non-null value), if any.
  // With the line's bytes, keys that no member can match are skipped without a walk.
  std::optional<Level> record_level(json::ObjectRef object,
                                    std::optional<std::string_view> line_bytes = {}) const;

 private:
  friend std::expected<CompiledView, ViewError> compile_view_with(const ViewSpec&,
                                                                  const ViewRoleKeys&);
  std::size_t refused_run(std::string_view bytes, bool by_search) const;

  std::vector<FieldPath> level_keys_;
  // Per level key, an ASCII-folding search for its first segment in quotes, and for the key
  // log -> level a second one for the flat key "log.level" (see `level_key_value`).
  std::vector<NeedleMatcher> level_key_probes_;
  std::vector<std::optional<NeedleMatcher>> flat_level_probes_;
  // Quick rejects from the bytes, asked before a line is parsed (see line_prefilter.hpp).
  std::optional<LevelPrefilter> level_prefilter_;
  std::optional<LevelWordFinder> level_words_;
  bool field_filter_prefilter_ = false;  // the field filter's needle is rejected by absence
  ViewSpec spec_;
  std::optional<FieldMatch> field_search_;
  std::optional<FieldMatch> field_filter_;
  std::optional<NeedleMatcher> raw_search_;
};

using CompiledViewHandle = std::shared_ptr<const CompiledView>;

// Compiles the spec from plain key paths. Fails only when the regular-expression engine refuses
// a needle (the search's error first). The empty spec always compiles.
std::expected<CompiledView, ViewError> compile_view_with(const ViewSpec& spec,
                                                         const ViewRoleKeys& keys);

// Compiles the spec against the role keys (`RoleKeys`: `paths`) of a sample.
template <class Keys>
requires requires(const Keys& k) { k.paths; }
std::expected<CompiledView, ViewError> compile_view(const ViewSpec& spec, const Keys& time,
                                                    const Keys& level, const Keys& message) {
  return compile_view_with(spec, ViewRoleKeys{time.paths, level.paths, message.paths});
}

// compile_view into a shared handle.
template <class Keys>
std::expected<CompiledViewHandle, ViewError> compile_view_shared(const ViewSpec& spec,
                                                                 const Keys& time,
                                                                 const Keys& level,
                                                                 const Keys& message) {
  auto view = compile_view(spec, time, level, message);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::make_shared<const CompiledView>(std::move(*view));
}

// The predicate that counts a view's rows: CompiledView::matches through a shared handle.
class ViewFilter final : public RecordPredicate {
 public:
  explicit ViewFilter(CompiledViewHandle view) : view_(std::move(view)) {}
  bool test(const ScanLine& line) override { return call(line); }
  bool call(const ScanLine& line) const { return view_ && view_->matches(line); }
  bool refuses_runs() const override { return view_ && view_->refuses_runs(); }
  std::size_t refused_prefix(std::string_view bytes) override {
    return view_ ? view_->refused_prefix(bytes) : 0;
  }
  // Answers like `call`, then releases the shared view.
  bool call_once(const ScanLine& line) {
    const bool answer = call(line);
    view_.reset();
    return answer;
  }

 private:
  CompiledViewHandle view_;
};

// Browser mode's next/previous match: a row of the view that hits its search; never without a
// search.
class SearchHitFilter final : public RecordPredicate {
 public:
  explicit SearchHitFilter(const CompiledView& view) : view_(view) {}
  bool test(const ScanLine& line) override { return call(line); }
  bool call(const ScanLine& line) const {
    return view_.spec().search.has_value() && view_.matches(line) && view_.search_hits(line);
  }
  bool refuses_runs() const override { return view_.refuses_hit_runs(); }
  std::size_t refused_prefix(std::string_view bytes) override {
    return view_.refused_hit_prefix(bytes);
  }
  bool call_once(const ScanLine& line) const { return call(line); }

 private:
  const CompiledView& view_;
};

// Browser mode's row pages: the rows of the view. Borrows the view.
class PageRowFilter final : public RecordPredicate {
 public:
  explicit PageRowFilter(const CompiledView& view) : view_(view) {}
  bool test(const ScanLine& line) override { return view_.matches(line); }
  bool refuses_runs() const override { return view_.refuses_runs(); }
  std::size_t refused_prefix(std::string_view bytes) override {
    return view_.refused_prefix(bytes);
  }

 private:
  const CompiledView& view_;
};

inline PageRowFilter page_row_filter(const CompiledView& view) { return PageRowFilter(view); }

}  // namespace kesa
