// Fuzz target: the JSON reader alone. Any input: no crash, no hang, `parse` and `validate`
// agree (verdict and message), and an accepted value written back reads as the same value
// and the same text. Built by fuzz/build.sh; also replayed over the seed corpus by a test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_reader_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kesa::json;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse(text);
  auto verdict = validate(text);
  if (value.has_value() != verdict.has_value()) fail("parse and validate disagree");
  if (!value) {
    if (!(value.error() == verdict.error())) fail("parse and validate report different errors");
    if (value.error().message().empty()) fail("empty message");
  } else {
    std::string once = to_string(*value);
    auto again = parse(once);
    if (!again) fail("written text does not read back");
    if (!(*again == *value)) fail("round trip changed the value");
    if (to_string(*again) != once) fail("round trip changed the text");
    Value copy = *value;
    if (!(copy == *value)) fail("copy differs");
  }
  // Skipping the value without a depth limit ends where decoding would, or fails the same
  // way when the failure is not about depth.
  Tokenizer tok(text);
  Token t = tok.skip_value();
  if (t != Token::kError) {
    t = tok.next();
    if (value && t != Token::kEnd) fail("skip_value stopped early");
    if (t == Token::kEnd && !value &&
        value.error().kind != ParseError::Kind::kRecursionLimitExceeded)
      fail("skip_value accepted what parse refused");
  }
  return 0;
}
