/*
 * Streams a request's records to a byte writer: export_records stacks a byte counter and a 64 KiB
 * buffer over the caller's writer, opens the format's ExportWriter and hands both to an ExportRun.
 * The run walks one of three scopes: a view up to its frozen length, a selection's scan bounds, or
 * a selection's marks one by one. Its sink sends each accepted line down the cheapest path: raw
 * bytes for jsonl, the writer's write_line fast path, or a parsed record through write_record. The
 * run keeps writer errors and stops, and export_records turns them into the result only after the
 * walk returns, so begin, the walk, finish and the final flush run strictly in that order.
 */
#include "core/export/export.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>

#include "core/export/copy_text.hpp"
#include "core/scan/scan.hpp"
#include "core/source/lines.hpp"
#include "core/view/view.hpp"

namespace kesa {
namespace {

// Adds every byte the caller's writer accepts to the bytes-written counter.
class CountingWriter final : public ByteWriter {
 public:
  // It sits under the buffer, so progress.bytes_written grows when the buffer hands bytes on
  // rather than once per record, and it counts only what the inner writer reports as accepted.
  CountingWriter(ByteWriter& inner, std::atomic<std::uint64_t>& counter)
      : inner_(inner), counter_(counter) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    auto written = inner_.write(bytes);
    if (written) counter_.fetch_add(*written, std::memory_order_relaxed);
    return written;
  }
  std::expected<void, IoError> flush() override { return inner_.flush(); }

 private:
  ByteWriter& inner_;
  std::atomic<std::uint64_t>& counter_;
};

// A 64 KiB buffer in front of a writer. What is still buffered when it goes is handed on, and an
// error doing so is ignored (the failing paths discard the output anyway).
class BufferedWriter final : public ByteWriter {
 public:
  explicit BufferedWriter(ByteWriter& inner) : inner_(inner) {
    buffer_.reserve(EXPORT_BUFFER_BYTES);
  }
  // The destructor hands on leftover bytes but never calls the inner writer's flush;
  // export_records calls flush() itself on success, which is what reports a final error.
  ~BufferedWriter() override { (void)flush_buffer(); }

  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    // Flushing first keeps bytes in order: with 60 KiB buffered, a 10 KiB write sends the 60 KiB
    // on and then buffers the 10 KiB.
    if (buffer_.size() + bytes.size() > EXPORT_BUFFER_BYTES) {
      if (auto flushed = flush_buffer(); !flushed) return std::unexpected(flushed.error());
    }
    // A write of 64 KiB or more only gets here with an empty buffer, because the sum above exceeds
    // the limit whenever anything was buffered, so writing it straight through cannot reorder
    // bytes.
    if (bytes.size() >= EXPORT_BUFFER_BYTES) return inner_.write(bytes);
    buffer_.append(bytes);
    return bytes.size();
  }
  std::expected<void, IoError> flush() override {
    if (auto flushed = flush_buffer(); !flushed) return flushed;
    return inner_.flush();
  }

 private:
  std::expected<void, IoError> flush_buffer() {
    // What was written before a failure leaves the buffer all the same.
    std::size_t done = 0;
    auto write_some = [&](std::string_view rest) {
      auto written = inner_.write(rest);
      if (written) done += *written;
      return written;
    };
    auto result = write_whole(std::string_view(buffer_), write_some, IoError::write_zero);
    // Only the bytes actually taken are erased, so after a failure the unsent tail stays at the
    // front and the destructor's attempt resumes from exactly there.
    buffer_.erase(0, done);
    return result;
  }

  ByteWriter& inner_;
  std::string buffer_;
};

// One call of export_records: the sink that turns scanned lines into output, and the walks.
class ExportRun {
 public:
  // raw_mode_ is fixed for the run: in jsonl every line that is not oversized is written as its
  // own bytes plus LF, without asking the format writer.
  ExportRun(const IndexedSource& source, const JobRequest& request, ByteWriter& out,
            ExportProgress& progress, const std::atomic<bool>& cancel, ExportWriter& writer)
      : source_(source),
        request_(request),
        out_(out),
        progress_(progress),
        cancel_(cancel),
        writer_(writer),
        raw_mode_(request.format == ExportFormat::kJsonl) {}

  // Walks the scope. Answers an error of the walk itself (stale selection, read errors); a
  // writer's error is kept in `error_` instead, and a stop in `stopped_`.
  std::expected<void, ExportError> walk() {
    // Lines are scanned from offset 0 and only those starting below upto are taken, so lines
    // appended after the request are left out; upto 0 writes nothing.
    if (const auto* view = std::get_if<JobScope::View>(&request_.scope.value)) {
      if (view->upto == 0) return {};
      const CompiledView& compiled = *view->view;
      return scan_walk(0, view->upto, [&](const ScanLine& line) { return compiled.matches(line); });
    }
    const Selection& selection = std::get<Selection>(request_.scope.value);
    // A selection made for another generation of the source fails the whole export as stale; only
    // begin's output has been written by then.
    if (selection.generation() != source_.source->generation()) {
      return std::unexpected(ExportError::access_failed(RecordError::stale()));
    }
    // Ranges or snapshots need a scan between scan_bounds with each line tested by contains; a
    // selection with neither is read mark by mark.
    if (!selection.ranges().empty() || !selection.snapshots().empty()) {
      auto [start, end] = selection.scan_bounds();
      if (start >= end) return {};
      return scan_walk(start, end, [&](const ScanLine& line) { return selection.contains(line); });
    }
    return marks_walk(selection);
  }

  bool stopped() const { return stopped_; }
  std::optional<ExportError>& error() { return error_; }

 private:
  // Scans [start, bound) in slices of 64 MiB, giving every line that `accept` takes to the sink.
  template <class Accept>
  std::expected<void, ExportError> scan_walk(std::uint64_t start, std::uint64_t bound,
                                             Accept accept) {
    bool end_reached = false;
    // The filter answers false for every line, so lines reach the output only through sink. Once
    // the run stops or a line reaches bound, end_reached turns every later line of the slice into
    // a no-op.
    auto filter = predicate_fn([&](const ScanLine& line) {
      if (stopped_ || end_reached || line.offset >= bound) {
        end_reached = true;
        return false;
      }
      if (!accept(line)) return false;
      if (!sink(line)) stopped_ = true;
      return false;
    });
    std::uint64_t position = start;
    // Each scan_forward call reads at most 64 MiB, so the stop and bound checks below also run
    // between slices; a bound of 150 MiB from 0 takes three calls, each resuming at
    // step->position.
    for (;;) {
      ScanLimits limits;
      limits.max_bytes = EXPORT_SLICE_BYTES;
      limits.cancel = &cancel_;
      auto step = scan_forward(*source_.source, position, std::numeric_limits<std::uint64_t>::max(),
                               limits, filter);
      if (!step) return std::unexpected(ExportError::source_failed(std::move(step.error())));
      // A cancelled scan and a sink that refused a line both end as stopped_; export_records then
      // tells a kept writer error apart from a plain cancel.
      if (step->cancelled || stopped_) {
        stopped_ = true;
        return {};
      }
      if (end_reached || !step->more) return {};
      position = step->position;
      if (position >= bound) return {};
    }
  }

  // A selection of marks only: reads exactly the marked records, in offset order.
  std::expected<void, ExportError> marks_walk(const Selection& selection) {
    const Source& source = *source_.source;
    for (std::uint64_t mark : selection.marks()) {
      if (selection.excluded().contains(mark)) continue;
      // Excluded marks are skipped before the cancel check. A mark where record_at finds no record
      // is skipped, while a read error fails the export with kAccess.
      if (cancel_.load(std::memory_order_relaxed)) {
        stopped_ = true;
        return {};
      }
      auto record = record_at(source, source.generation(), mark);
      if (!record) return std::unexpected(ExportError::access_failed(std::move(record.error())));
      if (!record->has_value()) continue;
      ParsedRecord& parsed = **record;
      // The record becomes a ScanLine whose oversized flag is its raw_truncated, so marked records
      // take the same sink paths as scanned lines.
      ScanLine line(parsed.raw, mark, parsed.raw_truncated);
      if (!sink(line)) {
        stopped_ = true;
        return {};
      }
    }
    return {};
  }

  // Writes one line; answers whether the export may go on.
  bool sink(const ScanLine& line) {
    // Checked on every line, so a cancel takes effect between records even inside a long slice.
    if (cancel_.load(std::memory_order_relaxed)) return false;
    // Raw mode never parses these lines, so in a jsonl export progress.malformed counts only
    // oversized lines.
    if (raw_mode_ && !line.oversized) {
      auto written = out_.write_all(line.bytes);
      if (written) written = out_.write_all("\n");
      if (!written) return keep(ExportError::write_failed(std::move(written.error())));
      progress_.records_written.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    // write_line answers false having written nothing, so falling through to the parsed path
    // cannot duplicate output.
    if (!line.oversized) {
      auto written = writer_.write_line(out_, request_, line);
      if (!written) return keep(std::move(written.error()));
      if (*written) {
        progress_.records_written.fetch_add(1, std::memory_order_relaxed);
        return true;
      }
    }
    RawLine raw;
    raw.bytes.assign(line.bytes);
    raw.truncated = line.oversized;
    // A whole line's span comes from its own offsets without a read: 20 bytes at offset 100 give
    // the values 100 and 120.
    if (!line.oversized) {
      raw.span = {line.offset, line.offset + line.bytes.size(), line.offset + line.bytes.size(),
                  false};
    } else {
      // Only the span is wanted: a cap of 0 measures the line without copying it.
      auto full = read_line_capped(*source_.source, line.offset, 0);
      if (!full) return keep(ExportError::source_failed(std::move(full.error())));
      // A line the scan found but that can no longer be read at its offset is reported as a write
      // failure with unexpected_eof.
      if (!full->has_value()) return keep(ExportError::write_failed(IoError::unexpected_eof()));
      raw.span = (*full)->span;
    }
    ParsedRecord record = parse_record(source_.source->generation(), std::move(raw));
    if (record.status.kind == ParseStatus::kInvalidJson ||
        record.status.kind == ParseStatus::kOversized) {
      progress_.malformed.fetch_add(1, std::memory_order_relaxed);
    }
    auto written = writer_.write_record(out_, request_, source_, record);
    if (!written) return keep(std::move(written.error()));
    progress_.records_written.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // Each caller stops at the first false, so at most one error is ever kept.
  bool keep(ExportError error) {
    error_ = std::move(error);
    return false;
  }

  const IndexedSource& source_;
  const JobRequest& request_;
  ByteWriter& out_;
  ExportProgress& progress_;
  const std::atomic<bool>& cancel_;
  ExportWriter& writer_;
  const bool raw_mode_;
  bool stopped_ = false;
  std::optional<ExportError> error_;
};

}  // namespace

JobScope JobScope::clone() const {
  if (const auto* view = std::get_if<View>(&value)) return {*view};
  return {std::get<Selection>(value).clone()};
}

JobRequest JobRequest::clone() const {
  return {columns, time_format, source_name, scope.clone(), schema, format};
}

ExportError ExportError::write_failed(IoError error) {
  std::string text = ::fmt::format("write failed: {}", error.text);
  return {Kind::kWrite, std::move(error), std::move(text)};
}

// COPY_LIMIT_BYTES >> 20 turns 10485760 into 10, so the text reads in whole MiB.
ExportError ExportError::too_large() {
  return {Kind::kTooLarge,
          {},
          ::fmt::format("more than {} MiB; export to a file instead", COPY_LIMIT_BYTES >> 20)};
}

std::expected<ExportSummary, ExportError> export_records(const IndexedSource& source,
                                                         const JobRequest& request, ByteWriter& out,
                                                         ExportProgress& progress,
                                                         const std::atomic<bool>& cancel) {
  CountingWriter counted(out, progress.bytes_written);
  BufferedWriter buffered(counted);
  std::unique_ptr<ExportWriter> writer = make_export_writer(request.format);
  // begin writes into the buffer; if it fails, the walk never starts.
  if (auto begun = writer->begin(buffered, request); !begun) return std::unexpected(begun.error());

  ExportRun run(source, request, buffered, progress, cancel, *writer);
  // Failures are checked in order: a walk error, then a writer error the run kept, then a stop or
  // a cancel seen after the walk. Only a clean run reaches finish and the flush.
  if (auto walked = run.walk(); !walked) return std::unexpected(std::move(walked.error()));
  if (run.error()) return std::unexpected(std::move(*run.error()));
  if (run.stopped() || cancel.load(std::memory_order_relaxed)) {
    return std::unexpected(ExportError::cancelled());
  }
  if (auto finished = writer->finish(buffered, request, progress); !finished) {
    return std::unexpected(finished.error());
  }
  // This explicit flush is the only place a final write error is reported; the buffer's destructor
  // would hand the bytes on but drop the error.
  if (auto flushed = buffered.flush(); !flushed) {
    return std::unexpected(ExportError::write_failed(std::move(flushed.error())));
  }
  // The summary reads the shared counters, which are added to here but never reset, so a reused
  // ExportProgress carries its earlier counts into the result.
  return ExportSummary{progress.records_written.load(), progress.bytes_written.load(),
                       progress.malformed.load()};
}

}  // namespace kesa
