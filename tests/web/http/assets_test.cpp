/*
 * Checks the embedded page assets against the engine's export format table rather than in a
 * browser: app.js must be one strict function called at once, and its export notes and
 * index.html's export options must match kExportFormats. The helpers slice the assets by plain
 * string search, so the tests rely on one entry per line.
 */
#include "web/http/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/export/export_format.hpp"

namespace kesa::web {
namespace {

// The text between `open` and the next `close` after it, or empty.
std::string_view between(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  // The close marker is searched only after `open` ends, because an open marker such as `<option
  // value="` itself ends in the quote used as `close`.
  const std::size_t from = start + open.size();
  const std::size_t end = text.find(close, from);
  return end == std::string_view::npos ? std::string_view{} : text.substr(from, end - from);
}

// The entries `name: 'text',` (or "text") of a script's object literal, one a line, with the
// backslash escapes of the quoted text undone.
std::map<std::string, std::string> string_entries(std::string_view block) {
  std::map<std::string, std::string> entries;
  while (!block.empty()) {
    const std::size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view{} : block.substr(eol + 1);
    const std::size_t colon = line.find(": ");
    // Lines with no ": ", or nothing after it, add no entry, so braces and blank lines are
    // skipped.
    if (colon == std::string_view::npos || colon + 2 >= line.size()) continue;
    std::string_view name = line.substr(0, colon);
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    const char quote = line[colon + 2];
    std::string text;
    std::size_t i = colon + 3;
    for (; i < line.size() && line[i] != quote; ++i) {
      // A backslash makes the next character literal, so in 'it\'s' the quote does not end the
      // text early.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      text += line[i];
    }
    if (i < line.size()) entries[std::string(name)] = text;
  }
  return entries;
}

TEST(PageScript, IsOneStrictFunctionCalledAtOnce) {
  const auto script = embedded_asset("app.js");
  ASSERT_TRUE(script.has_value());
  const std::string_view text = script->text;
  // Comment lines, then the function; nothing after its call.
  const std::size_t open = text.find("\n(function () {\n'use strict';\n");
  ASSERT_NE(open, std::string_view::npos);
  // Every line before the function must be a comment; `line` moves to the character after each
  // newline.
  for (std::size_t line = 0; line < open; line = text.find('\n', line) + 1) {
    EXPECT_TRUE(text.substr(line).starts_with("//")) << text.substr(line, 40);
  }
  EXPECT_TRUE(text.ends_with("\n})();\n"));
  // A second search from just past the found opening shows the function appears only once.
  EXPECT_EQ(text.find("(function () {", open + 2), std::string_view::npos);
}

TEST(PageScript, ExportNotesAreTheEnginesForEachFormat) {
  // The page writes the JSON note's example with "…" where the terminal writes "...".
  const auto script = embedded_asset("app.js");
  ASSERT_TRUE(script.has_value());
  const auto notes = string_entries(between(script->text, "const EXPORT_NOTES = {\n", "\n};"));
  std::map<std::string, std::string> want;
  for (const ExportFormatInfo& info : kExportFormats) {
    std::string note(info.note);
    // Only the first "..." of a note becomes the single ellipsis character that the page writes.
    if (const std::size_t dots = note.find("..."); dots != std::string::npos) {
      note.replace(dots, 3, "\u2026");
    }
    want[std::string(info.name)] = note;
  }
  EXPECT_EQ(notes, want);
}

TEST(PageScript, ExportDialogOffersTheEnginesFormatsInOrder) {
  const std::string_view select =
      between(index_html().text, "<select id=\"exportFormat\">", "</select>");
  std::vector<std::string> values;
  for (std::string_view rest = select; !rest.empty();) {
    const std::string_view value = between(rest, "<option value=\"", "\"");
    if (value.empty()) break;
    values.emplace_back(value);
    // The next search starts after the value just read, so it finds the following option.
    rest = rest.substr(rest.find(value) + value.size());
  }
  EXPECT_EQ(values, std::vector<std::string>(kExportFormatNames.begin(), kExportFormatNames.end()));
}

}  // namespace
}  // namespace kesa::web
