// Fuzz target: the quick rejects of compiled views against the full path. For any line and any
// view, `CompiledView::matches` (quick rejects first) and `matches_in_full` (every line parsed)
// give the same verdict; the level rejects and the level word search reject nothing the full
// path keeps; read as several lines, the bytes a view refuses as a run hold no row, and those it
// refuses as a run of search hits hold no row that hits the search; and every answer is the
// same at every vector level the processor has (simd.hpp).
// Input: a view byte, a flags byte, then the line.
//   view byte: bits 0-1 the level keys, bits 2-4 the level (7: no level filter), bit 5 exactly,
//              bits 6-7 with the flags' bits 4-5 the field filter
//   flags:     bit 0 the line is oversized, bit 1 the line is not the file's first, bits 6-7
//              a search of the whole line (none, ASCII without case, non-ASCII without case,
//              with case), bit 3 only the lines that hit it are rows
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/simd.hpp"
#include "core/scan/scan.hpp"
#include "core/source/lines.hpp"
#include "core/view/level_words.hpp"
#include "core/view/line_prefilter.hpp"
#include "core/view/view.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "view_prefilter_fuzz: %s\n", what);
  std::abort();
}

std::vector<kesa::FieldPath> level_keys(int which) {
  using kesa::FieldPath;
  switch (which) {
    case 0:
      return {FieldPath{"level"}};
    case 1:
      return {FieldPath{"level"}, FieldPath{"lvl"}, FieldPath{"severity"},
              FieldPath{"log", "level"}};
    case 2:
      return {FieldPath{"Level"}, FieldPath{"level"}, FieldPath{"log.level"}};
    default:
      return {FieldPath{"log", "level"}, FieldPath{"a", "b"}};
  }
}

struct FieldChoice {
  std::vector<std::string> path;
  const char* needle;
};

// Field filters: needles the quick reject takes and needles it must leave to the full path.
const FieldChoice kFields[] = {
    {{}, nullptr},          {{"service"}, "api"},  {{"msg"}, "ERR"},   {{"level"}, "warn"},
    {{"n"}, "12"},          {{"n"}, "e1"},         {{}, "ab"},         {{"a", "b"}, "x"},
    {{"msg"}, "a:b"},       {{"msg"}, "\xC3\xA9"}, {{"message"}, "k"}, {{"msg"}, "q\""},
    {{"msg"}, "tab\there"}, {{"msg"}, "/"},        {{"time"}, "2024"}, {{"n"}, "1.5x"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t view_byte = data[0];
  const std::uint8_t flags = data[1];
  const std::string_view line(reinterpret_cast<const char*>(data) + 2, size - 2);

  kesa::ViewSpec spec;
  const int level = (view_byte >> 2) & 7;
  if (level < kesa::kLevelCount) {
    spec.level = kesa::LevelFilter{
        static_cast<kesa::Level>(level),
        (view_byte & 0x20) != 0 ? kesa::LevelMode::kExactly : kesa::LevelMode::kAtLeast};
  }
  const FieldChoice& field = kFields[((view_byte >> 6) | ((flags >> 2) & 0x0C)) & 15];
  if (field.needle != nullptr) {
    kesa::FieldPath path;
    path.segments = field.path;
    spec.field_filter = kesa::FieldContains{path, field.needle};
  }
  if (const int search = flags >> 6; search != 0) {
    static const char* const kNeedles[] = {"ERR", "\xC5\x81u", "err"};
    spec.search =
        kesa::SearchSpec{kesa::SearchScope::full_raw(), kNeedles[search - 1], search == 3};
    spec.matches_only = (flags & 8) != 0;
  }
  const kesa::ViewRoleKeys keys{
      {kesa::FieldPath{"time"}}, level_keys(view_byte & 3), {kesa::FieldPath{"msg"}}};
  auto view = kesa::compile_view_with(spec, keys);
  if (!view) fail("the view does not compile");

  // At the baseline, then at every wider vector level the processor has: the same answers.
  const std::uint64_t offset = (flags & 2) != 0 ? 1 : 0;
  const bool oversized = (flags & 1) != 0;
  std::optional<bool> first_full;
  std::optional<bool> first_rejects;
  std::optional<std::size_t> first_place;
  std::optional<std::size_t> first_refused;
  std::optional<std::size_t> first_refused_hits;
  for (kesa::SimdLevel simd : kesa::cpu_simd_levels()) {
    const kesa::ScopedSimdLevel at_level(simd);
    const bool quick = view->matches(kesa::ScanLine(line, offset, oversized));
    const bool full = view->matches_in_full(kesa::ScanLine(line, offset, oversized));
    if (quick != full) fail("the quick rejects and the full path disagree");
    if (first_full && *first_full != full) fail("the full path differs between levels");
    first_full = full;

    if (spec.level) {
      const auto rules = kesa::LevelPrefilter::build(keys.level, *spec.level);
      const auto words = kesa::LevelWordFinder::build(*spec.level);
      const bool rejects = rules && rules->rejects(line);
      const std::size_t place = words ? words->find(line) : 0;
      if (rejects && full) fail("the level rejects refuse a row");
      if (place == std::string_view::npos && full) fail("the word search misses a row");
      if (first_rejects && *first_rejects != rejects)
        fail("the level rejects differ between levels");
      if (first_place && *first_place != place) fail("the word search differs between levels");
      first_rejects = rejects;
      first_place = place;
    }

    // The bytes as several lines: the run the view refuses holds no row.
    const std::size_t refused = view->refused_prefix(line);
    if (refused > line.size() || (refused > 0 && line[refused - 1] != '\n')) {
      fail("the refused run does not end at a line end");
    }
    if (first_refused && *first_refused != refused) fail("the refused run differs between levels");
    first_refused = refused;
    std::size_t start = 0;
    while (start < refused) {
      const std::size_t lf = line.find('\n', start);
      const kesa::ScanLine part(kesa::content_before_lf(line.substr(start, lf - start)),
                                start + offset);
      if (view->matches_in_full(part)) fail("the refused run holds a row");
      start = lf + 1;
    }
    const std::size_t refused_hits = view->refused_hit_prefix(line);
    if (refused_hits < refused || refused_hits > line.size() ||
        (refused_hits > 0 && line[refused_hits - 1] != '\n')) {
      fail("the refused run of hits does not end at a line end past the refused run");
    }
    if (first_refused_hits && *first_refused_hits != refused_hits) {
      fail("the refused run of hits differs between levels");
    }
    first_refused_hits = refused_hits;
    for (start = 0; start < refused_hits;) {
      const std::size_t lf = line.find('\n', start);
      const kesa::ScanLine part(kesa::content_before_lf(line.substr(start, lf - start)),
                                start + offset);
      if (view->matches_in_full(part) && view->search_hits(part)) {
        fail("the refused run of hits holds a row that hits the search");
      }
      start = lf + 1;
    }
  }
  return 0;
}
