/*
 * Exercises the export dialog as plain state: open_export_dialog fills defaults from whether rows
 * are selected and from the source path, export_dialog_key moves focus over four rows (scope,
 * format, columns, path) and edits them, export_dialog_cycle steps the format,
 * export_dialog_target turns the typed text into the file to write, and draw_export_dialog renders
 * it into a Frame. Enter confirms and Esc cancels; the other keys tried here must answer kStay. A
 * path marked edited keeps its text through format changes except for a matching extension.
 */
#include "tui/export_dialog.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/export/export_path.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace kesa::tui {
namespace {

namespace fs = std::filesystem;

KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }

void press(ExportDialog& d, const std::vector<KeyEvent>& keys) {
  // Fails the test if any key in the list would close the dialog.
  for (const KeyEvent& k : keys) EXPECT_EQ(export_dialog_key(d, k), ExportDialogOutcome::kStay);
}

// A dialog on the path row with a typed path.
ExportDialog typed(std::string path, ExportFormat format) {
  // Nothing selected and no source; focus 3 is the path row, and marking it edited makes format
  // changes treat the path as typed.
  ExportDialog d = open_export_dialog(false, std::nullopt);
  d.focus = 3;
  d.path = std::move(path);
  d.path_edited = true;
  d.format = format;
  return d;
}

TEST(ExportDialog, OpensWithTheDefaultPathAndScope) {
  test::TempDir dir;
  const fs::path source = dir.write("app.log", "{}\n");
  // With rows selected the default path sits beside the source as its stem plus .selection and the
  // format's extension, app.log giving app.selection.jsonl; scope 0 is the selected rows.
  const ExportDialog with = open_export_dialog(true, source);
  EXPECT_EQ(with.path, (fs::path(dir.path()) / "app.selection.jsonl").string());
  EXPECT_EQ(with.scope, 0);
  EXPECT_EQ(with.focus, 0);
  EXPECT_FALSE(with.path_edited);
  EXPECT_EQ(export_dialog_rows(with)[0],
            (ExportDialogRow{"\u2039 selected rows \u203a", "Scope", true}));

  // With nothing selected scope starts at 1, and Right, Space and Left leave it on all rows.
  ExportDialog without = open_export_dialog(false, source);
  EXPECT_EQ(without.scope, 1);
  press(without, {key(KeyCode::kRight), ch(' '), key(KeyCode::kLeft)});
  EXPECT_EQ(export_dialog_rows(without)[0].value,
            "\u2039 all rows of the current view (nothing selected) \u203a");

  ExportDialog toggled = with;
  // With a selection, Right does switch the scope to all rows.
  press(toggled, {key(KeyCode::kRight)});
  EXPECT_EQ(export_dialog_rows(toggled)[0].value, "\u2039 all rows of the current view \u203a");
}

TEST(ExportDialog, KeysMoveFocusCycleChoicesAndEditThePath) {
  test::TempDir dir;
  const fs::path source = dir.write("app.log", "{}\n");
  ExportDialog d = open_export_dialog(true, source);
  // Focus wraps both ways.
  press(d, {key(KeyCode::kUp)});
  EXPECT_EQ(d.focus, 3);
  press(d, {key(KeyCode::kTab), key(KeyCode::kTab)});
  EXPECT_EQ(d.focus, 1);
  press(d, {key(KeyCode::kBackTab), key(KeyCode::kDown)});
  EXPECT_EQ(d.focus, 1);

  // An untouched default path follows the format; Left wraps from jsonl to html.
  press(d, {key(KeyCode::kRight)});
  EXPECT_EQ(d.format, ExportFormat::kJson);
  EXPECT_EQ(d.path, (fs::path(dir.path()) / "app.selection.json").string());
  press(d, {key(KeyCode::kLeft), key(KeyCode::kLeft)});
  EXPECT_EQ(d.format, ExportFormat::kHtml);
  EXPECT_EQ(export_dialog_rows(d)[1].value, "\u2039 HTML \u203a");

  // Columns toggle with Space; Space on the path types a space.
  press(d, {key(KeyCode::kDown), ch(' ')});
  EXPECT_TRUE(d.all_columns());
  press(d, {ch(' ')});
  EXPECT_FALSE(d.all_columns());
  // Ctrl+U clears the path, Backspace removes the whole é, not one byte of it, and Left and Right
  // leave the text as "a ".
  press(d, {key(KeyCode::kDown), KeyEvent::ctrl('u'), ch('a'), ch(' '), ch(U'\u00e9'),
            key(KeyCode::kBackspace), key(KeyCode::kLeft), key(KeyCode::kRight)});
  EXPECT_EQ(d.path, "a ");
  EXPECT_TRUE(d.path_edited);
  EXPECT_EQ(export_dialog_rows(d)[3], (ExportDialogRow{"a ", "Path", true}));

  // Backspace on an empty path still marks it edited; other control keys do nothing.
  ExportDialog e = open_export_dialog(false, std::nullopt);
  e.focus = 3;
  e.path.clear();
  // Ctrl+X and F insert nothing and leave the path unedited, while Backspace on the empty path
  // marks it edited.
  press(e, {KeyEvent::ctrl('x'), key(KeyCode::kF)});
  EXPECT_FALSE(e.path_edited);
  press(e, {key(KeyCode::kBackspace)});
  EXPECT_TRUE(e.path_edited);

  EXPECT_EQ(export_dialog_key(d, key(KeyCode::kEnter)), ExportDialogOutcome::kConfirm);
  EXPECT_EQ(export_dialog_key(d, key(KeyCode::kEsc)), ExportDialogOutcome::kCancel);
}

TEST(ExportDialog, TypedPathKeepsItsNameAndFollowsOnlyAFormatExtension) {
  struct Case {
    const char* path;
    ExportFormat from;
    int step;
    const char* want;
  } cases[] = {
      {"out.csv", ExportFormat::kCsv, 1, "out.html"},
      {"out.CSV", ExportFormat::kCsv, 1, "out.CSV"},
      {"out.tar.json", ExportFormat::kJson, 1, "out.tar.csv"},
      {"dir/.json", ExportFormat::kJson, 1, "dir/.json"},
      {".json", ExportFormat::kJson, 1, ".json"},
      {"logs/", ExportFormat::kJsonl, 1, "logs/"},
      {"..", ExportFormat::kJsonl, 1, ".."},
      {"a.d/out", ExportFormat::kJsonl, 1, "a.d/out"},
      {"out.txt", ExportFormat::kJsonl, 1, "out.txt"},
      {"x.jsonl", ExportFormat::kJsonl, -1, "x.html"},
  };
  // Only the last extension is swapped, and only when it is lower case and names the current
  // format: out.CSV, out.txt, .json and dir/.json keep their text, as do logs/, .. and a.d/out,
  // whose dot is not in a file extension.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ExportDialog d = typed(c.path, c.from);
    d.focus = 1;
    export_dialog_cycle(d, c.step);
    EXPECT_EQ(d.path, c.want);
  }
}

TEST(ExportDialog, TargetIsTrimmedWithALeadingTildeSlashAtHome) {
  // The account's home from the password database, expected when HOME is unset or empty.
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::string account_home = entry->pw_dir;
  struct Case {
    std::optional<std::string> home;  // none: HOME unset
    std::string typed;
    fs::path want;
  } cases[] = {
      {"/home/tester", "~/out.csv", "/home/tester/out.csv"},
      {"/home/tester", "  ~/logs/out.json \t", "/home/tester/logs/out.json"},
      {"/home/tester/", "~/out.csv", "/home/tester/out.csv"},
      {"/home/tester", "~", "~"},
      {"/home/tester", "~tester/out.csv", "~tester/out.csv"},
      {"/home/tester", "logs/~/out.csv", "logs/~/out.csv"},
      {"/home/tester", " ~ /out.csv", "~ /out.csv"},
      {"/home/tester", "/tmp/out.csv", "/tmp/out.csv"},
      {"/home/tester", "out.csv", "out.csv"},
      {"/home/tester", " \t ", ""},
      {std::nullopt, "~/out.csv", fs::path(account_home) / "out.csv"},
      {"", "~/out.csv", fs::path(account_home) / "out.csv"},
  };
  // After trimming spaces and tabs only a leading "~/" is expanded, with no doubled slash when
  // HOME ends in one; a bare ~, ~tester, an inner ~ and "~ /" stay as typed, and blank input gives
  // an empty path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.typed);
    // HOME is set to the case's value, or unset when it has none.
    test::ScopedEnv home("HOME", c.home);
    ExportDialog d = typed(c.typed, ExportFormat::kCsv);
    EXPECT_EQ(export_dialog_target(d), c.want);
  }
}

TEST(ExportDialog, DrawsRowsNoteAndHintWithTheTailOfALongPath) {
  Frame frame(60, 24);
  ExportDialog d = typed("/very/long/directory/name/that/goes/on/and/on/export.selection.csv",
                         ExportFormat::kCsv);
  // The App's popup is min(90, 60 - 4) = 56 wide: inside the border 54 columns.
  draw_export_dialog(frame, Rect{3, 8, 54, 7}, d, true);
  // Each row starts with a two-column marker and the label padded to nine, eleven columns before
  // the value.
  EXPECT_EQ(frame.row_text(8).find("  Scope    \u2039 all rows of the"), 3u);
  // The value column holds 56 - 4 - 11 = 41 columns: "…" and the path's last 40.
  const std::string tail = d.path.substr(d.path.size() - 40);
  EXPECT_EQ(frame.row_text(11).find("> Path     \u2026" + tail), 3u) << frame.row_text(11);
  // The focused path row has '>' and, with colour, reversed style; the scope row has neither.
  EXPECT_TRUE(frame.at(3, 11).style.reversed);
  EXPECT_FALSE(frame.at(3, 8).style.reversed);
  // The note and the hint are longer than the row and end in an ellipsis.
  EXPECT_EQ(frame.row_text(13).find("  Original values; strings starting with = + - @ ge\u2026"),
            3u);
  EXPECT_EQ(frame.row_text(14).find("  \u2191/\u2193 field \u00b7 \u2190/\u2192 change \u00b7 type "
                                    "the path \u00b7 Enter ex\u2026"),
            3u);

  // Without colour nothing is reversed; a control character in the path is shown escaped.
  Frame plain(60, 24);
  // A path holding an escape byte, drawn without colour.
  d.path = "out\x1b[31m.csv";
  draw_export_dialog(plain, Rect{3, 8, 54, 7}, d, false);
  EXPECT_FALSE(plain.at(3, 11).style.reversed);
  EXPECT_EQ(plain.row_text(11).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kesa::tui
