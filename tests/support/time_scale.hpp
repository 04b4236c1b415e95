// How many times longer than an uninstrumented build a sanitized build may take for the same
// work (the build sets it: 1 plain, more under AddressSanitizer and most under ThreadSanitizer).
// A bound a test puts on waiting for an outcome is multiplied by it, so a slow, instrumented
// binary still gets the time to show the outcome; what the test asserts stays the same.
#pragma once

#include <chrono>

namespace kesa::test {

int time_scale();

template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> bound) {
  return bound * time_scale();
}

inline int scaled_ms(int bound_ms) { return bound_ms * time_scale(); }

}  // namespace kesa::test
