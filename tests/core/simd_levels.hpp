// Runs a kernel test once per vector level the processor has (simd.hpp), with that level set
// for the test: derive the fixture from `AtEverySimdLevel`, write TEST_P, and instantiate it
// with KESA_AT_EVERY_SIMD_LEVEL(Fixture). The runs are named by level ("Simd/Fixture.Test/avx2").
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "core/platform/simd.hpp"

namespace kesa {

// The level by name in test output.
inline void PrintTo(SimdLevel level, std::ostream* os) { *os << simd_level_name(level); }

namespace test {

class AtEverySimdLevel : public testing::TestWithParam<SimdLevel> {
 protected:
  AtEverySimdLevel() : level_(GetParam()) {}
  void SetUp() override { ASSERT_EQ(simd_level(), GetParam()); }

 private:
  ScopedSimdLevel level_;
};

inline std::string simd_level_test_name(const testing::TestParamInfo<SimdLevel>& info) {
  return std::string(simd_level_name(info.param));
}

}  // namespace test
}  // namespace kesa

#define KESA_AT_EVERY_SIMD_LEVEL(fixture)                                                    \
  INSTANTIATE_TEST_SUITE_P(                                                                  \
      Simd, fixture,                                                                         \
      testing::ValuesIn(::kesa::cpu_simd_levels().begin(), ::kesa::cpu_simd_levels().end()), \
      ::kesa::test::simd_level_test_name)
