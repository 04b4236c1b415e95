#include "core/source/lines.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/source/lf_search.hpp"

namespace kesa {
namespace {

constexpr std::size_t kSmallBlock = 4 * 1024;
constexpr std::size_t kLargeBlock = 64 * 1024;

// A read buffer that starts small (most lines are short) and grows once to 64 KiB.
class GrowingBuffer {
 public:
  explicit GrowingBuffer(std::size_t first) : data_(new char[first]), size_(first) {}
  std::span<char> span() { return {data_.get(), size_}; }
  const char* data() const { return data_.get(); }
  void grow() {
    if (size_ == kLargeBlock) return;
    data_.reset(new char[kLargeBlock]);
    size_ = kLargeBlock;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_;
};

std::size_t find_lf(const char* p, std::size_t n) {
  const void* lf = std::memchr(p, '\n', n);
  return lf == nullptr ? std::string_view::npos
                       : static_cast<std::size_t>(static_cast<const char*>(lf) - p);
}

}  // namespace

std::expected<std::optional<RawLine>, SourceError> read_line_capped(const Source& source,
                                                                    std::uint64_t offset,
                                                                    std::uint64_t cap) {
  if (offset >= source.len()) return std::nullopt;
  RawLine line;
  line.span.start = offset;
  GrowingBuffer buffer(kSmallBlock);
  std::uint64_t pos = offset;
  bool previous_block_ended_in_cr = false;
  for (;;) {
    auto got = source.read_at(pos, buffer.span());
    if (!got) return std::unexpected(std::move(got.error()));
    const std::size_t n = *got;
    if (n == 0) {
      line.span.end = line.span.next = pos;
      line.span.terminated = false;
      line.truncated = pos - offset > cap;
      return line;
    }
    const char* block = buffer.data();
    const std::size_t lf = find_lf(block, n);
    const std::size_t take = lf == std::string_view::npos ? n : lf;
    if (line.bytes.size() < cap) {
      line.bytes.append(
          block, static_cast<std::size_t>(std::min<std::uint64_t>(take, cap - line.bytes.size())));
    }
    if (lf != std::string_view::npos) {
      const std::uint64_t p = pos + lf;
      // The line's bytes before its LF end in this block, or (LF first in the block) in the
      // previous one.
      const bool cr = lf > 0 ? content_before_lf({block, lf}).size() < lf
                             : (p > offset && previous_block_ended_in_cr);
      line.span.end = cr ? p - 1 : p;
      line.span.next = p + 1;
      line.span.terminated = true;
      const std::uint64_t content = line.span.end - offset;
      line.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, content)));
      line.truncated = content > cap;
      return line;
    }
    previous_block_ended_in_cr = block[n - 1] == '\r';
    pos += n;
    buffer.grow();
  }
}

std::expected<std::optional<std::uint64_t>, SourceError> find_newline(const Source& source,
                                                                      std::uint64_t offset) {
  GrowingBuffer buffer(kSmallBlock);
  std::uint64_t pos = offset;
  for (;;) {
    auto got = source.read_at(pos, buffer.span());
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::nullopt;
    const std::size_t lf = find_lf(buffer.data(), *got);
    if (lf != std::string_view::npos) return pos + lf;
    pos += *got;
    buffer.grow();
  }
}

std::expected<std::optional<std::uint64_t>, SourceError> next_line_start(const Source& source,
                                                                         std::uint64_t offset) {
  auto lf = find_newline(source, offset);
  if (!lf) return std::unexpected(std::move(lf.error()));
  if (!*lf) return std::nullopt;
  const std::uint64_t next = **lf + 1;
  if (next < source.len()) return next;
  return std::nullopt;
}

std::expected<std::optional<std::uint64_t>, SourceError> align_to_line_start(const Source& source,
                                                                             std::uint64_t offset) {
  if (offset >= source.len()) return std::nullopt;
  if (offset == 0) return std::uint64_t{0};
  char before = 0;
  auto got = source.read_at(offset - 1, std::span<char>(&before, 1));
  if (!got) return std::unexpected(std::move(got.error()));
  if (*got == 1 && before == '\n') return offset;
  return next_line_start(source, offset);
}

std::expected<std::optional<std::uint64_t>, SourceError> find_prev_newline(const Source& source,
                                                                           std::uint64_t end) {
  std::uint64_t e = std::min(end, source.len());
  std::unique_ptr<char[]> buffer(new char[kLargeBlock]);
  while (e > 0) {
    const std::uint64_t s = e > kLargeBlock ? e - kLargeBlock : 0;
    auto got = source.read_at(s, std::span<char>(buffer.get(), static_cast<std::size_t>(e - s)));
    if (!got) return std::unexpected(std::move(got.error()));
    const std::size_t lf = find_last_lf(std::string_view(buffer.get(), *got));
    if (lf != std::string_view::npos) return s + lf;
    e = s;
  }
  return std::nullopt;
}

std::expected<std::uint64_t, SourceError> count_newlines(const Source& source, std::uint64_t from,
                                                         std::uint64_t to) {
  std::uint64_t count = 0;
  if (from >= to) return count;
  std::unique_ptr<char[]> buffer(new char[kLargeBlock]);
  std::uint64_t pos = from;
  while (pos < to) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kLargeBlock, to - pos));
    auto got = source.read_at(pos, std::span<char>(buffer.get(), want));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) break;
    count += count_lf(std::string_view(buffer.get(), *got));
    pos += *got;
  }
  return count;
}

FdBufferedStream::FdBufferedStream(int fd, std::size_t capacity) : fd_(fd), buffer_(capacity) {}

void FdBufferedStream::on_wait(std::function<void()> hook) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) return;
  wait_hook_ = std::move(hook);
}

std::expected<std::string_view, std::error_code> FdBufferedStream::fill() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    if (wait_hook_) {
      struct pollfd ready {
        fd_, POLLIN, 0
      };
      if (::poll(&ready, 1, 0) == 0) wait_hook_();
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::error_code(errno, std::system_category()));
      }
      end_ = static_cast<std::size_t>(n);
      break;
    }
  }
  return std::string_view(buffer_.data() + begin_, end_ - begin_);
}

void FdBufferedStream::consume(std::size_t n) { begin_ = std::min(end_, begin_ + n); }

std::expected<void, std::error_code> CappedLineReader::copy_rest(
    const std::function<void(std::string_view)>& sink) {
  if (!skip_rest_) return {};
  LineEndFilter filter;
  for (;;) {
    auto buf = stream_->fill();
    if (!buf) return std::unexpected(buf.error());
    if (buf->empty()) {
      filter.at_end(sink);
      break;
    }
    const std::size_t lf = find_lf(buf->data(), buf->size());
    if (lf != std::string_view::npos) {
      filter.feed(buf->substr(0, lf), sink);
      filter.at_lf();
      stream_->consume(lf + 1);
      break;
    }
    filter.feed(*buf, sink);
    stream_->consume(buf->size());
  }
  skip_rest_ = false;
  return {};
}

std::expected<CappedReadResult, std::error_code> read_capped_line_from(CappedLineReader& reader,
                                                                       std::string& line,
                                                                       std::uint64_t cap) {
  if (reader.skip_rest_) {
    // The rest of the line the previous read cut short is skipped.
    auto skipped = reader.copy_rest([](std::string_view) {});
    if (!skipped) return std::unexpected(skipped.error());
  }
  BufferedStream& stream = *reader.stream_;
  line.clear();
  bool first = true;
  for (;;) {
    auto buf = stream.fill();
    if (!buf) return std::unexpected(buf.error());
    if (buf->empty()) {
      if (first) return CappedReadResult{CappedRead::kEnd, false};
      return CappedReadResult{CappedRead::kLine, false};
    }
    first = false;
    const std::size_t lf = find_lf(buf->data(), buf->size());
    const std::size_t take = lf == std::string_view::npos ? buf->size() : lf;
    const std::uint64_t room = cap - std::min<std::uint64_t>(cap, line.size());
    if (take > room) {
      const auto part = static_cast<std::size_t>(room);
      line.append(buf->data(), part);
      stream.consume(part);
      reader.skip_rest_ = true;
      return CappedReadResult{CappedRead::kTruncated, false};
    }
    line.append(buf->data(), take);
    if (lf != std::string_view::npos) {
      stream.consume(lf + 1);
      line.resize(content_before_lf(line).size());
      return CappedReadResult{CappedRead::kLine, true};
    }
    stream.consume(take);
  }
}

}  // namespace kesa
