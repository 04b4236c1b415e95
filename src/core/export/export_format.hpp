// The export formats and what every part of the system says about each: its name (the value
// browser mode's requests carry, and the file extension of exports and downloads), the content
// type of a download, and the export dialog's choice text and note. One table, in the order of
// the formats' numbers, which browser mode and the export dialog also rely on. (The writers of
// the formats are export_formats.hpp.) Constant data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesa {

// The numbers are part of the interface (browser mode and the export dialog list them in order).
enum class ExportFormat : std::uint8_t {
  kJsonl = 0,
  kJson = 1,
  kCsv = 2,
  kHtml = 3,
};

struct ExportFormatInfo {
  ExportFormat format;
  std::string_view name;          // "jsonl", "json", "csv", "html": also the file extension
  std::string_view content_type;  // of a browser-mode download
  std::string_view label;         // the export dialog's Format choice
  // The export dialog's note under its rows. The browser page keeps its own copy of the notes
  // in its script, where the JSON note ends its example with "…" in place of "...".
  std::string_view note;
};

inline constexpr std::array<ExportFormatInfo, 4> kExportFormats = {{
    {ExportFormat::kJsonl, "jsonl", "application/x-ndjson", "JSONL (raw lines)",
     "Original lines, byte for byte; malformed lines are kept as they are."},
    {ExportFormat::kJson, "json", "application/json", "JSON array",
     "One JSON array; invalid lines are wrapped in {\"_kesa\": ...} objects."},
    {ExportFormat::kCsv, "csv", "text/csv; charset=utf-8", "CSV",
     "Original values; strings starting with = + - @ get a ' prefix."},
    {ExportFormat::kHtml, "html", "text/html; charset=utf-8", "HTML",
     "Standalone page without scripts; each row keeps its raw event."},
}};

static_assert([] {
  for (std::size_t i = 0; i < kExportFormats.size(); ++i) {
    if (static_cast<std::size_t>(kExportFormats[i].format) != i) return false;
  }
  return true;
}());

// The names alone, in order: the variants a request's "format" may take.
inline constexpr std::array<std::string_view, kExportFormats.size()> kExportFormatNames = [] {
  std::array<std::string_view, kExportFormats.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kExportFormats[i].name;
  return names;
}();

constexpr const ExportFormatInfo& export_format_info(ExportFormat format) {
  const auto index = static_cast<std::size_t>(format);
  return kExportFormats[index < kExportFormats.size() ? index : 0];
}

constexpr std::string_view export_format_name(ExportFormat format) {
  return export_format_info(format).name;
}

// The format whose name (or extension) is exactly `name`, case included.
constexpr std::optional<ExportFormat> export_format_named(std::string_view name) {
  for (const ExportFormatInfo& info : kExportFormats) {
    if (info.name == name) return info.format;
  }
  return std::nullopt;
}

}  // namespace kesa
