// Opening the session URL in the user's browser. The URL carries the session token, so it never
// goes on a command line (any user can read another process's argv): the launcher writes a small
// redirect page holding the URL into a private directory (0700) as a private file (0600) and
// asks `xdg-open` to open that file. The program is started with posix_spawnp, no shell, no
// descriptor of ours beyond /dev/null on 0-2, and a fresh process's signal handling.
//
// `open` reports a failure when the program cannot be started or exits with a non-zero status
// (or by a signal) within two seconds; one still running then is taken as success. The redirect
// page must stay readable while the browser starts, so it is removed only when the launcher is
// destroyed (the end of the session), together with its directory. Both are registered with
// the process lifecycle (lifecycle.hpp) while they exist, so a crash or std::terminate removes
// them too.
//
// One thread (start-up's) uses a launcher.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/lifecycle.hpp"

namespace kesa::web {

// Why the browser could not be opened, by the step that failed, with the text that says so.
struct LaunchError {
  enum class Kind : std::uint8_t {
    kNotHttp,     // "not an http URL"
    kPrivateDir,  // the private directory cannot be made: the system's text
    kPage,        // the redirect page cannot be written: the system's text
    kSpawn,       // the program cannot be started: the system's text
    kExited,      // "{program} exited with status {n}"
    kSignalled,   // "{program} ended by a signal"
  };
  Kind kind = Kind::kSpawn;
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const LaunchError&) const = default;
};

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Asks the system to open `url`.
  virtual std::expected<void, LaunchError> open(std::string_view url) = 0;
};

inline constexpr std::chrono::milliseconds kLauncherWait{2000};

// The redirect page for `url` (the URL is checked to be a plain http URL and HTML-escaped).
std::string redirect_page(std::string_view url);

// `xdg-open` (looked up on PATH) on a redirect page in a private directory under
// $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp.
class XdgOpenLauncher final : public BrowserLauncher {
 public:
  explicit XdgOpenLauncher(std::string program = "xdg-open",
                           std::chrono::milliseconds wait = kLauncherWait);
  ~XdgOpenLauncher() override;
  XdgOpenLauncher(const XdgOpenLauncher&) = delete;
  XdgOpenLauncher& operator=(const XdgOpenLauncher&) = delete;

  std::expected<void, LaunchError> open(std::string_view url) override;

  // The redirect page written by the last `open` (tests).
  const std::optional<std::filesystem::path>& page() const { return page_; }

 private:
  // Makes the private directory once and writes the redirect page into it.
  std::expected<void, LaunchError> write_page(std::string_view url);

  std::string program_;
  std::chrono::milliseconds wait_;
  std::optional<std::filesystem::path> dir_, page_;
  lifecycle::RemoveOnExit dir_entry_, page_entry_;
  std::optional<pid_t> running_;  // still running after the wait; reaped on destruction
};

}  // namespace kesa::web
