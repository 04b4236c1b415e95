/*
 * Implements match navigation for a view with a search. `find_match` decodes the query keeping
 * only "from", "cursor" and "direction", and looks up the view. It requires that view to have a
 * search and resolves the start on the request's thread. `run_scan` then runs `match_scan` under a
 * scan permit. That is one budgeted scan for a single hit, cut short by the client's end of input.
 * `match_json` writes the result: the hit with its physical line when found, otherwise a resume
 * cursor while the budget ran out or "complete" when nothing is left.
 */
#include "web/api/api_match.hpp"

#include <algorithm>
#include <array>

#include "core/json/json_object_writer.hpp"
#include "core/source/lines.hpp"
#include "core/text/utf8.hpp"
#include "web/api/handlers.hpp"
#include "web/http/api_error.hpp"
#include "web/session/scan_permit.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {
namespace {

// Returns -1 for anything that is not a hex digit, which the caller reads as "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // The two digits form one byte, for example "%4A" gives 4 * 16 + 10 = 74. An escape needs
      // both digits inside the text, so "%4" at the end stays as typed.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  // Escapes can produce bytes that are not valid UTF-8, so the whole decoded text passes through
  // `lossy_utf8`.
  return lossy_utf8(out);
}

}  // namespace

QueryStringError QueryStringError::duplicate_field(std::string_view key) {
  return {std::string(kQueryRefusalPrefix) + ": duplicate field `" + std::string(key) + "`"};
}

QueryStringError QueryStringError::bad_number(std::string_view key, std::string_view detail) {
  return {std::string(kQueryRefusalPrefix) + ": " + std::string(key) + ": " + std::string(detail)};
}

std::expected<std::map<std::string, std::string>, QueryStringError> decode_query(
    std::string_view query, std::span<const std::string_view> known) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    // Splits on '&'. Empty pairs, as in "a=1&&b=2" or a trailing '&', are skipped.
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // A pair without '=' yields an empty value. Keys are decoded before they are compared, so
    // "%66rom" counts as "from".
    const std::size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // Unknown keys are dropped before the duplicate check, so only a known key given twice refuses
    // the query.
    if (std::ranges::find(known, std::string_view(key)) == known.end()) continue;
    if (out.contains(key)) return std::unexpected(QueryStringError::duplicate_field(key));
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

std::expected<ScanStep, SourceError> match_scan(const Source& source, const CompiledView& view,
                                                MatchStart start, MatchDirection direction,
                                                const std::atomic<bool>* cancel) {
  ScanLimits limits;
  limits.cancel = cancel;
  limits.max_bytes = MATCH_SCAN_BYTES;
  limits.time_budget = MATCH_SCAN_TIME;
  // For `after_record`, the scan starts at the next line's start; when there is no next line, it
  // starts at the source's end.
  std::uint64_t offset = start.offset;
  if (start.after_record) {
    auto next = next_line_start(source, offset);
    if (!next) return std::unexpected(std::move(next.error()));
    offset = next->value_or(source.len());
  }
  SearchHitFilter filter(view);
  // The time budget starts only now, after the next-line lookup above.
  limits.started = std::chrono::steady_clock::now();
  // Each direction asks for at most one hit, under the same byte, time and cancel limits.
  if (direction == MatchDirection::kPrev) return scan_backward(source, offset, 1, limits, filter);
  return scan_forward(source, offset, 1, limits, filter);
}

std::string match_json(const ScanStep& step, std::uint64_t generation,
                       std::optional<std::uint64_t> physical_line) {
  // Only the first hit is reported.
  const std::optional<std::uint64_t> found =
      step.hits.empty() ? std::nullopt : std::optional(step.hits.front());
  auto cursor_at = [generation](std::uint64_t offset) { return format_cursor(generation, offset); };
  // Where to ask again when the budget ran out before a hit. Set by a branch, not read from an
  // optional made by a conditional expression, which g++ 12 takes for maybe uninitialized.
  std::optional<std::string> resume;
  // A resume cursor is written only when no hit was found and the scan stopped with more to read;
  // "complete" is the case with no hit and nothing more.
  if (!found && step.more) resume = cursor_at(step.position);
  std::string out;
  json::ObjectWriter w(out);
  w.field("found", found.transform(format_record_id));
  w.field("found_cursor", found.transform(cursor_at));
  // "physical_line" is null without a hit, even if a line was passed in.
  w.field("physical_line", found ? physical_line : std::nullopt);
  w.field("cursor", resume);
  w.field("complete", !found && !step.more);
  w.field("scanned_bytes", step.bytes_scanned);
  w.finish();
  return out;
}

namespace {

// The only query keys `find_match` reads; all others are ignored.
constexpr std::array<std::string_view, 3> kMatchKeys = {"from", "cursor", "direction"};

// Steps 4 to 6: the direction, then the start from the cursor, the from record or an end.
std::expected<std::pair<MatchDirection, MatchStart>, ApiError> match_request(
    const Source& source, const std::map<std::string, std::string>& query) {
  // Without "direction", the search goes forward.
  MatchDirection direction = MatchDirection::kNext;
  if (auto it = query.find("direction"); it != query.end()) {
    if (it->second == "prev") {
      direction = MatchDirection::kPrev;
    } else if (it->second != "next") {
      return std::unexpected(bad_request("BAD_DIRECTION", "direction must be next or prev"));
    }
  }
  const std::uint64_t len = source.len();
  // A cursor wins over "from" when both are given.
  if (auto it = query.find("cursor"); it != query.end()) {
    auto offset = parse_cursor(source, it->second);
    if (!offset) return std::unexpected(std::move(offset.error()));
    return std::pair{direction, MatchStart{*offset, false}};
  }
  if (auto it = query.find("from"); it != query.end()) {
    auto ref = parse_record_id(source, it->second);
    if (!ref) return std::unexpected(std::move(ref.error()));
    // Going forward from a record starts after it, so the record itself is not found again; going
    // back starts at the record's own offset.
    return std::pair{direction, MatchStart{ref->offset, direction == MatchDirection::kNext}};
  }
  // With neither key, a forward search starts at offset 0 and a backward one at the source's
  // length.
  return std::pair{direction, MatchStart{direction == MatchDirection::kNext ? 0 : len, false}};
}

}  // namespace

void find_match(const StateHandle& state, HttpRequest request, Respond respond) {
  // A refused query answers plain text, not the JSON error shape the other refusals use.
  auto query = decode_query(request.query, kMatchKeys);
  if (!query) {
    respond(text_response(400, std::move(query.error().text)));
    return;
  }
  const std::string_view id =
      request.params.empty() ? std::string_view() : std::string_view(request.params[0]);
  auto view = lookup_view(*state, id);
  if (!view) {
    respond_error(respond, view.error());
    return;
  }
  if (!(*view)->spec().search) {
    respond(error_response(400, "NO_SEARCH", "the view has no search"));
    return;
  }
  // Cursor and record id are checked on the request's thread, so a bad start never takes a scan
  // permit.
  auto start = match_request(*state->log().source()->source, *query);
  if (!start) {
    respond_error(respond, start.error());
    return;
  }
  run_scan(state, request.client_gone, std::move(respond),
           [state, view = std::move(*view), start = *start, ended = request.input_ended] {
             const Source& source = *state->log().source()->source;
             // Cut short at the client's end of input, as at the scan budget.
             auto step = match_scan(source, *view, start.second, start.first, ended.get());
             if (!step) return error_response(api_error_from_source_error(step.error()));
             std::optional<std::uint64_t> line;
             if (!step->hits.empty()) {
               // A hit whose line cannot be found still answers, with a null "physical_line".
               auto found = state->log().source()->index->line_of_offset(step->hits.front());
               if (found) line = *found;
             }
             return json_response(match_json(*step, source.generation(), line));
           });
}

}  // namespace kesa::web
