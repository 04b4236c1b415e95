/*
 * Serves go-to-line requests. The path's text is parsed into a line number on the request's
 * thread, and bad input gets a 400 without any job. The index lookup runs as a blocking job, whose
 * result `goto_line_response` turns into one of four answers. These are a source error, 404 out of
 * range, 202 "indexing" with progress (or 500 when the index stopped), or the found line's record
 * id and cursor.
 */
#include "web/api/api_goto.hpp"

#include "core/json/json_object_writer.hpp"
#include "web/api/handlers.hpp"
#include "web/http/api_error.hpp"
#include "web/session/state.hpp"
#include "web/session/text_forms.hpp"

namespace kesa::web {

std::optional<std::uint64_t> parse_line_number(std::string_view text) {
  // Only one leading plus sign is dropped; "++5" fails on the second '+'.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses a digit that would overflow. With n = 1844674407370955161, the limit for digit 6 is
    // (2^64 - 1 - 6) / 10 = 1844674407370955160, so the number is refused. For digit 5 the limit
    // is 1844674407370955161, so it passes and gives 2^64 - 1.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::expected<LineLookup, SourceError> goto_line_job(const WebState& state, std::uint64_t n) {
  return state.log().source()->index->offset_of_line(n);
}

HttpResponse goto_line_response(const WebState& state, std::uint64_t n,
                                const std::expected<LineLookup, SourceError>& lookup) {
  // A failed lookup answers with the source error's own mapping before the lookup kind is looked
  // at.
  if (!lookup) return error_response(api_error_from_source_error(lookup.error()));
  std::string out;
  switch (lookup->kind) {
    case LineLookup::kOutOfRange:
      return error_response(404, "OUT_OF_RANGE", "no such line");
    case LineLookup::kNotIndexedYet: {
      const IndexProgress progress = state.log().source()->index->progress();
      // An index that stopped will never get there: say why instead of "indexing" for ever.
      if (progress.error) return error_response(500, "IO", *progress.error);
      json::ObjectWriter w(out);
      // "indexed_lines" tells the browser how far the index has got, so it can ask again later.
      w.field("status", "indexing").field("indexed_lines", progress.lines_counted);
      w.finish();
      return json_response(std::move(out), 202);
    }
    case LineLookup::kFound:
      break;
  }
  // The generation is read when the answer is built and goes into the cursor together with the
  // line's start offset.
  const std::uint64_t generation = state.log().source()->source->generation();
  json::ObjectWriter w(out);
  w.field("status", "found");
  w.field("id", format_record_id(lookup->offset));
  w.field("cursor", format_cursor(generation, lookup->offset));
  w.field("physical_line", n);
  w.finish();
  return json_response(std::move(out));
}

void goto_line(const StateHandle& state, HttpRequest request, Respond respond) {
  const std::string_view text =
      request.params.empty() ? std::string_view() : std::string_view(request.params[0]);
  const std::optional<std::uint64_t> n = parse_line_number(text);
  if (!n) {
    respond(error_response(400, "BAD_LINE", "line must be a positive number"));
    return;
  }
  // The number is captured by value; the job needs nothing from the request but the client-gone
  // flag.
  run_blocking(*state, request.client_gone, std::move(respond),
               [state, n = *n] { return goto_line_response(*state, n, goto_line_job(*state, n)); });
}

}  // namespace kesa::web
