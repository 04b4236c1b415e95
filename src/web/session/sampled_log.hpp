// `SampledLog`: the session's log and what was sampled from it. The indexed source, the time
// format, the start's view and column names never change; the schema, the column list chosen
// from it and the sample-final flag are replaced together by a re-sample while the input grows,
// until a sample is final.
//
// Threads: the immutable parts are read without a lock. The schema and the column list sit in
// their own `SwapSlot`s, each locked only to copy or swap (never both at once, never while
// reading the log). `replace_sample` swaps the schema first, then the column list: a reader that
// takes the column list before the schema (as a page of rows does) always finds a schema at least
// as new as the one the columns were chosen from. The flag is an atomic that only ever goes
// from false to true. Any number of re-samples may run at once; the later replacement wins.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/source/line_index.hpp"
#include "core/table/columns.hpp"
#include "core/time/timefmt.hpp"
#include "core/view/view.hpp"

namespace kesa::web {

// A value that is replaced whole and read by copying, under a reader-writer lock.
template <typename T>
class SwapSlot {
 public:
  explicit SwapSlot(T value) : value_(std::move(value)) {}
  T load() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void store(T value) {
    T old;
    {
      std::unique_lock lock(mutex_);
      std::swap(old, value_);
      value_ = std::move(value);
    }
    // `old` is destroyed here, outside the lock.
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_;
};

using SchemaHandle = std::shared_ptr<const SampledSchema>;

// What the log part starts from: the start's sample and the options it was taken with.
struct SampledLogInit {
  std::shared_ptr<IndexedSource> source;
  TimeFormat time_format;
  ViewSpec default_view;
  std::optional<std::vector<std::string>> column_names;  // as the start was given them
  SchemaHandle schema;
  std::vector<Column> columns;
  bool sample_final = true;
};

class SampledLog {
 public:
  explicit SampledLog(SampledLogInit init);
  SampledLog(const SampledLog&) = delete;
  SampledLog& operator=(const SampledLog&) = delete;

  const std::shared_ptr<IndexedSource>& source() const { return source_; }
  const TimeFormat& time_format() const { return time_format_; }
  const ViewSpec& default_view() const { return default_view_; }

  SchemaHandle schema() const { return schema_.load(); }
  std::vector<Column> columns() const { return columns_.load(); }
  bool sample_final() const { return sample_final_.load(std::memory_order_relaxed); }

  // Samples the log again while no sample is final and replaces the sample with the result,
  // columns chosen from the start's names again; a failed sample changes nothing. Reads the log
  // without holding any lock, so it belongs on the blocking pool.
  void resample();
  // Swaps in `schema`, then `columns`; sets the flag when `final`, and never clears it, so a
  // concurrent non-final re-sample never undoes a final one.
  void replace_sample(SchemaHandle schema, std::vector<Column> columns, bool final);

 private:
  const std::shared_ptr<IndexedSource> source_;
  const TimeFormat time_format_;
  const ViewSpec default_view_;
  const std::optional<std::vector<std::string>> column_names_;
  SwapSlot<SchemaHandle> schema_;
  SwapSlot<std::vector<Column>> columns_;
  std::atomic<bool> sample_final_;
};

}  // namespace kesa::web
