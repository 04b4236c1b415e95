/*
 * Tests the key binding table and the texts built from it: the section headings and row counts,
 * the keys block of the plain manual with its fixed key column, the single substitution of the
 * manual's placeholder, roff escaping, and the man page writer stopping at its first failed write.
 */
#include "key_bindings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manpage.hpp"
#include "manual.hpp"

namespace kesa::cli {
namespace {

// Splits on '\n' and keeps empty pieces, so a trailing line end would leave an empty last element
// that the layout test would count.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

TEST(KeyBindings, SectionsHaveTheirHeadingsAndRows) {
  // These counts add up to the 62 rows the keys block layout depends on: 26 + 5 + 8 + 5 + 18.
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"Log viewer", 26},
                                                                     {"Record detail", 5},
                                                                     {"File picker", 8},
                                                                     {"Column chooser", 5},
                                                                     {"Browser (--web)", 18}};
  ASSERT_EQ(kKeySections.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(key_section_heading(kKeySections[i]), expected[i].first);
    EXPECT_EQ(key_bindings_of(kKeySections[i]).size(), expected[i].second);
  }
  EXPECT_EQ(key_bindings_of(KeySection::kLogViewer).front().keys, "Up/Down, k/j");
  EXPECT_EQ(key_bindings_of(KeySection::kBrowser).back().action, "Close a panel or cancel a range");
}

TEST(ManualKeysText, BlockLayout) {
  const std::string text = manual_keys_text();
  const std::vector<std::string> lines = split_lines(text);
  // 62 rows, 5 headings, 4 empty separator lines; no line end after the last row.
  ASSERT_EQ(lines.size(), 62u + 5u + 4u);
  EXPECT_EQ(lines.front(), "Log viewer");
  // "  Esc" plus 23 spaces is 28 characters, so the separating space sits at index 28 and the
  // action starts at index 29.
  EXPECT_EQ(lines.back(), "  Esc" + std::string(23, ' ') + " Close a panel or cancel a range");
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(lines[1], "  Up/Down, k/j" + std::string(14, ' ') + " Move focused row");
  // lines[1] through lines[26] are the 26 Log viewer rows, followed by the empty separator and the
  // next heading.
  EXPECT_EQ(lines[26], "  q" + std::string(25, ' ') + " Quit");
  EXPECT_EQ(lines[27], "");
  EXPECT_EQ(lines[28], "Record detail");
  // Keys of exactly 29 characters overflow the field and get no padding.
  EXPECT_NE(text.find("\n  v, Shift+click, Shift+Up/Down Range selection\n"), std::string::npos);
  // Every action starts in column 30 when its keys fit the field.
  for (const std::string& line : lines) {
    // Headings and separators do not start with two spaces, and lines shorter than 30 characters
    // cannot be measured, so both are skipped.
    if (line.rfind("  ", 0) != 0 || line.size() < 30) continue;
    if (line.substr(2, 29) == "v, Shift+click, Shift+Up/Down") continue;
    EXPECT_EQ(line[28], ' ') << line;
    EXPECT_NE(line[29], ' ') << line;
  }
}

TEST(PrintManual, FillsThePlaceholderOnce) {
  const std::string manual = print_manual();
  EXPECT_EQ(manual.find("{{KEYS}}"), std::string::npos);
  // The first and last occurrences agree, so the template holds the placeholder no more than once.
  EXPECT_EQ(MANUAL_TEXT.find("{{KEYS}}"), MANUAL_TEXT.rfind("{{KEYS}}"));
  EXPECT_NE(manual.find("KEYS\n----\n\nLog viewer\n"), std::string::npos);
  // The keys block ends with the last browser row, followed by two empty lines and then the
  // EXAMPLES heading.
  EXPECT_NE(manual.find("Close a panel or cancel a range\n\n\nEXAMPLES\n"), std::string::npos);
  EXPECT_EQ(manual.find('\r'), std::string::npos);
  EXPECT_EQ(manual.back(), '\n');
}

TEST(RoffEscape, Cases) {
  // Backslashes become \e and hyphens \-, and a leading '.' or '\'' gets \& so that roff does not
  // read the line as a request; "-." shows that only a leading dot is guarded.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a\\b", "a\\eb"},
      {"\\-", "\\e\\-"},
      {"Re-sample", "Re\\-sample"},
      {".hidden", "\\&.hidden"},
      {"'quoted'", "\\&'quoted'"},
      {"-.", "\\-."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(roff_escape(in), out) << in;
}

TEST(ManPageWriter, StopsAtTheFirstFailedWrite) {
  std::string page;
  const auto full =
      print_man_page([&](std::string_view piece) -> std::expected<void, std::error_code> {
        page += piece;
        return {};
      });
  ASSERT_TRUE(full);
  std::string partial;
  const auto failed =
      print_man_page([&](std::string_view piece) -> std::expected<void, std::error_code> {
        // The piece that starts the KEYS section fails, so partial must equal the full page up to
        // that heading: OPTIONS present and nothing written after the failure.
        if (piece.starts_with(".SH KEYS"))
          return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        partial += piece;
        return {};
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::make_error_code(std::errc::no_space_on_device));
  EXPECT_EQ(partial, page.substr(0, page.find(".SH KEYS")));
  EXPECT_NE(partial.find(".SH OPTIONS"), std::string::npos);
  EXPECT_EQ(partial.find("SEE ALSO"), std::string::npos);
}

}  // namespace
}  // namespace kesa::cli
