// What the end-to-end tests of one large record share: four shapes of record near the 8 MiB
// record cap, each of many small values or one long one, and the memory bounds their runs are
// held to. Under ThreadSanitizer the shadow of every byte touched counts in the resident size:
// there the output is checked and the memory is not. Under AddressSanitizer a process starts
// with about 120 MiB resident: there what the large record adds to a run over that of the small
// record alone is bounded instead, which a tree of the record (over 500 MiB) still breaks.
#pragma once

#include <cstddef>
#include <string>

namespace kesa::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentSizeTells = false;
#else
inline constexpr bool kResidentSizeTells = true;
#endif
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAbsolutePeak = false;
#else
inline constexpr bool kAbsolutePeak = true;
#endif

inline constexpr long kPeakBoundKib = 100 * 1024;
// What the record may add to a run's peak: its own bytes a few times over, no more.
inline constexpr long kGrowthBoundKib = 64 * 1024;

struct Shape {
  const char* name;
  std::string (*record)();  // compact, one line without its LF
  // Text the viewer's detail of the record draws, where it is checked.
  const char* detail_shows = nullptr;
};

// `count` copies of `item`, comma-separated.
inline std::string joined(std::size_t count, const std::string& item) {
  std::string out;
  out.reserve(count * (item.size() + 1));
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += item;
  }
  return out;
}

inline const Shape kShapes[] = {
    {"zeros", [] { return "{\"msg\":\"big\",\"a\":[" + joined(4194270, "0") + "]}"; }},
    {"arrays", [] { return "{\"msg\":\"big\",\"a\":[" + joined(600000, "[1,2,3]") + "]}"; }},
    // Past the detail's cap: the start of the string shows, cut at the cap.
    {"string", [] { return "{\"msg\":\"big\",\"s\":\"" + std::string(7 << 20, 's') + "\\\"\"}"; },
     "\"s\": \"sssssssssssssssssssssssssssssssssssssssssssssssss"},
    {"wide",
     [] {
       std::string record = "{\"msg\":\"big\"";
       for (int i = 0; i < 100000; ++i) record += ",\"key" + std::to_string(i) + "\":[0]";
       return record + "}";
     }},
};

}  // namespace kesa::test
