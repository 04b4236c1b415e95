/*
 * Keeps pending export tickets in a mutex-guarded map keyed by ticket text and names the file an
 * export is downloaded as. `insert` purges expired tickets before it checks the cap, and `take`
 * removes a ticket before it checks its age, so both calls shrink the map. Both judge age with
 * `ticket_expired` against a time the caller passes in. `download_file_name` takes a stem from the
 * source path's file name, adds ".selection", replaces each disallowed character with "_" and
 * appends the format's extension.
 */
#include "web/session/export_tickets.hpp"

#include "core/text/utf8.hpp"

namespace kesa::web {

bool ticket_expired(MonoClock::time_point created, MonoClock::time_point now) {
  // A clock reading earlier than the creation would give a negative age; such a ticket counts as
  // fresh.
  if (now < created) return false;
  // duration_cast truncates to whole seconds, so an age of 59.9 s is still fresh and 60.0 s is
  // expired.
  return std::chrono::duration_cast<std::chrono::seconds>(now - created) >= EXPORT_TICKET_LIFETIME;
}

bool ExportTicketStore::insert(std::string text, ExportTicket ticket, MonoClock::time_point now) {
  std::lock_guard lock(mutex_);
  // Purging first means expired tickets never count toward the cap of 16.
  std::erase_if(tickets_,
                [&](const auto& entry) { return ticket_expired(entry.second.created, now); });
  if (tickets_.size() >= MAX_PENDING_EXPORTS) return false;
  // A ticket already stored under the same text is replaced rather than refused.
  tickets_.insert_or_assign(std::move(text), std::move(ticket));
  return true;
}

std::optional<ExportTicket> ExportTicketStore::take(std::string_view text,
                                                    MonoClock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = tickets_.find(std::string(text));
  if (it == tickets_.end()) return std::nullopt;
  ExportTicket ticket = std::move(it->second);
  // The entry is erased before the age check, so an expired ticket is also gone after one take.
  tickets_.erase(it);
  if (ticket_expired(ticket.created, now)) return std::nullopt;
  return ticket;
}

std::size_t ExportTicketStore::size() const {
  std::lock_guard lock(mutex_);
  return tickets_.size();
}

bool is_ticket_text(std::string_view text) {
  if (text.size() != TICKET_TEXT_BYTES) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

bool file_name_char(char32_t cp) {
  return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') ||
         cp == '.' || cp == '_' || cp == '-';
}

// One "_" per character outside the allowed set, whatever its encoded length; the text is
// valid UTF-8 (lossy-decoded) by the time it gets here.
std::string replace_unsafe_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp = 0;
    std::size_t n = decode_utf8(text, cp);
    // A decode result of 0 is taken as one byte of U+FFFD, which becomes "_", so the loop always
    // advances.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    // Only ASCII code points pass file_name_char, so the cast keeps them unchanged; "é" (two
    // bytes) gives a single "_".
    out.push_back(file_name_char(cp) ? static_cast<char>(cp) : '_');
    text.remove_prefix(n);
  }
  return out;
}

// "<stem>.selection", or none when the path has no file name of its own.
std::optional<std::string> selection_base(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // "app.log" gives "app", "a.tar.gz" gives "a.tar", and ".bashrc" (dot at 0) keeps the whole
  // name.
  const std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return lossy_utf8(stem) + ".selection";
}

}  // namespace

std::string download_file_name(const std::optional<std::filesystem::path>& source_path,
                               ExportFormat format) {
  std::optional<std::string> base;
  if (source_path) base = selection_base(*source_path);
  // With no path, or a path with no file name of its own, the name is "kesa-export".
  std::string name = base ? replace_unsafe_chars(*base) : std::string("kesa-export");
  name += '.';
  name += export_format_name(format);
  return name;
}

}  // namespace kesa::web
