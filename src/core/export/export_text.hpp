// Text encodings that the export files are made of: the CSV formula guard and row rendering,
// HTML escaping and Base64.
//
// Pure functions over bytes and text; any thread may call them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kesa {

// The text unchanged, or "'" followed by it when its first character after leading spaces and
// no-break spaces is one of = + - @ | % TAB CR LF, so a spreadsheet does not run it.
std::string csv_guard_formula(std::string_view text);

// Whether `csv_guard_formula` puts "'" before the text.
bool csv_needs_guard(std::string_view text);

// One CSV row (RFC 4180): fields joined by ",", a field with a comma, a double quote, CR or LF
// enclosed in double quotes with its quotes doubled, and CR LF at the end. Appends to `out`.
void render_csv_row(std::span<const std::string> cells, std::string& out);
// One field of such a row, appended to `out`: `text`, after "'" when `guard`.
void append_csv_field(std::string_view text, bool guard, std::string& out);

// & < > " ' as &amp; &lt; &gt; &quot; &#39;; everything else unchanged.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string_view text, std::string& out);
// The same escaping written at `at`, for writers that put a whole row in place at once: `at`
// has html_escaped_room(text.size()) bytes of room. Answers the end of what it wrote (bytes
// past it, up to the room, may have been written too).
constexpr std::size_t html_escaped_room(std::size_t bytes) { return 6 * bytes + 64; }
char* write_html_escaped(std::string_view text, char* at);
// `sanitize_text` and then HTML escaping in one pass, appended to `out`: the same bytes as
// append_html_escaped(sanitize_text(text), out), for any bytes (ill-formed UTF-8 included).
void append_html_sanitized(std::string_view text, std::string& out);
// The same for text known to be well-formed UTF-8 (a line a JSON reader accepted), without
// checking the form of its characters again. Ill-formed bytes are not replaced here: they may
// go through as they are (never a read outside `text`).
void append_html_sanitized_well_formed(std::string_view text, std::string& out);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

}  // namespace kesa
