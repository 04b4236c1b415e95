/*
 * Builds copy text by running the normal export as JSONL into an in-memory buffer with a size
 * limit, then reports the record count and whether the bytes had to be decoded lossily.
 */
#include "core/export/copy_text.hpp"

#include "core/text/utf8.hpp"

namespace kesa {

std::expected<std::size_t, IoError> CopyBuffer::write(std::string_view bytes) {
  // Written as a subtraction so it cannot overflow; this holds because bytes_ never grows past
  // COPY_LIMIT_BYTES.
  if (bytes.size() > COPY_LIMIT_BYTES - bytes_.size()) {
    return std::unexpected(IoError::other(std::string(kClipboardLimitText)));
  }
  bytes_.append(bytes);
  return bytes.size();
}

std::expected<CopyOutput, ExportError> build_copy_text(const IndexedSource& source,
                                                       const JobRequest& request,
                                                       const std::atomic<bool>& cancel) {
  JobRequest copy = request.clone();
  copy.format = ExportFormat::kJsonl;
  CopyBuffer buffer;
  ExportProgress progress;
  auto summary = export_records(source, copy, buffer, progress, cancel);
  if (!summary) {
    const ExportError& error = summary.error();
    // The buffer's limit error is recognised by its text and becomes too_large; any other export
    // error passes through.
    if (error.kind == ExportError::Kind::kWrite && error.io.kind == IoError::Kind::kOther &&
        error.io.text == kClipboardLimitText) {
      return std::unexpected(ExportError::too_large());
    }
    return std::unexpected(summary.error());
  }
  CopyOutput output;
  output.records = summary->records_written;
  // Invalid UTF-8 is replaced through lossy_utf8 and marked lossy; valid bytes are taken from the
  // buffer as they are.
  output.lossy = !is_valid_utf8(buffer.bytes());
  output.text = output.lossy ? lossy_utf8(buffer.bytes()) : std::move(buffer).take();
  return output;
}

}  // namespace kesa
