// The export formats' table: every text that names or describes a format, by number, as the
// export dialog, the default export path and browser mode's requests and downloads use them.
#include "core/export/export_format.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace kesa {
namespace {

// Each row holds every text of one format, listed in numeric order, so the row at index i must
// describe format i.
TEST(ExportFormat, TextsOfEachFormat) {
  struct Case {
    ExportFormat format;
    std::string_view name;
    std::string_view content_type;
    std::string_view label;
    std::string_view note;
  };
  const Case cases[] = {
      {ExportFormat::kJsonl, "jsonl", "application/x-ndjson", "JSONL (raw lines)",
       "Original lines, byte for byte; malformed lines are kept as they are."},
      {ExportFormat::kJson, "json", "application/json", "JSON array",
       R"(One JSON array; invalid lines are wrapped in {"_kesa": ...} objects.)"},
      {ExportFormat::kCsv, "csv", "text/csv; charset=utf-8", "CSV",
       "Original values; strings starting with = + - @ get a ' prefix."},
      {ExportFormat::kHtml, "html", "text/html; charset=utf-8", "HTML",
       "Standalone page without scripts; each row keeps its raw event."},
  };
  // Adding a format to kExportFormats without a row here makes this count fail.
  ASSERT_EQ(std::size(cases), kExportFormats.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<std::size_t>(c.format), i);  // the numbers are an interface
    const ExportFormatInfo& info = export_format_info(c.format);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.name, c.name);
    // The name can be reached three ways: through the info record, through export_format_name and
    // through kExportFormatNames by index. All three must agree.
    EXPECT_EQ(export_format_name(c.format), c.name);
    EXPECT_EQ(kExportFormatNames[i], c.name);
    EXPECT_EQ(info.content_type, c.content_type);
    EXPECT_EQ(info.label, c.label);
    EXPECT_EQ(info.note, c.note);
  }
}

// Lookup by name is exact. Upper case, mixed case, a prefix, a trailing space, unknown names and
// the empty string all give nullopt.
TEST(ExportFormat, NamedExactly) {
  EXPECT_EQ(export_format_named("jsonl"), ExportFormat::kJsonl);
  EXPECT_EQ(export_format_named("json"), ExportFormat::kJson);
  EXPECT_EQ(export_format_named("csv"), ExportFormat::kCsv);
  EXPECT_EQ(export_format_named("html"), ExportFormat::kHtml);
  for (std::string_view other : {"", "JSON", "Csv", "htm", "jsonl ", "log", "txt"}) {
    EXPECT_EQ(export_format_named(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace kesa
