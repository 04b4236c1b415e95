// Fuzz target: the terminal viewer's key decoder (bytes in, events out). Checked on every input:
//   - the bytes as they stand: the events do not depend on how the bytes were split across
//     reads (every split point, byte by byte, and chunks of varying size) as long as no time-out
//     intervenes, which here is one `expire` at the end; after it nothing is pending, and when
//     nothing was pending before it, it adds no event; every event is well-formed (a character
//     is a Unicode scalar value, a function key is F1 to F24, other events carry no key) and
//     no event comes without a byte of its own;
//   - the bytes as a script: each byte picks a key sequence from a table of what xterm, tmux,
//     rxvt and the Linux console send (bracketed pastes and UTF-8 included); the sequences put
//     back to back decode to exactly their events, with nothing left waiting for a time-out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/key_decoder.hpp"

namespace {

using kesa::tui::KeyCode;
using kesa::tui::KeyDecoder;
using kesa::tui::KeyEvent;
using kesa::tui::Modifiers;
using kesa::tui::TermEvent;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "key_decoder_fuzz: %s\n", what);
  std::abort();
}

std::vector<TermEvent> drain(KeyDecoder& d) {
  std::vector<TermEvent> out;
  while (auto e = d.next()) out.push_back(*e);
  return out;
}

// Feeds `bytes` in pieces that end at `cuts` (ascending), then lets what waits time out.
std::vector<TermEvent> decode_in_pieces(std::string_view bytes,
                                        const std::vector<std::size_t>& cuts) {
  KeyDecoder d;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    d.feed(bytes.substr(from, cut - from));
    from = cut;
  }
  d.feed(bytes.substr(from));
  std::vector<TermEvent> events = drain(d);
  const bool waiting = d.pending();
  d.expire();
  if (d.pending()) fail("bytes still pending after expire");
  std::vector<TermEvent> late = drain(d);
  if (!waiting && !late.empty()) fail("expire made events although nothing was pending");
  events.insert(events.end(), late.begin(), late.end());
  return events;
}

void check_well_formed(const TermEvent& e) {
  if (e.kind != TermEvent::Kind::kKey) {
    if (e.key != KeyEvent{} || e.release) fail("a non-key event carries a key");
    return;
  }
  const KeyEvent& k = e.key;
  if (k.code == KeyCode::kChar) {
    if (k.ch == 0 || k.ch > 0x10FFFF || (k.ch >= 0xD800 && k.ch <= 0xDFFF)) {
      fail("a character that is no Unicode scalar value");
    }
    if (k.f != 0) fail("a character with a function key number");
  } else if (k.code == KeyCode::kF) {
    if (k.f < 1 || k.f > 24 || k.ch != 0) fail("a function key outside F1 to F24");
  } else if (k.ch != 0 || k.f != 0) {
    fail("a key with a stray character or function number");
  }
}

void check_bytes(std::string_view bytes) {
  const std::vector<TermEvent> whole = decode_in_pieces(bytes, {});
  if (whole.size() > bytes.size()) fail("more events than bytes");
  for (const TermEvent& e : whole) check_well_formed(e);

  // Every split point of a short input; about 24 of them, spread evenly, of a longer one.
  const std::size_t stride = bytes.size() / 24 + 1;
  for (std::size_t cut = 1; cut < bytes.size(); cut += stride) {
    if (decode_in_pieces(bytes, {cut}) != whole) fail("events differ when split in two");
  }
  std::vector<std::size_t> cuts;
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) cuts.push_back(cut);
  if (decode_in_pieces(bytes, cuts) != whole) fail("events differ when fed byte by byte");
  cuts.clear();
  std::size_t step = 1;
  for (std::size_t cut = 1; cut < bytes.size(); cut += step) {
    cuts.push_back(cut);
    step = step % 13 + 2;
  }
  if (decode_in_pieces(bytes, cuts) != whole) fail("events differ when fed in chunks");
}

constexpr Modifiers kShift{true, false, false};
constexpr Modifiers kCtrl{false, true, false};
constexpr Modifiers kAlt{false, false, true};

TermEvent k(KeyCode code, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::key(code, mods));
}
TermEvent ch(char32_t c, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::character(c, mods));
}
TermEvent fn(std::uint8_t n, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::function(n, mods));
}
TermEvent released(TermEvent e) {
  e.release = true;
  return e;
}

struct Sequence {
  std::string_view bytes;
  TermEvent event;
};

// Sequences that decode alone whatever comes before or after them. A lone ESC and ESC before
// "[" or "O" are left out: they wait for a time-out by design.
const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> table = {
      {"q", ch('q')},
      {"G", ch('G')},
      {"[", ch('[')},
      {"O", ch('O')},
      {"~", ch('~')},
      {"1", ch('1')},
      {";", ch(';')},
      {" ", ch(' ')},
      {"\xC3\xA9", ch(U'\u00e9')},
      {"\xE2\x82\xAC", ch(U'\u20ac')},
      {"\xF0\x9F\x98\x80", ch(U'\U0001F600')},
      {"\xEF\xBF\xBD", ch(U'\ufffd')},
      {"\r", k(KeyCode::kEnter)},
      {"\n", k(KeyCode::kEnter)},
      {"\t", k(KeyCode::kTab)},
      {"\x7f", k(KeyCode::kBackspace)},
      {"\x08", k(KeyCode::kBackspace)},
      {std::string_view("\0", 1), k(KeyCode::kNull)},
      {"\x01", TermEvent::key_event(KeyEvent::ctrl('a'))},
      {"\x03", TermEvent::key_event(KeyEvent::ctrl('c'))},
      {"\x1c", ch('4', kCtrl)},
      {"\x1f", ch('7', kCtrl)},
      {"\x1b[A", k(KeyCode::kUp)},
      {"\x1b[B", k(KeyCode::kDown)},
      {"\x1b[C", k(KeyCode::kRight)},
      {"\x1b[D", k(KeyCode::kLeft)},
      {"\x1bOA", k(KeyCode::kUp)},
      {"\x1bOD", k(KeyCode::kLeft)},
      {"\x1b[1;2A", k(KeyCode::kUp, kShift)},
      {"\x1b[1;5B", k(KeyCode::kDown, kCtrl)},
      {"\x1b[1;3C", k(KeyCode::kRight, kAlt)},
      {"\x1b[a", k(KeyCode::kUp, kShift)},
      {"\x1b[d", k(KeyCode::kLeft, kShift)},
      {"\x1bOa", k(KeyCode::kUp, kCtrl)},
      {"\x1b[H", k(KeyCode::kHome)},
      {"\x1bOH", k(KeyCode::kHome)},
      {"\x1b[1~", k(KeyCode::kHome)},
      {"\x1b[7~", k(KeyCode::kHome)},
      {"\x1b[F", k(KeyCode::kEnd)},
      {"\x1bOF", k(KeyCode::kEnd)},
      {"\x1b[4~", k(KeyCode::kEnd)},
      {"\x1b[8~", k(KeyCode::kEnd)},
      {"\x1b[5~", k(KeyCode::kPageUp)},
      {"\x1b[6~", k(KeyCode::kPageDown)},
      {"\x1b[5;5~", k(KeyCode::kPageUp, kCtrl)},
      {"\x1b[6$", k(KeyCode::kPageDown, kShift)},
      {"\x1b[3^", k(KeyCode::kDelete, kCtrl)},
      {"\x1b[2@", k(KeyCode::kInsert, {true, true, false})},
      {"\x1b[3~", k(KeyCode::kDelete)},
      {"\x1b[2~", k(KeyCode::kInsert)},
      {"\x1b[Z", k(KeyCode::kBackTab)},
      {"\x1bOP", fn(1)},
      {"\x1bOS", fn(4)},
      {"\x1bO2R", fn(3, kShift)},
      {"\x1b[11~", fn(1)},
      {"\x1b[15~", fn(5)},
      {"\x1b[24~", fn(12)},
      {"\x1b[24;2~", fn(12, kShift)},
      {"\x1b[25~", fn(3, kShift)},
      {"\x1b[34~", fn(20)},
      {"\x1b[[A", fn(1)},
      {"\x1b[[E", fn(5)},
      {"\x1b[1;2R", fn(3, kShift)},
      {"\x1bOq", ch('1')},
      {"\x1bOM", k(KeyCode::kEnter)},
      {"\x1bOk", ch('+')},
      {"\x1bq", ch('q', kAlt)},
      {"\x1b\xC3\xA9", ch(U'\u00e9', kAlt)},
      {"\x1b\r", k(KeyCode::kEnter, kAlt)},
      {"\x1b\x01", TermEvent::key_event(KeyEvent{KeyCode::kChar, 'a', 0, {false, true, true}})},
      {"\x1b[97;5u", ch('a', kCtrl)},
      {"\x1b[65;6u", ch('a', {true, true, false})},
      {"\x1b[13;2u", k(KeyCode::kEnter, kShift)},
      {"\x1b[9;2u", k(KeyCode::kBackTab, kShift)},
      {"\x1b[27u", k(KeyCode::kEsc)},
      {"\x1b[97;1:3u", released(ch('a'))},
      {"\x1b[27;5;106~", ch('j', kCtrl)},
      {"\x1b[I", TermEvent::of(TermEvent::Kind::kFocus)},
      {"\x1b[O", TermEvent::of(TermEvent::Kind::kFocus)},
      {"\x1b[<0;10;5M", TermEvent::of(TermEvent::Kind::kMouse)},
      {"\x1b[<0;10;5m", TermEvent::of(TermEvent::Kind::kMouse)},
      {"\x1b[M !!", TermEvent::of(TermEvent::Kind::kMouse)},
      {"\x1b[200~\x1b[201~", TermEvent::of(TermEvent::Kind::kPaste)},
      {"\x1b[200~q:quit\r\x1b[A\x1b\xC3\x1b[20\x1b[201~", TermEvent::of(TermEvent::Kind::kPaste)},
  };
  return table;
}

void check_script(std::string_view script) {
  const std::vector<Sequence>& table = sequences();
  std::string bytes;
  std::vector<TermEvent> want;
  for (unsigned char pick : script) {
    const Sequence& s = table[pick % table.size()];
    bytes.append(s.bytes);
    want.push_back(s.event);
  }
  KeyDecoder d;
  d.feed(bytes);
  if (d.pending()) fail("a script of whole sequences left bytes waiting");
  if (drain(d) != want) fail("a script of sequences decoded to other events");
  check_bytes(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_bytes(input);
  check_script(input.substr(0, 32));
  return 0;
}
