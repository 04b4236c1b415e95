/*
 * Generates the plain-text key tables and splices them into MANUAL_TEXT for --manual.
 * manual_keys_text walks the sections in kKeySections order, pads each keys text to a 26-character
 * column and trims the trailing line end. print_manual copies MANUAL_TEXT and substitutes every
 * {{KEYS}} occurrence.
 */
#include "manual.hpp"

#include <cstddef>

#include "key_bindings.hpp"

namespace kesa::cli {
namespace {

constexpr std::string_view kKeysPlaceholder = "{{KEYS}}";
// Keys this long or longer get only the single separating space. Example: "v, Shift+click,
// Shift+Up/Down" is 29 characters and is followed by one space.
constexpr std::size_t kKeysField = 26;

// Characters counted as Unicode scalar values: every byte that does not continue a
// UTF-8 sequence starts one.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) are not counted, so a three-byte character such as '≥' counts
    // as one.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

}  // namespace

std::string manual_keys_text() {
  std::string text;
  for (KeySection section : kKeySections) {
    if (!text.empty()) text += '\n';
    text += key_section_heading(section);
    text += '\n';
    for (const KeyBinding& row : key_bindings_of(section)) {
      text += "  ";
      text += row.keys;
      const std::size_t width = scalar_count(row.keys);
      if (width < kKeysField) text.append(kKeysField - width, ' ');
      text += ' ';
      text += row.action;
      text += '\n';
    }
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string print_manual() {
  const std::string keys = manual_keys_text();
  std::string out;
  out.reserve(MANUAL_TEXT.size() + keys.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = MANUAL_TEXT.find(kKeysPlaceholder, pos);
    if (hit == std::string_view::npos) break;
    out.append(MANUAL_TEXT.substr(pos, hit - pos));
    out += keys;
    // The search resumes in MANUAL_TEXT after the placeholder, so inserted key text is never
    // rescanned.
    pos = hit + kKeysPlaceholder.size();
  }
  out.append(MANUAL_TEXT.substr(pos));
  return out;
}

}  // namespace kesa::cli
