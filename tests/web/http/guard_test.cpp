// Units: auth (the guard, security headers), api_error, token, router, http (request targets).
// The request guard, the security headers, the error body, the token and path-segment
// decoding, without a socket: a `WebState` with a known token and port, and requests built by
// hand. The same behaviour over real HTTP is in tests/e2e/web_server_test.cpp.
#include <gtest/gtest.h>

#include <set>

#include "web/http/api_error.hpp"
#include "web/http/auth.hpp"
#include "web/http/router.hpp"
#include "web/http/token.hpp"
#include "web/routes.hpp"
#include "web/session/state.hpp"

namespace kesa::web {
namespace {

// Forty-three characters, the length token_text gives for 32 bytes, so a token the guard refuses
// differs in its text, not in its size.
const std::string kToken(43, 'k');

// Port 4242 is the port that the host and origin headers in these tests must name; the guard takes
// the token and the port from this state.
std::shared_ptr<WebState> make_state() {
  WebStateInit init;
  init.token = kToken;
  init.port = 4242;
  init.pool = std::make_shared<InlineBlockingPool>();
  return std::make_shared<WebState>(std::move(init));
}

// What the server's wiring hands the guard of this state.
GuardInputs guard_of(const WebState& state) { return state.identity().guard_inputs(); }

// The code of the refusal, or "" when the request passes.
std::string guard_code(const WebState& state, const HttpRequest& request) {
  // check_request gives a refusal response only when the request fails a check; no refusal means
  // the request passes.
  auto refusal = check_request(guard_of(state), request);
  if (!refusal) return "";
  const std::string& body = refusal->body;
  // The code starts right after the eight characters of "code":" in the JSON body and ends at the
  // next quote, so the BAD_HOST refusal body gives BAD_HOST.
  auto start = body.find("\"code\":\"") + 8;
  return body.substr(start, body.find('"', start) - start);
}

// Each case tests one rule; the cases with two faults (host fault wins, origin fault wins,
// fetch-site before token) show which check answers first.
TEST(Guard, ChecksHostOriginFetchSiteAndTokenInThatOrder) {
  auto state = make_state();
  const std::string host = "127.0.0.1:4242";
  const std::string origin = "http://127.0.0.1:4242";
  const std::string path = "/s/" + kToken + "/api/v1/meta";
  std::string other_token = kToken;
  // One character changed at the same length, so the refusal comes from comparing the text, not
  // from its size.
  other_token[20] = 'j';
  struct Case {
    std::string name, method, path;
    std::vector<Header> headers;
    std::string code;
  };
  // Repeated host, origin or sec-fetch-site headers are refused even when every copy is
  // acceptable. Only POST needs an origin, but any origin that is present must match exactly.
  // sec-fetch-site is compared case-sensitively, so only the lowercase cross-site value is
  // refused. The token is compared without unescaping, so a percent-escaped letter fails, while
  // the path may end right after the token.
  const std::vector<Case> cases = {
      {"plain GET", "GET", path, {{"host", host}}, ""},
      {"no host", "GET", path, {}, "BAD_HOST"},
      {"host by name", "GET", path, {{"host", "localhost:4242"}}, "BAD_HOST"},
      {"other port", "GET", path, {{"host", "127.0.0.1:4243"}}, "BAD_HOST"},
      {"host without port", "GET", path, {{"host", "127.0.0.1"}}, "BAD_HOST"},
      {"host with a control byte", "GET", path, {{"host", host + "\x01"}}, "BAD_HOST"},
      {"host with a digit more", "GET", path, {{"host", host + "0"}}, "BAD_HOST"},
      {"host cut short", "GET", path, {{"host", "127.0.0.1:424"}}, "BAD_HOST"},
      {"host fault wins",
       "POST",
       "/",
       {{"host", "x"}, {"sec-fetch-site", "cross-site"}},
       "BAD_HOST"},
      {"POST with origin", "POST", path, {{"host", host}, {"origin", origin}}, ""},
      {"POST without origin", "POST", path, {{"host", host}}, "ORIGIN_REQUIRED"},
      {"HEAD without origin", "HEAD", path, {{"host", host}}, ""},
      {"origin null", "POST", path, {{"host", host}, {"origin", "null"}}, "BAD_ORIGIN"},
      {"origin other port",
       "GET",
       path,
       {{"host", host}, {"origin", "http://127.0.0.1:1"}},
       "BAD_ORIGIN"},
      {"origin with a digit more",
       "GET",
       path,
       {{"host", host}, {"origin", origin + "0"}},
       "BAD_ORIGIN"},
      {"origin with a slash more",
       "POST",
       path,
       {{"host", host}, {"origin", origin + "/"}},
       "BAD_ORIGIN"},
      {"origin cut short",
       "POST",
       path,
       {{"host", host}, {"origin", "http://127.0.0.1:424"}},
       "BAD_ORIGIN"},
      {"unreadable origin on GET", "GET", path, {{"host", host}, {"origin", "\xff"}}, "BAD_ORIGIN"},
      {"unreadable origin on POST",
       "POST",
       path,
       {{"host", host}, {"origin", "\xff"}},
       "BAD_ORIGIN"},
      {"our origin with a control byte",
       "GET",
       path,
       {{"host", host}, {"origin", origin + "\x01"}},
       "BAD_ORIGIN"},
      {"empty origin", "GET", path, {{"host", host}, {"origin", ""}}, "BAD_ORIGIN"},
      {"two hosts, ours first", "GET", path, {{"host", host}, {"host", "evil:1"}}, "BAD_HOST"},
      {"two hosts, both ours", "GET", path, {{"host", host}, {"host", host}}, "BAD_HOST"},
      {"two origins, ours first",
       "GET",
       path,
       {{"host", host}, {"origin", origin}, {"origin", "http://evil"}},
       "BAD_ORIGIN"},
      {"two origins, both ours",
       "POST",
       path,
       {{"host", host}, {"origin", origin}, {"origin", origin}},
       "BAD_ORIGIN"},
      {"two fetch-sites, cross-site second",
       "GET",
       path,
       {{"host", host}, {"sec-fetch-site", "same-origin"}, {"sec-fetch-site", "cross-site"}},
       "CROSS_SITE"},
      {"two fetch-sites, both same-origin",
       "GET",
       path,
       {{"host", host}, {"sec-fetch-site", "same-origin"}, {"sec-fetch-site", "same-origin"}},
       "CROSS_SITE"},
      {"origin fault wins",
       "GET",
       path,
       {{"host", host}, {"origin", "http://evil"}, {"sec-fetch-site", "cross-site"}},
       "BAD_ORIGIN"},
      {"cross-site", "GET", path, {{"host", host}, {"sec-fetch-site", "cross-site"}}, "CROSS_SITE"},
      {"Cross-Site", "GET", path, {{"host", host}, {"sec-fetch-site", "Cross-Site"}}, ""},
      {"same-origin", "GET", path, {{"host", host}, {"sec-fetch-site", "same-origin"}}, ""},
      {"same-site", "GET", path, {{"host", host}, {"sec-fetch-site", "same-site"}}, ""},
      {"none", "GET", path, {{"host", host}, {"sec-fetch-site", "none"}}, ""},
      {"fetch-site before token",
       "GET",
       "/",
       {{"host", host}, {"sec-fetch-site", "cross-site"}},
       "CROSS_SITE"},
      {"root", "GET", "/", {{"host", host}}, "NOT_FOUND"},
      {"empty path", "GET", "", {{"host", host}}, "NOT_FOUND"},
      {"/s/ alone", "GET", "/s/", {{"host", host}}, "NOT_FOUND"},
      {"one letter", "GET", "/s/a", {{"host", host}}, "NOT_FOUND"},
      {"capital S", "GET", "/S/" + kToken + "/", {{"host", host}}, "NOT_FOUND"},
      {"token changed", "GET", "/s/" + other_token + "/", {{"host", host}}, "NOT_FOUND"},
      {"token and more", "GET", "/s/" + kToken + "x/", {{"host", host}}, "NOT_FOUND"},
      {"escaped token", "GET", "/s/%6B" + kToken.substr(1) + "/", {{"host", host}}, "NOT_FOUND"},
      {"session path", "GET", "/s/" + kToken, {{"host", host}}, ""},
      {"index path", "GET", "/s/" + kToken + "/", {{"host", host}}, ""},
      {"anything below", "GET", "/s/" + kToken + "/x/y", {{"host", host}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    EXPECT_EQ(guard_code(*state, request), c.code);
  }
}

TEST(Guard, TakesAHostWithoutPortOnlyOnPort80) {
  WebStateInit init;
  init.token = kToken;
  init.port = 80;
  WebState on_80(std::move(init));
  auto on_4242 = make_state();
  HttpRequest request;
  request.method = "GET";
  request.path = "/s/" + kToken + "/";
  request.headers = {{"host", "127.0.0.1"}};
  EXPECT_EQ(guard_code(on_80, request), "");
  EXPECT_EQ(guard_code(*on_4242, request), "BAD_HOST");
  request.headers = {{"host", "127.0.0.1:80"}};
  EXPECT_EQ(guard_code(on_80, request), "");
}

// A request with no headers fails on its host before its path is looked at and gets 403; with the
// right host, the path / gets 404.
TEST(Guard, RefusalsAreJsonWithTheFixedMessages) {
  auto state = make_state();
  HttpRequest request;
  request.method = "GET";
  request.path = "/";
  auto refusal = check_request(guard_of(*state), request);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 403u);
  EXPECT_EQ(refusal->body, R"({"error":{"code":"BAD_HOST","message":"request rejected"}})");
  request.headers = {{"host", "127.0.0.1:4242"}};
  refusal = check_request(guard_of(*state), request);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 404u);
  EXPECT_EQ(refusal->body, R"({"error":{"code":"NOT_FOUND","message":"not found"}})");
  // The 52 bytes are exactly the literal above, so nothing such as a trailing newline is added to
  // the body.
  EXPECT_EQ(refusal->body.size(), 52u);
  EXPECT_EQ(*refusal->header("content-type"), "application/json");
}

// add_security_headers removes the headers it sets wherever the answer already had them, under any
// case of the name, and adds one of its own; status, body and content type stay.
TEST(SecurityHeaders, ReplaceWhatTheAnswerHadAndDropCors) {
  // Fixes the policy's length, so any edit that changes the policy's length must be made here as
  // well.
  EXPECT_EQ(kContentSecurityPolicy.size(), 177u);
  HttpResponse response = json_response("{}", 201);
  response.headers.push_back({"Cache-Control", "max-age=60"});
  response.headers.push_back({"cache-control", "public"});
  response.headers.push_back({"Content-Security-Policy", "default-src *"});
  response.headers.push_back({"Access-Control-Allow-Origin", "*"});
  response.headers.push_back({"access-control-allow-origin", "http://x"});
  add_security_headers(response);
  EXPECT_EQ(response.status, 201u);
  EXPECT_EQ(response.body, "{}");
  // Names are lowercased before counting, so a header left behind under another case would be
  // counted twice and fail the test.
  std::multiset<std::string> names;
  for (const Header& h : response.headers) {
    std::string lower = h.name;
    // tolower takes an unsigned char value; a plain char above 127 may be negative.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(lower);
  }
  for (const char* name : {"content-security-policy", "x-content-type-options", "referrer-policy",
                           "cache-control", "x-frame-options", "cross-origin-resource-policy"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
  // Both CORS headers are removed, whatever their case, and none is added.
  EXPECT_EQ(names.count("access-control-allow-origin"), 0u);
  EXPECT_EQ(*response.header("cache-control"), "no-store");
  EXPECT_EQ(*response.header("content-security-policy"), kContentSecurityPolicy);
  EXPECT_EQ(*response.header("x-frame-options"), "DENY");
  EXPECT_EQ(*response.header("content-type"), "application/json");
}

TEST(ApiErrorBody, IsCompactWithCodeBeforeMessageAndEscaped) {
  EXPECT_EQ(
      error_body("BAD_COLUMNS", "columns must be \"all\" or a list of ids"),
      R"({"error":{"code":"BAD_COLUMNS","message":"columns must be \"all\" or a list of ids"}})");
  EXPECT_EQ(error_body("IO", "read error: a\\b\n\x01 é"),
            "{\"error\":{\"code\":\"IO\",\"message\":\"read error: a\\\\b\\n\\u0001 é\"}}");
  // error_response takes its status from the ApiError and sets a JSON content type.
  HttpResponse answer =
      error_response(ApiError{429, "EXPORT_BUSY", "two exports are already running"});
  EXPECT_EQ(answer.status, 429u);
  EXPECT_EQ(*answer.header("content-type"), "application/json");
}

TEST(Token, IsUrlSafeBase64WithoutPaddingAndFresh) {
  std::array<unsigned char, 32> zeros{};
  // Zero bytes give index 0, which is A, for every six bits; 32 bytes give 43 characters and no =
  // padding.
  EXPECT_EQ(token_text(zeros), std::string(43, 'A'));
  std::array<unsigned char, 32> ones;
  ones.fill(0xFF);
  // Bytes of all ones give index 63, _, for 42 characters; the 43rd holds the last 4 bits padded
  // with two zeros, 111100 or 60, which is 8.
  EXPECT_EQ(token_text(ones), std::string(42, '_') + "8");
  std::array<unsigned char, 32> mixed;
  mixed.fill(0xFB);  // 111110 111111 101111 111011 ...: "+" and "/" in standard Base64
  std::string text = token_text(mixed);
  // The first four groups are 62, 63, 47 and 59; URL-safe Base64 writes 62 as - and 63 as _ where
  // the standard alphabet uses + and /.
  EXPECT_EQ(text.substr(0, 4), "-_v7");

  // Two fresh tokens must differ and use only the URL-safe alphabet.
  auto a = random_token();
  auto b = random_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const std::string& t : {*a, *b}) {
    EXPECT_EQ(t.size(), kTokenLength);
    EXPECT_EQ(
        t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
  }
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // Texts of different length are unequal, even when one is a prefix of the other.
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

// Escapes decode with hex in either case, and %2f becomes a slash inside the segment. A % without
// two hex digits after it is kept as text; an escape whose bytes are not valid UTF-8, on their own
// or cut short, makes the whole segment nullopt.
TEST(Router, DecodesPathSegmentsToText) {
  EXPECT_EQ(percent_decode_segment("app%2Ejs"), "app.js");
  EXPECT_EQ(percent_decode_segment("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percent_decode_segment("100%"), "100%");
  EXPECT_EQ(percent_decode_segment("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode_segment("%C3%A9"), "é");
  EXPECT_EQ(percent_decode_segment("%ff"), std::nullopt);
  EXPECT_EQ(percent_decode_segment("%C3"), std::nullopt);
}

}  // namespace
}  // namespace kesa::web

namespace kesa::web {
namespace {

// An http target in absolute form, with the scheme in any case, is split into path and query, and
// its authority becomes the host the request reports, user part included and empty when missing.
// An https target is not split: it stays whole as the path, and the host header is left as it was.
TEST(RequestTarget, AbsoluteFormGivesThePathAndStandsInForTheHost) {
  struct Case {
    std::string target, path, query, host;
  };
  const std::vector<Case> cases = {
      {"/s/t/x?a=1", "/s/t/x", "a=1", "h"},
      {"/s/t/x", "/s/t/x", "", "h"},
      {"http://127.0.0.1:4242/s/t/x?a=1&b", "/s/t/x", "a=1&b", "127.0.0.1:4242"},
      {"HTTP://127.0.0.1:4242/s/t/", "/s/t/", "", "127.0.0.1:4242"},
      {"http://127.0.0.1:4242", "", "", "127.0.0.1:4242"},
      {"http://127.0.0.1:4242?q", "", "q", "127.0.0.1:4242"},
      {"http://u@127.0.0.1:4242/", "/", "", "u@127.0.0.1:4242"},
      {"http:///s/t/", "/s/t/", "", ""},
      {"https://127.0.0.1:4242/s/t/", "https://127.0.0.1:4242/s/t/", "", "h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpRequest request;
    // Two host headers around another header show the authority taking the place of whatever host
    // came in, while the other headers stay.
    request.headers = {{"host", "h"}, {"accept", "*/*"}, {"host", "h2"}};
    set_request_target(request, c.target);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.query, c.query);
    ASSERT_NE(request.header("host"), nullptr);
    EXPECT_EQ(*request.header("host"), c.host);
    EXPECT_EQ(*request.header("accept"), "*/*");
  }
}

// The server reads a body only when the router says it will be decoded.
TEST(Router, TakesOnlyBodiesAHandlerDecodes) {
  auto state = make_state();
  Router router = browser_routes(state);
  const std::string api = "/s/" + kToken + "/api/v1";
  const Header host{"host", "127.0.0.1:4242"};
  const Header origin{"origin", "http://127.0.0.1:4242"};
  const Header json{"content-type", "application/json"};
  struct Case {
    std::string name, method, path;
    std::vector<Header> headers;
    bool takes;
  };
  // A body is taken only for a POST to a route that decodes one, with a JSON content type
  // (application/x+json counts) and a request that passes the guard; creating a selection takes no
  // body.
  const std::vector<Case> cases = {
      {"view", "POST", api + "/views", {host, origin, json}, true},
      {"actions", "POST", api + "/selections/sel1/actions", {host, origin, json}, true},
      {"copy", "POST", api + "/copy", {host, origin, {"content-type", "application/x+json"}}, true},
      {"export", "POST", api + "/exports", {host, origin, json}, true},
      {"not json", "POST", api + "/views", {host, origin, {"content-type", "text/plain"}}, false},
      {"no content type", "POST", api + "/exports", {host, origin}, false},
      {"selection creation", "POST", api + "/selections", {host, origin, json}, false},
      {"a GET route", "GET", api + "/meta", {host, json}, false},
      {"wrong method", "PUT", api + "/views", {host, origin, json}, false},
      {"no route", "POST", api + "/nothing", {host, origin, json}, false},
      {"bad host", "POST", api + "/views", {{"host", "x"}, origin, json}, false},
      {"no origin", "POST", api + "/views", {host, json}, false},
      {"other token",
       "POST",
       "/s/" + std::string(43, 'j') + "/api/v1/views",
       {host, origin, json},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    request.method = c.method;
    request.path = c.path;
    request.headers = c.headers;
    EXPECT_EQ(router.takes_body(request), c.takes);
  }
}

// The health route answers through the callback before handle returns, so the answer can be
// checked straight away.
TEST(Router, AnswersFromTheRouteTable) {
  auto state = make_state();
  Router router = browser_routes(state);
  HttpRequest request;
  request.method = "GET";
  request.path = "/s/" + kToken + "/api/v1/health";
  request.headers = {{"host", "127.0.0.1:4242"}};
  std::optional<HttpResponse> answer;
  router.handle(request, false, [&](HttpResponse r) { answer = std::move(r); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, R"({"ok":true})");
}

}  // namespace
}  // namespace kesa::web
