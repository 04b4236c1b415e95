// Copy: a selection, a view or one record as clipboard text: the lines as stored, in file order,
// each followed by LF, at most 10 MiB. Runs the export driver in the jsonl format into a
// `CopyBuffer` that refuses to grow past the limit.
//
// `build_copy_text` runs entirely on the caller's thread (the terminal viewer's copy thread or a
// blocking job of browser mode); only the cancel flag is shared with another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "core/export/export.hpp"

namespace kesa {

inline constexpr std::size_t COPY_LIMIT_BYTES = 10485760;
inline constexpr std::string_view kClipboardLimitText = "clipboard limit";

// A growable byte buffer that refuses any write which would take it past COPY_LIMIT_BYTES
// (kOther "clipboard limit"); a refused write appends nothing.
class CopyBuffer final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::string_view bytes) override;
  std::expected<void, IoError> flush() override { return {}; }

  const std::string& bytes() const { return bytes_; }
  std::string take() && { return std::move(bytes_); }

 private:
  std::string bytes_;
};

struct CopyOutput {
  std::string text;           // valid UTF-8: ill-formed sequences replaced by U+FFFD
  std::uint64_t records = 0;  // records copied
  bool lossy = false;         // the copied bytes were not valid UTF-8

  bool operator==(const CopyOutput&) const = default;
};

// The request's records as text, whatever its format. More than 10 MiB: kTooLarge; otherwise
// the export driver's errors (kAccess, kWrite, kCancelled). The request is not changed.
std::expected<CopyOutput, ExportError> build_copy_text(const IndexedSource& source,
                                                       const JobRequest& request,
                                                       const std::atomic<bool>& cancel);

}  // namespace kesa
