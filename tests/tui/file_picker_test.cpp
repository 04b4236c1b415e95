/*
 * Tests the file picker against a real temporary tree: each test builds a picker on a directory,
 * feeds it key events through file_picker_key, then checks the picker's fields, the returned
 * outcome or a drawn Frame. The picker keeps a mode in its input (browsing, filtering, typing a
 * path), and that mode decides what the following keys do, so the order of keys in each test
 * matters. Listing failures, refusals and truncation appear as messages and footer text, not as
 * errors.
 */
#include "tui/file_picker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scoped_env.hpp"

namespace kesa::tui {
namespace {

namespace fs = std::filesystem;

KeyEvent ch(char32_t c) { return KeyEvent::character(c); }
KeyEvent key(KeyCode code) { return KeyEvent::key(code); }

// Reads only the visible entries, so the result reflects the current filter; index 0 is ".."
// whenever the directory has a parent entry.
std::vector<std::string> names(const FilePicker& p) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < p.visible_count(); ++i) out.push_back(p.visible_entry(i).name);
  return out;
}

// Rows come back padded with spaces to the frame's width; stripping them lets assertions compare
// only the drawn text.
std::string trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// Only the last key's outcome is returned, so a test that checks an outcome puts that key last; an
// empty list returns a default PickerOutcome.
PickerOutcome press(FilePicker& p, const std::vector<KeyEvent>& keys) {
  PickerOutcome last;
  for (const KeyEvent& k : keys) last = file_picker_key(p, k);
  return last;
}

PickerOutcome type(FilePicker& p, std::string_view text) {
  PickerOutcome last;
  // The cast through unsigned char keeps bytes of 0x80 and above from becoming huge char32_t
  // values through a negative char.
  for (char c : text) last = file_picker_key(p, ch(static_cast<unsigned char>(c)));
  return last;
}

void make_file(const fs::path& path, std::size_t size) {
  // The temporary stream is flushed and closed at the end of this statement, so the file has its
  // full size before any picker lists it.
  std::ofstream(path) << std::string(size, 'x');
}

// A temporary tree: files a2, a10, A1, b, a directory z with app.jsonl, a FIFO, a link to z.
struct Tree {
  test::TempDir dir;
  // Declared after dir so that dir is already constructed when its path is copied; swapping the
  // two members would read an unbuilt TempDir.
  fs::path root{dir.path()};
  Tree() {
    // A1, a2 and a10 test natural, case-free ordering, which puts them as A1, a2, a10 rather than
    // in byte order.
    for (const char* name : {"a2", "a10", "A1", "b"}) make_file(root / name, 3);
    fs::create_directory(root / "z");
    make_file(root / "z" / "app.jsonl", 1536);
    ::mkfifo((root / "pipe").c_str(), 0600);
    // A link to a directory, which the listing must treat as a directory.
    fs::create_directory_symlink(root / "z", root / "zlink");
  }
};

// Each case expects -1, 0 or 1; equal letters in different case are still ordered (upper first),
// as are equal numbers with leading zeros ("x07" before "x7").
TEST(NaturalCmp, OrdersNumbersByValueAndLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"file2", "file10", -1},    {"file10", "file2", 1}, {"File1", "file1", -1}, {"x07", "x7", -1},
      {"x7", "x07", 1},           {"a", "a", 0},          {"a", "ab", -1},        {"B", "a", 1},
      {"\u00c9a", "\u00e9b", -1}, {"a9b", "a10a", -1},    {"a_", "aB", -1},       {"", "a", -1},
  };
  for (const Case& c : cases) {
    // Labels any failure with the pair being compared.
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(natural_cmp(c.a, c.b), c.want);
  }
}

TEST(FilePicker, ListsDirectoriesFirstInNaturalOrderWithSizes) {
  Tree t;
  FilePicker p = FilePicker::create(t.root);
  // Directories (z and the link zlink) come before files, and the FIFO is listed among the files.
  EXPECT_EQ(names(p),
            (std::vector<std::string>{"..", "z", "zlink", "A1", "a2", "a10", "b", "pipe"}));
  EXPECT_EQ(p.title(), t.root.string());
  EXPECT_EQ(p.entries[0].path, t.root.parent_path());
  EXPECT_TRUE(p.entries[2].is_dir);  // a link to a directory is a directory
  EXPECT_FALSE(p.entries[2].size);   // and has no size
  EXPECT_EQ(p.entries[3].size, 3u);

  // With 12 rows, row 0 is the title, row 11 the footer and rows 1 to 10 the list.
  Frame frame(40, 12);
  draw_file_picker(frame, frame.area(), p, false);
  EXPECT_TRUE(frame.row_text(0).starts_with(" Open file \u00b7 /")) << frame.row_text(0);
  // The cursor mark '>' starts on "..", and directories are drawn with a trailing '/'.
  EXPECT_EQ(trimmed(frame.row_text(1)), ">../");
  EXPECT_EQ(trimmed(frame.row_text(2)), " z/");
  // Mark, name in 40 - 12 columns, a space, the size right-aligned in 10.
  EXPECT_EQ(frame.row_text(4), " A1" + std::string(26, ' ') + " " + std::string(7, ' ') + "3 B");
  // Drawing records the list's height: 12 rows minus the title and the footer.
  EXPECT_EQ(p.page_height, 10u);
  EXPECT_TRUE(frame.row_text(11).starts_with(" Enter open \u00b7 Backspace parent \u00b7 / filt"));
}

TEST(FilePicker, EnterOpensFilesEntersDirectoriesAndRefusesAFifo) {
  Tree t;
  FilePicker p = FilePicker::create(t.root);
  // The FIFO is refused with a message, which the next key clears.
  PickerOutcome out = press(p, {ch('G'), key(KeyCode::kEnter)});
  EXPECT_EQ(out.kind, PickerOutcome::Kind::kStay);
  EXPECT_EQ(p.message, "pipe is not a regular file");
  // 'k' moves up to b, and any key clears the message.
  press(p, {ch('k')});
  EXPECT_EQ(p.message, std::nullopt);

  out = press(p, {key(KeyCode::kEnter)});
  EXPECT_EQ(out.kind, PickerOutcome::Kind::kOpen);
  EXPECT_EQ(out.path, t.root / "b");

  // Through the link into z, then back up: the cursor stays on the link just left.
  out = press(p, {ch('g'), ch('j'), ch('j'), key(KeyCode::kEnter)});
  EXPECT_EQ(p.directory, t.root / "zlink");
  EXPECT_EQ(names(p), (std::vector<std::string>{"..", "app.jsonl"}));
  press(p, {key(KeyCode::kBackspace)});
  EXPECT_EQ(p.directory, t.root);
  EXPECT_EQ(p.visible_entry(p.cursor).name, "zlink");
  // Enter on ".." goes up too.
  press(p, {ch('g'), key(KeyCode::kEnter)});
  EXPECT_EQ(p.directory, t.root.parent_path());

  // '?' and F1 both ask for help; 'q' and Esc both leave the picker.
  EXPECT_EQ(press(p, {ch('?')}).kind, PickerOutcome::Kind::kHelp);
  EXPECT_EQ(press(p, {KeyEvent::function(1)}).kind, PickerOutcome::Kind::kHelp);
  EXPECT_EQ(press(p, {ch('q')}).kind, PickerOutcome::Kind::kLeave);
  EXPECT_EQ(press(p, {key(KeyCode::kEsc)}).kind, PickerOutcome::Kind::kLeave);
}

TEST(FilePicker, FilterByNameIgnoresCaseAndPutsTheCursorOnTheFirstMatch) {
  Tree t;
  make_file(t.root / "Server.LOG", 1);
  make_file(t.root / "app.log.1", 1);
  FilePicker p = FilePicker::create(t.root);
  // '/' switches to filter mode; each typed character narrows the list at once.
  press(p, {ch('/')});
  type(p, "LOG");
  // ".." always stays visible, and matching ignores case, so both "app.log.1" and "Server.LOG"
  // match.
  EXPECT_EQ(names(p), (std::vector<std::string>{"..", "app.log.1", "Server.LOG"}));
  // The cursor lands on the first match at index 1, not on "..".
  EXPECT_EQ(p.cursor, 1u);
  Frame frame(40, 8);
  draw_file_picker(frame, frame.area(), p, false);
  // In filter mode the last row shows the filter being typed.
  EXPECT_EQ(trimmed(frame.row_text(7)), " /LOG");

  // Enter keeps the filter; Down then moves as when browsing.
  press(p, {key(KeyCode::kEnter), ch('j')});
  EXPECT_EQ(p.cursor, 2u);
  EXPECT_EQ(p.input.kind, PickerInput::Kind::kBrowse);
  // Back in the filter, the earlier text stays; Ctrl+U empties it, Esc drops it.
  press(p, {ch('/'), ch('x')});
  EXPECT_EQ(p.filter, "LOGx");
  EXPECT_EQ(names(p), (std::vector<std::string>{".."}));
  draw_file_picker(frame, frame.area(), p, false);
  EXPECT_EQ(trimmed(frame.row_text(2)), " (no matching entries)");
  press(p, {KeyEvent::ctrl('u')});
  EXPECT_EQ(p.filter, "");
  press(p, {ch('a'), key(KeyCode::kEsc)});
  EXPECT_EQ(p.filter, "");
  EXPECT_EQ(p.input.kind, PickerInput::Kind::kBrowse);
  // Up leaves the filter and moves.
  press(p, {ch('/'), ch('z'), key(KeyCode::kDown)});
  EXPECT_EQ(p.input.kind, PickerInput::Kind::kBrowse);
  EXPECT_EQ(p.visible_entry(p.cursor).name, "zlink");
}

TEST(FilePicker, TypedPathOpensEntersOrReportsWhyNot) {
  Tree t;
  FilePicker p = FilePicker::create(t.root / "z");
  press(p, {KeyEvent::ctrl('l')});
  // Ctrl+L opens the path input already holding the current directory and a trailing '/', so a
  // bare name typed next is a full path.
  EXPECT_EQ(p.input.text, (t.root / "z").string() + "/");
  PickerOutcome out = type(p, "app.jsonl");
  out = press(p, {key(KeyCode::kEnter)});
  EXPECT_EQ(out.kind, PickerOutcome::Kind::kOpen);
  EXPECT_EQ(out.path, t.root / "z" / "app.jsonl");

  struct Case {
    std::string typed;
    std::optional<std::string> message;
    std::optional<fs::path> directory;
  } cases[] = {
      {"  ../b  ", std::nullopt, std::nullopt},  // relative to the directory, trimmed: opens
      {"..", std::nullopt, t.root},
      {"nope", "nope: No such file or directory", std::nullopt},
      {(t.root / "pipe").string(), (t.root / "pipe").string() + " is not a regular file",
       std::nullopt},
      // HOME is the tree's root: a leading "~/" is home, any other "~" is a name.
      {"~/b", std::nullopt, std::nullopt},
      {" ~/zlink", std::nullopt, t.root / "zlink"},
      {"~b", "~b: No such file or directory", std::nullopt},
      {"~", "~: No such file or directory", std::nullopt},
  };
  // Set before the loop because the "~" cases are resolved when Enter is pressed, against this
  // HOME.
  test::ScopedEnv home("HOME", t.root.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FilePicker q = FilePicker::create(t.root / "z");
    // Ctrl+U clears the directory placed in the input by Ctrl+L, so only the case's text is typed.
    press(q, {KeyEvent::ctrl('l'), KeyEvent::ctrl('u')});
    type(q, c.typed);
    out = press(q, {key(KeyCode::kEnter)});
    EXPECT_EQ(q.message, c.message);
    if (c.directory) {
      EXPECT_EQ(q.directory, *c.directory);
    }
    if (!c.message && !c.directory) {
      EXPECT_EQ(out.kind, PickerOutcome::Kind::kOpen);
      // The opened path can be unnormalized, as for "../b", so both sides are resolved before
      // comparing.
      EXPECT_EQ(fs::canonical(out.path), fs::canonical(t.root / "b"));
    }
  }
  // Esc drops the typed text.
  press(p, {KeyEvent::ctrl('l'), ch('x'), key(KeyCode::kEsc)});
  EXPECT_EQ(p.input.kind, PickerInput::Kind::kBrowse);
}

TEST(FilePicker, RootHasTheSingleRootAbove) {
  FilePicker p = FilePicker::create("/");
  EXPECT_EQ(p.entries[0].name, "..");
  // At "/" the ".." entry has an empty path; Backspace then leads to the level with no directory
  // at all.
  EXPECT_TRUE(p.entries[0].path.empty());
  press(p, {key(KeyCode::kBackspace)});
  EXPECT_EQ(p.directory, std::nullopt);
  EXPECT_EQ(p.title(), "Drives");
  EXPECT_EQ(names(p), (std::vector<std::string>{"/"}));
  press(p, {key(KeyCode::kBackspace)});  // nothing above
  EXPECT_EQ(p.directory, std::nullopt);
  // With no current directory, Ctrl+L starts with empty text.
  press(p, {KeyEvent::ctrl('l')});
  EXPECT_EQ(p.input.text, "");
  // Esc leaves the path input, and Enter on "/" enters it again.
  press(p, {key(KeyCode::kEsc), key(KeyCode::kEnter)});
  EXPECT_EQ(p.directory, fs::path("/"));
}

TEST(FilePicker, DirectoryThatCannotBeListedShowsTheReasonAndStaysUsable) {
  Tree t;
  // A regular file cannot be listed, so the picker keeps only ".." and reports why.
  FilePicker p = FilePicker::create(t.root / "b");  // not a directory: listing fails as any can
  const std::string reason = "cannot list " + (t.root / "b").string() + ": Not a directory";
  EXPECT_EQ(p.message, reason);
  EXPECT_EQ(names(p), (std::vector<std::string>{".."}));
  // Wide enough for the whole reason however long the temporary directory's path is.
  Frame frame(static_cast<std::uint16_t>(std::max<std::size_t>(60, reason.size() + 2)), 6);
  draw_file_picker(frame, frame.area(), p, false);
  // An empty listing still draws ".." followed by a placeholder row.
  EXPECT_EQ(trimmed(frame.row_text(1)), ">../");
  EXPECT_EQ(trimmed(frame.row_text(2)), " (no matching entries)");
  // In a 6-row frame the last row carries the message in place of the footer.
  EXPECT_EQ(trimmed(frame.row_text(5)), " " + reason);
  // Enter on ".." goes to the file's parent and clears the message.
  press(p, {key(KeyCode::kEnter)});
  EXPECT_EQ(p.directory, t.root);
  EXPECT_EQ(p.message, std::nullopt);
}

TEST(FilePicker, UnreadableDirectoryShowsTheReasonAndStaysUsable) {
  // Permission checks do not apply to root, so the listing would succeed and the test would mean
  // nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  Tree t;
  fs::create_directory(t.root / "locked");
  fs::permissions(t.root / "locked", fs::perms::none);
  FilePicker p = FilePicker::create(t.root / "locked");
  EXPECT_EQ(p.message, "cannot list " + (t.root / "locked").string() + ": Permission denied");
  EXPECT_EQ(names(p), (std::vector<std::string>{".."}));
  press(p, {key(KeyCode::kEnter)});
  EXPECT_EQ(p.directory, t.root);
  // Entering it from the listing is refused with its name.
  press(p, {ch('/')});
  type(p, "locked");
  // The first Enter leaves filter mode with the cursor on locked; the second tries to enter it and
  // fails.
  press(p, {key(KeyCode::kEnter), key(KeyCode::kEnter)});
  EXPECT_EQ(p.message, "cannot open locked: Permission denied");
  EXPECT_EQ(p.directory, t.root);
  // Access is given back before the tree is removed at the end of the test.
  fs::permissions(t.root / "locked", fs::perms::owner_all);
}

TEST(FilePicker, ListingIsCappedAndNamesAreEscaped) {
  test::TempDir dir;
  const fs::path root(dir.path());
  for (std::size_t i = 0; i < PICKER_ENTRY_LIMIT + 5; ++i) {
    ::close(::creat((root / ("f" + std::to_string(i))).c_str(), 0600));
  }
  make_file(root / "evil\x1b[2J", 1);
  FilePicker p = FilePicker::create(root);
  EXPECT_TRUE(p.truncated);
  // The cap counts only the directory's own entries; ".." is the extra one on top.
  EXPECT_EQ(p.entries.size(), PICKER_ENTRY_LIMIT + 1);
  Frame frame(120, 5);
  draw_file_picker(frame, frame.area(), p, false);
  // With 5 rows, row 4 is the footer, which gains the truncation notice.
  EXPECT_TRUE(trimmed(frame.row_text(4)).ends_with(" \u00b7 listing truncated"));

  test::TempDir small;
  // A name with an escape sequence and an invalid UTF-8 byte, in a directory of its own so it is
  // drawn on row 2, just below "..".
  make_file(fs::path(small.path()) / "evil\x1b[2J\xff", 1);
  FilePicker q = FilePicker::create(small.path());
  Frame f2(60, 5);
  draw_file_picker(f2, f2.area(), q, false);
  EXPECT_EQ(f2.row_text(2).find('\x1b'), std::string::npos);
  EXPECT_NE(f2.row_text(2).find("evil"), std::string::npos);
  // The path keeps the raw bytes, so the file opens.
  EXPECT_EQ(press(q, {ch('j'), key(KeyCode::kEnter)}).path,
            fs::path(small.path()) / "evil\x1b[2J\xff");
}

}  // namespace
}  // namespace kesa::tui
