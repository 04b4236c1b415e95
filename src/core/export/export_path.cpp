#include "core/export/export_path.hpp"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

#include "core/platform/temp_file.hpp"
#include "core/text/utf8.hpp"

namespace kesa {
namespace {

// A path's text without trailing separators and trailing "." components, so that "logs/" and
// "logs/." name "logs" like any other final component.
std::string_view trim_path_end(std::string_view text) {
  for (;;) {
    if (text.size() > 1 && text.back() == '/') {
      text.remove_suffix(1);
    } else if (text.size() > 2 && text.ends_with("/.")) {
      text.remove_suffix(2);
    } else {
      return text;
    }
  }
}

// The final component when it is a real name (not a root, "." or "..").
std::optional<std::string_view> file_name(std::string_view text) {
  text = trim_path_end(text);
  std::size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

// The directory part: empty for a bare name, "/" for a name right under the root.
std::optional<std::string> parent_dir(std::string_view text) {
  text = trim_path_end(text);
  if (text == "/") return std::nullopt;
  std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view dir = text.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir.empty() ? "/" : dir);
}

// The name without its last extension; a name whose only dot leads it stays whole.
std::string_view file_stem(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::filesystem::path current_dir_or_dot() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : cwd;
}

bool dir_is_writable(const std::filesystem::path& dir) {
  auto probe = create_temp_file(dir, ".kesa-probe-", "");
  if (!probe) return false;
  probe->remove();
  return true;
}

}  // namespace

std::filesystem::path default_export_path(const std::optional<std::filesystem::path>& source_path,
                                          ExportFormat format) {
  std::string ext(export_format_name(format));
  std::filesystem::path cwd = current_dir_or_dot();
  if (!source_path) return cwd / ("kesa-export." + ext);

  const std::string& text = source_path->native();
  auto name = file_name(text);
  std::string stem = name ? lossy_utf8(file_stem(*name)) : std::string("kesa");
  std::string export_name = stem + ".selection." + ext;

  auto parent = parent_dir(text);
  std::filesystem::path dir = parent && !parent->empty() ? std::filesystem::path(*parent) : cwd;
  if (dir_is_writable(dir)) return dir / export_name;
  return cwd / export_name;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  auto canonical_a = std::filesystem::canonical(a, ec_a);
  auto canonical_b = std::filesystem::canonical(b, ec_b);
  if (ec_a || ec_b) return false;
  if (canonical_a == canonical_b) return true;
  struct stat stat_a;
  struct stat stat_b;
  if (::stat(canonical_a.c_str(), &stat_a) != 0 || ::stat(canonical_b.c_str(), &stat_b) != 0) {
    return false;
  }
  return stat_a.st_dev == stat_b.st_dev && stat_a.st_ino == stat_b.st_ino;
}

}  // namespace kesa
