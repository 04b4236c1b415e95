// Fuzz target: the export writers' fast path against their full path. For any line, whatever a
// writer's `write_line` writes straight from the scanned line (JSON array, CSV, HTML) is byte
// for byte what its `write_record` writes for the same line parsed by our reader, and a line
// the fast path declines is one it wrote nothing for.
// The same input, as any bytes, holds the HTML text passes to one answer at every vector level:
// sanitising and escaping in one pass writes what sanitize_text and then the escaping wrote,
// and the escaping kernels write what a byte-by-byte escape writes; for well-formed UTF-8 the
// pass that takes the form as known writes the same.
// Input: a flags byte, then the line.
//   flags: bits 0-1 the format (JSON array, CSV, HTML; 3 is HTML too), bit 2 the line is the
//          file's first (a byte order mark is skipped), bit 3 a raw column among the columns,
//          bit 4 no schema, bit 5 times in UTC; flags 0xFF: the text passes also see the
//          bytes across the 64 KiB edge where long texts are cut into slices; bit 6: the text
//          passes also see the line after 1 + (flags & 63) bytes of ASCII
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export.hpp"
#include "core/export/export_formats.hpp"
#include "core/export/export_text.hpp"
#include "core/platform/simd.hpp"
#include "core/record/record.hpp"
#include "core/scan/scan.hpp"
#include "core/source/line_index.hpp"
#include "core/table/columns.hpp"
#include "core/text/display.hpp"
#include "core/text/utf8.hpp"
#include "core/time/timefmt.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "export_line_fuzz: %s\n", what);
  std::abort();
}

class StringWriter final : public kesa::ByteWriter {
 public:
  std::expected<std::size_t, kesa::IoError> write(std::string_view bytes) override {
    data += bytes;
    return bytes.size();
  }
  std::expected<void, kesa::IoError> flush() override { return {}; }
  std::string data;
};

std::shared_ptr<const kesa::SampledSchema> fuzz_schema() {
  using kesa::FieldPath;
  auto schema = std::make_shared<kesa::SampledSchema>();
  schema->time = kesa::RoleKeys{{FieldPath{"time"}, FieldPath{"ts"}}, true};
  schema->level =
      kesa::RoleKeys{{FieldPath{"level"}, FieldPath{"lvl"}, FieldPath{"log", "level"}}, true};
  schema->message = kesa::RoleKeys{{FieldPath{"msg"}, FieldPath{"message"}}, true};
  return schema;
}

kesa::JobRequest fuzz_request(kesa::ExportFormat format, std::uint8_t flags) {
  using kesa::FieldPath;
  using kesa::Role;
  kesa::JobRequest request;
  request.columns = {
      kesa::role_column(25, Role::kTime),          kesa::role_column(7, Role::kLevel),
      kesa::role_column(30, Role::kMessage),       kesa::field_column(FieldPath{"n"}, {}),
      kesa::field_column(FieldPath{"a", "b"}, {}), kesa::field_column(FieldPath{"Msg"}, {})};
  if ((flags & 8) != 0) request.columns.push_back(kesa::raw_column());
  request.time_format = *kesa::TimeFormat::create("%Y-%m-%d %H:%M:%S%.3f %z", (flags & 32) != 0);
  request.source_name = "fuzz.jsonl";
  if ((flags & 16) == 0) request.schema = fuzz_schema();
  request.format = format;
  return request;
}

// The HTML escaping, a byte at a time.
std::string reference_html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// At every vector level, or at the best one only.
void check_html_text(std::string_view text, bool every_level) {
  const std::string sanitized(kesa::sanitize_text(text).view());
  const std::string two_passes = reference_html_escape(sanitized);
  const bool well_formed = kesa::is_valid_utf8(text);
  for (const kesa::SimdLevel level : kesa::cpu_simd_levels()) {
    if (!every_level && level != kesa::cpu_simd_level()) continue;
    const kesa::ScopedSimdLevel at(level);
    std::string one_pass = "<pre>";
    kesa::append_html_sanitized(text, one_pass);
    if (std::string_view(one_pass).substr(5) != two_passes) fail("one pass and two passes differ");
    if (well_formed) {
      std::string known = "<pre>";
      kesa::append_html_sanitized_well_formed(text, known);
      if (known != one_pass) fail("the pass for well-formed text differs");
    }
    std::string escaped = "<td>";
    kesa::append_html_escaped(sanitized, escaped);
    if (std::string_view(escaped).substr(4) != two_passes) fail("escaping differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096 + 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_html_text(line, true);
  if ((flags & 0x40) != 0) {
    // The same bytes at another place in the kernels' 64-byte blocks.
    check_html_text(std::string(1 + (flags & 63), 'p') + line, true);
  }
  if (flags == 0xFF) {  // rare: the 64 KiB of text cost more than all the rest
    check_html_text(std::string(65536 - line.size() / 2, 'p') + line, false);
  }
  if (line.find('\n') != std::string::npos) return 0;
  const kesa::ExportFormat formats[] = {kesa::ExportFormat::kJson, kesa::ExportFormat::kCsv,
                                        kesa::ExportFormat::kHtml, kesa::ExportFormat::kHtml};
  const kesa::ExportFormat format = formats[flags & 3];
  const kesa::JobRequest request = fuzz_request(format, flags);
  const std::uint64_t offset = (flags & 4) != 0 ? 0 : 17;
  const kesa::IndexedSource no_source(nullptr, nullptr);  // valid lines never ask for one

  // Every page is finished, so what a writer still holds or writes last is compared too; the
  // same counters give the same last bytes.
  const kesa::ExportProgress progress;
  StringWriter fast_out;
  std::unique_ptr<kesa::ExportWriter> fast = kesa::make_export_writer(format);
  if (!fast->begin(fast_out, request)) fail("begin failed");
  const std::size_t head = fast_out.data.size();
  auto written = fast->write_line(fast_out, request, kesa::ScanLine(line, offset));
  if (!written) fail("write_line failed");
  if (!fast->finish(fast_out, request, progress)) fail("finish failed");
  if (!*written) {
    StringWriter empty_out;
    std::unique_ptr<kesa::ExportWriter> empty = kesa::make_export_writer(format);
    if (!empty->begin(empty_out, request)) fail("begin failed");
    const std::size_t empty_head = empty_out.data.size();
    if (!empty->finish(empty_out, request, progress)) fail("finish failed");
    if (fast_out.data.substr(head) != empty_out.data.substr(empty_head)) {
      fail("a declined line wrote bytes");
    }
    return 0;
  }

  StringWriter full_out;
  std::unique_ptr<kesa::ExportWriter> full = kesa::make_export_writer(format);
  if (!full->begin(full_out, request)) fail("begin failed");
  const std::size_t full_head = full_out.data.size();
  kesa::RawLine raw;
  raw.bytes = line;
  raw.span = {offset, offset + line.size(), offset + line.size() + 1, true};
  const kesa::ParsedRecord record = kesa::parse_record(1, std::move(raw));
  if (record.status.kind == kesa::ParseStatus::kInvalidJson) fail("fast path took invalid JSON");
  if (!full->write_record(full_out, request, no_source, record)) fail("write_record failed");
  if (!full->finish(full_out, request, progress)) fail("finish failed");
  // The HTML head carries the time of the export; only the rows and the end are compared.
  if (fast_out.data.substr(head) != full_out.data.substr(full_head)) {
    fail("fast and full rows differ");
  }
  return 0;
}
