// The sample's reads of a source: windows of its bytes, each read in one piece, that answer
// what the line helpers of core/source/lines.hpp would (a line under the sample cap, the next
// LF, the line start before an offset) wherever they hold the bytes asked about.
//
// Internal to the sampler (sample.cpp). A `Window` belongs to one thread; the `Source` it reads
// is shared and read only through its thread-safe operations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/record/record.hpp"
#include "core/source/lines.hpp"
#include "core/source/source.hpp"

namespace kesa::sampling {

inline RecordError failed(SourceError error) {
  return RecordError::source_failed(std::move(error));
}

// How much one read brings in: the head's or the tail's lines, or a middle pick with the
// rest of its line and the line after it. A cached pick is read in a small window first, which
// holds both for most logs' lines, and again in the full one when it does not: what a read
// costs grows with the bytes it copies.
inline constexpr std::size_t kHeadWindow = 64 * 1024;
// The head's or the tail's lines of most logs (64 lines of up to 250 bytes) come in a smaller
// read first: the pages a read fills are touched, and each fresh page costs a fault.
inline constexpr std::size_t kFirstWindow = 16 * 1024;
inline constexpr std::size_t kPickWindow = 8 * 1024;
inline constexpr std::size_t kPickFirstWindow = 2 * 1024;

// A window of the source's bytes, read in one piece: the sample's lines lie close together (the
// head, the tail) or each needs a little around it (a middle pick), so one read serves many of
// them instead of several small reads each. Every answer is what the direct read gives; what
// the window does not settle is read directly. One buffer serves every read of the sample:
// fresh memory costs a page fault per page when first touched, more than the read itself.
class Window {
 public:
  explicit Window(const Source& source) : source_(source) {}

  // Reads [at, at + size), less at the end of the data.
  std::expected<void, RecordError> load(std::uint64_t at, std::size_t size) {
    std::optional<SourceError> error;
    bytes_.resize_and_overwrite(size, [&](char* data, std::size_t n) -> std::size_t {
      auto got = source_.read_at(at, std::span<char>(data, n));
      if (got) return *got;
      error = std::move(got.error());
      return 0;
    });
    start_ = at;
    if (error) return std::unexpected(failed(std::move(*error)));
    return {};
  }

  // As load, when the bytes are in memory already; false (the window empty) when they are not.
  std::expected<bool, RecordError> load_if_cached(std::uint64_t at, std::size_t size) {
    std::optional<SourceError> error;
    bool cached = true;
    bytes_.resize_and_overwrite(size, [&](char* data, std::size_t n) -> std::size_t {
      auto got = source_.read_at_if_cached(at, std::span<char>(data, n));
      if (!got) {
        error = std::move(got.error());
        return 0;
      }
      cached = got->has_value();
      return got->value_or(0);
    });
    start_ = at;
    if (error) return std::unexpected(failed(std::move(*error)));
    return cached;
  }

  // The first LF at or after `offset` (as find_newline), from the window where it holds
  // `offset`, then from windows read on from there, of `first` bytes and then of kHeadWindow;
  // with `stop`, only an LF before it (none: none there), and nothing is read from `stop` on.
  std::expected<std::optional<std::uint64_t>, RecordError> find_newline(
      std::uint64_t offset, std::uint64_t stop = UINT64_MAX, std::size_t first = kHeadWindow) {
    std::uint64_t pos = offset;
    if (offset >= start_ && offset < start_ + bytes_.size()) {
      if (auto lf = newline_from(offset)) return *lf < stop ? lf : std::nullopt;
      pos = start_ + bytes_.size();
    }
    for (std::size_t window = first; pos < stop; window = kHeadWindow) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(window, stop - pos));
      if (auto loaded = load(pos, size); !loaded) return std::unexpected(loaded.error());
      if (bytes_.empty()) return std::nullopt;
      if (auto lf = newline_from(pos)) return *lf < stop ? lf : std::nullopt;
      pos += bytes_.size();
    }
    return std::nullopt;
  }

  // The line at `offset` under the sample cap, as read_line_capped gives it, when the window
  // holds the line and its LF.
  std::optional<RawLine> line_at(std::uint64_t offset) const {
    if (offset < start_ || offset >= start_ + bytes_.size()) return std::nullopt;
    const std::string_view rest = std::string_view(bytes_).substr(offset - start_);
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    RawLine line;
    line.bytes.assign(content_before_lf(rest.substr(0, lf)));
    line.span = {offset, offset + line.bytes.size(), offset + lf + 1, true};
    return line;  // shorter than the cap: a window is far smaller
  }

  // One past the last LF strictly before `end` (as line_start_before), when the window settles
  // it: it holds that LF, or it starts at 0 with none before `end`.
  std::optional<std::uint64_t> line_start_before(std::uint64_t end) const {
    if (end <= start_ || end > start_ + bytes_.size()) return std::nullopt;
    const std::size_t lf = std::string_view(bytes_.data(), end - start_).rfind('\n');
    if (lf != std::string_view::npos) return start_ + lf + 1;
    if (start_ == 0) return 0;
    return std::nullopt;
  }

  // The byte at `offset`, when the window holds it.
  std::optional<char> byte_at(std::uint64_t offset) const {
    if (offset < start_ || offset >= start_ + bytes_.size()) return std::nullopt;
    return bytes_[offset - start_];
  }

  // The first LF at or after `offset`, when the window holds it.
  std::optional<std::uint64_t> newline_from(std::uint64_t offset) const {
    if (offset < start_ || offset >= start_ + bytes_.size()) return std::nullopt;
    const std::size_t lf = std::string_view(bytes_).find('\n', offset - start_);
    if (lf == std::string_view::npos) return std::nullopt;
    return start_ + lf;
  }

 private:
  const Source& source_;
  std::string bytes_;
  std::uint64_t start_ = 0;
};

}  // namespace kesa::sampling
