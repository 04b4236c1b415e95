// The one choice of vector level: its names, the KESA_SIMD rule, and setting it in-process.
#include "core/platform/simd.hpp"

#include <gtest/gtest.h>

namespace kesa {
namespace {

// Each case pairs a KESA_SIMD value (null when unset) with the processor's best level. The chosen
// level is the one asked for, capped at the processor's. An unset, empty, unknown, upper-case or
// padded value asks for nothing and keeps the processor's level. For example, "avx512vbmi2" on an
// avx512 processor gives avx512, and "AVX2" on the same processor gives avx512.
TEST(SimdLevel, KesaSimdAsksForALevelUpToWhatTheProcessorHas) {
  struct Case {
    const char* env;
    SimdLevel cpu;
    SimdLevel chosen;
  };
  using enum SimdLevel;
  const Case cases[] = {
      {nullptr, kAvx512Vbmi2, kAvx512Vbmi2},
      {nullptr, kSse2, kSse2},
      {"sse2", kAvx512, kSse2},
      {"avx2", kAvx512, kAvx2},
      {"avx512", kAvx512, kAvx512},
      {"avx512", kAvx512Vbmi2, kAvx512},  // the quick validator's byte compress left out too
      {"avx512vbmi2", kAvx512Vbmi2, kAvx512Vbmi2},
      {"avx512vbmi2", kAvx512, kAvx512},  // never above the processor
      {"avx512", kAvx2, kAvx2},
      {"avx2", kSse2, kSse2},
      {"avx512", kSse2, kSse2},
      {"", kAvx2, kAvx2},
      {"AVX2", kAvx512, kAvx512},  // names are lower case; anything else asks for nothing
      {"avx", kAvx512, kAvx512},
      {"sse2 ", kAvx2, kAvx2},
  };
  for (const Case& c : cases) {
    // Names the value and the processor level in any failure, so a broken case can be told apart
    // from the others in the table.
    SCOPED_TRACE(testing::Message()
                 << (c.env ? c.env : "(unset)") << " on " << simd_level_name(c.cpu));
    EXPECT_EQ(simd_level_for(c.env, c.cpu), c.chosen);
  }
}

TEST(SimdLevel, NamesReadBack) {
  for (SimdLevel level :
       {SimdLevel::kSse2, SimdLevel::kAvx2, SimdLevel::kAvx512, SimdLevel::kAvx512Vbmi2}) {
    // Each level's name parses back to that same level, so the two functions stay in step for all
    // four levels.
    EXPECT_EQ(parse_simd_level(simd_level_name(level)), level);
  }
  EXPECT_EQ(simd_level_name(SimdLevel::kAvx512), "avx512");
  EXPECT_EQ(simd_level_name(SimdLevel::kAvx512Vbmi2), "avx512vbmi2");
  // A name with no matching level gives an empty optional rather than a default level.
  EXPECT_EQ(parse_simd_level("neon"), std::nullopt);
}

// The processor's levels form an unbroken run from kSse2 up to cpu_simd_level(). Its length is
// therefore the best level's numeric value plus one, which holds only while the enum counts up
// from kSse2 without gaps.
TEST(SimdLevel, ProcessorLevelsRunFromTheBaselineToTheBest) {
  const auto levels = cpu_simd_levels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), SimdLevel::kSse2);
  EXPECT_EQ(levels.back(), cpu_simd_level());
  EXPECT_EQ(levels.size(), static_cast<std::size_t>(cpu_simd_level()) + 1);
}

// Scopes nest. An inner ScopedSimdLevel that asks above the processor is capped at
// cpu_simd_level(), and each scope's end puts back the level that was set when it began.
TEST(SimdLevel, SetInProcessNeverAboveTheProcessorAndPutBack) {
  const SimdLevel before = simd_level();
  {
    const ScopedSimdLevel baseline(SimdLevel::kSse2);
    EXPECT_EQ(baseline.level(), SimdLevel::kSse2);
    EXPECT_EQ(simd_level(), SimdLevel::kSse2);
    {
      const ScopedSimdLevel widest(SimdLevel::kAvx512Vbmi2);
      EXPECT_EQ(widest.level(), cpu_simd_level());
      EXPECT_EQ(simd_level(), cpu_simd_level());
    }
    EXPECT_EQ(simd_level(), SimdLevel::kSse2);
  }
  EXPECT_EQ(simd_level(), before);
  // set_simd_level returns the level it actually set, capped like the scoped form. It is not
  // scoped, so the next line puts back the level the test found.
  EXPECT_EQ(set_simd_level(SimdLevel::kAvx512Vbmi2), cpu_simd_level());
  set_simd_level(before);
}

}  // namespace
}  // namespace kesa
