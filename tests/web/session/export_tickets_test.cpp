// Unit: export_tickets (the ticket store, ticket texts, download file names).
#include "web/session/export_tickets.hpp"

#include <gtest/gtest.h>

namespace kesa::web {
namespace {

// Only the creation time varies. The fixed file name lets a take be checked by its contents.
ExportTicket ticket_made_at(MonoClock::time_point created) {
  return ExportTicket{
      JobRequest{
          {}, TimeFormat(), "log", JobScope::of_selection(Selection(1)), {}, ExportFormat::kJsonl},
      "log.selection.jsonl", created};
}

// The decimal n is written over the start of a full-length run of 'a', for example 16 gives
// "16aaa…". Each n then gives a distinct text of the right size.
std::string ticket_text(int n) {
  std::string text(TICKET_TEXT_BYTES, 'a');
  text.replace(0, std::to_string(n).size(), std::to_string(n));
  return text;
}

// Tickets are created at t0+0 s to t0+15 s. At t0+59 s none is 60 s old, so the seventeenth is
// refused and nothing is purged.
TEST(ExportTicketStore, HoldsSixteenUntilTheOldestExpires) {
  ExportTicketStore store;
  const auto t0 = MonoClock::now();
  for (int i = 0; i < 16; ++i) {
    EXPECT_TRUE(store.insert(ticket_text(i), ticket_made_at(t0 + std::chrono::seconds(i)), t0));
  }
  EXPECT_FALSE(store.insert(ticket_text(16), ticket_made_at(t0), t0 + std::chrono::seconds(59)));
  EXPECT_EQ(store.size(), 16u);
  // At 60 s the first ticket goes in the purge, which makes room for one more.
  EXPECT_TRUE(store.insert(ticket_text(16), ticket_made_at(t0), t0 + std::chrono::seconds(60)));
  // One ticket is purged and one is added, so the store holds 16 again.
  EXPECT_EQ(store.size(), 16u);
}

TEST(ExportTicketStore, TakeIsOneTimeAndRefusesExpiredTickets) {
  ExportTicketStore store;
  const auto t0 = MonoClock::now();
  ASSERT_TRUE(store.insert(ticket_text(1), ticket_made_at(t0), t0));
  ASSERT_TRUE(store.insert(ticket_text(2), ticket_made_at(t0), t0));
  // At 59 999 ms the ticket is still fresh, and this take removes it, so the same text is refused
  // at once afterwards.
  auto taken = store.take(ticket_text(1), t0 + std::chrono::milliseconds(59999));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->file_name, "log.selection.jsonl");
  EXPECT_FALSE(store.take(ticket_text(1), t0));
  // Expired: refused and removed, so it frees its place.
  EXPECT_FALSE(store.take(ticket_text(2), t0 + std::chrono::seconds(60)));
  EXPECT_EQ(store.size(), 0u);
}

TEST(ExportTicketStore, AClockBeforeTheCreationCountsAsFresh) {
  const auto t0 = MonoClock::now();
  // A now earlier than the creation counts as fresh. Expiry begins exactly at 60 s elapsed.
  EXPECT_FALSE(ticket_expired(t0, t0 - std::chrono::hours(1)));
  EXPECT_FALSE(ticket_expired(t0, t0 + std::chrono::milliseconds(59999)));
  EXPECT_TRUE(ticket_expired(t0, t0 + std::chrono::seconds(60)));
}

TEST(ExportTickets, TicketTextForm) {
  // 8 + 35 = 43 characters from the URL-safe alphabet. Each bad text either has 42 or 44
  // characters, or has 43 with a '+', '/', '=' or stray byte last, or is empty.
  const std::string good = "AZaz09-_" + std::string(35, 'x');
  EXPECT_TRUE(is_ticket_text(good));
  for (const std::string& bad :
       {good.substr(1), good + "x", std::string(42, 'x') + "+", std::string(42, 'x') + "/",
        std::string(42, 'x') + "=", std::string(42, 'x') + "\xc3", std::string()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(is_ticket_text(bad));
  }
}

TEST(ExportTickets, DownloadFileNames) {
  struct Case {
    std::optional<std::filesystem::path> path;
    ExportFormat format;
    std::string name;
  };
  // The name keeps all but the last extension ("data.tar.gz" gives "data.tar"), and a dotfile like
  // ".env" stays whole. Spaces, quotes, separators and controls each become '_'. A well-formed
  // multibyte character becomes one '_', while each stray byte gets its own. With no path or no
  // usable name, as for "/" or "logs/..", the name falls back to "kesa-export" plus the format's
  // extension, without ".selection".
  const Case cases[] = {
      {"app 2024.jsonl", ExportFormat::kCsv, "app_2024.selection.csv"},
      {"/var/log/data.tar.gz", ExportFormat::kJson, "data.tar.selection.json"},
      {".env", ExportFormat::kJsonl, ".env.selection.jsonl"},
      {"donn\xc3\xa9"
       "es.log",
       ExportFormat::kHtml, "donn_es.selection.html"},
      {"server", ExportFormat::kCsv, "server.selection.csv"},
      {std::nullopt, ExportFormat::kJsonl, "kesa-export.jsonl"},
      {"/", ExportFormat::kJsonl, "kesa-export.jsonl"},
      {"logs/..", ExportFormat::kCsv, "kesa-export.csv"},
      // Nothing of a hostile name reaches the header: quotes, separators, controls, bytes.
      {"a\"; filename=x\r\n.log", ExportFormat::kJsonl, "a___filename_x__.selection.jsonl"},
      {"bad\xff\xfe.log", ExportFormat::kJsonl, "bad__.selection.jsonl"},
      {"\xe2\x80\xae"
       "gpj.log",
       ExportFormat::kJsonl, "_gpj.selection.jsonl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download_file_name(c.path, c.format), c.name);
  }
}

}  // namespace
}  // namespace kesa::web
