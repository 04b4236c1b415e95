/*
 * Draws secret bytes from getrandom, turns 32 of them into URL-safe Base64 text, and compares such
 * texts without an early exit; random_token is fill_random followed by token_text.
 */
#include "web/http/token.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "core/export/export_text.hpp"

namespace kesa::web {

bool fill_random(std::span<unsigned char> out) {
  std::size_t done = 0;
  // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped, and a
  // signal interruption (EINTR) is retried rather than reported as a failure.
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string token_text(std::span<const unsigned char, 32> bytes) {
  std::string text =
      base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Once the trailing padding is gone, 32 bytes give 43 characters; replacing '+' and '/' keeps
  // the text usable inside a URL path.
  std::ranges::replace(text, '+', '-');
  std::ranges::replace(text, '/', '_');
  return text;
}

std::expected<std::string, TokenError> random_token() {
  std::array<unsigned char, 32> bytes{};
  if (!fill_random(bytes)) return std::unexpected(TokenError::random_source());
  std::string text = token_text(bytes);
  std::ranges::fill(bytes, 0);
  return text;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Read through a volatile so the loop is not turned into an early-exit comparison.
  volatile unsigned char result = diff;
  return result == 0;
}

}  // namespace kesa::web
