// Views: what the user asked to see (a level filter, a field filter, a search, and whether only
// the rows that hit the search are shown), and the compiled form that every scan, count, export
// and mode tests lines with.
//
// `ViewSpec` is a plain value owned by whoever edits it (the terminal viewer's prompts, browser
// mode's JSON, start-up's --level). `compile_view` turns it into an immutable `CompiledView`,
// shared read-only through `std::shared_ptr<const CompiledView>` by any number of threads at once.
#pragma once

#include <optional>

#include "core/level.hpp"
#include "core/query.hpp"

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

}  // namespace kesa
