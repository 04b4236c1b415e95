// Fuzz target: a date-time text reads the same whatever was read just before it. The input is
// texts split at LF; each is read after its predecessor (which leaves the reading of their
// shared seconds behind) and again after unrelated texts, in UTC and in the local zone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/timefmt.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "time_text_fuzz: %s\n", what);
  std::abort();
}

bool same(const std::optional<kesa::Timestamp>& a, const std::optional<kesa::Timestamp>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (a->seconds == b->seconds && a->nanos == b->nanos);
}

// Texts with other seconds, more than any memory of recent readings holds.
void read_unrelated() {
  static const std::string kOthers[] = {"2001-01-01T00:00:01Z", "2001-01-01T00:00:02Z",
                                        "2001-01-01T00:00:03Z", "2001-01-01T00:00:04Z",
                                        "2001-01-01T00:00:05Z", "2001-01-01T00:00:06Z",
                                        "2001-01-01T00:00:07Z", "2001-01-01T00:00:08Z"};
  for (const std::string& text : kOthers) (void)kesa::text_to_timestamp(text, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  while (true) {
    const std::size_t lf = rest.find('\n');
    const std::string_view text = rest.substr(0, lf);
    for (bool utc : {true, false}) {
      const std::optional<kesa::Timestamp> after_previous = kesa::text_to_timestamp(text, utc);
      read_unrelated();
      if (!same(after_previous, kesa::text_to_timestamp(text, utc))) fail("readings differ");
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return 0;
}
