// The JSON bodies of the selection actions, copy and export requests, read through the shared
// request-body decoder: `Actions` ({"actions": [Action...]}, each action tagged by "op"),
// `CopyRequest` ({"scope": ScopeRequest}, tagged by "kind") and `ExportRequest` ({"format",
// "scope", "columns"}, the one record that refuses unknown keys). Reading is structural only:
// record, view, selection and column ids stay texts for the handlers to interpret.
//
// Pure functions over one request's decoder; any thread.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/export/export_format.hpp"
#include "web/api/request_json.hpp"
#include "web/session/scope.hpp"

namespace kesa::web {

struct Action {
  struct Mark {
    std::vector<std::string> ids;
    bool operator==(const Mark&) const = default;
  };
  struct Unmark {
    std::vector<std::string> ids;
    bool operator==(const Unmark&) const = default;
  };
  struct Range {
    std::string first;
    std::string last;
    std::optional<std::string> view_id;
    bool operator==(const Range&) const = default;
  };
  struct SelectView {
    std::string view_id;
    bool operator==(const SelectView&) const = default;
  };
  struct Clear {
    bool operator==(const Clear&) const = default;
  };
  std::variant<Mark, Unmark, Range, SelectView, Clear> value;

  bool operator==(const Action&) const = default;
};

struct Actions {
  std::vector<Action> actions;
  bool operator==(const Actions&) const = default;
};

struct CopyRequest {
  ScopeRequest scope;
  bool operator==(const CopyRequest&) const = default;
};

// The column choice of an export: one name (only "all" is accepted later) or a list of ids.
struct ColumnsRequest {
  std::variant<std::string, std::vector<std::string>> value;
  bool operator==(const ColumnsRequest&) const = default;
};

struct ExportRequest {
  ExportFormat format = ExportFormat::kJsonl;
  ScopeRequest scope;
  std::optional<ColumnsRequest> columns;  // none: absent or null
  bool operator==(const ExportRequest&) const = default;
};

// Each reads one whole body value; none after a refusal (the decoder holds it).
std::optional<Actions> read_actions(JsonDecoder& decoder);
std::optional<CopyRequest> read_copy_request(JsonDecoder& decoder);
std::optional<ExportRequest> read_export_request(JsonDecoder& decoder);

}  // namespace kesa::web
