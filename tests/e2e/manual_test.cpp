// --manual and --man through the built binary: the manual's sections and key rows,
// and a roff page that groff accepts without warnings and man renders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace kesa::test {
namespace {

// The manual must open with its title and underline, hold the no-modification statement, carry
// every heading in the listed order, and have its key rows filled in with no "{{KEYS}}" left, no
// CR and a final LF.
TEST(Manual, SectionsInOrderWithGeneratedKeys) {
  const RunResult r = run_kesa({"--manual"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& m = r.out;
  // rfind from position 0 can only match at 0, so this passes only when the manual starts with the
  // title block.
  EXPECT_EQ(m.rfind("KESA MANUAL\n===========\n\n", 0), 0u);
  EXPECT_NE(m.find("kesa never modifies its input."), std::string::npos);
  const std::vector<std::string> headings = {"USAGE",
                                             "INPUT",
                                             "COLUMNS",
                                             "SEARCH AND FILTERS",
                                             "SELECTION, COPY AND EXPORT",
                                             "BROWSER MODE",
                                             "KEYS",
                                             "EXAMPLES",
                                             "LIMITS",
                                             "SECURITY AND PRIVACY"};
  std::size_t at = 0;
  for (const std::string& h : headings) {
    // A heading block is two blank lines, the name, a dash underline of its length and a blank
    // line: "KEYS" gives "\n\n\nKEYS\n----\n\n".
    const std::string block = "\n\n\n" + h + "\n" + std::string(h.size(), '-') + "\n\n";
    const std::size_t found = m.find(block, at);
    ASSERT_NE(found, std::string::npos) << h;
    // Each search starts after the previous heading's block, so a heading that appears only before
    // an earlier one is not found and the order is enforced.
    at = found + block.size();
  }
  EXPECT_EQ(m.find("{{KEYS}}"), std::string::npos);
  EXPECT_EQ(m.find('\r'), std::string::npos);
  EXPECT_EQ(m.back(), '\n');
  // Key rows are indented two spaces and padded to 27 columns: "Up/Down, k/j" is 12 characters, so
  // 15 spaces follow.
  EXPECT_NE(m.find("KEYS\n----\n\nLog viewer\n  Up/Down, k/j               Move focused row\n"),
            std::string::npos);
  EXPECT_NE(m.find("\n  q                          Quit\n\nRecord detail\n"), std::string::npos);
  // "v, Shift+click, Shift+Up/Down" is 29 characters, wider than the 27-column field, so only one
  // space separates it from its description.
  EXPECT_NE(m.find("\n  v, Shift+click, Shift+Up/Down Range selection\n"), std::string::npos);
  EXPECT_NE(m.find("\nBrowser (--web)\n"), std::string::npos);
  // The last browser key row is followed directly by the EXAMPLES heading block, so Esc must be
  // the row that ends KEYS.
  EXPECT_NE(m.find("  Esc                        Close a panel or cancel a range\n\n\nEXAMPLES\n"),
            std::string::npos);
  EXPECT_NE(m.find("Exit status: 0 on success, 1 on runtime errors (unreadable input, terminal\n"
                   "failure), 2 on invalid arguments.\n"),
            std::string::npos);
}

TEST(Manual, WinsOverManAndABadTimeFormat) {
  const RunResult manual = run_kesa({"--manual"});
  // The output must equal that of --manual alone, with status 0, so neither --man nor this time
  // format changes or fails the run.
  const RunResult both = run_kesa({"--man", "--time-format", "%Q", "--manual"});
  EXPECT_EQ(both.status, 0);
  EXPECT_EQ(both.out, manual.out);
}

TEST(ManPage, PassesGroffLintAndRenders) {
  const RunResult r = run_kesa({"--man", "--time-format", "%Q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  EXPECT_NE(page.find(".TH kesa 1"), std::string::npos);
  EXPECT_NE(
      page.find("\n.SH KEYS\n.SS \"Log viewer\"\n.TP\n\\fBUp/Down, k/j\\fR\nMove focused row\n"),
      std::string::npos);
  EXPECT_NE(page.find("\nRe\\-sample the file and refresh default columns\n"), std::string::npos);
  EXPECT_NE(page.find("\n\\fBEnter, double\\-click\\fR\n"), std::string::npos);
  EXPECT_NE(page.find("\n.SS \"Browser (--web)\"\n"), std::string::npos);
  EXPECT_NE(
      page.find("\n.SH \"SEE ALSO\"\nRun \\fBkesa \\-\\-manual\\fR for the complete manual.\n"),
      std::string::npos);
  for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                              ".SH KEYS", ".SH \"SEE ALSO\"", ".SH EXTRA", ".SH VERSION"}) {
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  EXPECT_LT(page.find(".SH OPTIONS"), page.find(".SH KEYS"));
  EXPECT_LT(page.find(".SH \"SEE ALSO\""), page.find(".SH EXTRA"));
  EXPECT_EQ(page.find("AUTHORS"), std::string::npos);

  TempDir dir;
  const std::string path = dir.write("kesa.1", page);
  // -ww turns on all groff warnings and -z discards the formatted output, so any warning would
  // show up on standard error.
  const RunResult lint = run("/usr/bin/groff", {"-man", "-ww", "-z", path});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");

  RunOptions plain_man;
  // cat as pager writes the page straight to the pipe, and a fixed width and the C locale keep the
  // rendered text independent of the caller's terminal and language.
  plain_man.env = {{"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "100"}, {"LC_ALL", "C"}};
  const RunResult shown = run("/usr/bin/man", {"-l", path}, plain_man);
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* text : {"--plain", "Noninteractive output", "Log viewer", "Range selection",
                           "for the complete manual", "0.1.0", "Examples:"}) {
    EXPECT_NE(shown.out.find(text), std::string::npos) << text;
  }
}

TEST(ManPage, WriteErrorIsStatusOne) {
  const RunResult r =
      run("/bin/sh", {"-c", std::string("exec \"$0\" --man > /dev/full"), KESA_BINARY});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kesa: No space left on device\n");
}

}  // namespace
}  // namespace kesa::test
