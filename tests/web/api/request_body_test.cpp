// Units: request_json (body limit and reading) and view_spec_json (view specs).
#include <gtest/gtest.h>

#include <string>

#include "web/api/request_json.hpp"
#include "web/api/view_spec_json.hpp"
#include "web/state_fixture.hpp"

namespace kesa::web {
namespace {

using test::call;
using test::make_state;
using test::post_json;

// These prefixes begin each refusal text. kParse marks syntax-level failures, answered with 400,
// and kShape marks type or shape failures, answered with 422.
const std::string kParse = "Failed to parse the request body as JSON: ";
const std::string kShape = "Failed to deserialize the JSON body into the target type: ";
// The accepted level names, quoted as they appear in an unknown-variant refusal.
const std::string kLevels = "one of `trace`, `debug`, `info`, `warn`, `error`, `fatal`, `panic`";

// Every refusal of a view body, answered before anything is created.
TEST(RequestBody, RefusalsOfAViewSpec) {
  // The state has a one-line log, so it is ready at once. Its id counter is checked after the
  // loop.
  auto state = make_state("{}\n");
  struct Case {
    std::string body;
    unsigned status;
    std::string text;
    std::string content_type = "application/json";
  };
  // A missing or wrong content type gives 415. Empty or trailing text gives 400. Most type,
  // variant, missing-field and duplicate-field problems give 422, with a member path and position.
  // As the table shows, some wrong-typed values, such as null or a number in an enum slot and
  // extra array elements, are reported as parse errors with 400.
  const Case cases[] = {
      {"{}", 415, "Expected request with `Content-Type: application/json`", "text/plain"},
      {"{}", 415, "Expected request with `Content-Type: application/json`", ""},
      {"", 400, kParse + "EOF while parsing a value at line 1 column 0"},
      {"{} {}", 400, kParse + "trailing characters at line 1 column 4"},
      {"{\"matches_only\":null}", 422,
       kShape + "matches_only: invalid type: null, expected a boolean at line 1 column 20"},
      {R"({"level":{"level":"WARN","mode":"at_least"}})", 422,
       kShape + "level.level: unknown variant `WARN`, expected " + kLevels +
           " at line 1 column 24"},
      {R"({"level":{"level":"warn","mode":"most"}})", 422,
       kShape + "level.mode: unknown variant `most`, expected `at_least` or `exactly` at line 1 "
                "column 38"},
      {R"({"level":{"level":"warn"}})", 422,
       kShape + "level: missing field `mode` at line 1 column 25"},
      {R"({"level":{}})", 422, kShape + "level: missing field `level` at line 1 column 11"},
      {R"({"level":{"level":"warn","level":"info"}})", 422,
       kShape + "level: duplicate field `level` at line 1 column 32"},
      {R"({"level":"warn"})", 422,
       kShape +
           "level: invalid type: string \"warn\", expected struct LevelFilter at line 1 column 15"},
      {R"({"level":{"level":null,"mode":"exactly"}})", 400,
       kParse + "level.level: expected value at line 1 column 19"},
      {R"({"level":{"level":"warn","mode":1}})", 400,
       kParse + "level.mode: expected value at line 1 column 33"},
      {R"({"level":{"level":{"warn":1},"mode":"exactly"}})", 422,
       kShape + "level.level: invalid type: integer `1`, expected unit at line 1 column 27"},
      {R"({"level":["warn"]})", 422,
       kShape + "level: invalid length 1, expected struct LevelFilter with 2 elements at line 1 "
                "column 17"},
      {R"({"level":["warn","exactly",1]})", 400,
       kParse + "level: trailing characters at line 1 column 28"},
      {R"({"search":{"scope":"full_raw","needle":"x"}})", 422,
       kShape + "search.scope: invalid type: string \"full_raw\", expected adjacently tagged enum "
                "SearchScope at line 1 column 29"},
      {R"({"search":{"scope":{"kind":"full_raw","path":["a"]},"needle":"x"}})", 422,
       kShape +
           "search.scope.path: invalid type: sequence, expected unit variant SearchScope::FullRaw "
           "at line 1 column 46"},
      {R"({"search":{"scope":{"kind":"field"},"needle":"x"}})", 422,
       kShape + "search.scope: missing field `path` at line 1 column 35"},
      {R"({"search":{"scope":{"path":["a"]},"needle":"x"}})", 422,
       kShape + "search.scope: missing field `kind` at line 1 column 33"},
      {R"({"search":{"scope":{"kind":"raw"},"needle":"x"}})", 422,
       kShape + "search.scope.kind: unknown variant `raw`, expected `full_raw` or `field` at line "
                "1 column 32"},
      {R"({"search":{"scope":{"kind":"full_raw"}}})", 422,
       kShape + "search: missing field `needle` at line 1 column 39"},
      {R"({"search":{"scope":{"kind":"full_raw"},"needle":"x","case_sensitive":null}})", 422,
       kShape +
           "search.case_sensitive: invalid type: null, expected a boolean at line 1 column 73"},
      {R"({"field_filter":{"path":"a","needle":"x"}})", 422,
       kShape + "field_filter.path: invalid type: string \"a\", expected a sequence at line 1 "
                "column 27"},
      {R"({"field_filter":{"path":[1],"needle":"x"}})", 422,
       kShape + "field_filter.path[0]: invalid type: integer `1`, expected a string at line 1 "
                "column 26"},
      {"7", 422, kShape + "invalid type: integer `7`, expected struct ViewSpec at line 1 column 1"},
      {"{\"level\":[1.5e3]}", 400, kParse + "level[0]: expected value at line 1 column 11"},
      // A scope's path kept aside until its kind comes is read under the nesting limit.
      {R"({"search":{"scope":{"path":)" + std::string(125, '[') + std::string(125, ']') +
           R"(,"kind":"field"},"needle":"x"}})",
       400, kParse + "search.scope.path: recursion limit exceeded at line 1 column 152"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    const HttpResponse r = call(create_view, state, post_json(c.body, c.content_type));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.text);
    // Every refusal is plain text, whatever the status.
    EXPECT_EQ(*r.header("content-type"), "text/plain; charset=utf-8");
  }
  // The first number taken is 1, which shows that none of the refused bodies took an id.
  EXPECT_EQ(state->ids().take(), 1u);  // no refusal took a number
}

// A string quoted in a refusal: quotes, backslashes, LF, CR and tab as their escapes, every
// other control byte and DEL as \u{x}, everything else (UTF-8 included) as it is.
TEST(RequestBody, AStringInARefusalIsQuotedWithoutControlCharacters) {
  struct Case {
    std::string json;    // the string as the body writes it
    std::string quoted;  // as the message quotes it
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {R"(\"\\/)", R"("\"\\/")"},
      {R"(\n\r\t)", R"("\n\r\t")"},
      {R"(\u0000)", R"("\u{0}")"},
      {R"(\b\f)", R"("\u{8}\u{c}")"},
      {R"(\u0001\u001b[0m\u001f)", R"("\u{1}\u{1b}[0m\u{1f}")"},
      {"\x7f", R"("\u{7f}")"},
      {R"(\u007f)", R"("\u{7f}")"},
      {"caf\xc3\xa9 \xf0\x9f\x9a\x80", "\"caf\xc3\xa9 \xf0\x9f\x9a\x80\""},
      {R"(\u00e9\ud83d\ude80 \u0080)", "\"\xc3\xa9\xf0\x9f\x9a\x80 \xc2\x80\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    HttpRequest request;
    request.headers.push_back({"content-type", "application/json"});
    // The string is put where a LevelFilter object is expected, so every case fails with the
    // invalid-type message that quotes it.
    request.body = R"({"level":")" + c.json + "\"}";
    auto spec = read_json_body(request, read_view_spec);
    ASSERT_FALSE(spec.has_value());
    EXPECT_EQ(spec.error().status, 422u);
    const std::string expected =
        kShape + "level: invalid type: string " + c.quoted + ", expected struct LevelFilter";
    // Only the prefix is compared, because the position that follows depends on the string's
    // length.
    EXPECT_TRUE(spec.error().text.starts_with(expected)) << spec.error().text;
  }
}

// Bodies that decode, with what they decode to (written back in the metadata's form).
TEST(RequestBody, AcceptedViewSpecs) {
  struct Case {
    std::string body;
    std::string spec;
  };
  // The written form of an empty spec: no filters and matches_only false.
  const std::string none =
      R"({"level":null,"field_filter":null,"search":null,"matches_only":false})";
  // Accepted shapes include an empty array for the whole spec, surrounding whitespace, unknown
  // members at any depth, and a level given as {"warn":null}. Also accepted are a null path beside
  // kind full_raw, and array forms of search and field_filter. case_sensitive defaults to false,
  // and an empty path segment is kept.
  const Case cases[] = {
      {"{}", none},
      {"[]", none},
      {" {\"level\":null}\r\n\t", none},
      {R"({"level":{"level":"warn","mode":"at_least","x":[1,{"y":[]}]},"other":"z"})",
       R"({"level":{"level":"warn","mode":"at_least"},"field_filter":null,"search":null,"matches_only":false})"},
      {R"({"level":{"level":{"warn":null},"mode":"exactly"}})",
       R"({"level":{"level":"warn","mode":"exactly"},"field_filter":null,"search":null,"matches_only":false})"},
      {R"({"search":{"scope":{"path":null,"kind":"full_raw"},"needle":"a","case_sensitive":true},"matches_only":true})",
       R"({"level":null,"field_filter":null,"search":{"scope":{"kind":"full_raw"},"needle":"a","case_sensitive":true},"matches_only":true})"},
      {R"({"search":{"scope":{"kind":"field","path":["", "a"]},"needle":"b"}})",
       R"({"level":null,"field_filter":null,"search":{"scope":{"kind":"field","path":["","a"]},"needle":"b","case_sensitive":false},"matches_only":false})"},
      {R"({"search":[{"kind":"full_raw"},"n"],"field_filter":[[],"q"]})",
       R"({"level":null,"field_filter":{"path":[],"needle":"q"},"search":{"scope":{"kind":"full_raw"},"needle":"n","case_sensitive":false},"matches_only":false})"},
      // Unknown keys are skipped without the depth limit.
      {"{\"x\":" + std::string(300, '[') + std::string(300, ']') + "}", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    HttpRequest request;
    request.body = c.body;
    // The content type is matched without regard to case, and a +json suffix with parameters is
    // accepted.
    request.headers.push_back({"content-type", "Application/Problem+JSON; charset=utf-8"});
    auto spec = read_json_body(request, read_view_spec);
    ASSERT_TRUE(spec.has_value()) << spec.error().text;
    std::string written;
    append_view_spec_json(written, *spec);
    EXPECT_EQ(written, c.spec);
  }
}

TEST(RequestBody, SizeLimitIsSixtyFourKiB) {
  HttpRequest request;
  request.headers.push_back({"content-type", "application/json"});
  // The 8 bytes subtracted are {"x":" (6 bytes) and "} (2 bytes), so the body is exactly
  // MAX_BODY_BYTES and still accepted.
  request.body = "{\"x\":\"" + std::string(MAX_BODY_BYTES - 8, 'a') + "\"}";
  ASSERT_EQ(request.body.size(), MAX_BODY_BYTES);
  EXPECT_TRUE(read_json_body(request, read_view_spec).has_value());
  // One byte more than the limit gives 413, whatever the JSON holds.
  request.body.insert(1, " ");
  EXPECT_EQ(read_json_body(request, read_view_spec).error(),
            (BodyRefusal{413, "Failed to buffer the request body: length limit exceeded"}));
}

}  // namespace
}  // namespace kesa::web
