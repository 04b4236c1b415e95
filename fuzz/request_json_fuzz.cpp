// Fuzz target: request bodies through `read_json_body` as a view spec. Any input: no
// crash, no hang; the answer is a decoded spec, a refusal of status 413 for a body over the
// limit, or one of status 400 or 422 whose text starts with its fixed prefix; an accepted spec
// written back in its JSON form decodes to the same spec. Built by fuzz/build.sh; its seed
// corpus fuzz/corpus/request is replayed in the test run
// (tests/web/api/request_json_fuzz_replay_test.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/api/request_json.hpp"
#include "web/api/view_spec_json.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "request_json_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kesa::web;
  HttpRequest request;
  request.headers.push_back({"content-type", "application/json"});
  request.body.assign(reinterpret_cast<const char*>(data), size);
  auto spec = read_json_body(request, read_view_spec);
  if (!spec) {
    const BodyRefusal& refusal = spec.error();
    if (size > MAX_BODY_BYTES) {
      if (refusal.status != 413) fail("an oversized body was not 413");
      return 0;
    }
    const std::string_view prefix = refusal.status == 400 ? kParseBodyPrefix : kShapeBodyPrefix;
    if ((refusal.status != 400 && refusal.status != 422) ||
        refusal.text.compare(0, prefix.size(), prefix) != 0) {
      fail("a refusal with another status or text");
    }
    return 0;
  }
  HttpRequest again;
  again.headers = request.headers;
  append_view_spec_json(again.body, *spec);
  auto reread = read_json_body(again, read_view_spec);
  if (!reread) fail("a written spec was refused");
  if (!(*reread == *spec)) fail("a written spec decoded to another spec");
  return 0;
}
