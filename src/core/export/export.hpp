// The export driver: streams the records a `JobRequest` names (a view up to a frozen length, or
// a selection), in file order, through one format's `ExportWriter` into any byte writer (a
// temporary export file, the in-memory copy buffer, a browser-mode download body).
//
// `export_records` runs to the end on the calling thread (an export or copy thread, or a blocking
// job of browser mode). It borrows the output writer; the `ExportProgress` counters and the cancel
// flag are shared with other threads, which may read the counters and set the flag at any time.
// The request's compiled views and selection clone are only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/export/export_format.hpp"
#include "core/export/selection.hpp"
#include "core/platform/byte_io.hpp"
#include "core/record/record.hpp"
#include "core/scan/scan.hpp"
#include "core/source/line_index.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"

namespace kesa {

inline constexpr std::size_t EXPORT_BUFFER_BYTES = 65536;
inline constexpr std::uint64_t EXPORT_SLICE_BYTES = 64ull * 1024 * 1024;

// The rows of a view whose lines start below `upto`, the source length when the request was
// made.
struct JobScopeView {
  CompiledViewHandle view;
  std::uint64_t upto = 0;
};

// What a job acts on: a view's rows below a frozen length, or an owned selection clone.
struct JobScope {
  using View = JobScopeView;
  std::variant<View, Selection> value;

  static JobScope of_view(CompiledViewHandle view, std::uint64_t upto) {
    return {View{std::move(view), upto}};
  }
  static JobScope of_selection(Selection selection) { return {std::move(selection)}; }
  // Views shared, a selection cloned.
  JobScope clone() const;
};

// What a copy or an export acts on; built by the modes, only read by the export.
struct JobRequest {
  std::vector<Column> columns;  // what CSV and HTML write
  TimeFormat time_format;       // for HTML cells
  std::string source_name;      // the source's display name, for the HTML page
  JobScope scope;
  std::shared_ptr<const SampledSchema> schema;  // its role keys pick the time, level, message
  ExportFormat format = ExportFormat::kJsonl;

  // An independent request: the scope cloned, everything else copied or shared.
  JobRequest clone() const;
};

// Owned by the caller and shared with the export while it runs; other threads only read them.
struct ExportProgress {
  std::atomic<std::uint64_t> records_written{0};
  std::atomic<std::uint64_t> bytes_written{0};  // accepted by the caller's writer
  std::atomic<std::uint64_t> malformed{0};      // decoded records that are invalid or oversized
};

struct ExportSummary {
  std::uint64_t records_written = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t malformed = 0;

  bool operator==(const ExportSummary&) const = default;
};

// Why an export or a copy failed; the text is the one the terminal viewer and browser mode show.
struct ExportError {
  enum class Kind : std::uint8_t {
    kAccess,        // the record's or the source's own text
    kWrite,         // "write failed: {io}"
    kCancelled,     // "export cancelled"
    kTargetExists,  // "{path} already exists"
    kSourceTarget,  // "refusing to overwrite the source file"
    kTooLarge,      // "more than 10 MiB; export to a file instead"
  };
  Kind kind = Kind::kCancelled;
  IoError io;  // kWrite: the writer's own failure, which a copy tells from its size limit
  std::string text;

  static ExportError access_failed(const RecordError& error) {
    return {Kind::kAccess, {}, error.message()};
  }
  static ExportError source_failed(SourceError error) {
    return {Kind::kAccess, {}, std::move(error.text)};
  }
  static ExportError write_failed(IoError error);
  static ExportError cancelled() { return {Kind::kCancelled, {}, "export cancelled"}; }
  static ExportError target_exists(const std::filesystem::path& path) {
    return {Kind::kTargetExists, {}, path.native() + " already exists"};
  }
  static ExportError source_target() {
    return {Kind::kSourceTarget, {}, "refusing to overwrite the source file"};
  }
  static ExportError too_large();

  const std::string& message() const { return text; }
  bool operator==(const ExportError&) const = default;
};

// One export format. The driver calls `begin` once, `write_record` once per record in file
// order and `finish` once, all on the export's thread, with the same buffered output.
class ExportWriter {
 public:
  virtual ~ExportWriter() = default;
  virtual std::expected<void, ExportError> begin(ByteWriter& out, const JobRequest& request) = 0;
  // `source` lets a writer copy bytes the record does not hold and ask for line numbers.
  virtual std::expected<void, ExportError> write_record(ByteWriter& out, const JobRequest& request,
                                                        const IndexedSource& source,
                                                        const ParsedRecord& record) = 0;
  virtual std::expected<void, ExportError> finish(ByteWriter& out, const JobRequest& request,
                                                  const ExportProgress& progress) = 0;
  // The fast path of `write_record`, straight from the scanned line (not oversized): answers
  // true when the line is written, exactly as `write_record` would write its record, and false,
  // having written nothing, when the line needs the parsed record (the default).
  virtual std::expected<bool, ExportError> write_line(ByteWriter& /*out*/,
                                                      const JobRequest& /*request*/,
                                                      const ScanLine& /*line*/) {
    return false;
  }
};

// The shared do-nothing operation of writers that write nothing before or after the records.
inline std::expected<void, ExportError> export_writer_noop() { return {}; }

// A new writer for `format` (export_formats.hpp holds the four implementations).
std::unique_ptr<ExportWriter> make_export_writer(ExportFormat format);

// Writes the request's records to `out` through a 64 KiB buffer. Failures: kAccess (stale
// selection, read errors), kWrite, kCancelled, or what a writer returns. On failure part of the
// output may have been written; the caller discards it.
std::expected<ExportSummary, ExportError> export_records(const IndexedSource& source,
                                                         const JobRequest& request, ByteWriter& out,
                                                         ExportProgress& progress,
                                                         const std::atomic<bool>& cancel);

}  // namespace kesa
