/*
 * Tests clipboard delivery: the OSC 52 terminal sequence, the choice between the system clipboard
 * and that sequence, the pick of a clipboard program from the display variables and PATH, and the
 * command clipboard run against shell scripts in temporary directories. StringWriter,
 * FakeClipboard and Opener stand in for the terminal, the clipboard and its opener. Opener's flags
 * decide whether opening fails or the opened clipboard refuses text, and its counter shows how
 * often deliver_clipboard_text asked for a clipboard.
 */
#include "tui/clipboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.hpp"

namespace kesa::tui {
namespace {

namespace fs = std::filesystem;

// Records what is written and how many write calls there were; with fail set, each write returns
// an error and records nothing.
class StringWriter final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    if (fail) return std::unexpected(IoError::other("broken pipe"));
    out += bytes;
    ++writes;
    return bytes.size();
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::string out;
  int writes = 0;
  bool fail = false;
};

// Keeps every text it is given, even when it refuses it, so a test can see that delivery was
// tried.
class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(bool ok) : ok_(ok) {}
  std::expected<void, ClipboardError> set_text(std::string_view text) override {
    texts.emplace_back(text);
    if (ok_) return {};
    return std::unexpected(ClipboardError{"clipboard refused"});
  }
  std::vector<std::string> texts;

 private:
  bool ok_;
};

// The returned function captures this, so the Opener must outlive it; each test keeps its Opener
// as a local for the whole test.
struct Opener {
  int opens = 0;
  bool available = true;
  bool accepts = true;
  ClipboardOpener fn() {
    return
        [this](const ClipboardEnv&) -> std::expected<std::unique_ptr<Clipboard>, ClipboardError> {
          ++opens;
          if (!available) {
            return std::unexpected(ClipboardError{"no graphical display"});
          }
          return std::make_unique<FakeClipboard>(accepts);
        };
  }
};

// The ofstream temporary is flushed and closed at the end of its statement, before chmod makes the
// script executable so a PATH search can find it.
void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

TEST(Osc52, ExactSequence) {
  StringWriter out;
  // The whole sequence must arrive in one write call, so the terminal never sees a partial escape
  // sequence.
  ASSERT_TRUE(write_osc52("hello\n", out));
  EXPECT_EQ(out.out, "\x1b]52;c;aGVsbG8K\x07");
  EXPECT_EQ(out.writes, 1);
  StringWriter empty;
  // Empty text still gives a complete sequence with an empty payload.
  ASSERT_TRUE(write_osc52("", empty));
  EXPECT_EQ(empty.out, "\x1b]52;c;\x07");
}

TEST(DeliverClipboardText, RemoteShellSkipsTheSystemClipboard) {
  Opener opener;
  std::unique_ptr<Clipboard> clipboard;
  ClipboardEnv env;
  // With remote_shell set, the opener is never called and the text goes only to the terminal
  // writer.
  env.remote_shell = true;
  StringWriter out;
  auto a = deliver_clipboard_text(clipboard, "x", out, env, opener.fn());
  EXPECT_EQ(a.kind, ClipboardAnswer::Kind::kSent);
  EXPECT_EQ(opener.opens, 0);
  EXPECT_EQ(out.out, "\x1b]52;c;eA==\x07");

  // 102400 bytes is exactly 100 KiB and is still sent; one byte more is refused before anything is
  // written.
  const std::string limit(102400, 'a');
  StringWriter out2;
  EXPECT_EQ(deliver_clipboard_text(clipboard, limit, out2, env, opener.fn()).kind,
            ClipboardAnswer::Kind::kSent);
  StringWriter out3;
  const auto refused = deliver_clipboard_text(clipboard, limit + "a", out3, env, opener.fn());
  EXPECT_EQ(refused,
            (ClipboardAnswer{ClipboardAnswer::Kind::kNotDelivered,
                             "text too large for the terminal clipboard (limit 100 KiB)"}));
  EXPECT_TRUE(out3.out.empty());
}

TEST(DeliverClipboardText, SystemClipboardOpenedOnceAndKept) {
  Opener opener;
  // Starts empty; the first delivery opens a clipboard and stores it here, and the second reuses
  // it, so opens stays 1.
  std::unique_ptr<Clipboard> clipboard;
  StringWriter out;
  ClipboardEnv env;
  EXPECT_EQ(deliver_clipboard_text(clipboard, "one", out, env, opener.fn()).kind,
            ClipboardAnswer::Kind::kDelivered);
  EXPECT_EQ(deliver_clipboard_text(clipboard, "two", out, env, opener.fn()).kind,
            ClipboardAnswer::Kind::kDelivered);
  EXPECT_EQ(opener.opens, 1);
  // The cast holds because every clipboard this Opener makes is a FakeClipboard.
  EXPECT_EQ(static_cast<FakeClipboard&>(*clipboard).texts,
            (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(out.out.empty());
}

TEST(DeliverClipboardText, FailuresFallBackToTheTerminal) {
  const std::string big(102401, 'b');
  struct Case {
    bool available;
    bool accepts;
    std::string text;
    bool fail_write;
    ClipboardAnswer want;
  } cases[] = {
      {false, true, "small", false, {ClipboardAnswer::Kind::kSent, ""}},
      {true, false, "small", false, {ClipboardAnswer::Kind::kSent, ""}},
      {false,
       true,
       big,
       false,
       {ClipboardAnswer::Kind::kNotDelivered,
        "system clipboard unavailable (no graphical display) and text too large for the terminal "
        "clipboard"}},
      {true,
       false,
       big,
       false,
       {ClipboardAnswer::Kind::kNotDelivered,
        "system clipboard unavailable (clipboard refused) and text too large for the terminal "
        "clipboard"}},
      {false,
       true,
       "small",
       true,
       {ClipboardAnswer::Kind::kNotDelivered, "cannot write to the terminal: broken pipe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.reason);
    Opener opener;
    opener.available = c.available;
    opener.accepts = c.accepts;
    std::unique_ptr<Clipboard> clipboard;
    StringWriter out;
    out.fail = c.fail_write;
    EXPECT_EQ(deliver_clipboard_text(clipboard, c.text, out, ClipboardEnv{}, opener.fn()), c.want);
  }
}

TEST(ClipboardCommand, ChoosesTheProgramByDisplay) {
  test::TempDir dir;
  const fs::path only_x = fs::path(dir.path()) / "x";
  const fs::path all = fs::path(dir.path()) / "all";
  fs::create_directories(only_x);
  fs::create_directories(all);
  // only_x holds xsel alone, all holds all three programs, so each case shows which program wins
  // when several are present.
  write_script(only_x / "xsel", "");
  for (const char* name : {"wl-copy", "xclip", "xsel"}) write_script(all / name, "");
  struct Case {
    std::optional<std::string> wayland, display;
    fs::path dir;
    std::vector<std::string> want;  // empty: none
  } cases[] = {
      {"wayland-0", ":0", all, {(all / "wl-copy").string()}},
      {std::nullopt, ":0", all, {(all / "xclip").string(), "-selection", "clipboard"}},
      {"wayland-0", ":0", only_x, {(only_x / "xsel").string(), "--clipboard", "--input"}},
      {"wayland-0", std::nullopt, only_x, {}},
      {std::nullopt, std::nullopt, all, {}},
  };
  for (const auto& c : cases) {
    ClipboardEnv env;
    env.wayland_display = c.wayland;
    env.display = c.display;
    // The missing directory first in the search path must be skipped without error.
    env.path = "/nonexistent:" + c.dir.string();
    const auto got = clipboard_command(env);
    SCOPED_TRACE(c.want.empty() ? "none" : c.want[0]);
    EXPECT_EQ(got.value_or(std::vector<std::string>{}), c.want);
  }
}

TEST(CommandClipboard, TextGoesToStandardInputNeverToArgv) {
  test::TempDir dir;
  const fs::path tool = fs::path(dir.path()) / "xclip";
  const fs::path log = fs::path(dir.path()) / "log";
  fs::create_directories(log);
  // The script logs its arguments one per line, its open descriptors and its standard input, then
  // prints noise on both outputs, which set_text must not treat as failure.
  write_script(tool, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                         (log / "argv").string() + "'\nls /proc/$$/fd > '" +
                         (log / "fds").string() + "'\ncat > '" + (log / "stdin").string() +
                         "'\necho noise; echo more noise >&2\n");
  ClipboardEnv env;
  env.display = ":0";
  env.path = dir.path();
  auto clipboard = open_system_clipboard(env);
  ASSERT_TRUE(clipboard) << clipboard.error().message();
  // A descriptor of ours without close-on-exec must still not reach the program.
  const int leak = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 0);
  const std::string text = "line 1 $(touch /tmp/x) `id`; \"q\"\n\xff\x00 tail\n";
  // Shell metacharacters and a non-UTF-8 byte must reach the program unchanged and never be parsed
  // by a shell.
  ASSERT_TRUE((*clipboard)->set_text(std::string_view(text.data(), text.size())));
  EXPECT_EQ(test::read_file((log / "stdin").string()), text);
  const std::string argv = test::read_file((log / "argv").string());
  EXPECT_EQ(argv, "-selection\nclipboard\n");
  // The leading newline lets the first listed descriptor match the "\n0\n" pattern too.
  const std::string fds = "\n" + test::read_file((log / "fds").string());
  ::close(leak);
  EXPECT_EQ(fds.find("\n" + std::to_string(leak) + "\n"), std::string::npos) << fds;
  EXPECT_NE(fds.find("\n0\n"), std::string::npos) << fds;
}

TEST(CommandClipboard, FailuresAreTheClipboardsOwnTexts) {
  test::TempDir dir;
  const fs::path fails = fs::path(dir.path()) / "fails";
  const fs::path hangs = fs::path(dir.path()) / "hangs";
  const fs::path killed = fs::path(dir.path()) / "killed";
  write_script(fails, "cat > /dev/null; exit 3\n");
  write_script(hangs, "exec sleep 10\n");
  write_script(killed, "kill -9 $$\n");
  const struct Case {
    std::string program;
    std::chrono::milliseconds timeout;
    ClipboardError want;
  } cases[] = {
      {fails.string(), std::chrono::seconds(5), {"fails exited with status 3"}},
      {hangs.string(), std::chrono::milliseconds(200), {"hangs did not finish within 200 ms"}},
      {killed.string(), std::chrono::seconds(5), {"killed ended by signal 9"}},
      {"kesa-no-such-tool",
       std::chrono::seconds(1),
       {"cannot run kesa-no-such-tool: No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.text);
    auto clipboard = make_command_clipboard({c.program}, c.timeout);
    EXPECT_EQ(clipboard->set_text("x").error(), c.want);
  }
}

// No display gives "no graphical display" before any search; with a display, an empty directory as
// PATH finds no program.
TEST(OpenSystemClipboard, WithoutADisplayOrAProgram) {
  test::TempDir dir;
  const struct Case {
    std::optional<std::string> display;
    ClipboardError want;
  } cases[] = {
      {std::nullopt, {"no graphical display"}},
      {":0", {"no clipboard program found (wl-copy, xclip or xsel)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.text);
    ClipboardEnv env;
    env.display = c.display;
    env.path = dir.path();
    auto opened = open_system_clipboard(env);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.want);
  }
}

}  // namespace
}  // namespace kesa::tui
