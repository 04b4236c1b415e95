// Fuzz target: simdjson, the quick validator and our reader hold to one verdict. Whatever
// simdjson accepts, our reader accepts with the same value; whatever the quick validator
// proves, at any vector level, our reader accepts, and all levels answer alike; a line's one
// validation pass answers as our reader does, with the same error; the scan parser's verdict
// is always ours; every field backend (simdjson's, our Value, the text itself) reads every
// member alike; a text parsed where it lies, followed by arbitrary bytes, answers as its copy
// does; the text writer writes from an accepted text what the value writes, and at a limit a
// prefix of it; an array that the compact scan passes is already what the writer writes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/json/json_compact_text.hpp"
#include "core/json/json_quick.hpp"
#include "core/json/json_text.hpp"
#include "core/json/json_text_writer.hpp"
#include "core/platform/simd.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_differential_fuzz: %s\n", what);
  std::abort();
}

std::string walk(kesa::json::ObjectRef object) {
  std::string out;
  for (auto [key, field] : object) {
    out += key;
    out += '\x1f';
    field.append_json(out);
    out += '\x1e';
    auto found = object.find(key);
    if (!found) fail("iterated key not found");
    std::string a, b;
    found->append_json(a);
    field.append_json(b);
    if (a != b) fail("find and iteration disagree");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kesa::json;
  static ScanParser scan;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto ours = parse(text);
  // The one validation pass of a line (the quick validator, else the checker) gives our
  // reader's verdict, and its error where it refuses.
  {
    const auto line = validate_line(text);
    if (line.has_value() != ours.has_value()) fail("line validation's verdict differs");
    if (!ours && !(line.error() == ours.error())) fail("line validation's error differs");
  }
  // A validator per vector level, each run at its level (the baseline first).
  static QuickValidator quick_at[kesa::kSimdLevels];
  bool proved = false;
  for (const kesa::SimdLevel level : kesa::cpu_simd_levels()) {
    const kesa::ScopedSimdLevel at(level);
    const bool here = quick_at[static_cast<std::size_t>(level)].proves_valid(text);
    if (level != kesa::SimdLevel::kSse2 && here != proved) fail("quick kernels differ");
    proved = here;
  }
  if (proved && !ours) fail("quick validator proves what our reader refuses");
  // In place, with the input again after the text, as the next lines of a read buffer would be.
  bool in_place_fallback = false;
  {
    static ScanParser in_place;
    std::string buffer(text);
    do {
      buffer.append(size > 0 ? text : std::string_view("\""));
    } while (buffer.size() < size + kScanPadding);
    ScanParser::Result p = in_place.parse(std::string_view(buffer.data(), size), true);
    in_place_fallback = in_place.last_used_fallback();
    if ((p.verdict != ScanParser::Verdict::kInvalid) != ours.has_value()) fail("in-place verdict");
    if (ours) {
      if ((p.verdict == ScanParser::Verdict::kObject) != ours->is_object()) fail("in-place kind");
      if (!(p.root->to_value() == *ours)) fail("in-place value differs");
    }
  }
  ScanParser::Result r = scan.parse(text);
  if (in_place_fallback != scan.last_used_fallback()) fail("in-place reader choice differs");
  const bool simd_accepted = !scan.last_used_fallback();
  if ((r.verdict != ScanParser::Verdict::kInvalid) != ours.has_value()) fail("verdicts differ");
  if (!ours) return 0;
  const std::string whole = to_string(*ours);
  {
    std::string out;
    if (!append_json_from_text(out, text) || out != whole) fail("text writer differs");
    // Limits at both ends and a few from the input's own bytes, so each run cuts elsewhere.
    const std::size_t limits[] = {0,
                                  1,
                                  whole.size() - 1,
                                  whole.size(),
                                  whole.size() / 2,
                                  size > 0 ? data[0] % (whole.size() + 1) : 0,
                                  size > 1 ? (data[size - 1] * 31u) % (whole.size() + 1) : 0};
    for (const std::size_t limit : limits) {
      out.assign("x");
      const bool fit = append_json_from_text(out, text, limit);
      if (out.compare(1, std::string::npos, whole, 0, limit) != 0) fail("text writer's prefix");
      if (fit != (limit >= whole.size())) fail("text writer's fit");
    }
  }
  namespace scan_text = kesa::json::text;
  if (const std::size_t at = scan_text::skip_space(text, 0); at < size && text[at] == '[') {
    const scan_text::CompactSpan span = scan_text::compact_array(text, at, size);
    if (span.end != scan_text::CompactSpan::kNot && text.substr(at, span.end - at) != whole)
      fail("compact array differs");
  }
  if ((r.verdict == ScanParser::Verdict::kObject) != ours->is_object()) fail("object verdict");
  Value theirs = r.root->to_value();
  if (!(theirs == *ours)) fail(simd_accepted ? "simdjson value differs" : "fallback differs");
  if (to_string(theirs) != whole) fail("written texts differ");
  std::string json;
  r.root->append_json(json);
  if (json != whole) fail("append_json differs");
  if (ours->is_object()) {
    if (walk(r.root->as_object()) != walk(ObjectRef(ours->as_object())))
      fail("member walks differ");
  }
  // The text backend: the value read from its own bytes, and its start as a cell asks for it.
  if (!validate_line(text)) fail("line validation refuses what our reader accepts");
  const FieldRef own = FieldRef::of_text(text);
  if (!(own.to_value() == *ours)) fail("text value differs");
  std::string own_json;
  own.append_json(own_json);
  if (own_json != to_string(*ours)) fail("text append_json differs");
  std::string cut;
  const bool fit = own.append_json(cut, own_json.size() / 2);
  if (cut != own_json.substr(0, own_json.size() / 2) || fit)
    fail("text append_json prefix differs");
  if (ours->is_object() && walk(own.as_object()) != walk(ObjectRef(ours->as_object())))
    fail("text member walks differ");
  return 0;
}
