// The four export formats: JSON Lines (the lines as stored), a JSON array (malformed lines
// wrapped under "_kesa"), CSV (one row per record with the columns' values, guarded against
// formulas) and a standalone HTML page (no script, no remote resource; every record text
// sanitised and escaped). Every fixed byte here is part of a file format.
//
// The writers are driven by `export_records` on the export's thread only; each instance holds
// the small state of one export.
#pragma once

#include <string>
#include <vector>

#include "core/export/export.hpp"
#include "core/export/export_text.hpp"
#include "core/json/json_quick.hpp"
#include "core/table/cells.hpp"

namespace kesa {

inline constexpr std::uint64_t EXPORT_COPY_CHUNK_BYTES = 1048576;
inline constexpr std::size_t PREVIEW_BYTES = 4096;

// The page's style sheet, one line.
extern const std::string_view kHtmlExportStyle;

class JsonlWriter final : public ExportWriter {
 public:
  std::expected<void, ExportError> begin(ByteWriter&, const JobRequest&) override {
    return export_writer_noop();
  }
  std::expected<void, ExportError> write_record(ByteWriter& out, const JobRequest& request,
                                                const IndexedSource& source,
                                                const ParsedRecord& record) override;
  std::expected<void, ExportError> finish(ByteWriter&, const JobRequest&,
                                          const ExportProgress&) override {
    return export_writer_noop();
  }
};

class JsonArrayWriter final : public ExportWriter {
 public:
  std::expected<void, ExportError> begin(ByteWriter& out, const JobRequest& request) override;
  std::expected<void, ExportError> write_record(ByteWriter& out, const JobRequest& request,
                                                const IndexedSource& source,
                                                const ParsedRecord& record) override;
  std::expected<void, ExportError> finish(ByteWriter& out, const JobRequest& request,
                                          const ExportProgress& progress) override;
  // A line the quick validator proves valid is copied as it is.
  std::expected<bool, ExportError> write_line(ByteWriter& out, const JobRequest& request,
                                              const ScanLine& line) override;

 private:
  bool first_pending_ = true;
  std::string element_;
  json::QuickValidator validator_;
  LineIndex::Checkpoint last_line_{1, 0};  // the last line number found, and its line's start
};

class CsvWriter final : public ExportWriter {
 public:
  std::expected<void, ExportError> begin(ByteWriter& out, const JobRequest& request) override;
  std::expected<void, ExportError> write_record(ByteWriter& out, const JobRequest& request,
                                                const IndexedSource& source,
                                                const ParsedRecord& record) override;
  std::expected<void, ExportError> finish(ByteWriter&, const JobRequest&,
                                          const ExportProgress&) override {
    return export_writer_noop();
  }
  // An object's row straight from the scan path's object.
  std::expected<bool, ExportError> write_line(ByteWriter& out, const JobRequest& request,
                                              const ScanLine& line) override;

 private:
  // The row of a JSON object, by the plan, whichever backend holds the object.
  std::expected<void, ExportError> write_object(ByteWriter& out, json::ObjectRef object);

  std::vector<std::string> row_;
  std::string rendered_;
  std::string scratch_;
  // Made by `begin`; borrows the request's schema keys and columns, which outlive the export.
  RowCellsPlan plan_;
  std::vector<std::optional<json::FieldRef>> values_;
};

class HtmlWriter final : public ExportWriter {
 public:
  std::expected<void, ExportError> begin(ByteWriter& out, const JobRequest& request) override;
  std::expected<void, ExportError> write_record(ByteWriter& out, const JobRequest& request,
                                                const IndexedSource& source,
                                                const ParsedRecord& record) override;
  std::expected<void, ExportError> finish(ByteWriter& out, const JobRequest& request,
                                          const ExportProgress& progress) override;
  // An object's row straight from the scan path's object.
  std::expected<bool, ExportError> write_line(ByteWriter& out, const JobRequest& request,
                                              const ScanLine& line) override;

 private:
  // The row's cells (`row_`) as table cells of `line_`.
  void append_cells(const JobRequest& request);

  std::string line_;
  // Made by `begin`; borrows the request's schema keys and columns, which outlive the export.
  RowCellsPlan plan_;
  RowCells row_;
};

// Renders one CSV row and writes it to `out` in one piece.
std::expected<void, ExportError> write_csv_row(ByteWriter& out,
                                               const std::vector<std::string>& cells);

// The JSON object written for a malformed (invalid or oversized) record; `line` when known.
std::string malformed_record_json(const ParsedRecord& record, std::optional<std::uint64_t> line);

}  // namespace kesa
