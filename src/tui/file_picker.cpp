/*
 * Implements the terminal file picker: it lists one directory into sorted entries, filters them by
 * a lower-cased substring, moves a cursor over the filtered view and turns keys into outcomes for
 * the caller. `refresh` rebuilds `entries` with the ".." row first, then directories before files
 * in `natural_cmp` order. `visible` recomputes its cached index list whenever `filter` differs
 * from the text it was built for. `file_picker_key` routes each key by `input.kind` to browse,
 * filter or path handling, which change the picker and answer stay, open, leave or help.
 * `draw_file_picker` stores `page_height`, which page keys use as their step, and scrolls `top` so
 * the cursor stays in view.
 */
#include "tui/file_picker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/text/ascii.hpp"
#include "core/text/display.hpp"
#include "core/text/fit.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "tui/popups.hpp"
#include "tui/typed_path.hpp"
#include "tui/viewer_screen.hpp"

namespace kesa::tui {
namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kBlue = 4;
// Name of the single entry of the root list, shown when `directory` is empty.
constexpr std::string_view kRootName = "/";
// Footer text shown when no input mode is active and there is no message.
constexpr std::string_view kKeyHint =
    " Enter open \u00b7 Backspace parent \u00b7 / filter \u00b7 Ctrl+L path \u00b7 Esc quit";

// Lets `DirHandle` call `closedir` on every return path after a successful `opendir`.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Native path bytes turned into display text through `lossy_utf8`; used for the title, messages
// and the Ctrl+L prefill.
std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// The lower case of one character, written into `out`: full mapping (U+0130 becomes two).
void append_lower(char32_t cp, std::u32string& out) {
  // `utf8proc_tolower` maps one code point to one, so the two-code-point lowering of U+0130 is
  // written by hand.
  if (cp == 0x0130) {
    out += U'i';
    out += char32_t{0x0307};
    return;
  }
  out += static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp)));
}

// The next character of `s` at `i` (U+FFFD for an ill-formed byte), advancing `i`.
char32_t next_cp(std::string_view s, std::size_t& i) {
  char32_t cp = 0;
  const std::size_t n = decode_utf8(s.substr(i), cp);
  // Moving on one byte on an ill-formed sequence keeps every caller's loop advancing.
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  i += n;
  return cp;
}

// Full Unicode lower case of a text, for the filter.
std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::u32string lowered;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // ASCII bytes are lowered in place without decoding, the common case for file names.
    if (byte < 0x80) {
      out += static_cast<char>(ascii_lower(byte));
      ++i;
      continue;
    }
    lowered.clear();
    append_lower(next_cp(text, i), lowered);
    // `lowered` holds two code points only for U+0130; each is encoded back to UTF-8, so "ÄB"
    // becomes "äb".
    for (char32_t c : lowered) append_utf8(out, c);
  }
  return out;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// The run of ASCII digits of `s` from `i`, advancing `i` past it.
std::string_view digit_run(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && is_digit(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(start, i - start);
}

// The form used to order two differing non-ASCII-involved characters: A–Z are shifted to lower
// case, code points from U+00C0 go through full lowering, and the rest compare as themselves. It
// is a string because lowering can give two code points.
std::u32string compare_form(char32_t c) {
  std::u32string out;
  if (c >= 'A' && c <= 'Z') {
    out += static_cast<char32_t>(c + 32);
  } else if (c >= 0xC0) {
    append_lower(c, out);
  } else {
    out += c;
  }
  return out;
}

std::string errno_text(int error) { return std::strerror(error); }

// `path` made absolute and tidy: no "." or ".." steps, no trailing separator but at the root.
fs::path tidy(const fs::path& path) {
  // An empty path is returned unchanged, and so is the input when `absolute` fails.
  if (path.empty()) return path;
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  if (ec) return path;
  // `lexically_normal` removes "." and ".." as text, without resolving links, so "/a/link/.."
  // becomes "/a".
  out = out.lexically_normal();
  // A trailing separator survives normalising ("/a/b/" has no filename), so `parent_path` drops
  // it; "/" has no relative path and stays as it is.
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// Whether the entry's target is a regular file; the message to show when it is not.
std::optional<std::string> refuse_non_regular(const fs::path& path, std::string_view shown) {
  struct stat st {};
  // `stat` follows links, so a link to a regular file is accepted; the messages use `shown`, not
  // the full path.
  if (::stat(path.c_str(), &st) != 0) {
    return fmt::format("cannot open {}: {}", shown, errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fmt::format("{} is not a regular file", shown);
  return std::nullopt;
}

// The only entry of the root list; it is a directory, so activating it enters "/".
PickerEntry root_entry() {
  PickerEntry e;
  e.name = std::string(kRootName);
  e.path = fs::path("/");
  e.is_dir = true;
  e.folded = e.name;
  return e;
}

PickerEntry parent_entry(const fs::path& dir) {
  PickerEntry e;
  e.name = "..";
  e.folded = "..";
  e.is_dir = true;
  e.is_parent = true;
  // At "/" there is no relative path, so `path` stays empty; activating ".." calls `go_parent` and
  // never reads it.
  if (dir.has_relative_path()) e.path = dir.parent_path();
  return e;
}

// One listed item: its metadata read without following a link; a link to a directory is a
// directory, any other link a file without size.
PickerEntry item_entry(int dir_fd, const fs::path& dir, const char* raw_name) {
  // `folded` is lowered here once, so each filter key only searches these strings.
  PickerEntry e;
  e.name = lossy_utf8(raw_name);
  e.folded = lower_text(e.name);
  e.path = dir / raw_name;
  struct stat st {};
  // Reading the entry relative to the open directory's descriptor avoids building a full path; if
  // that fails the entry stays a file without size.
  if (::fstatat(dir_fd, raw_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return e;
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    // The second `fstatat` follows the link; a broken link or a link to a non-directory stays a
    // file without size.
    e.is_dir = ::fstatat(dir_fd, raw_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
  } else if (S_ISDIR(st.st_mode)) {
    e.is_dir = true;
  } else {
    e.size = static_cast<std::uint64_t>(st.st_size);
  }
  return e;
}

// The cursor after a change of the filter: the first entry, or the first match rather than "..".
void reset_after_filter(FilePicker& picker) {
  picker.top = 0;
  picker.cursor = 0;
  if (!picker.filter.empty() && picker.visible_count() > 1 && picker.visible_entry(0).is_parent) {
    picker.cursor = 1;
  }
}

// `want` is signed so that one step above the first row (-1) clamps to 0; count 5 and want 7 give
// 4, count 0 gives 0.
std::size_t clamp_cursor(std::int64_t want, std::size_t count) {
  if (count == 0 || want < 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(want), count - 1);
}

PickerOutcome activate(FilePicker& picker) {
  if (picker.cursor >= picker.visible_count()) return PickerOutcome::stay();
  // A copy, because `go_parent` and `enter` rebuild `entries` and would leave a reference
  // dangling.
  const PickerEntry entry = picker.visible_entry(picker.cursor);
  if (entry.is_parent) {
    picker.go_parent();
    return PickerOutcome::stay();
  }
  if (entry.is_dir) {
    // The directory is opened only to test it: on failure the current listing stays and the
    // message explains, and the handle closes at once.
    DirHandle dir(::opendir(entry.path.c_str()));
    if (!dir) {
      picker.message = fmt::format("cannot open {}: {}", entry.name, errno_text(errno));
      return PickerOutcome::stay();
    }
    picker.enter(entry.path);
    return PickerOutcome::stay();
  }
  if (auto refused = refuse_non_regular(entry.path, entry.name)) {
    picker.message = std::move(*refused);
    return PickerOutcome::stay();
  }
  return PickerOutcome::open(entry.path);
}

PickerOutcome go_to_typed_path(FilePicker& picker, std::string_view typed) {
  // Surrounding Unicode space is trimmed, and the trimmed text is what error messages quote.
  const std::string text(trim_unicode_space(typed));
  fs::path path = expand_typed_path(text);
  // In the root list there is no directory, so a relative path stays relative to the process's
  // working directory.
  if (!path.is_absolute() && picker.directory) path = *picker.directory / path;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    picker.message = fmt::format("{}: {}", text, errno_text(errno));
    return PickerOutcome::stay();
  }
  if (S_ISDIR(st.st_mode)) {
    // A directory is tidied before entering so the title and ".." come from an absolute,
    // normalised path; a file is opened with the path as joined.
    picker.enter(tidy(path));
    return PickerOutcome::stay();
  }
  if (!S_ISREG(st.st_mode)) {
    picker.message = fmt::format("{} is not a regular file", text);
    return PickerOutcome::stay();
  }
  return PickerOutcome::open(path);
}

PickerOutcome browse_key(FilePicker& picker, const KeyEvent& key) {
  // Every key clears the message, so an error stays on the footer until the next key.
  picker.message.reset();
  const std::size_t count = picker.visible_count();
  const auto cursor = static_cast<std::int64_t>(picker.cursor);
  // A page moves by one row less than the list height so one row stays in view: height 20 gives
  // 19; a height of 0 or 1 gives 1.
  const auto step = static_cast<std::int64_t>(picker.page_height > 1 ? picker.page_height - 1 : 1);
  const bool plain = key.code == KeyCode::kChar && !key.mods.control && !key.mods.alt;
  // `ch` is 0 when Control or Alt is held, so Alt+j matches none of the letter keys below.
  const auto ch = plain ? key.ch : char32_t{0};
  switch (key.code) {
    case KeyCode::kUp:
      picker.cursor = clamp_cursor(cursor - 1, count);
      break;
    case KeyCode::kDown:
      picker.cursor = clamp_cursor(cursor + 1, count);
      break;
    case KeyCode::kPageUp:
      picker.cursor = clamp_cursor(cursor - step, count);
      break;
    case KeyCode::kPageDown:
      picker.cursor = clamp_cursor(cursor + step, count);
      break;
    case KeyCode::kHome:
      picker.cursor = 0;
      break;
    case KeyCode::kEnd:
      picker.cursor = clamp_cursor(static_cast<std::int64_t>(count) - 1, count);
      break;
    case KeyCode::kEnter:
      return activate(picker);
    case KeyCode::kBackspace:
      picker.go_parent();
      break;
    case KeyCode::kEsc:
      return PickerOutcome::leave();
    case KeyCode::kF:
      if (key.f == 1) return PickerOutcome::help();
      break;
    case KeyCode::kChar:
      if (key.is_ctrl('l')) {
        std::string text;
        // The prefill is the current directory with a trailing '/', which "/" already has; in the
        // root list it is empty.
        if (picker.directory) {
          text = path_text(*picker.directory);
          if (!text.ends_with('/')) text += '/';
        }
        picker.input = {PickerInput::Kind::kPath, std::move(text)};
      } else if (ch == 'k') {
        picker.cursor = clamp_cursor(cursor - 1, count);
      } else if (ch == 'j') {
        picker.cursor = clamp_cursor(cursor + 1, count);
      } else if (ch == 'g') {
        picker.cursor = 0;
      } else if (ch == 'G') {
        picker.cursor = clamp_cursor(static_cast<std::int64_t>(count) - 1, count);
      } else if (ch == '/') {
        picker.input = {PickerInput::Kind::kFilter, {}};
      } else if (ch == '?') {
        return PickerOutcome::help();
      } else if (ch == 'q') {
        return PickerOutcome::leave();
      }
      break;
    default:
      break;
  }
  return PickerOutcome::stay();
}

PickerOutcome filter_key(FilePicker& picker, const KeyEvent& key) {
  // Up and Down leave filter mode, keep the filter and move in the filtered list.
  switch (key.code) {
    case KeyCode::kUp:
    case KeyCode::kDown:
      picker.input = {};
      return browse_key(picker, key);
    case KeyCode::kEnter:
      // Enter keeps the filter and returns to browsing; Esc drops both.
      picker.input = {};
      break;
    case KeyCode::kEsc:
      picker.filter.clear();
      picker.input = {};
      break;
    case KeyCode::kBackspace:
      pop_utf8(picker.filter);
      break;
    case KeyCode::kChar:
      if (key.mods.control) {
        // Ctrl+U empties the filter; other control keys are ignored.
        if (key.ch == 'u') picker.filter.clear();
      } else {
        append_utf8(picker.filter, key.ch);
      }
      break;
    default:
      break;
  }
  // Every filter change sends the cursor back to the first row or the first match.
  reset_after_filter(picker);
  return PickerOutcome::stay();
}

PickerOutcome path_key(FilePicker& picker, const KeyEvent& key) {
  // A reference into `picker.input`, which is replaced below.
  std::string& text = picker.input.text;
  switch (key.code) {
    case KeyCode::kEsc:
      picker.input = {};
      break;
    case KeyCode::kEnter: {
      // Moved out before `input` is reset, since resetting would destroy the text `text` refers
      // to.
      const std::string typed = std::move(text);
      picker.input = {};
      return go_to_typed_path(picker, typed);
    }
    case KeyCode::kBackspace:
      pop_utf8(text);
      break;
    case KeyCode::kChar:
      if (key.mods.control) {
        if (key.ch == 'u') text.clear();
      } else {
        append_utf8(text, key.ch);
      }
      break;
    default:
      break;
  }
  return PickerOutcome::stay();
}

}  // namespace

FilePicker FilePicker::create(const std::filesystem::path& directory) {
  FilePicker picker;
  // Tidied before `refresh` so the title and the ".." path come from an absolute path.
  picker.directory = tidy(directory);
  picker.refresh();
  return picker;
}

// Resets cursor, scroll and truncation and invalidates the filter cache; `message` is cleared by
// the callers that change directory, not here.
void FilePicker::refresh() {
  entries.clear();
  cursor = 0;
  top = 0;
  truncated = false;
  visible_valid_ = false;
  if (!directory) {
    entries.push_back(root_entry());
    return;
  }
  const fs::path& dir = *directory;
  // The ".." row is added before opening, so even an unreadable directory offers a way back.
  entries.push_back(parent_entry(dir));
  DirHandle handle(::opendir(dir.c_str()));
  if (!handle) {
    message = fmt::format("cannot list {}: {}", path_text(dir), errno_text(errno));
    return;
  }
  const int fd = ::dirfd(handle.get());
  std::vector<PickerEntry> items;
  while (true) {
    // `readdir` returns null both at the end and on error and sets `errno` only on error, so it is
    // zeroed first.
    errno = 0;
    const dirent* item = ::readdir(handle.get());
    if (item == nullptr) break;  // the end, or an unreadable rest: what was read is listed
    const std::string_view name = item->d_name;
    // "." and ".." are skipped and not counted against the limit; the listing's own ".." row is
    // the first entry.
    if (name == "." || name == "..") continue;
    // Reading stops at `PICKER_ENTRY_LIMIT` items and the footer then notes the truncation.
    if (items.size() >= PICKER_ENTRY_LIMIT) {
      truncated = true;
      break;
    }
    items.push_back(item_entry(fd, dir, item->d_name));
  }
  // Sorting positions rather than entries moves each entry once, not once per merge pass.
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    const PickerEntry& a = items[x];
    const PickerEntry& b = items[y];
    // Directories come before files; the stable sort keeps `readdir` order for names that compare
    // equal.
    if (a.is_dir != b.is_dir) return a.is_dir;
    return natural_cmp(a.name, b.name) < 0;
  });
  entries.reserve(items.size() + 1);
  for (std::uint32_t i : order) entries.push_back(std::move(items[i]));
}

// A const method that rebuilds the mutable cache behind `visible`.
void FilePicker::refilter() const {
  visible_.clear();
  // The needle is lowered the same way as `folded`, so "README" matches "readme.md"; the match is
  // a byte substring search.
  const std::string needle = lower_text(filter);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PickerEntry& e = entries[i];
    if (needle.empty() || e.is_parent || e.folded.find(needle) != std::string::npos) {
      visible_.push_back(i);
    }
  }
  visible_filter_ = filter;
  visible_valid_ = true;
}

const std::vector<std::size_t>& FilePicker::visible() const {
  // Rebuilt after `refresh` invalidates it or once `filter` differs from the text it was built
  // for; the returned reference lasts until the next rebuild.
  if (!visible_valid_ || visible_filter_ != filter) refilter();
  return visible_;
}

std::string FilePicker::title() const {
  return directory ? path_text(*directory) : std::string("Drives");
}

void FilePicker::go_parent() {
  if (!directory) return;
  const fs::path current = *directory;
  std::optional<std::string> last;
  // The name of the directory being left, so the cursor can land on it: from /var/log the cursor
  // rests on "log" in /var.
  if (current.has_filename()) last = lossy_utf8(current.filename().native());
  // Only "/" has no relative path; leaving it shows the root list.
  if (current.has_relative_path()) {
    directory = current.parent_path();
  } else {
    directory.reset();
  }
  filter.clear();
  message.reset();
  refresh();
  if (!last) return;
  // The filter is already cleared, so the search runs over the whole listing.
  for (std::size_t i = 0; i < visible_count(); ++i) {
    if (visible_entry(i).name == *last) {
      cursor = i;
      return;
    }
  }
}

void FilePicker::enter(std::filesystem::path dir) {
  directory = std::move(dir);
  filter.clear();
  message.reset();
  refresh();
}

PickerOutcome file_picker_key(FilePicker& picker, const KeyEvent& key) {
  switch (picker.input.kind) {
    case PickerInput::Kind::kFilter:
      return filter_key(picker, key);
    case PickerInput::Kind::kPath:
      return path_key(picker, key);
    case PickerInput::Kind::kBrowse:
      break;
  }
  return browse_key(picker, key);
}

// "file9" sorts before "file10" because digit runs compare by value; when two names tie
// throughout, the raw bytes decide, so "A" comes before "a" and "a007" before "a7".
int natural_cmp(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    const bool a_end = i >= a.size();
    const bool b_end = j >= b.size();
    if (a_end && b_end) {
      const int c = a.compare(b);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a_end) return -1;
    if (b_end) return 1;
    if (is_digit(static_cast<unsigned char>(a[i])) && is_digit(static_cast<unsigned char>(b[j]))) {
      std::string_view x = digit_run(a, i);
      std::string_view y = digit_run(b, j);
      // Leading zeros are dropped; an all-zero run has no other character, so `min` clears it and
      // "000" equals "0".
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
      // With leading zeros gone, a longer run is a larger number: "123" beats "99" on length
      // alone.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
      continue;
    }
    const auto ba = static_cast<unsigned char>(a[i]);
    const auto bb = static_cast<unsigned char>(b[j]);
    // ASCII letters compare case-insensitively: "B" against "a" gives 1.
    if (ba < 0x80 && bb < 0x80) {  // the common case: two ASCII characters
      const int la = ascii_lower(ba);
      const int lb = ascii_lower(bb);
      if (la != lb) return la < lb ? -1 : 1;
      ++i;
      ++j;
      continue;
    }
    // When either byte is non-ASCII both sides are decoded; equal code points move on.
    const char32_t ca = next_cp(a, i);
    const char32_t cb = next_cp(b, j);
    if (ca == cb) continue;
    const std::u32string fa = compare_form(ca);
    const std::u32string fb = compare_form(cb);
    // Equal folded forms, as for "É" and "é", let the loop go on, leaving the tie to the final
    // byte comparison.
    if (const int c = fa.compare(fb); c != 0) return c < 0 ? -1 : 1;
  }
}

void draw_file_picker(Frame& frame, Rect area, FilePicker& picker, bool colour) {
  if (area.width == 0 || area.height == 0) return;
  frame.fill(area);
  const Style bar = title_bar_style(colour);
  const auto row_rect = [&](std::uint16_t y) { return Rect{area.x, y, area.width, 1}; };
  frame.fill(row_rect(area.y), bar);
  frame.set_text(area.x, area.y, " Open file \u00b7 " + sanitize_text(picker.title()).into_string(),
                 bar, area.width);
  // With one row only the title fits.
  if (area.height < 2) return;

  // Title and footer take two rows; the list gets at least one.
  const std::size_t list_height = area.height > 2 ? area.height - 2u : 1u;
  picker.page_height = list_height;
  // Keeps the cursor within [top, top + list_height): with 10 rows, cursor 15 and top 0, top
  // becomes 6.
  if (picker.cursor < picker.top) picker.top = picker.cursor;
  if (picker.cursor >= picker.top + list_height) picker.top = picker.cursor - list_height + 1;

  // Twelve columns are kept for the cursor mark, the space after the name and a ten-column size
  // field.
  const std::size_t name_width = area.width > 12 ? area.width - 12u : 0u;
  const std::size_t count = picker.visible_count();
  std::uint16_t y = static_cast<std::uint16_t>(area.y + 1);
  const auto list_end = static_cast<std::uint16_t>(area.y + 1 + list_height);
  for (std::size_t i = picker.top; i < count && y < list_end; ++i, ++y) {
    const PickerEntry& e = picker.visible_entry(i);
    const bool at_cursor = i == picker.cursor;
    std::string name = sanitize_text(e.name).into_string();
    if (e.is_dir && !name.ends_with('/')) name += '/';
    std::string text = at_cursor ? ">" : " ";
    text += fit_to_width(name, name_width);
    text += ' ';
    const std::string size = e.size ? format_size(*e.size) : std::string();
    // Padding to ten bytes right-aligns the size; directories and links have none and leave
    // blanks.
    if (size.size() < 10) text.append(10 - size.size(), ' ');
    text += size;
    Style style;
    if (colour) {
      if (e.is_dir) style = Style{.fg = kBlue, .bold = true};
      style.reversed = at_cursor;
    }
    frame.set_text(area.x, y, text, style, area.width);
  }
  // A directory with nothing in it, or a filter that matches nothing, leaves only "..", so a note
  // goes on the next free row.
  const bool only_parent = count == 0 || (count == 1 && picker.visible_entry(0).is_parent);
  if (only_parent && y < list_end) {
    frame.set_text(area.x, y, " (no matching entries)",
                   colour ? Style{.fg = palette::kDarkGray} : Style{}, area.width);
  }

  const auto footer_y = static_cast<std::uint16_t>(area.y + area.height - 1);
  frame.fill(row_rect(footer_y), bar);
  const Style input_style = colour ? bar.patched({.fg = palette::kCyan, .bold = true}) : Style{};
  const Style error_style = colour ? bar.patched({.fg = palette::kRed, .bold = true}) : Style{};
  std::string footer;
  Style style = bar;
  // The footer shows, in this order of priority, the filter being typed, the path being typed, a
  // message, or the key hint.
  if (picker.input.kind == PickerInput::Kind::kFilter) {
    footer = " /" + sanitize_text(picker.filter).into_string();
    style = input_style;
  } else if (picker.input.kind == PickerInput::Kind::kPath) {
    footer = " path: " + sanitize_text(picker.input.text).into_string();
    style = input_style;
  } else if (picker.message) {
    footer = " " + sanitize_text(*picker.message).into_string();
    style = error_style;
  } else {
    footer = std::string(kKeyHint);
    if (picker.truncated) footer += " \u00b7 listing truncated";
  }
  frame.set_text(area.x, footer_y, footer, style, area.width);
}

}  // namespace kesa::tui
