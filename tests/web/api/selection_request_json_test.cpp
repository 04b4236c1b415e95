// The bodies of selection actions, copy and export requests: what they decode to, and the
// plain-text refusals with the path of the offending value.
#include "web/api/selection_request_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesa::web {
namespace {

// Every decoding case is sent as a POST with a JSON content type, so only the body varies between
// cases.
HttpRequest json_request(std::string body) {
  HttpRequest request;
  request.method = "POST";
  request.headers.push_back({"content-type", "application/json"});
  request.body = std::move(body);
  return request;
}

struct Refusal {
  std::string body;
  unsigned status;
  // `status` is the HTTP status of the refusal; 422 is used for type and shape errors, and 400 for
  // a body that fails to parse.
  std::string text;  // the answer up to " at line"
};

// Compares only the text before " at line", so the position suffix is ignored. If the text has no
// such suffix, `find` returns npos and the whole text is compared.
template <class Read>
void expect_refusals(Read read, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = read_json_body(json_request(c.body), read);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().status, c.status);
    EXPECT_EQ(decoded.error().text.substr(0, decoded.error().text.find(" at line")), c.text);
  }
}

// Every 422 refusal starts with this prefix, followed by the path of the offending value and the
// reason.
const std::string kShape = "Failed to deserialize the JSON body into the target type: ";

// The cases cover several decoding rules. Unknown top-level fields are ignored and field order is
// free. A null or absent "view_id" decodes to nullopt. Fields that the chosen op does not use are
// ignored even when mistyped, as with "clear" carrying `"ids":5`. The last case sends the request
// as nested arrays: the outer array is the request, its first element is the action list, and each
// action is a positional array starting with its op.
TEST(SelectionRequestJson, ActionsDecode) {
  using A = Action;
  const std::vector<std::pair<std::string, Actions>> cases = {
      {R"({"actions":[]})", Actions{}},
      {R"({"other":1,"actions":[{"ids":["r:1"],"op":"mark"},{"op":"unmark","ids":[]}]})",
       Actions{{A{A::Mark{{"r:1"}}}, A{A::Unmark{{}}}}}},
      {R"({"actions":[{"op":"range","first":"a","last":"b","view_id":null},{"op":"range","last":"b","first":"a"}]})",
       Actions{{A{A::Range{"a", "b", std::nullopt}}, A{A::Range{"a", "b", std::nullopt}}}}},
      {R"({"actions":[{"op":"range","first":"a","last":"b","view_id":"v1"},{"op":"select_view","view_id":"all"}]})",
       Actions{{A{A::Range{"a", "b", "v1"}}, A{A::SelectView{"all"}}}}},
      {R"({"actions":[{"op":"clear","ids":5,"first":[{}]},{"op":"mark","ids":["x"],"first":1}]})",
       Actions{{A{A::Clear{}}, A{A::Mark{{"x"}}}}}},
      {R"([[["mark",["r:2"]],["clear"]]])", Actions{{A{A::Mark{{"r:2"}}}, A{A::Clear{}}}}},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    auto decoded = read_json_body(json_request(body), read_actions);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(*decoded, expected);
  }
}

// Op names are case-sensitive, and duplicate fields are refused. An empty array as an action reads
// as an action with no fields, so it reports the missing "op". A bare number is refused as the
// wrong type for the tagged action.
TEST(SelectionRequestJson, ActionsRefused) {
  expect_refusals(
      read_actions,
      {
          {"{}", 422, kShape + "missing field `actions`"},
          {R"({"actions":null})", 422, kShape + "actions: invalid type: null, expected a sequence"},
          {R"({"actions":[{"op":"mark"}]})", 422, kShape + "actions[0]: missing field `ids`"},
          {R"({"actions":[{"op":"clear"},{"op":"range","last":"b"}]})", 422,
           kShape + "actions[1]: missing field `first`"},
          {R"({"actions":[{"op":"Mark"}]})", 422,
           kShape + "actions[0].op: unknown variant `Mark`, expected one of `mark`, `unmark`, "
                    "`range`, `select_view`, `clear`"},
          {R"({"actions":[{"op":1}]})", 422,
           kShape + "actions[0].op: invalid type: integer `1`, expected variant identifier"},
          {R"({"actions":[{"ids":[]}]})", 422, kShape + "actions[0]: missing field `op`"},
          {R"({"actions":[{"op":"clear","op":"clear"}]})", 422,
           kShape + "actions[0]: duplicate field `op`"},
          {R"({"actions":[{"op":"mark","ids":[],"ids":[]}]})", 422,
           kShape + "actions[0]: duplicate field `ids`"},
          {R"({"actions":[{"op":"mark","ids":[1]}]})", 422,
           kShape + "actions[0]: invalid type: integer `1`, expected a string"},
          {R"({"actions":[5]})", 422,
           kShape +
               "actions[0]: invalid type: integer `5`, expected internally tagged enum Action"},
          {R"({"actions":[[]]})", 422, kShape + "actions[0]: missing field `op`"},
      });
}

// The copy request ignores the unknown "x" field.
TEST(SelectionRequestJson, CopyAndExportRequests) {
  auto copy = read_json_body(json_request(R"({"x":1,"scope":{"id":"r:0","kind":"record"}})"),
                             read_copy_request);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(*copy, CopyRequest{ScopeRequest{ScopeRequest::Record{"r:0"}}});

  // "format" accepts a plain name or an object keyed by the name, such as `{"html":null}`. A null
  // "columns" decodes to nullopt, a string becomes the string form, and a list of strings becomes
  // the list form.
  const std::vector<std::pair<std::string, ExportRequest>> exports = {
      {R"({"format":"csv","scope":{"kind":"view","view_id":"v1"}})",
       ExportRequest{ExportFormat::kCsv, {ScopeRequest::View{"v1"}}, std::nullopt}},
      {R"({"columns":null,"scope":{"kind":"selected","selection_id":"sel1"},"format":{"html":null}})",
       ExportRequest{ExportFormat::kHtml, {ScopeRequest::Selected{"sel1"}}, std::nullopt}},
      {R"({"format":"json","scope":{"kind":"view","view_id":"all"},"columns":"ALL"})",
       ExportRequest{ExportFormat::kJson, {ScopeRequest::View{"all"}}, ColumnsRequest{"ALL"}}},
      {R"({"format":"jsonl","scope":{"kind":"view","view_id":"all"},"columns":["raw","time"]})",
       ExportRequest{ExportFormat::kJsonl,
                     {ScopeRequest::View{"all"}},
                     ColumnsRequest{std::vector<std::string>{"raw", "time"}}}},
  };
  for (const auto& [body, expected] : exports) {
    SCOPED_TRACE(body);
    auto decoded = read_json_body(json_request(body), read_export_request);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
    EXPECT_EQ(*decoded, expected);
  }
}

// Copy scopes are tagged by "kind". Each kind requires its own id field, and a bare string is
// refused as the wrong type.
TEST(SelectionRequestJson, CopyAndExportRefusals) {
  expect_refusals(
      read_copy_request,
      {
          {R"({"scope":{"kind":"record"}})", 422, kShape + "scope: missing field `id`"},
          {R"({"scope":{"kind":"rec","id":"r:0"}})", 422,
           kShape +
               "scope.kind: unknown variant `rec`, expected one of `selected`, `record`, `view`"},
          {R"({"scope":"view"})", 422,
           kShape + "scope: invalid type: string \"view\", expected internally tagged enum "
                    "ScopeRequest"},
          {"{}", 422, kShape + "missing field `scope`"},
      });
  const std::string scope = R"("scope":{"kind":"view","view_id":"all"})";
  // Unlike copy and action bodies, an export body refuses unknown fields. A null "format" gives a
  // 400 parse refusal, while a null "scope" gives a 422 type refusal. "columns" must be a string
  // or a list made only of strings.
  expect_refusals(
      read_export_request,
      {
          {R"({"format":"csv",)" + scope + R"(,"extra":true})", 422,
           kShape + "extra: unknown field `extra`, expected one of `format`, `scope`, `columns`"},
          {R"({"format":"JSONL",)" + scope + "}", 422,
           kShape +
               "format: unknown variant `JSONL`, expected one of `jsonl`, `json`, `csv`, `html`"},
          {R"({"format":null,)" + scope + "}", 400,
           "Failed to parse the request body as JSON: format: expected value"},
          {R"({"format":"csv",)" + scope + R"(,"columns":5})", 422,
           kShape + "columns: data did not match any variant of untagged enum ColumnsRequest"},
          {R"({"format":"csv",)" + scope + R"(,"columns":["a",1]})", 422,
           kShape + "columns: data did not match any variant of untagged enum ColumnsRequest"},
          {R"({"format":"csv","scope":null})", 422,
           kShape + "scope: invalid type: null, expected internally tagged enum ScopeRequest"},
          {"{" + scope + "}", 422, kShape + "missing field `format`"},
          {R"({"format":"csv"})", 422, kShape + "missing field `scope`"},
      });
}

}  // namespace
}  // namespace kesa::web
