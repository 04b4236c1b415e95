// The key decoder: what xterm, tmux, rxvt and the Linux console send for the keys the viewer
// binds, pastes that never become keys, and a lone Esc told apart from Esc-prefixed sequences.
#include "tui/term/key_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kesa::tui {

// Failures name the events instead of dumping their bytes.
void PrintTo(const TermEvent& e, std::ostream* os) {
  *os << "{kind " << static_cast<int>(e.kind) << " code " << static_cast<int>(e.key.code)
      << " ch U+" << std::hex << static_cast<std::uint32_t>(e.key.ch) << std::dec << " f "
      << static_cast<int>(e.key.f) << " shift " << e.key.mods.shift << " ctrl "
      << e.key.mods.control << " alt " << e.key.mods.alt << " release " << e.release << "}";
}

namespace {

constexpr Modifiers kShift{true, false, false};
constexpr Modifiers kCtrl{false, true, false};
constexpr Modifiers kAlt{false, false, true};

std::vector<TermEvent> decode_all(KeyDecoder& d) {
  std::vector<TermEvent> out;
  while (auto e = d.next()) out.push_back(*e);
  return out;
}

// Feeds the bytes, then lets a pending sequence time out, and returns everything decoded.
std::vector<TermEvent> decode(std::string_view bytes) {
  KeyDecoder d;
  d.feed(bytes);
  if (d.pending()) d.expire();
  return decode_all(d);
}

TermEvent k(KeyCode code, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::key(code, mods));
}
TermEvent ch(char32_t c, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::character(c, mods));
}
TermEvent fn(std::uint8_t n, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::function(n, mods));
}

TEST(KeyDecoder, KeysOfTheKeyTableInEveryTerminalsForm) {
  struct Case {
    const char* name;
    std::string bytes;
    TermEvent event;
  };
  const std::vector<Case> cases = {
      {"letter", "q", ch('q')},
      {"capital", "G", ch('G')},
      {"two-byte character", "\xC3\xA9", ch(U'\u00e9')},
      {"four-byte character", "\xF0\x9F\x98\x80", ch(U'\U0001F600')},
      {"Enter CR", "\r", k(KeyCode::kEnter)},
      {"Enter LF", "\n", k(KeyCode::kEnter)},
      {"Backspace DEL", "\x7f", k(KeyCode::kBackspace)},
      {"Backspace BS", "\x08", k(KeyCode::kBackspace)},
      {"Tab", "\t", k(KeyCode::kTab)},
      {"Ctrl+C", "\x03", TermEvent::key_event(KeyEvent::ctrl('c'))},
      {"Ctrl+F", "\x06", TermEvent::key_event(KeyEvent::ctrl('f'))},
      {"Ctrl+G", "\x07", TermEvent::key_event(KeyEvent::ctrl('g'))},
      {"Ctrl+A", "\x01", TermEvent::key_event(KeyEvent::ctrl('a'))},
      {"Ctrl+U", "\x15", TermEvent::key_event(KeyEvent::ctrl('u'))},
      {"Ctrl+Z", "\x1a", TermEvent::key_event(KeyEvent::ctrl('z'))},
      {"Up CSI", "\x1b[A", k(KeyCode::kUp)},
      {"Up SS3 (application mode)", "\x1bOA", k(KeyCode::kUp)},
      {"Down", "\x1b[B", k(KeyCode::kDown)},
      {"Right", "\x1b[C", k(KeyCode::kRight)},
      {"Left", "\x1b[D", k(KeyCode::kLeft)},
      {"Shift+Up xterm", "\x1b[1;2A", k(KeyCode::kUp, kShift)},
      {"Shift+Down xterm", "\x1b[1;2B", k(KeyCode::kDown, kShift)},
      {"Shift+Up rxvt", "\x1b[a", k(KeyCode::kUp, kShift)},
      {"Shift+Down rxvt", "\x1b[b", k(KeyCode::kDown, kShift)},
      {"Ctrl+Up", "\x1b[1;5A", k(KeyCode::kUp, kCtrl)},
      {"Home CSI H", "\x1b[H", k(KeyCode::kHome)},
      {"Home SS3 H", "\x1bOH", k(KeyCode::kHome)},
      {"Home 1~ (tmux, console)", "\x1b[1~", k(KeyCode::kHome)},
      {"Home 7~ (rxvt)", "\x1b[7~", k(KeyCode::kHome)},
      {"End CSI F", "\x1b[F", k(KeyCode::kEnd)},
      {"End SS3 F", "\x1bOF", k(KeyCode::kEnd)},
      {"End 4~", "\x1b[4~", k(KeyCode::kEnd)},
      {"End 8~ (rxvt)", "\x1b[8~", k(KeyCode::kEnd)},
      {"PageUp", "\x1b[5~", k(KeyCode::kPageUp)},
      {"PageDown", "\x1b[6~", k(KeyCode::kPageDown)},
      {"Delete", "\x1b[3~", k(KeyCode::kDelete)},
      {"Insert", "\x1b[2~", k(KeyCode::kInsert)},
      {"BackTab", "\x1b[Z", k(KeyCode::kBackTab)},
      {"F1 SS3", "\x1bOP", fn(1)},
      {"F1 11~ (rxvt)", "\x1b[11~", fn(1)},
      {"F1 Linux console", "\x1b[[A", fn(1)},
      {"F3 SS3", "\x1bOR", fn(3)},
      {"F3 console", "\x1b[[C", fn(3)},
      {"F3 13~", "\x1b[13~", fn(3)},
      {"Shift+F3 xterm", "\x1b[1;2R", fn(3, kShift)},
      {"Shift+F3 as F13 25~ (console, rxvt)", "\x1b[25~", fn(3, kShift)},
      {"F15 28~", "\x1b[28~", fn(15)},
      {"F5", "\x1b[15~", fn(5)},
      {"F12", "\x1b[24~", fn(12)},
      {"Alt+q", "\x1bq", ch('q', kAlt)},
      {"Esc alone", "\x1b", k(KeyCode::kEsc)},
      {"keypad digit in application mode", "\x1bOq", ch('1')},
      {"focus in is not a key", "\x1b[I", TermEvent::of(TermEvent::Kind::kFocus)},
      {"SGR mouse report", "\x1b[<0;10;5M", TermEvent::of(TermEvent::Kind::kMouse)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TermEvent> got = decode(c.bytes);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.event);
  }
}

TEST(KeyDecoder, PasteBecomesOneEventAndNoKeys) {
  // A pasted "q" must never quit: the whole text is one paste event, split across reads too.
  KeyDecoder d;
  d.feed("j\x1b[200~q\x1b[A:");
  d.feed("quit\x1b[20");
  d.feed("1~k");
  const std::vector<TermEvent> got = decode_all(d);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], ch('j'));
  EXPECT_EQ(got[1], TermEvent::of(TermEvent::Kind::kPaste));
  EXPECT_EQ(got[2], ch('k'));
}

TEST(KeyDecoder, EscWaitsForTheRestOfASequence) {
  KeyDecoder d;
  d.feed("\x1b");
  EXPECT_TRUE(d.pending());
  EXPECT_FALSE(d.next());
  d.feed("[B");  // the rest arrives in the next read: Down, not Esc then "[B"
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(decode_all(d), std::vector<TermEvent>{k(KeyCode::kDown)});

  d.feed("\x1b[1;");  // half a sequence waits too
  EXPECT_TRUE(d.pending());
  d.feed("2A");
  EXPECT_EQ(decode_all(d), std::vector<TermEvent>{k(KeyCode::kUp, kShift)});

  d.feed("\x1b\x1b[A");  // Esc pressed just before Up
  EXPECT_EQ(decode_all(d), (std::vector<TermEvent>{k(KeyCode::kEsc), k(KeyCode::kUp)}));

  d.feed("\xE2\x82");  // half a character waits for its last byte
  EXPECT_TRUE(d.pending());
  d.feed("\xAC");
  EXPECT_EQ(decode_all(d), std::vector<TermEvent>{ch(U'\u20ac')});
}

TEST(KeyDecoder, GarbageNeverStallsTheDecoder) {
  // An overlong sequence, an invalid byte and a stray continuation byte each end as ignored
  // keys, and the keys after them still arrive.
  for (std::string bytes : {std::string("\x1b[") + std::string(80, '1'), std::string("\xFF"),
                            std::string("\x80"), std::string("\x1b[<1;2")}) {
    KeyDecoder d;
    d.feed(bytes);
    if (d.pending()) d.expire();
    d.feed("q");
    const std::vector<TermEvent> got = decode_all(d);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), ch('q'));
    for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].key.code, KeyCode::kOther);
  }
}

TEST(KeyDecoder, OverlongSequenceIsOneIgnoredKeyHoweverTheReadsSplitIt) {
  // Past 64 bytes without a final byte a sequence is garbage: one ignored key, the rest of it
  // up to its final byte dropped, and the keys after it decoded alike in one read or many.
  const std::string overlong = "\x1b[" + std::string(70, '1');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<TermEvent> events;
  };
  const std::vector<Case> cases = {
      {"final byte, then keys",
       overlong + "A\x1b[Bq",
       {k(KeyCode::kOther), k(KeyCode::kDown), ch('q')}},
      {"a sequence starts inside", overlong + "\x1b[A", {k(KeyCode::kOther), k(KeyCode::kUp)}},
      {"a character ends it", overlong + "\xC3\xA9", {k(KeyCode::kOther), ch(U'\u00e9')}},
      {"rxvt's $ ends it", overlong + "$q", {k(KeyCode::kOther), ch('q')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {c.bytes.size(), std::size_t{1}, std::size_t{7}, std::size_t{66}}) {
      SCOPED_TRACE(piece);
      KeyDecoder d;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) d.feed(c.bytes.substr(at, piece));
      EXPECT_FALSE(d.pending());
      EXPECT_EQ(decode_all(d), c.events);
    }
  }

  // A time-out ends the dropping: a key typed later is a key, not the sequence's final byte.
  KeyDecoder d;
  d.feed(overlong);
  EXPECT_TRUE(d.pending());
  d.expire();
  EXPECT_FALSE(d.pending());
  d.feed("q");
  EXPECT_EQ(decode_all(d), (std::vector<TermEvent>{k(KeyCode::kOther), ch('q')}));
}

}  // namespace
}  // namespace kesa::tui
