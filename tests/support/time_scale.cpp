/*
 * Returns the build-set factor that scaled and scaled_ms multiply by.
 */
#include "support/time_scale.hpp"

namespace kesa::test {

int time_scale() { return KESA_TEST_TIME_SCALE; }

}  // namespace kesa::test
