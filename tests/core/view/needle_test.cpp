#include "core/view/needle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/simd_levels.hpp"
#include "support/fuzz_replay.hpp"

#define LLVMFuzzerTestOneInput replay_needle_fuzz
#include "../../../fuzz/needle_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace kesa {
namespace {

NeedleMatcher compiled(std::string_view needle, bool case_sensitive = false) {
  auto m = compile_needle(needle, case_sensitive);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message());
  return *m;
}

// The vector filter runs at every level the processor has.
class NeedleAtLevel : public test::AtEverySimdLevel {};
KESA_AT_EVERY_SIMD_LEVEL(NeedleAtLevel);

TEST_P(NeedleAtLevel, LiteralSearchTable) {
  struct Case {
    std::string needle;
    bool case_sensitive;
    std::string hay;
    bool hit;
  };
  const std::vector<Case> cases = {
      {"timeout", false, "request TIMEOUT after 5s", true},
      {"timeout", true, "request TIMEOUT after 5s", false},
      {"TimeOut", false, "xtimeoutx", true},
      {"a.b", false, "axb", false},  // metacharacters are literal
      {"a.b", false, "A.B", true},
      {"(x|y)*", false, "(X|Y)*", true},
      {"\\", false, "a\\b", true},
      {"[", false, "]", false},
      {"", false, "", true},
      {"", true, "anything", true},
      {"k", false, "\xE2\x84\xAA", true},             // KELVIN SIGN folds to k
      {"ask", false, "a\xC5\xBF\xE2\x84\xAA", true},  // LONG S and KELVIN SIGN
      {"k", true, "\xE2\x84\xAA", false},
      {"\xC5\xBF", false, "S", true},      // LONG S as the needle matches ASCII
      {"\xE2\x84\xAA", false, "k", true},  // and so does KELVIN SIGN
      {"é", false, "plain ascii e", false},
      {"é", false, "CAFÉ", true},  // beyond ASCII
      {"ΣΑΣ", false, "σασ", true},
      {"straße", false, "STRASSE", false},  // simple folding only: ß does not become ss
      {"ß", false, "\xE1\xBA\x9E", true},   // ẞ (U+1E9E) folds simply to ß
      {"abc", false,
       "\xFF"
       "ABC\xFE",
       true},                                        // invalid UTF-8 around a hit
      {"é", false, "caf\xC3", false},                // a truncated sequence is no match
      {"x\"y", false, "{\"a\":\"x\\\"y\"}", false},  // raw bytes hold the escape
      {"needle", false, std::string(100, 'n') + "needlE", true},
      {"needle", false, std::string(100, 'n') + "needl", false},
      // Non-ASCII needles without case: every form of the anchor character is looked for.
      {"łukasz", false, "user ŁUKASZ logged in", true},
      {"ŁUKASZ", false, std::string(70, 'x') + "łukasz", true},
      {"łukasz", false, "user lukasz logged in", false},
      {"łukasz", false, std::string(70, 'x') + "\xC5\x83ukasz", false},  // Ń shares the lead byte
      {"ς", false, "ΣΑΣ", true},                                         // one orbit: σ, ς, Σ
      {"Σ", false, "σ", true},
      {"ϴx", false, "ϑX", true},  // four forms: Θ, θ, ϑ, ϴ
      {"θ", false, std::string(40, 'a') + "\xCF\xB4", true},
      {"łk", false, "\xC5\x81\xE2\x84\xAA", true},  // KELVIN SIGN beside the anchor
      {"straße", false, std::string("STRA\xE1\xBA\x9E") + "E", true},  // ß: no anchor, engine alone
      {"Ωmega", false, "\xE2\x84\xA6MEGA", true},                      // OHM SIGN
      {"🚀", false, std::string(50, ' ') + "🚀", true},
      {"🚀", false, std::string(50, ' ') + "\xF0\x9F\x9A", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.hay.substr(0, 40));
    const auto m = compiled(c.needle, c.case_sensitive);
    EXPECT_EQ(m.find_bytes(c.hay), c.hit);
    EXPECT_EQ(m.find_text(c.hay), c.hit);
    EXPECT_EQ(engine_only(m).find_bytes(c.hay), c.hit);
  }
}

// Where a match may first lie in a run of bytes: the first start of an exact or folded needle (or
// a KELVIN SIGN or LONG S before it), the first pair of the anchor's bytes, the first non-ASCII
// byte where no anchor serves.
TEST_P(NeedleAtLevel, FirstCandidateTable) {
  constexpr std::size_t npos = std::string_view::npos;
  struct Case {
    std::string needle;
    bool case_sensitive;
    std::string bytes;
    std::size_t at;
  };
  const std::vector<Case> cases = {
      {"timeout", true, "a\nTIMEOUT\ntimeout", 10},
      {"TIMEOUT", false, "ab\nx timeOut", 5},
      {"timeout", true, "no such word", npos},
      {"token", false, "ab\xE2\x84\xAA token", 2},  // KELVIN SIGN may be the k
      {"token", false, "a \xC5\xBF token", 2},      // a LONG S is a candidate too
      {"token", false, "a token \xE2\x84\xAA", 2},
      {"timeout", false, "a \xE2\x84\xAA timeout", 6},  // no k or s in the needle
      {"łukasz", false, "abc\nŁUKASZ", 4},
      {"łukasz", false, "ascii only", npos},
      {"straße", false, "ab\xE1\xBA\x9E", 2},  // no anchor: the first non-ASCII byte
      {"", false, "abc", 0},
      {"needle", false, std::string(100, 'n') + "needlE", 100},
      {"needle", true, std::string(100, 'n') + "needl", npos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.bytes.substr(0, 40));
    EXPECT_EQ(compiled(c.needle, c.case_sensitive).first_candidate(c.bytes), c.at);
  }
}

// The vector paths must answer exactly as the engine does, at every alignment and length.
TEST_P(NeedleAtLevel, FastPathsAgreeWithEngine) {
  std::mt19937 rng(7);
  const std::vector<std::string> alphabet = {
      "a",        "B",    "k", "K", "s", "\"", ":", " ", "\xE2\x84\xAA",
      "\xC5\xBF", "\xFF", "é", "É", "x", "Z",  "ł", "Ł", "\xC5",
      "\x82",     "Ń",    "σ", "ς", "Σ", "ϑ",  "ϴ", "θ", "\xCF"};
  const std::vector<std::string> needles = {"a",
                                            "ak",
                                            "Bs",
                                            "ks:",
                                            "\"a",
                                            "zzz",
                                            "AbKs a",
                                            "é",
                                            "xÉ",
                                            "s",
                                            "k\"K",
                                            "\xC5\xBF",
                                            "\xE2\x84\xAA"
                                            "a",
                                            "ſé",
                                            "ł",
                                            "Łk",
                                            "aσ",
                                            "θé"};
  for (const auto& needle : needles) {
    for (bool cs : {false, true}) {
      const auto fast = compiled(needle, cs);
      const auto slow = engine_only(fast);
      for (int round = 0; round < 300; ++round) {
        std::string hay;
        const int len = static_cast<int>(rng() % 80);
        for (int i = 0; i < len; ++i) hay += alphabet[rng() % alphabet.size()];
        ASSERT_EQ(fast.find_bytes(hay), slow.find_bytes(hay))
            << "needle " << needle << " cs " << cs << " hay " << hay;
        // Nothing before the first candidate holds the needle.
        const std::size_t at = fast.first_candidate(hay);
        ASSERT_TRUE(at == std::string_view::npos || at <= hay.size());
        ASSERT_FALSE(slow.find_bytes(hay.substr(0, std::min(at, hay.size()))))
            << "needle " << needle << " cs " << cs << " hay " << hay << " at " << at;
      }
    }
  }
}

TEST(FuzzReplay, Needle) { test::replay_corpus("fuzz/corpus/needle", replay_needle_fuzz); }

TEST(NeedleTest, SizeLimitIsReported) {
  // A case-insensitive non-ASCII needle compiles to several instructions per character; a large
  // one goes past the engine's budget.
  std::string huge;
  for (int i = 0; i < 400000; ++i) huge += "é";
  auto m = compile_needle(huge, false);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "Compiled regex exceeds size limit of 10485760 bytes.");
  // Needles of query size are always accepted.
  std::string query;
  for (int i = 0; i < 2048; ++i) query += "é";
  EXPECT_TRUE(compile_needle(query, false).has_value());
}

}  // namespace
}  // namespace kesa
