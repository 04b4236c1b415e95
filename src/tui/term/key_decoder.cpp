#include "tui/term/key_decoder.hpp"

#include <charconv>
#include <vector>

#include "core/text/utf8.hpp"

namespace kesa::tui {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
// A sequence longer than this without its final byte is garbage, not a key.
constexpr std::size_t kMaxSequence = 64;
// What decode_csi and decode_ss3 answer when only ESC [ or ESC O itself was used.
constexpr std::size_t kPrefixOnly = static_cast<std::size_t>(-1);

TermEvent key(KeyCode code, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::key(code, mods));
}
TermEvent fkey(std::uint8_t n, Modifiers mods = {}) {
  return TermEvent::key_event(KeyEvent::function(n, mods));
}
TermEvent other() { return key(KeyCode::kOther); }

// The bytes of a control sequence: parameter and intermediate bytes (0x20 to 0x3F), then the
// final byte (0x40 to 0x7E).
bool is_parameter_byte(char c) { return c >= 0x20 && c <= 0x3F; }
bool is_final_byte(char c) { return c >= 0x40 && c <= 0x7E; }

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4, meta 8).
Modifiers modifiers_of(unsigned param) {
  if (param < 2) return {};
  const unsigned bits = param - 1;
  return {(bits & 1) != 0, (bits & 4) != 0, (bits & 10) != 0};
}

// One key that is not an escape sequence: a control byte or a character. 0 when the bytes so
// far are the start of a longer character.
std::size_t plain_key(std::string_view s, bool final, Modifiers extra, TermEvent& out) {
  const auto b = static_cast<unsigned char>(s[0]);
  auto with = [&](KeyEvent k) {
    k.mods.alt = k.mods.alt || extra.alt;
    out = TermEvent::key_event(k);
  };
  if (b == '\r' || b == '\n') return with(KeyEvent::key(KeyCode::kEnter)), 1;
  if (b == '\t') return with(KeyEvent::key(KeyCode::kTab)), 1;
  if (b == 0x7F || b == 0x08) return with(KeyEvent::key(KeyCode::kBackspace)), 1;
  if (b == 0x00) return with(KeyEvent::key(KeyCode::kNull)), 1;
  if (b <= 0x1A) return with(KeyEvent::ctrl(static_cast<char32_t>('a' + b - 1))), 1;
  if (b < 0x20) {
    return with(KeyEvent::character(static_cast<char32_t>('4' + b - 0x1C), {false, true, false})),
           1;
  }
  if (b < 0x80) return with(KeyEvent::character(b)), 1;
  char32_t cp = 0;
  const std::size_t len = decode_utf8(s, cp);
  if (len > 0) return with(KeyEvent::character(cp)), len;
  // Incomplete only if every byte so far is well-formed: a character cut short by the read.
  if (!final && utf8_prefix(s).length == s.size()) return 0;
  out = other();
  return 1;
}

struct Params {
  std::vector<unsigned> values;  // first number of each ';' group; empty groups are 0
  std::vector<unsigned> second;  // the number after ':' in each group (kitty event type)
  bool private_marker = false;   // starts with '<', '=', '>' or '?'

  unsigned at(std::size_t i, unsigned fallback) const {
    return i < values.size() && values[i] != 0 ? values[i] : fallback;
  }
};

Params parse_params(std::string_view text) {
  Params p;
  if (!text.empty() && (text[0] == '<' || text[0] == '=' || text[0] == '>' || text[0] == '?')) {
    p.private_marker = true;
    text.remove_prefix(1);
  }
  while (true) {
    const std::size_t semi = text.find(';');
    std::string_view group = text.substr(0, semi);
    const std::size_t colon = group.find(':');
    unsigned first = 0;
    unsigned sub = 0;
    std::from_chars(group.data(), group.data() + std::min(colon, group.size()), first);
    if (colon != std::string_view::npos) {
      std::string_view rest = group.substr(colon + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), sub);
    }
    p.values.push_back(first);
    p.second.push_back(sub);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return p;
}

// The keys of ESC [ n ~ (and rxvt's ESC [ n $ / ^ / @).
TermEvent tilde_key(unsigned n, Modifiers mods) {
  switch (n) {
    case 1:
    case 7:
      return key(KeyCode::kHome, mods);
    case 2:
      return key(KeyCode::kInsert, mods);
    case 3:
      return key(KeyCode::kDelete, mods);
    case 4:
    case 8:
      return key(KeyCode::kEnd, mods);
    case 5:
      return key(KeyCode::kPageUp, mods);
    case 6:
      return key(KeyCode::kPageDown, mods);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return fkey(static_cast<std::uint8_t>(n - 10), mods);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return fkey(static_cast<std::uint8_t>(n - 11), mods);
    case 23:
    case 24:
      return fkey(static_cast<std::uint8_t>(n - 12), mods);
    // The Linux console and rxvt send Shift+F3 as the code xterm calls F13.
    case 25:
      mods.shift = true;
      return fkey(3, mods);
    case 26:
      mods.shift = true;
      return fkey(4, mods);
    case 28:
    case 29:
      return fkey(static_cast<std::uint8_t>(n - 13), mods);
    case 31:
    case 32:
    case 33:
    case 34:
      return fkey(static_cast<std::uint8_t>(n - 14), mods);
    default:
      return other();
  }
}

// A key sent as a code point with modifiers (CSI u, and xterm's CSI 27 ; m ; c ~).
TermEvent codepoint_key(unsigned cp, Modifiers mods) {
  switch (cp) {
    case 13:
      return key(KeyCode::kEnter, mods);
    case 9:
      return key(mods.shift ? KeyCode::kBackTab : KeyCode::kTab, mods);
    case 27:
      return key(KeyCode::kEsc, mods);
    case 127:
    case 8:
      return key(KeyCode::kBackspace, mods);
    default:
      break;
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return other();
  char32_t c = cp;
  if (mods.control && c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
  return TermEvent::key_event(KeyEvent::character(c, mods));
}

// The keys that CSI and SS3 sequences name alike: the arrows (their lower-case finals carry
// `lower_mods`: Shift after CSI, Ctrl after SS3), Home, End and F1-F4.
std::optional<TermEvent> cursor_or_function_key(char final_byte, Modifiers mods,
                                                Modifiers lower_mods) {
  switch (final_byte) {
    case 'A':
      return key(KeyCode::kUp, mods);
    case 'B':
      return key(KeyCode::kDown, mods);
    case 'C':
      return key(KeyCode::kRight, mods);
    case 'D':
      return key(KeyCode::kLeft, mods);
    case 'a':
      return key(KeyCode::kUp, lower_mods);
    case 'b':
      return key(KeyCode::kDown, lower_mods);
    case 'c':
      return key(KeyCode::kRight, lower_mods);
    case 'd':
      return key(KeyCode::kLeft, lower_mods);
    case 'H':
      return key(KeyCode::kHome, mods);
    case 'F':
      return key(KeyCode::kEnd, mods);
    case 'P':
      return fkey(1, mods);
    case 'Q':
      return fkey(2, mods);
    case 'R':
      return fkey(3, mods);
    case 'S':
      return fkey(4, mods);
    default:
      return std::nullopt;
  }
}

TermEvent csi_key(char final_byte, const Params& p) {
  const Modifiers mods = modifiers_of(p.at(1, 1));
  if (auto shared = cursor_or_function_key(final_byte, mods, {true, false, false})) {
    return *shared;
  }
  switch (final_byte) {
    case 'Z':
      return key(KeyCode::kBackTab, mods);
    case 'I':
    case 'O':
      return TermEvent::of(TermEvent::Kind::kFocus);
    case '~':
      if (p.at(0, 0) == 27) return codepoint_key(p.at(2, 0), modifiers_of(p.at(1, 1)));
      return tilde_key(p.at(0, 0), mods);
    case '$':
      return tilde_key(p.at(0, 0), {true, false, false});
    case '^':
      return tilde_key(p.at(0, 0), {false, true, false});
    case '@':
      return tilde_key(p.at(0, 0), {true, true, false});
    case 'u': {
      TermEvent e = codepoint_key(p.at(0, 0), mods);
      e.release = p.second.size() > 1 && p.second[1] == 3;
      return e;
    }
    default:
      return other();
  }
}

TermEvent ss3_key(char final_byte, Modifiers mods) {
  if (auto shared = cursor_or_function_key(final_byte, mods, {false, true, false})) {
    return *shared;
  }
  switch (final_byte) {
    case 'M':
      return key(KeyCode::kEnter, mods);
    default:
      break;
  }
  // The keypad in application mode.
  if (final_byte >= 'p' && final_byte <= 'y') {
    return TermEvent::key_event(KeyEvent::character(static_cast<char32_t>('0' + final_byte - 'p')));
  }
  constexpr std::string_view kKeypad = "j*k+m-n.o/X=";
  for (std::size_t i = 0; i + 1 < kKeypad.size(); i += 2) {
    if (kKeypad[i] == final_byte) {
      return TermEvent::key_event(KeyEvent::character(static_cast<char32_t>(kKeypad[i + 1])));
    }
  }
  return other();
}

}  // namespace

void KeyDecoder::feed(std::string_view bytes) {
  buffer_.append(bytes);
  decode(false);
}

std::optional<TermEvent> KeyDecoder::next() {
  if (events_.empty()) return std::nullopt;
  TermEvent e = events_.front();
  events_.pop_front();
  return e;
}

void KeyDecoder::expire() {
  if (phase_ == Phase::kOverlong) phase_ = Phase::kKeys;
  decode(true);
}

void KeyDecoder::decode(bool final) {
  // The bytes used are erased once at the end, not event by event: a long read stays linear.
  std::string_view rest = buffer_;
  while (!rest.empty()) {
    const Phase before = phase_;
    std::size_t used = 0;
    switch (phase_) {
      case Phase::kKeys:
        used = decode_one(rest, final);
        break;
      case Phase::kPaste:
        used = skip_paste(rest);
        break;
      case Phase::kOverlong:
        used = skip_overlong(rest);
        break;
    }
    if (used == 0 && phase_ == before) break;
    rest.remove_prefix(used);
  }
  buffer_.erase(0, buffer_.size() - rest.size());
}

std::size_t KeyDecoder::skip_paste(std::string_view s) {
  const std::size_t end = s.find(kPasteEnd);
  if (end == std::string_view::npos) {
    // The text is dropped as it comes; only a possible start of the end marker is kept.
    return s.size() - std::min(s.size(), kPasteEnd.size() - 1);
  }
  phase_ = Phase::kKeys;
  events_.push_back(TermEvent::of(TermEvent::Kind::kPaste));
  return end + kPasteEnd.size();
}

std::size_t KeyDecoder::skip_overlong(std::string_view s) {
  // Parameter and intermediate bytes go; a final byte (rxvt's '$' included) goes and ends the
  // sequence; any other byte ends it and is decoded as what it is.
  std::size_t i = 0;
  while (i < s.size() && is_parameter_byte(s[i]) && s[i] != '$') ++i;
  if (i < s.size()) {
    phase_ = Phase::kKeys;
    if (is_final_byte(s[i]) || s[i] == '$') ++i;
  }
  return i;
}

std::size_t KeyDecoder::decode_one(std::string_view s, bool final) {
  if (s[0] == '\x1b') return decode_escape(s, final);
  TermEvent e;
  const std::size_t used = plain_key(s, final, {}, e);
  if (used > 0) events_.push_back(e);
  return used;
}

std::size_t KeyDecoder::decode_escape(std::string_view s, bool final) {
  if (s.size() == 1) {
    if (!final) return 0;
    events_.push_back(key(KeyCode::kEsc));
    return 1;
  }
  if (s[1] == '[') {
    const std::size_t used = decode_csi(s.substr(2), final);
    return used == 0 ? 0 : used == kPrefixOnly ? 2 : used + 2;
  }
  if (s[1] == 'O') {
    const std::size_t used = decode_ss3(s.substr(2), final);
    return used == 0 ? 0 : used == kPrefixOnly ? 2 : used + 2;
  }
  if (s[1] == '\x1b') {
    events_.push_back(key(KeyCode::kEsc));
    return 1;
  }
  // ESC before a key: the key with Alt.
  TermEvent e;
  const std::size_t used = plain_key(s.substr(1), final, {false, false, true}, e);
  if (used == 0) return 0;
  events_.push_back(e);
  return used + 1;
}

std::size_t KeyDecoder::decode_csi(std::string_view seq, bool final) {
  // ESC [ alone is Alt+[ once nothing follows in time.
  if (seq.empty()) {
    if (!final) return 0;
    events_.push_back(TermEvent::key_event(KeyEvent::character('[', {false, false, true})));
    return kPrefixOnly;
  }
  // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
  if (seq[0] == '[') {
    if (seq.size() < 2) return final ? (events_.push_back(other()), 1) : 0;
    const char c = seq[1];
    events_.push_back(c >= 'A' && c <= 'E' ? fkey(static_cast<std::uint8_t>(c - 'A' + 1))
                                           : other());
    return 2;
  }
  for (std::size_t i = 0; i < seq.size() && i < kMaxSequence; ++i) {
    const auto c = static_cast<unsigned char>(seq[i]);
    const bool rxvt_final = (c == '$' || c == '^' || c == '@') && i > 0;
    if (c >= 0x30 && c <= 0x3F) continue;
    if (c >= 0x20 && c <= 0x2F && !rxvt_final) continue;
    if (!(c >= 0x40 && c <= 0x7E) && !rxvt_final) {
      events_.push_back(other());  // a control byte inside: drop what came so far
      return i == 0 ? kPrefixOnly : i;
    }
    const Params params = parse_params(seq.substr(0, i));
    if (c == 'M' && i == 0) {
      // X10 mouse report: three raw bytes follow.
      if (seq.size() < 4) return final ? (events_.push_back(other()), seq.size()) : 0;
      events_.push_back(TermEvent::of(TermEvent::Kind::kMouse));
      return 4;
    }
    if (params.private_marker && (c == 'M' || c == 'm')) {
      events_.push_back(TermEvent::of(TermEvent::Kind::kMouse));
      return i + 1;
    }
    if (c == '~' && params.at(0, 0) == 200) {
      phase_ = Phase::kPaste;
      return i + 1;
    }
    events_.push_back(params.private_marker ? other() : csi_key(static_cast<char>(c), params));
    return i + 1;
  }
  if (seq.size() >= kMaxSequence) {
    // No final byte in time: the rest of the sequence is dropped as it comes.
    events_.push_back(other());
    phase_ = Phase::kOverlong;
    return kMaxSequence;
  }
  if (final) {
    events_.push_back(other());
    return seq.size();
  }
  return 0;
}

std::size_t KeyDecoder::decode_ss3(std::string_view seq, bool final) {
  std::size_t i = 0;
  while (i < seq.size() && seq[i] >= '0' && seq[i] <= '9' && i < 4) ++i;
  if (i >= seq.size()) {
    if (!final) return 0;
    if (seq.empty()) {
      events_.push_back(TermEvent::key_event(KeyEvent::character('O', {false, false, true})));
      return kPrefixOnly;
    }
    events_.push_back(other());
    return seq.size();
  }
  unsigned mod = 1;
  std::from_chars(seq.data(), seq.data() + i, mod);
  events_.push_back(ss3_key(seq[i], modifiers_of(mod)));
  return i + 1;
}

}  // namespace kesa::tui
