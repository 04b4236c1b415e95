// Compile-time checks of the key table: the row counts of the sections, that each
// section's rows are contiguous and in section order, and that every text is ASCII
// (the manual aligns the keys by counting bytes as characters).
#include "key_bindings.hpp"

namespace kesa::cli {
namespace {

constexpr std::size_t count_rows(KeySection section) {
  std::size_t n = 0;
  for (const KeyBinding& row : KEY_BINDINGS) n += row.section == section ? 1 : 0;
  return n;
}

constexpr bool sections_in_order() {
  for (std::size_t i = 1; i < KEY_BINDINGS.size(); ++i) {
    if (KEY_BINDINGS[i].section < KEY_BINDINGS[i - 1].section) return false;
  }
  return true;
}

constexpr bool all_ascii() {
  for (const KeyBinding& row : KEY_BINDINGS) {
    for (char c : row.keys) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
        return false;
    }
    for (char c : row.action) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
        return false;
    }
  }
  return true;
}

static_assert(count_rows(KeySection::kLogViewer) == 26);
static_assert(count_rows(KeySection::kRecordDetail) == 5);
static_assert(count_rows(KeySection::kFilePicker) == 8);
static_assert(count_rows(KeySection::kColumnChooser) == 5);
static_assert(count_rows(KeySection::kBrowser) == 18);
static_assert(sections_in_order());
static_assert(all_ascii());
static_assert(key_bindings_of(KeySection::kColumnChooser).size() == 5);

}  // namespace
}  // namespace kesa::cli
