// Default columns: from the statistics of a sample, which keys hold each record's time, level
// and message, how every sampled field ranks, and which columns a table starts with when the
// user named none (TIME, LEVEL, component, method, url, MESSAGE, then the most common short
// fields, up to eight). The result is the `SampledSchema` of core/table/columns.hpp.
//
// Pure functions of the statistics; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "core/table/columns.hpp"
#include "core/table/sample.hpp"

namespace kesa {

inline constexpr std::size_t kMaxDefaultColumns = 8;
inline constexpr std::uint64_t kDefaultTimeWidth = 25;
inline constexpr std::uint64_t kMinTimeWidth = 4;
inline constexpr std::uint64_t kMaxExtraWidth = 60;
inline constexpr std::string_view kExtraColumnNames[] = {"component", "method", "url"};
inline constexpr std::string_view kScoreBonusNames[] = {
    "pid", "caller", "logger", "status", "thread", "service", "span_id", "trace_id", "request_id"};

// The role's standard key list (its aliases as paths; "log.level" is two segments).
std::vector<FieldPath> standard_role_paths(Role role);

// The role's keys whose values mostly look right, aliases in order, spellings in byte order;
// the standard list (not seen) when there is none.
RoleKeys find_role_key(const RoleKeyCounts& keys, Role role);

// Presence in percent, plus 30 for a bonus name, plus 10 when narrow, minus 5 per segment
// and 5; `objects` is max(sampled objects, 1).
std::int64_t column_score(double objects, const FieldInfo& field);

SampledSchema choose_default_columns(SampleStats stats);

}  // namespace kesa
