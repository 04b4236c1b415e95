#include "plain.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "core/platform/unique_fd.hpp"
#include "core/record/record.hpp"
#include "core/scan/scan.hpp"
#include "core/source/lf_search.hpp"
#include "core/source/lines.hpp"
#include "core/table/cells.hpp"
#include "core/table/sample.hpp"
#include "core/table/schema_setup.hpp"
#include "core/text/utf8.hpp"

namespace kesa::cli {
namespace {

bool is_broken_pipe(const std::error_code& ec) { return ec == std::errc::broken_pipe; }

std::error_code last_error() { return {errno, std::system_category()}; }

// Storage of a row's line copy that is kept for the next row; one of an unusually long
// line is given back instead.
constexpr std::size_t kKeptLineStorage = 64 * 1024;

// One line kept while a stream is sampled, written out before the rest of the stream.
struct KeptLine {
  std::string bytes;
  std::uint64_t number = 0;
  bool truncated = false;
};

// One line of the stream; `bytes` is valid until the stream is read again.
struct LineRead {
  CappedRead kind = CappedRead::kEnd;
  std::string_view bytes;
  bool padded = false;  // json::kScanPadding readable bytes follow `bytes` (see ScanLine)
};

// What the rows of one table share.
struct TableContext {
  const CompiledView* view = nullptr;  // null: the view filters nothing
  std::vector<Column> columns;
  const TimeFormat* time_format = nullptr;
  RowCellsPlan plan;  // borrows the schema's role keys and `columns`
};

class PlainStream {
 public:
  // Whatever is buffered for the output is written out before the input is waited for, so
  // live input (tail -f) is shown as it comes; a regular file never waits.
  PlainStream(int in_fd, PlainWriter& out)
      : stream_(in_fd, kPlainReadBuffer), reader_(stream_), out_(out) {
    stream_.on_wait([this] { out_.flush(); });
  }

  // The next line: a view into the read buffer when the line lies whole in it (the
  // common case, no copy), otherwise read through the capped reader into `line_`. The
  // view stays valid until the next call that touches the stream.
  std::expected<LineRead, std::error_code> next_line(std::uint64_t cap) {
    release();
    if (!reader_.inside_line()) {
      auto filled = stream_.fill();
      if (!filled) return std::unexpected(filled.error());
      const std::string_view data = *filled;
      if (data.empty()) return LineRead{CappedRead::kEnd, {}};
      const void* hit = std::memchr(data.data(), '\n', data.size());
      if (hit != nullptr) {
        const auto lf = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
        if (lf <= cap) {
          pending_ = lf + 1;
          // The buffered bytes after the line's content (its LF, the lines after it) are the
          // padding that lets the line be parsed in place; a line near the buffer's end has
          // too few and is copied by the parser.
          const std::string_view content = content_before_lf(data.substr(0, lf));
          return LineRead{CappedRead::kLine, content,
                          data.size() - content.size() >= json::kScanPadding};
        }
      }
    }
    auto read = read_capped_line_from(reader_, line_, cap);
    if (!read) return std::unexpected(read.error());
    return LineRead{read->kind, line_, false};
  }

  // The rest of a truncated line, copied through to the output up to its LF (not written).
  std::expected<void, std::error_code> copy_rest_of_line() {
    release();
    return reader_.copy_rest([this](std::string_view part) { out_.write(part); });
  }

  // jsonl without a filter: every byte is copied, each LF-ended line losing the one CR
  // directly before its LF, and a last line without LF gaining one. Whole buffer fills
  // are written at once, split only around the CRs that are dropped.
  std::expected<void, std::error_code> copy_all_lines() {
    release();
    LineEndFilter filter;
    auto sink = [this](std::string_view part) { out_.write(part); };
    bool line_open = false;  // bytes of an unterminated line were written
    while (!out_.error()) {
      auto filled = stream_.fill();
      if (!filled) return std::unexpected(filled.error());
      const std::string_view data = *filled;
      if (data.empty()) break;
      filter.feed(data, sink);
      line_open = data.back() != '\n';
      stream_.consume(data.size());
    }
    filter.at_end(sink);
    if (line_open) out_.put('\n');
    return {};
  }

  std::uint64_t take_line_number() { return line_number_++; }

  // Passes over the buffered whole lines at the head of the stream that the view refuses as a
  // run (never into a line the buffer holds only in part). Asked before each line except the
  // one right after such a run, which the view keeps.
  std::expected<void, std::error_code> pass_refused_lines(const CompiledView& view) {
    release();
    if (reader_.inside_line() || after_refused_) {
      after_refused_ = false;
      return {};
    }
    auto filled = stream_.fill();
    if (!filled) return std::unexpected(filled.error());
    const std::size_t refused = view.refused_prefix(*filled);
    if (refused > 0) {
      line_number_ += count_lf(filled->substr(0, refused));
      stream_.consume(refused);
      after_refused_ = true;
    }
    return {};
  }

 private:
  FdBufferedStream stream_;
  CappedLineReader reader_;
  PlainWriter& out_;
  std::string line_;
  std::size_t pending_ = 0;     // bytes of the last line view, consumed before the next read
  bool after_refused_ = false;  // the next line follows a run of refused lines

  void release() {
    if (pending_ > 0) stream_.consume(pending_);
    pending_ = 0;
  }
  std::uint64_t line_number_ = 0;
};

// A stream line as a record's raw line; the line number stands in for the offset, which a
// stream does not keep.
RawLine stream_raw_line(std::string bytes, std::uint64_t number, bool truncated) {
  RawLine raw;
  raw.bytes = std::move(bytes);
  raw.span.start = number;
  raw.span.end = number + raw.bytes.size();
  raw.span.next = raw.span.end + 1;
  raw.span.terminated = true;
  raw.truncated = truncated;
  return raw;
}

// Reads the head of the stream into `stats` and `kept`, each line with the sample's 1 MiB cap,
// with the limits of a stream sample: the input ends, the 256th object, or 1 MiB of kept bytes;
// the line that reaches a limit is part of the sample.
std::expected<void, std::error_code> sample_stream(PlainStream& run, SampleStats& stats,
                                                   std::vector<KeptLine>& kept) {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
  while (true) {
    auto read = run.next_line(SAMPLE_LINE_CAP);
    if (!read) return std::unexpected(read.error());
    if (read->kind == CappedRead::kEnd) return {};
    KeptLine line{std::string(read->bytes), run.take_line_number(),
                  read->kind == CappedRead::kTruncated};
    // The record borrows the kept copy and gives it back.
    ParsedRecord record =
        parse_record(0, stream_raw_line(std::move(line.bytes), line.number, line.truncated));
    if (record.status.kind == ParseStatus::kValidObject) ++objects;
    stats.add_record(record);
    line.bytes = std::move(record.raw);
    bytes += line.bytes.size();
    kept.push_back(std::move(line));
    if (objects >= SAMPLE_GROWING_OBJECTS || bytes >= SAMPLE_GROWING_BYTES) return {};
  }
}

// jsonl: one line through the view and, when accepted, to the output with its LF. A
// truncated line's rest is still in the stream and is copied through after its head.
std::expected<void, std::error_code> jsonl_visitor(PlainStream& run, PlainWriter& out,
                                                   const CompiledView* view, std::uint64_t number,
                                                   std::string_view bytes, bool truncated,
                                                   bool padded) {
  if (view != nullptr && !view->matches(ScanLine(bytes, number, truncated, padded))) return {};
  out.write(bytes);
  if (truncated) {
    if (auto rest = run.copy_rest_of_line(); !rest) return rest;
  }
  out.put('\n');
  return {};
}

// The kept sample lines of a table, then the stream, each line
// through `visit(number, bytes, truncated, padded)` until the output fails. Runs of lines that
// `view` refuses as a whole are passed over unread.
template <class Visit>
std::expected<void, std::error_code> for_each_line(PlainStream& run, PlainWriter& out,
                                                   const CompiledView* view,
                                                   std::vector<KeptLine> kept, Visit visit) {
  for (const KeptLine& line : kept) {
    if (out.error()) return {};
    if (auto done = visit(line.number, line.bytes, line.truncated, false); !done) return done;
  }
  kept.clear();
  const bool refuses_runs = view != nullptr && view->refuses_runs();
  while (!out.error()) {
    if (refuses_runs) {
      if (auto passed = run.pass_refused_lines(*view); !passed) return passed;
    }
    auto read = run.next_line(RECORD_BYTE_CAP);
    if (!read) return std::unexpected(read.error());
    if (read->kind == CappedRead::kEnd) break;
    auto done = visit(run.take_line_number(), read->bytes, read->kind == CappedRead::kTruncated,
                      read->padded);
    if (!done) return done;
  }
  return {};
}

// jsonl: every line unchanged when nothing is filtered, else the lines the view keeps.
std::expected<void, std::error_code> write_jsonl(PlainStream& run, PlainWriter& out,
                                                 const CompiledView* view) {
  if (view == nullptr) return run.copy_all_lines();
  return for_each_line(
      run, out, view, {},
      [&](std::uint64_t number, std::string_view bytes, bool truncated, bool padded) {
        return jsonl_visitor(run, out, view, number, bytes, truncated, padded);
      });
}

void plain_table_visitor(const TableContext& table, PlainWriter& out, std::uint64_t number,
                         std::string_view bytes, bool truncated, bool padded) {
  const ScanLine line(bytes, number, truncated, padded);
  if (table.view != nullptr && !table.view->matches(line)) return;
  // Reused between rows, so a row's cells cost no allocation.
  thread_local RowCells cells;
  if (const json::ObjectRef* object = line.object()) {
    // An object (the common line): its cells come straight from the scan path's parse.
    table.plan.object_cells(*object, bytes, *table.time_format, cells);
  } else {
    // The line's copy goes back here after the row, so its storage serves every row.
    thread_local std::string line_bytes;
    line_bytes.assign(bytes);
    ParsedRecord record =
        parse_record(0, stream_raw_line(std::move(line_bytes), number, truncated));
    table.plan.record_cells(record, *table.time_format, cells);
    line_bytes = std::move(record.raw);
    if (line_bytes.capacity() > kKeptLineStorage) line_bytes = std::string();
  }
  write_plain_row(out, cells.cells, table.columns);
}

// table: the header, the kept sample lines, then the stream.
std::expected<void, std::error_code> write_table(PlainStream& run, PlainWriter& out,
                                                 const TableContext& table,
                                                 std::vector<KeptLine> kept) {
  std::vector<std::string> labels;
  labels.reserve(table.columns.size());
  for (const Column& column : table.columns) labels.push_back(column.label);
  write_plain_row(out, labels, table.columns);
  return for_each_line(run, out, table.view, std::move(kept),
                       [&](std::uint64_t number, std::string_view bytes, bool truncated,
                           bool padded) -> std::expected<void, std::error_code> {
                         plain_table_visitor(table, out, number, bytes, truncated, padded);
                         return {};
                       });
}

std::expected<UniqueFd, SourceError> open_input(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SourceError::open(lossy_utf8(path.native()), last_error()));
  return UniqueFd(fd);
}

// The kind of file behind the descriptor: 0 when it cannot be told.
mode_t file_type_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The schema of a regular file, sampled like the viewer samples it, with the view and the
// columns set up against it. The sample reads the already open file through a duplicate
// descriptor: positioned reads leave the stream's offset alone, and a file replaced under the
// path meanwhile cannot give a foreign sample.
std::expected<SchemaSetup, SourceError> set_up_from_file(
    int fd, const std::filesystem::path& path, const TimeFormat& time_format, const ViewSpec& view,
    const std::optional<std::vector<std::string>>& columns) {
  UniqueFd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup) return std::unexpected(SourceError::read(last_error()));
  auto source = FileSource::open(std::move(dup), path, display_name_of(path));
  if (!source) return std::unexpected(source.error());
  auto setup = set_up_start(std::cref(**source), time_format, view, columns);
  if (!setup) return std::unexpected(std::move(setup.error().source));
  return std::move(*setup);
}

}  // namespace

std::expected<void, PlainError> run_plain(const std::optional<std::filesystem::path>& path,
                                          const TimeFormat& time_format, const ViewSpec& view,
                                          const std::optional<std::vector<std::string>>& columns,
                                          PlainFormat format, int out_fd) {
  UniqueFd file;
  int in_fd = STDIN_FILENO;
  if (path) {
    auto opened = open_input(*path);
    if (!opened) return std::unexpected(PlainError::of_source(std::move(opened.error())));
    file = std::move(*opened);
    in_fd = file.get();
  }
  // A pipe or device named as FILE is read like standard input: a table is sampled from the
  // stream's head, as its data can be read only once, and jsonl is never sampled, so each line
  // is written as it comes however long the writer keeps the pipe open.
  const mode_t file_type = path.has_value() ? file_type_of(in_fd) : 0;
  const bool regular_file = file_type == S_IFREG;
  const bool filters = view.hides_rows();
  const bool table = format == PlainFormat::kTable;
  // A directory that has to be sampled is refused as a source refuses it; plain jsonl without a
  // filter reads it and reports the system's reason.
  if (file_type == S_IFDIR && (table || filters)) {
    return std::unexpected(
        PlainError::of_source(SourceError::is_directory(lossy_utf8(path->native()))));
  }

  PlainWriter out(out_fd);
  PlainStream run(in_fd, out);
  std::vector<KeptLine> kept;

  // Lines handled before a read error still reach the output; the read error is the one
  // reported even when that last flush fails too.
  auto finish = [&](std::error_code read) -> std::expected<void, PlainError> {
    out.flush();
    if (read && !is_broken_pipe(read)) {
      return std::unexpected(PlainError::of_source(SourceError::read(read)));
    }
    if (read || !out.error() || is_broken_pipe(out.error())) return {};
    return std::unexpected(PlainError::of_write(out.error()));
  };

  // The schema: a sample of a regular file, the head of a stream, or none; then the view and
  // the columns set up against it.
  const std::optional<std::vector<std::string>> no_names;
  const auto& names = table ? columns : no_names;
  std::expected<SchemaSetup, SourceError> setup;
  if (regular_file && (table || filters)) {
    setup = set_up_from_file(in_fd, *path, time_format, view, names);
  } else {
    StartInput head = empty_schema();
    if (table) {
      SampleStats stats(time_format);
      if (auto sampled = sample_stream(run, stats, kept); !sampled) {
        if (is_broken_pipe(sampled.error())) return {};
        return std::unexpected(PlainError::of_source(SourceError::read(sampled.error())));
      }
      head = std::move(stats);
    }
    // Only sampling a source can fail.
    setup = std::move(*set_up_start(std::move(head), time_format, view, names));
  }
  if (!setup) return std::unexpected(PlainError::of_source(std::move(setup.error())));
  if (!setup->view) return std::unexpected(PlainError::of_view(std::move(setup->view.error())));
  // Only a view that filters is ever asked about a line.
  const CompiledView* filter = filters ? setup->view->get() : nullptr;

  std::expected<void, std::error_code> written;
  if (!table) {
    written = write_jsonl(run, out, filter);
  } else {
    TableContext context;
    context.view = filter;
    context.columns = std::move(setup->columns);
    context.time_format = &time_format;
    const SampledSchema& schema = setup->schema;
    context.plan = RowCellsPlan(schema.time, schema.level, schema.message, context.columns);
    written = write_table(run, out, context, std::move(kept));
  }
  return finish(written ? std::error_code() : written.error());
}

}  // namespace kesa::cli
