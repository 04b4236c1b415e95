/*
 * Builds and serves the sparse line index. `index_now` reads the source in kIndexPassBytes blocks,
 * counts LF bytes with `skip_lfs`, and publishes the checkpoints, bytes indexed and line count
 * under the mutex after each block. It sets the total only once the source is complete and fully
 * read. Lookups copy a checkpoint under the lock, then read from the source without it.
 * `make_index` publishes the first checkpoint, length and completeness before the thread exists;
 * `start_index` hands `index_thread_main` to a WorkerOwner whose cancel reaches the index through
 * a weak pointer.
 */
#include "core/source/line_index.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string_view>
#include <thread>

#include "core/platform/worker_thread.hpp"
#include "core/source/lf_search.hpp"
#include "core/source/lines.hpp"

namespace kesa {
namespace {

// Read size for `offset_of_line`'s walk from its checkpoint; long lines make the walk take several
// reads.
constexpr std::size_t kLookupBlock = 64 * 1024;
// How long a pass waits for the source to grow before it looks at the cancel flag again.
constexpr auto kGrowthWait = std::chrono::milliseconds(200);

}  // namespace

IndexProgress LineIndex::progress() const {
  std::lock_guard lock(mutex_);
  return {record_.total_lines, record_.error,         record_.bytes_indexed,
          record_.source_len,  record_.lines_counted, record_.source_complete};
}

std::vector<LineIndex::Checkpoint> LineIndex::checkpoints() const {
  std::lock_guard lock(mutex_);
  return record_.checkpoints;
}

std::expected<std::optional<std::uint64_t>, SourceError> LineIndex::line_of_offset(
    std::uint64_t offset, std::optional<Checkpoint> known) const {
  Checkpoint checkpoint;
  {
    std::lock_guard lock(mutex_);
    const auto& cps = record_.checkpoints;
    // An offset past `bytes_indexed` may lie in lines not counted yet, so it gets no answer rather
    // than a guess.
    if (offset > record_.bytes_indexed || cps.empty() || cps.front().second > offset) {
      return std::nullopt;
    }
    auto it = std::upper_bound(cps.begin(), cps.end(), offset,
                               [](std::uint64_t o, const Checkpoint& c) { return o < c.second; });
    checkpoint = *std::prev(it);
  }
  // `known` wins only when it lies between the checkpoint and `offset`, so fewer bytes are
  // counted.
  if (known && known->second <= offset && known->second > checkpoint.second) checkpoint = *known;
  auto count = count_newlines(*source_, checkpoint.second, offset);
  if (!count) return std::unexpected(std::move(count.error()));
  return checkpoint.first + *count;
}

std::expected<LineLookup, SourceError> LineIndex::offset_of_line(std::uint64_t n) const {
  if (n == 0) return LineLookup{LineLookup::kOutOfRange, 0};
  Checkpoint checkpoint;
  bool finished = false;
  {
    std::lock_guard lock(mutex_);
    const auto& r = record_;
    if (r.total_lines && *r.total_lines < n) return LineLookup{LineLookup::kOutOfRange, 0};
    const std::uint64_t number = (n - 1) / CHECKPOINT_LINES;
    // A missing checkpoint means no such line only once the total is known; otherwise the thread
    // may still publish it.
    if (number >= r.checkpoints.size()) {
      return LineLookup{r.total_lines ? LineLookup::kOutOfRange : LineLookup::kNotIndexedYet, 0};
    }
    checkpoint = r.checkpoints[static_cast<std::size_t>(number)];
    finished = r.total_lines.has_value() || r.source_complete;
  }
  std::uint64_t position = checkpoint.second;
  std::uint64_t skip = n - checkpoint.first;
  if (skip > 0) {
    std::unique_ptr<char[]> buffer(new char[kLookupBlock]);
    // `skip_lfs` lowers `skip` by the LFs it passes; the loop ends with `position` just past the
    // skip-th LF, the start of line n.
    while (skip > 0) {
      auto got = source_->read_at(position, std::span<char>(buffer.get(), kLookupBlock));
      if (!got) return std::unexpected(std::move(got.error()));
      // The data ended before line n began.
      if (*got == 0) {
        return LineLookup{finished ? LineLookup::kOutOfRange : LineLookup::kNotIndexedYet, 0};
      }
      position += skip_lfs(std::string_view(buffer.get(), *got), skip);
    }
  }
  // Completeness first: a spool that ends between the two questions then reads as growing.
  const bool complete = source_->is_complete();
  // A position at the length is just past a final LF, where no line starts (yet).
  if (position >= source_->len()) {
    return LineLookup{complete ? LineLookup::kOutOfRange : LineLookup::kNotIndexedYet, 0};
  }
  return LineLookup{LineLookup::kFound, position};
}

void index_thread_main(std::shared_ptr<LineIndex> index) {
  ::pthread_setname_np(::pthread_self(), "kesa-index");
  index_now(*index);
}

void index_now(LineIndex& ix) {
  const Source& source = *ix.source_;
  try {
    std::unique_ptr<char[]> buffer(new char[kIndexPassBytes]);
    std::uint64_t read_offset = 0;
    std::uint64_t lf_count = 0;
    char last_byte = 0;
    // Checkpoints found in the current block, published together once the block is done.
    std::vector<LineIndex::Checkpoint> local;
    // A checkpoint exactly at the source's length is not a line start yet; it is published once
    // the source grows past it.
    std::optional<LineIndex::Checkpoint> held_back;
    for (;;) {
      if (ix.cancelled()) return;
      // Completeness before length: a length read after "complete" is final.
      const bool complete = source.is_complete();
      const std::uint64_t len = source.len();
      {
        std::lock_guard lock(ix.mutex_);
        auto& r = ix.record_;
        // The first checkpoint appears as soon as the source has a byte, as `make_index` does.
        if (len > 0 && r.checkpoints.empty()) r.checkpoints.emplace_back(1, 0);
        if (held_back && held_back->second < len) {
          r.checkpoints.push_back(*held_back);
          held_back.reset();
        }
        r.source_len = len;
        r.source_complete = complete;
      }
      if (read_offset < len) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(len - read_offset, kIndexPassBytes));
        auto got = source.read_at(read_offset, std::span<char>(buffer.get(), want));
        if (!got) {
          std::lock_guard lock(ix.mutex_);
          ix.record_.error = got.error().message();
          return;
        }
        const std::size_t n = *got;
        if (n == 0) {
          // A source that reads short of its own length: treat it as not grown yet.
          source.wait_for_growth(len, kGrowthWait);
          continue;
        }
        std::string_view block(buffer.get(), n);
        std::size_t at = 0;
        while (at < n) {
          // LFs left until the next multiple of 1024: with `lf_count` 1000, `need` is 24, and
          // after them the checkpoint (1025, offset past that LF) is recorded.
          std::uint64_t need = CHECKPOINT_LINES - lf_count % CHECKPOINT_LINES;
          const std::uint64_t wanted = need;
          at += skip_lfs(block.substr(at), need);
          lf_count += wanted - need;
          if (need == 0) {
            const LineIndex::Checkpoint checkpoint{lf_count + 1, read_offset + at};
            if (checkpoint.second < len) {
              local.push_back(checkpoint);
            } else {
              held_back = checkpoint;
            }
          }
        }
        // Kept so that the total can tell whether the data ends with an unterminated line.
        last_byte = block.back();
        read_offset += n;
        std::lock_guard lock(ix.mutex_);
        auto& r = ix.record_;
        r.checkpoints.insert(r.checkpoints.end(), local.begin(), local.end());
        r.bytes_indexed = read_offset;
        r.lines_counted = lf_count;
        local.clear();
        continue;
      }
      if (complete) {
        // "a\nb" gives one LF plus one for the unterminated "b": 2 lines; "a\n" gives 1.
        const std::uint64_t total = len == 0 ? 0 : lf_count + (last_byte != '\n' ? 1 : 0);
        std::lock_guard lock(ix.mutex_);
        ix.record_.total_lines = total;
        return;
      }
      // Bounded wait, so the loop sees a cancel within kGrowthWait.
      source.wait_for_growth(len, kGrowthWait);
    }
  } catch (const std::exception& e) {
    // Any exception ends the pass with its message as the index's error.
    std::lock_guard lock(ix.mutex_);
    ix.record_.error = e.what();
  } catch (...) {
    std::lock_guard lock(ix.mutex_);
    ix.record_.error = "indexer failed";
  }
}

std::shared_ptr<LineIndex> spawn_index(SourceHandle source) {
  return spawn_index(std::move(source), process_workers());
}

std::shared_ptr<LineIndex> spawn_index(SourceHandle source, WorkerOwner& owner) {
  auto index = make_index(std::move(source));
  start_index(index, owner);
  return index;
}

std::shared_ptr<LineIndex> make_index(SourceHandle source) {
  auto index = std::make_shared<LineIndex>(std::move(source));
  // As the thread's pass does: completeness before length.
  const bool complete = index->source_->is_complete();
  const std::uint64_t len = index->source_->len();
  LineIndex::Record& r = index->record_;
  if (len > 0) r.checkpoints.emplace_back(1, 0);
  r.source_len = len;
  r.source_complete = complete;
  return index;
}

void start_index(const std::shared_ptr<LineIndex>& index) { start_index(index, process_workers()); }

void start_index(const std::shared_ptr<LineIndex>& index, WorkerOwner& owner) {
  auto started = owner.start(
      "kesa-index", [index] { index_thread_main(index); },
      [weak = std::weak_ptr<LineIndex>(index)] {
        if (auto alive = weak.lock()) alive->cancel();
      });
  if (!started) {
    // The index is still returned; its error tells why nothing will be counted.
    std::lock_guard lock(index->mutex_);
    index->record_.error = fmt::format("cannot start indexer: {}", started.error().message());
  }
}

std::shared_ptr<IndexedSource> IndexedSource::create(SourceHandle source) {
  return create(std::move(source), process_workers());
}

std::shared_ptr<IndexedSource> IndexedSource::create(SourceHandle source, WorkerOwner& owner) {
  // `source` is copied here and moved into the pairing afterwards, so both hold it.
  auto index = spawn_index(source, owner);
  return std::make_shared<IndexedSource>(std::move(source), std::move(index));
}

std::shared_ptr<IndexedSource> IndexedSource::create_unstarted(SourceHandle source) {
  auto index = make_index(source);
  return std::make_shared<IndexedSource>(std::move(source), std::move(index));
}

}  // namespace kesa
