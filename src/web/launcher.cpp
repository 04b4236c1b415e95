/*
 * Writes a redirect page holding the URL into a private temporary directory, starts the program on
 * that file's path, and waits a bounded time for its exit status. The directory is made on the
 * first open and reused; each open replaces the page, and the destructor removes both.
 */
#include "web/launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/export/export_text.hpp"
#include "core/platform/byte_io.hpp"
#include "core/platform/spawn.hpp"

namespace kesa::web {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

std::filesystem::path temp_base() {
  // Only absolute values count: an unset, empty or relative variable falls through to the next
  // one, and finally to /tmp.
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') return value;
  }
  return "/tmp";
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                    std::string_view text) {
  // O_EXCL with O_NOFOLLOW makes the open fail on any existing path, a symbolic link included, so
  // the page is a newly created file with mode 0600.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  if (auto written = write_all(fd, text); !written) {
    ::close(fd);
    // A write error that carries an errno is reported with the system's text, otherwise with
    // write_all's own message.
    return std::unexpected(written.error().os_error != 0 ? system_text(written.error().os_error)
                                                         : written.error().text);
  }
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  return {};
}

// Starts `program page` with /dev/null on 0-2 (see `spawn_helper`).
std::expected<pid_t, LaunchError> spawn(const std::string& program,
                                        const std::filesystem::path& page) {
  auto pid = spawn_helper({program, page.native()});
  if (!pid)
    return std::unexpected(LaunchError{LaunchError::Kind::kSpawn, system_text(pid.error())});
  return *pid;
}

}  // namespace

std::string redirect_page(std::string_view url) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"referrer\" content=\"no-referrer\">"
      "<meta http-equiv=\"refresh\" content=\"0;url=";
  append_html_escaped(url, page);
  page += "\"><title>kesa</title></head>\n<body><p><a href=\"";
  append_html_escaped(url, page);
  page += "\">Open kesa</a></p></body></html>\n";
  return page;
}

XdgOpenLauncher::XdgOpenLauncher(std::string program, std::chrono::milliseconds wait)
    : program_(std::move(program)), wait_(wait) {}

// WNOHANG reaps a child that has already ended without blocking; one still running is not waited
// for. The page is removed before the directory, since removing a directory that still holds a
// file fails.
XdgOpenLauncher::~XdgOpenLauncher() {
  if (running_) {
    int status = 0;
    (void)::waitpid(*running_, &status, WNOHANG);
  }
  std::error_code ignored;
  if (page_) std::filesystem::remove(*page_, ignored);
  if (dir_) std::filesystem::remove(*dir_, ignored);
}

std::expected<void, LaunchError> XdgOpenLauncher::write_page(std::string_view url) {
  // Each path is registered for removal in the same step as it is made.
  lifecycle::PathCreation creation;
  if (creation.refused()) {
    return std::unexpected(LaunchError{LaunchError::Kind::kPrivateDir, system_text(ECANCELED)});
  }
  if (!dir_) {
    std::string pattern = (temp_base() / "kesa-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected(LaunchError{LaunchError::Kind::kPrivateDir, system_text(errno)});
    }
    dir_ = pattern;
    dir_entry_ = lifecycle::RemoveOnExit(*dir_, lifecycle::PathKind::kDirectory);
  }
  // The old page must go first: write_private_file opens with O_EXCL and would fail on the file
  // left by an earlier open.
  if (page_) {
    std::error_code ignored;
    std::filesystem::remove(*page_, ignored);
  }
  page_ = *dir_ / "open.html";
  page_entry_ = lifecycle::RemoveOnExit(*page_, lifecycle::PathKind::kFile);
  if (auto written = write_private_file(*page_, redirect_page(url)); !written) {
    return std::unexpected(LaunchError{LaunchError::Kind::kPage, written.error()});
  }
  return {};
}

std::expected<void, LaunchError> XdgOpenLauncher::open(std::string_view url) {
  // Only plain http URLs pass; an https URL is refused with kNotHttp before anything is written.
  if (!url.starts_with("http://")) {
    return std::unexpected(LaunchError{LaunchError::Kind::kNotHttp, "not an http URL"});
  }
  if (auto page = write_page(url); !page) return page;
  auto pid = spawn(program_, *page_);
  if (!pid) return std::unexpected(pid.error());
  // A child that cannot be waited for is left as if it still ran.
  const auto waited = wait_helper(*pid, std::chrono::steady_clock::now() + wait_);
  // A failed wait and a child still running at the deadline (wait_, two seconds by default) both
  // count as success; running_ keeps only the last such pid.
  const std::optional<int> status = waited ? *waited : std::nullopt;
  if (!status) {
    running_ = *pid;
    return {};
  }
  // For example, exit status 0 is success, status 3 becomes kExited "xdg-open exited with status
  // 3", and a child killed by a signal becomes kSignalled.
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (WIFEXITED(*status)) {
    return std::unexpected(
        LaunchError{LaunchError::Kind::kExited,
                    program_ + " exited with status " + std::to_string(WEXITSTATUS(*status))});
  }
  return std::unexpected(
      LaunchError{LaunchError::Kind::kSignalled, program_ + " ended by a signal"});
}

}  // namespace kesa::web
