// SampleStats: the roles' keys, the field paths and the widths of the sampled records.
#include <algorithm>
#include <string>
#include <vector>

#include "core/record/level.hpp"
#include "core/table/sample.hpp"
#include "core/table/value_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/display.hpp"

namespace kesa {
namespace {

std::uint16_t saturate(std::size_t width) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(width, 65535));
}

// The roles whose aliases hold `key`, as bits 1 << Role.
template <std::size_t N>
unsigned alias_bit(std::string_view key, const std::string_view (&aliases)[N], Role role) {
  for (std::string_view alias : aliases) {
    if (ascii_iequals(key, alias)) return 1u << static_cast<unsigned>(role);
  }
  return 0;
}

unsigned roles_of(std::string_view key) {
  // No alias is shorter than 2 bytes or longer than 21.
  if (key.size() < 2 || key.size() > 21) return 0;
  return alias_bit(key, kTimeAliases, Role::kTime) | alias_bit(key, kLevelAliases, Role::kLevel) |
         alias_bit(key, kMessageAliases, Role::kMessage);
}

bool has_role(unsigned roles, Role role) { return (roles >> static_cast<unsigned>(role)) & 1u; }

// A scalar's width as its cell shows it. A string that is printable ASCII within the cell's cap
// is shown as it is, a number as its JSON text, which is printable ASCII: their widths are
// their lengths.
std::uint16_t cell_width(const json::FieldRef& value, std::string& scratch) {
  if (value.is_string()) {
    const std::string_view text = value.as_string();
    if (text.size() <= kCellTextCap && is_printable_ascii(text)) return saturate(text.size());
  }
  scratch.clear();
  append_cell_text(scratch, value);
  if (value.kind() == json::FieldKind::kNumber) return saturate(scratch.size());
  return saturate(display_width(scratch));
}

// Room for twice the most paths recorded.
constexpr std::size_t kTableSize = 2 * MAX_SAMPLED_PATHS;
static_assert((kTableSize & (kTableSize - 1)) == 0);
// Members above this many have their repeats found by sorting instead of by comparing pairs.
constexpr std::size_t kPairwiseMembers = 32;

std::size_t slot_of(std::uint32_t parent, std::string_view key) {
  std::uint64_t h = 14695981039346656037ull ^ parent;
  for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::size_t>(h ^ (h >> 29)) & (kTableSize - 1);
}

}  // namespace

SampleStats::SampleStats(std::optional<TimeFormat> format)
    : time_format(std::move(format)), table_(kTableSize, 0), members_(MAX_SAMPLED_DEPTH) {}

const FieldInfo* SampleStats::field(const FieldPath& path) const {
  const auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const FieldInfo& info) { return info.path == path; });
  return it == fields.end() ? nullptr : &*it;
}

std::uint32_t SampleStats::entry(std::uint32_t parent, std::string_view key) {
  std::size_t slot = slot_of(parent, key);
  for (; table_[slot] != 0; slot = (slot + 1) & (kTableSize - 1)) {
    const std::uint32_t at = table_[slot] - 1u;
    if (parents_[at] == parent && fields[at].path.segments.back() == key) return at;
  }
  if (fields.size() >= MAX_SAMPLED_PATHS) return kRoot;
  FieldInfo info;
  if (parent != kRoot) {
    info.path.segments.reserve(fields[parent].path.segments.size() + 1);
    info.path.segments = fields[parent].path.segments;
  }
  info.path.segments.emplace_back(key);
  fields.push_back(std::move(info));
  parents_.push_back(parent);
  table_[slot] = static_cast<std::uint16_t>(fields.size());
  return static_cast<std::uint32_t>(fields.size() - 1);
}

const SampleStats::Members& SampleStats::unique_members(json::ObjectRef object, std::size_t depth) {
  Members& members = members_[depth];
  object.written_members(members);
  const std::size_t n = members.size();
  // A repeated key keeps its first place and takes its last value; its later places go.
  bool repeated = false;
  if (n <= kPairwiseMembers) {
    for (std::size_t i = 1; i < n && !repeated; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (members[j].first == members[i].first) {
          repeated = true;
          break;
        }
      }
    }
    if (!repeated) return members;
  }
  order_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return members[a].first < members[b].first;
  });
  std::vector<bool> gone(n, false);
  for (std::size_t g = 0; g < n;) {
    std::size_t e = g + 1;
    while (e < n && members[order_[e]].first == members[order_[g]].first) ++e;
    if (e - g > 1) {
      members[order_[g]].second = members[order_[e - 1]].second;
      for (std::size_t k = g + 1; k < e; ++k) gone[order_[k]] = true;
      repeated = true;
    }
    g = e;
  }
  if (!repeated) return members;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!gone[i]) members[kept++] = members[i];
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  return members;
}

void SampleStats::count_role_key(Role role, std::string_view key, const json::FieldRef& value) {
  auto it = keys.find(std::pair<Role, std::string_view>(role, key));
  if (it == keys.end()) it = keys.emplace(std::pair(role, std::string(key)), KeyCounts{}).first;
  KeyCounts& counts = it->second;
  ++counts.count;
  switch (role) {
    case Role::kTime: {
      const std::optional<Timestamp> t = parse_time(value, true);
      if (!t) return;
      ++counts.typed;
      if (time_format && time_widths.size() < MAX_WIDTH_SAMPLES) {
        text_.clear();
        // A number, or any value under a format in UTC, reads as the test above read it.
        const bool same = time_format->utc() || !value.is_string();
        const bool shown = same ? (time_format->render_to(text_, *t, nullptr), true)
                                : append_time_value(text_, *time_format, value);
        if (shown) time_widths.push_back(saturate(display_width(text_)));
      }
      return;
    }
    case Role::kLevel:
      if (level_of_value(value)) ++counts.typed;
      return;
    case Role::kMessage:
      if (value.is_string()) ++counts.typed;
      return;
  }
}

void SampleStats::add_record(const ParsedRecord& record) {
  ++lines;
  if (record.status.kind == ParseStatus::kInvalidJson ||
      record.status.kind == ParseStatus::kOversized) {
    ++malformed;
    return;
  }
  const std::optional<json::ObjectRef> object = record.object();
  if (!object) return;
  ++objects;
  const Members& members = unique_members(*object, 0);
  std::optional<json::FieldRef> log;
  for (const auto& [key, value] : members) {
    if (key == "log") log = value;
    const unsigned roles = roles_of(key);
    if (roles == 0) continue;
    if (has_role(roles, Role::kTime)) count_role_key(Role::kTime, key, value);
    if (has_role(roles, Role::kLevel)) count_role_key(Role::kLevel, key, value);
    if (has_role(roles, Role::kMessage)) count_role_key(Role::kMessage, key, value);
  }
  // log -> level counts under the flat key's name.
  if (log && log->is_object()) {
    if (const auto inner = log->as_object().find("level")) {
      count_role_key(Role::kLevel, kFlatLogLevelKey, *inner);
    }
  }
  add_fields(members, kRoot, 0);
}

void SampleStats::add_fields(const Members& members, std::uint32_t parent, std::size_t depth) {
  for (const auto& [key, value] : members) {
    const std::uint32_t at = entry(parent, key);
    // A path met first when the table was full is never recorded, nor any path under it.
    if (at == kRoot) continue;
    FieldInfo& info = fields[at];
    ++info.occurrences;
    if (!value.is_null()) {
      ++info.non_null;
      if (value.is_array() || value.is_object()) {
        ++info.containers;
      } else {
        ++info.scalars;
        if (info.widths.size() < MAX_WIDTH_SAMPLES) info.widths.push_back(cell_width(value, text_));
      }
    }
    if (value.is_object() && depth + 1 < MAX_SAMPLED_DEPTH) {
      add_fields(unique_members(value.as_object(), depth + 1), at, depth + 1);
    }
  }
}

}  // namespace kesa
