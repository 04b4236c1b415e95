// Pending export tickets: what `create_export` resolved (a fixed record set, its columns, the
// format and the download file name), kept under a one-time random ticket until the browser's
// download request takes it.
//
// `ExportTicketStore` is the `export_tickets` part of `WebState`. One mutex guards the map; it
// is held only to purge, count, insert or take, never across a scan or another lock. Any thread
// may call it. Times come from the caller (the monotonic clock), so tests need no sleeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/export/export.hpp"

namespace kesa::web {

using MonoClock = std::chrono::steady_clock;

inline constexpr std::size_t MAX_PENDING_EXPORTS = 16;
inline constexpr std::chrono::seconds EXPORT_TICKET_LIFETIME{60};
inline constexpr std::size_t TICKET_TEXT_BYTES = 43;

struct ExportTicket {
  JobRequest request;     // the record set fixed when the ticket was made
  std::string file_name;  // only ASCII letters, digits, ".", "_" and "-"
  MonoClock::time_point created;
};

class ExportTicketStore {
 public:
  // Removes the tickets 60 s old or older, then stores `ticket` under `text` unless 16 remain
  // (false; nothing is stored). Purge, check and insertion are one critical section.
  bool insert(std::string text, ExportTicket ticket, MonoClock::time_point now);
  // Removes the ticket and hands it over; none when absent or 60 s old or older (an expired
  // one is removed all the same). A ticket is taken at most once.
  std::optional<ExportTicket> take(std::string_view text, MonoClock::time_point now);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, ExportTicket> tickets_;
};

// Whether `age` (now - created) makes a ticket expired: whole seconds of 60 or more; a clock
// reading before the creation counts as fresh.
bool ticket_expired(MonoClock::time_point created, MonoClock::time_point now);

// Exactly 43 bytes of ASCII letters, digits, "-" and "_" (the form of a random token).
bool is_ticket_text(std::string_view text);

// The download name: "<stem>.selection.<ext>" from the source path's file name, every
// character outside [A-Za-z0-9._-] replaced by one "_", or "kesa-export.<ext>" without a path
// or file name. Nothing of a hostile name survives that a header could misread.
std::string download_file_name(const std::optional<std::filesystem::path>& source_path,
                               ExportFormat format);

}  // namespace kesa::web
