// Fuzz target: the needle matcher's fast paths against the regular-expression engine. For any
// needle and haystack, `find_bytes` of the compiled matcher (the two-byte filter of exact and
// ASCII-folded needles, the anchor pair search of non-ASCII case-insensitive ones) answers as
// the engine alone does, on the haystack and on its shorter prefixes and suffixes; the engine
// finds nothing in the bytes before `first_candidate`'s offset (nothing at all when it says
// npos), which is where a case-sensitive needle starts; and every answer is the same at every
// vector level the processor has (simd.hpp).
// Input: a flags byte, a needle length byte, the needle, then the haystack.
//   flags: bit 0 case-sensitive
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform/simd.hpp"
#include "core/view/needle.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "needle_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool case_sensitive = (data[0] & 1) != 0;
  const std::size_t needle_size = std::min<std::size_t>(data[1], size - 2);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view needle = rest.substr(0, needle_size);
  const std::string_view hay = rest.substr(needle_size);

  auto matcher = kesa::compile_needle(needle, case_sensitive);
  if (!matcher) return 0;  // the engine refuses the needle (invalid UTF-8)
  const kesa::NeedleMatcher engine = kesa::engine_only(*matcher);

  // The haystack and the parts of it that end or start a few bytes in, so that every kernel's
  // last register and short-haystack path meet the same bytes.
  std::vector<std::string_view> parts = {hay};
  for (std::size_t cut = 1; cut <= 3 && cut <= hay.size(); ++cut) {
    parts.push_back(hay.substr(cut));
    parts.push_back(hay.substr(0, hay.size() - cut));
  }
  std::vector<bool> expected;
  for (std::string_view part : parts) expected.push_back(engine.find_bytes(part));
  std::vector<std::size_t> candidates;
  for (kesa::SimdLevel simd : kesa::cpu_simd_levels()) {
    const kesa::ScopedSimdLevel at_level(simd);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (matcher->find_bytes(parts[i]) != expected[i]) {
        fail("the fast path and the engine disagree");
      }
      const std::size_t at = matcher->first_candidate(parts[i]);
      if (candidates.size() < parts.size()) {
        candidates.push_back(at);
      } else if (candidates[i] != at) {
        fail("the first candidate differs between levels");
      }
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const std::size_t at = candidates[i];
    if (at == std::string_view::npos) {
      if (expected[i]) fail("no candidate where the engine finds the needle");
      continue;
    }
    if (at > part.size()) fail("the first candidate lies past the bytes");
    if (at > 0 && engine.find_bytes(part.substr(0, at))) fail("a match before the first candidate");
    if (case_sensitive && !needle.empty() && part.substr(at, needle.size()) != needle) {
      fail("a case-sensitive candidate is not the needle");
    }
  }
  return 0;
}
