/*
 * Implements the CSV formula guard, CSV row rendering, HTML escaping and Base64 as plain byte
 * loops. Each one either returns a new string or appends to the caller's.
 */
#include "core/export_text.hpp"

namespace kesa {

std::string csv_guard_formula(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
    } else if (text.compare(i, 2, "\xC2\xA0") == 0) {
      i += 2;
    } else {
      break;
    }
  }
  // Empty text, or text made only of spaces, is returned unchanged.
  if (i < text.size()) {
    switch (text[i]) {
      case '=': case '+': case '-': case '@': case '|': case '%':
      case '\t': case '\r': case '\n':
        return "'" + std::string(text);
      default:
        break;
    }
  }
  return std::string(text);
}

void render_csv_row(std::span<const std::string> cells, std::string& out) {
  bool first = true;
  for (const std::string& cell : cells) {
    if (!first) out.push_back(',');
    first = false;
    // Fields with no comma, quote, CR or LF are written bare, without quotes.
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
      out += cell;
      continue;
    }
    out.push_back('"');
    for (char c : cell) {
      // A quote inside a quoted field is doubled: a"b becomes "a""b".
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  // The CR LF is written even for an empty cell list, giving a row that is just "\r\n".
  out += "\r\n";
}

void append_html_escaped(std::string_view text, std::string& out) {
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&#39;"; break;
      default: continue;
    }
    // Copies the run of plain bytes before the special character in one append.
    out.append(text, plain_from, i - plain_from);
    out += entity;
    plain_from = i + 1;
  }
  // Appends the plain tail after the last escaped character, or the whole text if nothing was
  // escaped.
  out.append(text, plain_from);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(text, out);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output size: four characters per started group of three bytes, so 5 bytes give 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, which are read as four 6-bit alphabet indices.
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // A missing second byte counts as zero. One byte "M" gives two characters and "==", two bytes
    // give three characters and "=".
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace kesa
