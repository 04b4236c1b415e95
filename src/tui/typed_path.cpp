/*
 * Turns typed text into a path, rewriting only a leading "~/" to the home directory from $HOME or,
 * failing that, the user's passwd entry; if neither gives one, the text is kept as typed.
 */
#include "tui/typed_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kesa::tui {
namespace {

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // Without a sysconf hint, 16384 bytes are used.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path expand_typed_path(std::string_view typed) {
  if (!typed.starts_with("~/")) return std::filesystem::path(std::string(typed));
  const std::optional<std::string> home = home_directory();
  if (!home) return std::filesystem::path(std::string(typed));
  // substr(2) drops the "~/", so "~/logs/a" becomes home/logs/a.
  return std::filesystem::path(*home) / std::string(typed.substr(2));
}

}  // namespace kesa::tui
