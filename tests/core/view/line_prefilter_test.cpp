// The quick rejects of compiled views: they fire on the common lines, and for every line and
// every view the verdict is the full path's.
#include "core/view/line_prefilter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/simd_levels.hpp"
#include "core/view/view.hpp"
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_view_prefilter_fuzz
#include "../../../fuzz/view_prefilter_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace kesa {
namespace {

const std::vector<FieldPath> kKeys = {FieldPath{"level"}, FieldPath{"lvl"}, FieldPath{"severity"},
                                      FieldPath{"log", "level"}};
constexpr LevelFilter kErrorUp{Level::kError, LevelMode::kAtLeast};

// The line scans run at every vector level the processor has.
class LevelPrefilterTest : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(LevelPrefilterTest);

TEST_P(LevelPrefilterTest, DecidesFromTheBytesOrLeavesItToTheParser) {
  struct Case {
    std::string line;
    bool rejects;
  };
  const Case cases[] = {
      {R"({"level":"info","msg":"x"})", true},
      {R"({"time":1,"level":30,"msg":"x"})", true},
      {R"({"lvl":"debug"})", true},
      {R"({"log.level":"warn","message":"x"})", true},
      {R"({"level":null,"severity":"info"})", true},
      {R"({"level":true})", true},
      {R"({"level":40.0})", true},
      {R"({"msg":"no level here"})", true},
      {R"(  {"level" : "info" })", true},
      {R"({"msg":"payload: {\"items\": 3}","level":"info"})", true},  // escapes, but no \u
      {"42", true},
      {"", true},
      {R"([{"level":"info"}])", true},
      // Passing levels and everything the bytes do not settle go to the parser.
      {R"({"level":"error"})", false},
      {R"({"level":50})", false},
      {R"({"level":"info","level":"error"})", false},  // a repeated key
      {R"({"Level":"error","level":"info"})", false},  // two spellings
      {R"({"msg":"x","a":{"level":"error"}})", true},  // nested: no top-level level
      {R"({"log":{"level":"info","x":1}})", true},     // the nested log -> level
      {R"({"log":{"a":{"level":"error"}}})", true},    // deeper than log -> level
      {R"({"log":{"level":null},"log.level":"warn"})", true},
      {R"({"log":"x","log.level":"info"})", true},
      {R"({"log":{"level":"error"}})", false},
      {R"({"log":{"level":null},"log.level":"error"})", false},
      {R"({"log":{"level":"info","level":"error"}})", false},       // repeated in the nested object
      {R"({"x":{"level":"error"},"log":{"level":"info"}})", true},  // a sibling's member
      {R"({"log":{"level":"info"},"x":{"level":"error"}})", true},
      {R"({"level":"info","a":{"level":"error","level":"x"}})", true},  // repeated elsewhere
      {R"({"level":"info","a":["level","level"]})", true},              // names as array strings
      {R"({"tags":["a"],"level":"error"})", false},  // an array closed before the level key
      {R"({"tags":["a"],"level":"info"})", true},
      {R"({"a":{"b":[1,{"c":2}]},"level":"error"})", false},  // both closers, nested
      {R"({"a":{"b":[1,{"c":2}]},"level":"info"})", true},
      {R"({"msg":"level","lvl":"info"})", true},          // the name as a string value
      {R"({"msg":"say \"level","level":"info"})", true},  // the name inside a string
      {R"({"msg":"say \\","level":"info"})", true},       // an escaped backslash ends it
      {R"({"lev\u0065l":"info"})", false},                // a \u escape in a key
      {R"({"msg":"caf\u00e9","level":"info"})", true},    // a \u escape in a value
      {R"({"msg":"\\u","level":"info"})", true},          // no escape: a backslash, then u
      {R"({"level":"in\tfo"})", false},                   // an escaped value
      {R"({"level":"info"}} trailing)", true},            // invalid either way
      {"\xEF\xBB\xBF{\"level\":\"info\"}", false},        // a byte order mark
  };
  const auto prefilter = LevelPrefilter::build(kKeys, kErrorUp);
  ASSERT_TRUE(prefilter.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(prefilter->rejects(c.line), c.rejects);
  }
  // The names, escapes and brackets at every offset of the 64-byte blocks the line is read in.
  for (std::size_t pad = 0; pad < 200; ++pad) {
    const std::string head = R"({"p":")" + std::string(pad, 'x');
    SCOPED_TRACE(testing::Message() << "pad " << pad);
    EXPECT_TRUE(prefilter->rejects(head + R"(","level":"info"})"));
    EXPECT_FALSE(prefilter->rejects(head + R"(","level":"error"})"));
    EXPECT_TRUE(prefilter->rejects(head + R"(\",\"level\":\"error\"","level":"info"})"));
    EXPECT_TRUE(prefilter->rejects(head + R"(\\","level":"info"})"));
    EXPECT_FALSE(prefilter->rejects(head + R"(","lev\u0065l":"error","level":"info"})"));
    EXPECT_TRUE(prefilter->rejects(head + R"(\u0065","level":"info"})"));
    EXPECT_FALSE(prefilter->rejects(head + R"(","t":["a"],"level":"error"})"));
    EXPECT_FALSE(prefilter->rejects(head + R"(","t":{"a":[1]},"level":"error"})"));
  }
  // An exact filter rejects levels above it as well.
  const auto exactly = LevelPrefilter::build(kKeys, LevelFilter{Level::kWarn, LevelMode::kExactly});
  EXPECT_TRUE(exactly->rejects(R"({"level":"error"})"));
  EXPECT_FALSE(exactly->rejects(R"({"level":"WARNING"})"));
  // A key name that JSON may write with short escapes cannot be settled from the bytes.
  EXPECT_FALSE(LevelPrefilter::build({FieldPath{"a/b"}}, kErrorUp).has_value());
  EXPECT_FALSE(LevelPrefilter::build({FieldPath{}}, kErrorUp).has_value());
}

// However many \u escapes a line holds and wherever they stand, the scans read each byte a few
// times: one string of escapes is followed to its end once, not once per escape.
TEST_P(LevelPrefilterTest, ReadsALineOfEscapesInLinearWork) {
  std::string escapes;
  for (int i = 0; i < 4096; ++i) escapes += R"(\u00e9)";
  std::string strings;  // many short strings of escapes, some with escaped backslashes
  for (int i = 0; i < 2048; ++i) strings += i % 2 == 0 ? R"("\u00e9\\\u00e9",)" : R"("\\\u00e9",)";
  struct Case {
    std::string line;
    bool rejects;
  };
  const Case cases[] = {
      {R"({"f":")" + escapes + R"(","level":"info"})", true},
      {R"({"f":")" + escapes + R"(","level":"error"})", false},
      {R"({"level":"info","f":")" + escapes + R"("})", true},
      {R"({"level":"info","f":"\\)" + escapes + R"(\\"})", true},
      {R"({"f":[)" + strings + R"("x"],"level":"info"})", true},
      {R"({"level":"info",")" + escapes + R"(":1})", false},  // a key written with escapes
      {R"({"level":"info","f":")" + escapes, false},          // cut inside the string
  };
  const auto prefilter = LevelPrefilter::build(kKeys, kErrorUp);
  ASSERT_TRUE(prefilter.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    std::uint64_t bytes_read = 0;
    EXPECT_EQ(prefilter->rejects(c.line, bytes_read), c.rejects);
    EXPECT_LE(bytes_read, 4 * c.line.size() + 256);
  }
}

TEST(NeedleAbsence, OnlyNeedlesThatCannotHideInReformattedText) {
  for (const char* yes : {"api", "ERR", "1.5x", "\xC3\xA9t\xC3\xA9", "k"}) {
    EXPECT_TRUE(needle_absence_rejects(yes)) << yes;
  }
  // Numbers are written anew (1E1 reads "10.0"); punctuation and white space move in compact
  // JSON; quotes, backslashes, slashes and control characters may be escaped.
  for (const char* no : {"", "12", "1e-5", "a:b", "a b", "{", "q\"", "x/y", "a\\b", "t\tb"}) {
    EXPECT_FALSE(needle_absence_rejects(no)) << no;
  }
}

class ViewPrefilterTest : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(ViewPrefilterTest);

TEST_P(ViewPrefilterTest, SameVerdictAsTheFullPath) {
  const std::vector<std::string> lines = {
      R"({"level":"info","service":"api","msg":"x"})",
      R"({"level":"error","service":"api","msg":"x"})",
      R"({"level":"error","service":"db","msg":"API down"})",
      R"({"level":"error","service":"\u0061pi"})",
      R"({"level":null,"lvl":"fatal","service":{"name":"api"}})",
      R"({"level":"info","level":"error","service":"api"})",
      R"({"log.level":"error","service":"api"})",
      R"({"log":{"level":"error"},"service":"api"})",
      R"({"n":1E1,"level":"error"})",
      R"({"level":"error","service":"api")",
      R"(not json "level":"error" api)",
      "\xEF\xBB\xBF{\"level\":\"error\",\"service\":\"api\"}",
  };
  std::vector<ViewSpec> specs;
  for (int level = 0; level < kLevelCount; ++level) {
    for (LevelMode mode : {LevelMode::kAtLeast, LevelMode::kExactly}) {
      specs.push_back({LevelFilter{static_cast<Level>(level), mode}, {}, {}, false});
    }
  }
  for (const char* needle : {"api", "API", "1", "10"}) {
    specs.push_back({kErrorUp, FieldContains{FieldPath{"service"}, needle}, {}, false});
    specs.push_back({{}, FieldContains{FieldPath{}, needle}, {}, false});
    specs.push_back({{}, FieldContains{FieldPath{"n"}, needle}, {}, false});
  }
  const ViewRoleKeys keys{{}, kKeys, {}};
  for (const ViewSpec& spec : specs) {
    const auto view = compile_view_with(spec, keys);
    ASSERT_TRUE(view.has_value());
    for (const std::string& line : lines) {
      for (std::uint64_t offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << line << " at " << offset);
        EXPECT_EQ(view->matches(ScanLine(line, offset)),
                  view->matches_in_full(ScanLine(line, offset)));
      }
    }
  }
}

TEST(FuzzReplay, ViewPrefilter) {
  test::replay_corpus("fuzz/corpus/prefilter", replay_view_prefilter_fuzz);
}

}  // namespace
}  // namespace kesa
