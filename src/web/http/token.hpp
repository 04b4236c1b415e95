// Secrets of browser mode: random bytes from the kernel (getrandom), the 43-character session
// token and export tickets drawn from them, and the constant-time comparison the guard uses.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace kesa::web {

inline constexpr std::size_t kTokenLength = 43;
// The error text when the system random source fails.
inline constexpr std::string_view kRandomFailure = "unexpected situation";

// Why a secret could not be drawn.
struct TokenError {
  std::string text;

  // getrandom() refused: kRandomFailure
  static TokenError random_source() { return {std::string(kRandomFailure)}; }
  const std::string& message() const { return text; }
  bool operator==(const TokenError&) const = default;
};

// Fills `out` from getrandom(); false when the kernel refuses.
bool fill_random(std::span<unsigned char> out);

// 32 random bytes as unpadded URL-safe Base64: 43 characters of A-Z a-z 0-9 "-" "_".
std::expected<std::string, TokenError> random_token();

// 32 bytes as unpadded URL-safe Base64 (the encoding of `random_token`).
std::string token_text(std::span<const unsigned char, 32> bytes);

// Equal texts, compared without stopping at the first difference (lengths are not secret).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kesa::web
