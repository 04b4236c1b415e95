// The search for level words in raw bytes: it finds every place a passing level may be
// written, and a run of lines it finds nothing in holds no row.
#include "core/view/level_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/simd_levels.hpp"
#include "core/view/view.hpp"

namespace kesa {
namespace {

constexpr LevelFilter kErrorUp{Level::kError, LevelMode::kAtLeast};
constexpr std::size_t npos = std::string_view::npos;

// The search runs at every vector level the processor has.
class LevelWordFinderTest : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(LevelWordFinderTest);

TEST_P(LevelWordFinderTest, FindsEveryWayAPassingLevelIsWritten) {
  struct Case {
    std::string bytes;
    std::size_t place;  // npos: nothing found
  };
  // Padding puts the words at every offset of a 16- and 32-byte chunk, and at the run's end.
  const std::string pad(29, 'x');
  const Case cases[] = {
      {R"({"level":"error"})", 10},
      {R"({"level":"ERR"})", 10},
      {R"({"level":" Fatal "})", 11},
      {"{\"level\":\"\xC2\xA0panic\xE2\x80\x83\"}", 12},  // Unicode white space around it
      {R"({"level":"\tcrit"})", 12},                      // after an escaped tab
      {R"({"level":"crit\n"})", 10},                      // before an escape
      {R"({"level":50})", 9},
      {R"({"level": 60 })", 10},
      {R"({"lvl":"ftl","x":1})", 8},
      // A \u escape of a letter, a digit or white space is a place; other escapes are not.
      {R"({"level":"l\u0065vel"})", 11},
      {R"({"level":"\u0045RROR"})", 10},
      {R"({"level":"\u0020warn\u00A0"})", 10},
      {R"({"msg":"\u001b[31m\u003cb\u003e caf\u00e9 \uD83D\uDE00","level":"\u2003x"})", 65},
      {R"({"level":"\u00)", 10},                     // cut short
      {R"({"level":"\u00zz"})", 10},                 // not hex
      {R"({"level":"info","msg":"an error"})", 26},  // words in text are found too
      {pad + R"({"level":"PNC"})", 29 + 10},
      // No passing level can be written here.
      {R"({"level":"info","msg":"errors: terror"})", npos},
      {R"({"level":"warn","status":500,"ms":50.5,"n":5e1,"m":-50})", npos},
      {R"({"level":"warning","msg":"error:x","k":"xerror"})", npos},
      {R"({"level":40,"a":[150],"b":"x50"})", npos},
      {R"({"level":40,"id":"50a1","b":"60","c":50x})", npos},  // digits as text, not numbers
      {R"({"error":"x","ERR" :{"fatal"  :1},"level":"info"})", npos},  // keys, not values
      {R"({"err":"x","level":"err" ,"k":1})", 20},
      {R"({"level":40,"a":[60],"b":{"c":50}})", 30},
      {R"({"level":"info","msg":"token \u001b[31m \u003cb\u003e caf\u00E9 \ud83d\ude00"})", npos},
      {R"({"level":"error)", npos},  // the run ends inside the word's string
      {"", npos},
      {pad + R"("panic)", npos},
  };
  const auto finder = LevelWordFinder::build(kErrorUp);
  ASSERT_TRUE(finder.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(finder->find(c.bytes), c.place);
  }
  // A word, an escape and nothing at every offset of the chunks of every width.
  for (std::size_t extra = 0; extra < 140; ++extra) {
    const std::string head = R"({"p":")" + std::string(extra, 'x');
    SCOPED_TRACE(testing::Message() << "padded by " << extra);
    EXPECT_EQ(finder->find(head + R"(","level":"error"})"), head.size() + 11);
    EXPECT_EQ(finder->find(head + R"(\u0045","level":"info"})"), head.size());
    EXPECT_EQ(finder->find(head + R"(","level":"info"})"), npos);
  }
  // Filters that let the info level through gain nothing from a search.
  EXPECT_FALSE(LevelWordFinder::build({Level::kDebug, LevelMode::kAtLeast}).has_value());
  EXPECT_FALSE(LevelWordFinder::build({Level::kInfo, LevelMode::kExactly}).has_value());
  const auto warn = LevelWordFinder::build({Level::kWarn, LevelMode::kExactly});
  ASSERT_TRUE(warn.has_value());
  EXPECT_EQ(warn->find(R"({"level":"Warning"})"), 10u);
  EXPECT_EQ(warn->find(R"({"level":40})"), 9u);
  EXPECT_EQ(warn->find(R"({"level":"error","n":50})"), npos);
}

// Lines of every kind, one run of bytes: what a view refuses as a run holds no row.
class RefusedPrefixTest : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(RefusedPrefixTest);

TEST_P(RefusedPrefixTest, HoldsNoRow) {
  const std::vector<std::string> lines = {
      R"({"level":"info","msg":"x"})",  R"({"level":30,"msg":"an error here"})",
      R"({"severity":"warning"})",      "not json",
      R"({"level":"error","msg":"y"})", R"({"level":"info"})",
      R"({"log":{"level":"fatal"}})",   R"({"lvl":"debug"})",
  };
  const ViewRoleKeys keys{{}, {{"level"}, {"lvl"}, {"severity"}, FieldPath({"log", "level"})}, {}};
  for (int level = 0; level < kLevelCount; ++level) {
    for (LevelMode mode : {LevelMode::kAtLeast, LevelMode::kExactly}) {
      ViewSpec spec;
      spec.level = LevelFilter{static_cast<Level>(level), mode};
      const auto view = compile_view_with(spec, keys);
      ASSERT_TRUE(view.has_value());
      for (std::size_t from = 0; from < lines.size(); ++from) {
        std::string bytes;
        std::vector<std::size_t> ends;
        for (std::size_t i = from; i < lines.size(); ++i) {
          bytes += lines[i] + "\n";
          ends.push_back(bytes.size());
        }
        bytes += R"({"level":"trace")";  // a last line without its LF is never passed over
        const std::size_t refused = view->refused_prefix(bytes);
        SCOPED_TRACE(testing::Message() << "level " << level << " from " << from);
        EXPECT_LE(refused, ends.back());
        std::size_t start = 0;
        for (std::size_t i = 0; i < ends.size() && ends[i] <= refused; ++i) {
          EXPECT_FALSE(view->matches_in_full(ScanLine(lines[from + i], 1))) << lines[from + i];
          start = ends[i];
        }
        EXPECT_EQ(start, refused);  // whole lines only
      }
    }
  }
}

}  // namespace
}  // namespace kesa
