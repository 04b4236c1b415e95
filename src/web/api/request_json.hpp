// Request bodies: the one way a JSON body is taken from a request, decoded into a typed record
// and refused. `read_json_body` checks the content type (415) and the size (413), then runs a
// record reader over a `JsonDecoder`; a body that is not well-formed JSON is refused with 400
// "Failed to parse the request body as JSON: ...", one of the wrong shape with 422 "Failed to
// deserialize the JSON body into the target type: ...", both as plain text with the path of the
// offending value, the message and its line and column.
//
// `JsonDecoder` streams the body through the core's tokenizer: a record reader takes the values
// it knows and skips the others without building them (and without recursion); arrays and
// objects nest at most 127 levels in what is decoded. Common rules every reader follows:
// a known key given twice is "duplicate field", a missing required one "missing field" (checked
// in the record's key order at its end), a record may also come as a positional array, an
// enumerated value is a string or an object {"name": null}. The first failure sticks: every
// later call answers "nothing" and `refusal` says why.
//
// A decoder belongs to one request on one thread; it borrows the body text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json_reader.hpp"
#include "web/http/http.hpp"
#include "web/http/request_body.hpp"

namespace kesa::web {

inline constexpr std::string_view kParseBodyPrefix = "Failed to parse the request body as JSON";
inline constexpr std::string_view kShapeBodyPrefix =
    "Failed to deserialize the JSON body into the target type";

// "`a` or `b`" for two names, "one of `a`, `b`, `c`" for more, "`a`" for one.
std::string expected_names(std::span<const std::string_view> names);

class JsonDecoder {
 public:
  explicit JsonDecoder(std::string_view body);
  JsonDecoder(const JsonDecoder&) = delete;
  JsonDecoder& operator=(const JsonDecoder&) = delete;

  bool failed() const { return refusal_.has_value(); }
  // Set once `failed()`.
  const std::optional<BodyRefusal>& refusal() const { return refusal_; }

  // --- values: each call reads one whole value where a value is due ---

  // The first token of the value that comes next, not taken (kError after a failure).
  json::Token peek();
  // Takes a null if one comes next.
  bool take_null();
  // A string; any other value is "invalid type: {found}, expected {expecting}".
  std::optional<std::string> read_string(std::string_view expecting = "a string");
  // true or false; null and everything else are refused likewise.
  std::optional<bool> read_bool(std::string_view expecting = "a boolean");
  // An enumerated value: a string spelled as one of `names`, or an object holding one such name
  // with the value null. Gives the index of the name. An unknown name is "unknown variant"; a
  // value other than null in the object form is "invalid type ..., expected unit"; any other
  // kind of value is the syntax error "expected value".
  std::optional<std::size_t> read_variant(std::span<const std::string_view> names);
  // Skips a value, building nothing and with no depth limit.
  bool skip_value();
  // Reads a value under the depth limit, building nothing, and gives its text, to be decoded
  // later with `replay` (a member kept aside until the tag that says what it is arrives).
  std::optional<std::string_view> capture_value();

  // A decoder over a text from `capture_value` of this decoder. Its failures are reported as
  // this decoder's, with this decoder's path and position at that moment; it must not outlive
  // this decoder.
  JsonDecoder replay(std::string_view captured);

  // --- records ---

  enum class Form : std::uint8_t { kObject, kArray };
  // Opens a record: an object or a positional array; any other value is "invalid type" with the
  // record's expectation text.
  std::optional<Form> begin_record(std::string_view expecting);
  // In an object: the next key (its value is due next), or none at the end of the object (the
  // end taken) or on failure.
  std::optional<std::string> next_key();
  // In an array: whether a further element is due; false at the end (taken) or on failure.
  bool next_element();
  // Ends a positional record once it has its values: a further value is "trailing characters".
  bool end_positional();

  // The path of the value being read: a key or an array position appended while the scope lives.
  class PathScope {
   public:
    PathScope(PathScope&& other) noexcept : decoder_(std::exchange(other.decoder_, nullptr)) {}
    PathScope(const PathScope&) = delete;
    ~PathScope();

   private:
    friend class JsonDecoder;
    explicit PathScope(JsonDecoder* decoder) : decoder_(decoder) {}
    JsonDecoder* decoder_;
  };
  [[nodiscard]] PathScope at_key(std::string_view key);
  [[nodiscard]] PathScope at_index(std::size_t index);

  // --- refusals at the present path ---

  // Wrong kind of value: describes the value that comes next (not taken).
  void invalid_type(std::string_view expecting);
  void missing_field(std::string_view field);
  void duplicate_field(std::string_view field);
  void unknown_variant(std::string_view given, std::span<const std::string_view> names);
  // An unknown key of a record that refuses them; the path names the key itself.
  void unknown_field(std::string_view field, std::span<const std::string_view> names);
  void invalid_length(std::size_t count, std::string_view expecting);
  // Any other shape message (422).
  void shape_error(std::string_view message);
  // A syntax refusal (400) at the token that comes next, e.g. kExpectedValue.
  void syntax_error(json::ParseError::Kind code);

  // After the top-level value: refuses anything but white space.
  void finish();

 private:
  struct Segment {
    std::string key;
    std::size_t index = 0;
    bool is_index = false;
  };

  JsonDecoder(std::string_view captured, JsonDecoder* parent);
  json::Token next();  // takes the peeked token, or reads one
  void take() { peeked_.reset(); }
  std::string path_text() const;
  std::string found_text();
  void fail(unsigned status, std::string_view message, std::uint64_t line, std::uint64_t column);
  void fail_shape(std::string_view message);
  void fail_tokenizer();

  std::string_view input_;
  json::Tokenizer tokenizer_;
  std::optional<json::Token> peeked_;
  std::vector<Segment> path_;
  std::optional<BodyRefusal> refusal_;
  JsonDecoder* parent_ = nullptr;  // set on replays: failures go there
};

// Decodes the request's body with `read` (JsonDecoder& -> std::optional<T>), then requires the
// body to end. The record, or the plain-text refusal to answer with.
template <class Read>
auto read_json_body(const HttpRequest& request, Read&& read)
    -> std::expected<typename std::invoke_result_t<Read&, JsonDecoder&>::value_type, BodyRefusal> {
  if (auto refused = check_json_request(request)) return std::unexpected(std::move(*refused));
  JsonDecoder decoder(request.body);
  auto value = read(decoder);
  if (!decoder.failed()) decoder.finish();
  if (decoder.failed() || !value) {
    return std::unexpected(
        decoder.refusal().value_or(BodyRefusal{400, std::string(kParseBodyPrefix)}));
  }
  return std::move(*value);
}

}  // namespace kesa::web
