// Browser mode's match, count, line, record, selection, copy and export endpoints through the
// real binary over HTTP on 127.0.0.1: a table of requests and answers, a download of the file
// compared byte for byte, a download read slowly with the server's memory watched, downloads
// abandoned half-way that leave no job behind, and selection batches sent at the same time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

using namespace std::chrono_literals;

const std::string kLog =
    "{\"time\":\"2024-01-01T00:00:00Z\",\"level\":\"info\",\"msg\":\"start\"}\n"
    "{\"time\":\"2024-01-01T00:00:01Z\",\"level\":\"error\",\"msg\":\"boom\"}\n"
    "{\"time\":\"2024-01-01T00:00:02Z\",\"level\":\"warn\",\"msg\":\"boom again\"}\n";

std::string error_json(const std::string& code, const std::string& message) {
  return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("}})";
}

TEST(WebActions, EndpointsAnswerOverHttp) {
  TempDir dir;
  WebServer server(dir.write("app 2024.jsonl", kLog));
  ASSERT_TRUE(server.ok()) << server.err();
  auto body_of = [&](const std::optional<HttpReply>& r) { return r ? r->body : "<none>"; };

  const std::string view =
      member(body_of(server.post(server.api("/views"),
                                 R"({"search":{"scope":{"kind":"full_raw"},"needle":"boom"}})")),
             "view_id");
  ASSERT_FALSE(view.empty());
  const std::string session =
      member(body_of(server.post(server.api("/selections"), "{}")), "selection_id");
  ASSERT_FALSE(session.empty());
  auto record_id = [](std::size_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "r:%016zx", offset);
    return std::string(text);
  };
  const std::size_t second_at = kLog.find('\n') + 1;
  const std::string second = record_id(second_at);
  const std::string third = record_id(kLog.find('\n', second_at) + 1);

  struct Case {
    std::string method, target, body;
    int status;
    std::string answer;  // prefix of the body
  };
  const std::vector<Case> cases = {
      {"GET", "/lines/2", "", 200, R"({"status":"found","id":")" + second + "\""},
      {"GET", "/lines/4", "", 404, error_json("OUT_OF_RANGE", "no such line")},
      {"GET", "/lines/2x", "", 400, error_json("BAD_LINE", "line must be a positive number")},
      {"GET", "/records/" + second, "", 200, R"({"id":")" + second + R"(","physical_line":2,)"},
      {"GET", "/records/r:1", "", 400, error_json("BAD_CURSOR", "not a line start")},
      {"GET", "/views/" + view + "/match?direction=prev", "", 200, R"({"found":")" + third + "\""},
      {"GET", "/views/" + view + "/match?from=" + second, "", 200, R"({"found":")" + third + "\""},
      {"GET", "/views/all/match", "", 400, error_json("NO_SEARCH", "the view has no search")},
      {"GET", "/views/nope/count", "", 404, error_json("UNKNOWN_VIEW", "unknown view")},
      {"POST", "/selections/" + session + "/actions",
       R"({"actions":[{"op":"mark","ids":["r:0"]},{"op":"range","first":")" + second +
           R"(","last":")" + second + R"("}]})",
       200, R"({"count":)"},
      {"POST", "/selections/" + session + "/actions", R"({"actions":{}})", 422,
       "Failed to deserialize the JSON body into the target type: actions: invalid type"},
      {"POST", "/copy", R"({"scope":{"kind":"record","id":"r:0"}})", 200,
       R"({"text":"{\"time\":\"2024-01-01T00:00:00Z\",\"level\":\"info\",\"msg\":\"start\"}\n","records":1,"lossy":false})"},
      {"POST", "/exports",
       R"({"format":"csv","scope":{"kind":"selected","selection_id":")" + session + R"("}})", 200,
       R"({"ticket":")"},
      {"GET", "/exports/" + std::string(43, '_') + "/download", "", 404,
       error_json("UNKNOWN_TICKET", "unknown or expired export")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto reply = c.method == "GET" ? server.get(server.api(c.target))
                                   : server.post(server.api(c.target), c.body);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(reply->body.starts_with(c.answer)) << reply->body;
    if (c.target == "/exports") {
      EXPECT_TRUE(reply->body.ends_with(
          R"(,"filename":"app_2024.selection.csv","expires_in_seconds":60})"));
      const std::string download =
          server.api("/exports/" + member(reply->body, "ticket") + "/download");
      auto file = server.get(download);
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->status, 200);
      EXPECT_EQ(file->header("content-disposition").value_or(""),
                "attachment; filename=\"app_2024.selection.csv\"");
      EXPECT_EQ(file->header("content-type").value_or(""), "text/csv; charset=utf-8");
      EXPECT_EQ(file->header("transfer-encoding").value_or(""), "chunked");
      EXPECT_EQ(file->header("x-content-type-options").value_or(""), "nosniff");
      EXPECT_NE(file->body.find("boom"), std::string::npos) << file->body;
      EXPECT_EQ(server.get(download)->status, 404);  // one time only
    }
  }
  // A JSON Lines download of the whole log is the file itself.
  auto ticket = server.post(server.api("/exports"),
                            R"({"format":"jsonl","scope":{"kind":"view","view_id":"all"}})");
  ASSERT_TRUE(ticket.has_value());
  auto whole = server.get(server.api("/exports/" + member(ticket->body, "ticket") + "/download"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body, kLog);
  EXPECT_EQ(whole->header("content-type").value_or(""), "application/x-ndjson");

  // Counting the view until it is final.
  std::string count;
  for (int i = 0; i < 400 && count.find("true") == std::string::npos; ++i) {
    count = body_of(server.get(server.api("/views/" + view + "/count")));
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(count, R"({"visible":3,"complete":true})");  // a search alone hides no row
}

// A socket that sends one request and then reads its answer as slowly as the test likes.
class SlowReader {
 public:
  SlowReader(std::uint16_t port, const std::string& target) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    connected_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(request.size());
  }
  ~SlowReader() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads until `total` bytes have arrived (headers included) or the time-out; the count.
  std::size_t read_until(std::size_t total, std::chrono::milliseconds pause = 0ms) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    timeval tv{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buffer[16384];
    while (fd_ >= 0 && counted_ < total && std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) break;
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
        tail_ = (tail_ + std::string(buffer, static_cast<std::size_t>(n)));
        if (tail_.size() > 16) tail_.erase(0, tail_.size() - 16);
      }
      if (received_.size() > 65536) received_.erase(65536);  // keep the head only
      counted_ += n > 0 ? static_cast<std::size_t>(n) : 0;
      if (pause > 0ms) std::this_thread::sleep_for(pause);
    }
    return counted_;
  }
  bool connected() const { return connected_; }
  std::string head() const { return received_.substr(0, received_.find("\r\n\r\n")); }
  const std::string& tail() const { return tail_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
  std::string tail_;  // the last bytes received
  std::size_t counted_ = 0;
};

// The server's anonymous resident memory in KiB (what a growing buffer would show in).
long rss_anon_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  }
  return -1;
}

class WebDownloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    std::string data;
    const std::string line = "{\"level\":\"info\",\"msg\":\"" + std::string(400, 'z') + "\"}\n";
    const std::string rare = "{\"level\":\"error\",\"msg\":\"" + std::string(399, 'z') + "\"}\n";
    data.reserve(130u << 20);
    for (int i = 0; data.size() < (128u << 20); ++i) {
      data += i % 1000 == 0 ? rare : line;
      if (i % 1000 == 0) errors_ += rare;
    }
    server_ = new WebServer(dir_->write("big.jsonl", data));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    errors_.clear();  // a repeated run writes its file and these lines again
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->err(); }

  std::string ticket(const std::string& view = "all") {
    auto reply =
        server_->post(server_->api("/exports"),
                      R"({"format":"jsonl","scope":{"kind":"view","view_id":")" + view + R"("}})");
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "<none>");
    return reply ? member(reply->body, "ticket") : std::string();
  }
  std::string download(const std::string& ticket) {
    return server_->api("/exports/" + ticket + "/download");
  }
  // A download read whole. Its reply ends only when the export has walked the whole file,
  // which a loaded machine's sanitized server takes far longer for than one request's usual
  // bound: this bound only keeps a server that never answers from hanging the test.
  std::optional<HttpReply> download_whole(const std::string& ticket) {
    HttpConnection connection(server_->port());
    if (!connection.connected()) return std::nullopt;
    return connection.send({"GET", download(ticket), {}, {}, true, true}, kWholeScanMs);
  }
  static constexpr int kWholeScanMs = 50000;  // scaled by the time scale where it is waited
  // Two downloads admitted and left unread, once the downloads of earlier requests have given
  // their places back; none when that does not happen in time.
  std::optional<std::pair<std::unique_ptr<SlowReader>, std::unique_ptr<SlowReader>>> two_running() {
    for (int i = 0; i < 50; ++i) {
      auto a = std::make_unique<SlowReader>(server_->port(), download(ticket()));
      a->read_until(200);
      auto b = std::make_unique<SlowReader>(server_->port(), download(ticket()));
      b->read_until(200);
      if (a->head().starts_with("HTTP/1.1 200") && b->head().starts_with("HTTP/1.1 200")) {
        return std::pair{std::move(a), std::move(b)};
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }
  bool eventually_two_admitted() { return two_running().has_value(); }

  static TempDir* dir_;
  static WebServer* server_;
  static std::string errors_;  // the lines of the rare level
};
TempDir* WebDownloads::dir_ = nullptr;
WebServer* WebDownloads::server_ = nullptr;
std::string WebDownloads::errors_;

TEST_F(WebDownloads, ASlowReaderSlowsTheExportInsteadOfFillingMemory) {
  const long before = rss_anon_kib(server_->pid());
  ASSERT_GT(before, 0);
  SlowReader reader(server_->port(), download(ticket()));
  ASSERT_TRUE(reader.connected());
  reader.read_until(4u << 20, 1ms);
  EXPECT_TRUE(reader.head().starts_with("HTTP/1.1 200")) << reader.head();
  const long reading = rss_anon_kib(server_->pid());
  std::this_thread::sleep_for(1500ms);  // the reader stalls: the export must wait for it
  const long stalled = rss_anon_kib(server_->pid());
  EXPECT_LT(stalled - before, 64 * 1024) << before << " " << reading << " " << stalled;
  EXPECT_LT(stalled - reading, 32 * 1024) << before << " " << reading << " " << stalled;
  // Abandoned half-way: the job ends and gives its place back.
  reader.close();
  EXPECT_TRUE(eventually_two_admitted());
}

TEST_F(WebDownloads, AThirdDownloadIsRefusedAndHeadConsumesItsTicket) {
  auto running = two_running();
  ASSERT_TRUE(running.has_value());
  const std::string third = ticket();
  auto refused = server_->get(download(third));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->body, error_json("EXPORT_BUSY", "two exports are already running"));
  running.reset();  // both readers go away
  EXPECT_TRUE(eventually_two_admitted());
  EXPECT_EQ(server_->get(download(third))->status, 404);

  std::string headed;
  std::optional<HttpReply> head;
  for (int i = 0; i < 50 && (!head || head->status == 429); ++i) {
    if (head) std::this_thread::sleep_for(100ms);  // the readers above are still leaving
    headed = ticket();
    head = server_->request({"HEAD", download(headed), {}, {}, true, true});
  }
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(server_->get(download(headed))->status, 404);
  EXPECT_TRUE(eventually_two_admitted());  // the headed job ended too
}

// A view that parses every line and keeps none: its export writes nothing for as long as its
// scan runs, so only the connection itself can tell the server that the client has left. Its
// place must come back before the scan has read the file through, which the bytes the server
// has read tell at any speed: the scan reads the whole file, while the other downloads, each
// held by a full channel and socket, read a few MiB at most.
TEST_F(WebDownloads, AClientLeavingASparseExportStopsItAtOnce) {
  auto view = server_->post(server_->api("/views"),
                            R"({"field_filter":{"path":["level"],"needle":"zzz"}})");
  ASSERT_TRUE(view && view->status == 200) << (view ? view->body : "");
  const std::string view_id = member(view->body, "view_id");
  const long long file_size = static_cast<long long>(
      std::filesystem::file_size(std::filesystem::path(dir_->path()) / "big.jsonl"));
  std::optional<HttpReply> whole;
  long long whole_scan_start = 0;
  for (int i = 0; i < 50; ++i) {  // the downloads of the tests before may still be leaving
    whole_scan_start = bytes_read(server_->pid());
    whole = download_whole(ticket(view_id));
    if (!whole || whole->status != 429) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(whole && whole->status == 200);
  EXPECT_EQ(whole->body, "");
  EXPECT_GE(bytes_read(server_->pid()) - whole_scan_start, file_size)
      << "a whole scan is seen in the bytes read";

  auto running = two_running();
  ASSERT_TRUE(running.has_value());
  running->second.reset();  // one place comes free for the sparse download
  const long long before = bytes_read(server_->pid());
  ASSERT_GE(before, 0);
  std::unique_ptr<SlowReader> sparse;
  for (int i = 0; i < 100 && !(sparse && sparse->head().starts_with("HTTP/1.1 200")); ++i) {
    if (sparse) std::this_thread::sleep_for(20ms);
    sparse = std::make_unique<SlowReader>(server_->port(), download(ticket(view_id)));
    sparse->read_until(200);
  }
  ASSERT_TRUE(sparse->head().starts_with("HTTP/1.1 200")) << sparse->head();
  sparse->close();
  const auto until =
      std::chrono::steady_clock::now() + scaled(std::chrono::milliseconds(kWholeScanMs));
  bool admitted = false;
  long long read_meanwhile = 0;
  while (!admitted && std::chrono::steady_clock::now() < until) {
    SlowReader next(server_->port(), download(ticket()));
    next.read_until(200);
    admitted = next.head().starts_with("HTTP/1.1 200");
    read_meanwhile = bytes_read(server_->pid()) - before;
    if (!admitted) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(admitted) << "a place came back";
  EXPECT_LT(read_meanwhile, file_size) << "the abandoned export read on";
  // The place was the sparse export's: the other download still runs. Its client takes more
  // than the server's socket and the client's could hold once the server had dropped it.
  const std::size_t had = running->first->read_until(0);
  EXPECT_GE(running->first->read_until(had + (32u << 20)), had + (32u << 20))
      << "the other download was dropped";
}

TEST_F(WebDownloads, AFilteredDownloadHoldsTheViewsLines) {
  auto view =
      server_->post(server_->api("/views"), R"({"level":{"level":"error","mode":"exactly"}})");
  ASSERT_TRUE(view && view->status == 200) << (view ? view->body : "");
  // The downloads of the tests before may still be giving their places back.
  std::optional<HttpReply> whole;
  const auto until = std::chrono::steady_clock::now() + scaled(10s);
  for (;;) {
    whole = download_whole(ticket(member(view->body, "view_id")));
    if (!whole || whole->status != 429 || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->header("content-disposition").value_or(""),
            "attachment; filename=\"big.selection.jsonl\"");
  EXPECT_TRUE(whole->body == errors_);  // not printed: it is large
  EXPECT_EQ(whole->body.size(), errors_.size());
}

TEST(WebSelections, BatchesSentTogetherAreAllApplied) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 64; ++i) data += "{\"n\":" + std::to_string(1000 + i) + "}\n";  // 11 bytes
  WebServer server(dir.write("n.jsonl", data));
  ASSERT_TRUE(server.ok()) << server.err();
  auto created = server.post(server.api("/selections"), "{}");
  ASSERT_TRUE(created.has_value());
  const std::string session = member(created->body, "selection_id");
  auto id = [](int line) {
    char text[24];
    std::snprintf(text, sizeof text, "r:%016x", line * 11);
    return std::string(text);
  };
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> senders;
    for (int line = 0; line < 64; ++line) {
      senders.emplace_back([&, line] {
        auto reply = server.post(server.api("/selections/" + session + "/actions"),
                                 R"({"actions":[{"op":"mark","ids":[")" + id(line) + R"("]}]})");
        if (reply && reply->status == 200) ++ok;
      });
    }
  }
  EXPECT_EQ(ok.load(), 64);
  auto status = server.get(server.api("/selections/" + session));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->body, R"({"count":64,"complete":true,"empty":false})");
}

}  // namespace
}  // namespace kesa::test
