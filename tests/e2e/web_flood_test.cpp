// Browser mode's answers to its user while other local clients flood it, through the real binary
// and raw sockets on 127.0.0.1: a client without the token that keeps more connections open than
// the server serves (silent ones, or ones that pipeline refused requests and never read) cuts
// none of the user's answers, and clients that read their large answers as fast as they can are
// not refused as if they did not read them.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/time_scale.hpp"

namespace kesa::test {
namespace {

// A record whose detail is about 16 MB: its value's text and its raw line, 8 MB each.
std::string large_record_log() {
  return "{\"level\":\"info\",\"msg\":\"big\",\"data\":\"" +
         std::string((std::size_t{8} << 20) - 1024, 'x') +
         "\"}\n{\"level\":\"info\",\"msg\":\"after\"}\n";
}

// The large record's detail read alone, before anything else asks the server: its target and
// its whole body; none when the server did not start or did not answer it whole.
struct LargeDetail {
  std::string target;
  std::string body;
};
std::optional<LargeDetail> large_detail_alone(WebServer& s) {
  if (!s.ok()) return std::nullopt;
  LargeDetail detail{s.api("/records/r:0000000000000000"), {}};
  auto alone = s.get(detail.target);
  if (!alone || alone->status != 200) return std::nullopt;
  detail.body = std::move(alone->body);
  return detail;
}

// `count` connections of a client without the token, each opened again as soon as the server
// closes it, until the flood ends. Each sends `pipelined` once connected (nothing when empty) and
// never reads.
class Flood {
 public:
  Flood(std::uint16_t port, std::size_t count, std::string pipelined)
      : port_(port), pipelined_(std::move(pipelined)), slots_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) ::close(slot.fd);
    }
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  // Connections the server has closed so far.
  std::size_t closed() const { return closed_.load(); }

 private:
  struct Slot {
    int fd = -1;
    bool sent = false;
  };

  void open(Slot& slot) {
    slot.sent = pipelined_.empty();
    slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) return;
    // Its answers fill what it takes in at once.
    const int small = 4096;
    ::setsockopt(slot.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }

  void run() {
    std::vector<pollfd> polled(slots_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0) open(slots_[i]);
        polled[i] = {slots_[i].fd, static_cast<short>(POLLRDHUP | (slots_[i].sent ? 0 : POLLOUT)),
                     0};
      }
      if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if ((polled[i].revents & (POLLRDHUP | POLLERR | POLLHUP)) != 0) {
          ::close(slot.fd);
          slot.fd = -1;
          ++closed_;
        } else if ((polled[i].revents & POLLOUT) != 0) {
          (void)::send(slot.fd, pipelined_.data(), pipelined_.size(), MSG_NOSIGNAL);
          slot.sent = true;
        }
      }
    }
  }

  const std::uint16_t port_;
  const std::string pipelined_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> closed_{0};
  std::thread thread_;
};

// While a client without the token floods the server with more connections than it serves
// (each sending `pipelined_refusals` refused requests at once, never read), the user's answers
// arrive whole: a record detail of 16 MB read at a modest pace, a download of the log read
// likewise, and a keep-alive connection that pauses between its requests keeps its connection.
void users_answers_arrive_whole(int pipelined_refusals) {
  TempDir dir;
  WebServer s(dir.write("big.jsonl", large_record_log()));
  const auto record = large_detail_alone(s);
  ASSERT_TRUE(record) << s.err();
  ASSERT_GT(record->body.size(), std::size_t{16000000});
  const std::string download = whole_log_download(s);
  ASSERT_FALSE(download.empty());
  auto whole_log = s.get(download);
  ASSERT_TRUE(whole_log && whole_log->status == 200);

  std::string refused;
  for (int i = 0; i < pipelined_refusals; ++i) {
    refused += "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n";
  }
  Flood flood(s.port(), 160, refused);
  // The flood has filled the cap and goes on.
  const std::size_t kCap = 128;
  for (int i = 0; i < 6000 && flood.closed() < kCap; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(flood.closed(), kCap) << "the flood never reached the cap";
  // A client that reads its answer 256 KiB every 5 ms.
  const auto read_at_a_pace = [&s](const std::string& target) {
    HttpConnection reader(s.port());
    reader.pace_reads(256 * 1024, 5);
    HttpRequestSpec get;
    get.target = target;
    return reader.send(get, scaled_ms(120000));
  };
  auto detail = read_at_a_pace(record->target);
  EXPECT_TRUE(detail && detail->status == 200 && detail->body == record->body)
      << "the detail was cut";
  const std::string again = whole_log_download(s);
  ASSERT_FALSE(again.empty());
  auto exported = read_at_a_pace(again);
  EXPECT_TRUE(exported && exported->status == 200 && exported->body == whole_log->body)
      << "the download was cut";
  HttpConnection kept(s.port());
  HttpRequestSpec meta;
  meta.target = s.api("/meta");
  const std::size_t closed_before = flood.closed();
  constexpr int kRequests = 4;
  for (int i = 0; i < kRequests; ++i) {
    auto reply = kept.send(meta);
    EXPECT_TRUE(reply && reply->status == 200) << "the keep-alive connection closed before " << i;
    if (!reply) break;
    // Long enough for the flood to go round the cap.
    const std::size_t closed_then = flood.closed();
    for (int w = 0; w < 400 && flood.closed() < closed_then + kCap; ++w) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_GE(flood.closed(), closed_before + kCap) << "the flood stopped";
}

// (Before, the connection writing an answer counted as waiting on its client from the start of its
// write, and the flood's connections were newer: the detail was cut after a few MB, the download
// too, and the keep-alive connection was closed between requests.)
TEST(WebFlood, TheUsersAnswersArriveWholeDuringAFloodOfSilentConnections) {
  users_answers_arrive_whole(0);
}

// Each connection of the flood pipelines refused requests and never reads their answers.
TEST(WebFlood, TheUsersAnswersArriveWholeDuringAFloodOfRefusedRequests) {
  users_answers_arrive_whole(1000);
}

// A client that pipelines requests the guard refuses gets each refusal, and its connection stays
// usable: the request with the token after them is answered on it. (Before, the first refusal
// ended the connection.)
TEST(WebFlood, ARefusedRequestLeavesTheConnectionUsable) {
  TempDir dir;
  WebServer s(dir.write("app.jsonl", "{\"level\":\"info\",\"msg\":\"start\"}\n"));
  ASSERT_TRUE(s.ok()) << s.err();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"wrong host", "GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n", 403},
      {"no token", "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n", 404},
      {"cross-site",
       "POST " + s.api("/views") + " HTTP/1.1\r\nHost: " + s.host() +
           "\r\nOrigin: http://evil.example\r\nContent-Length: 2\r\n\r\n{}",
       403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection client(s.port());
    std::string pipelined;
    for (int i = 0; i < 50; ++i) pipelined += c.request;
    ASSERT_TRUE(client.send_raw(pipelined));
    for (int i = 0; i < 50; ++i) {
      auto reply = client.read_reply();
      ASSERT_TRUE(reply.has_value()) << "refusal " << i;
      EXPECT_EQ(reply->status, c.status);
      EXPECT_NE(reply->header("connection"), "close");
    }
    HttpRequestSpec meta;
    meta.target = s.api("/meta");
    auto reply = client.send(meta);
    ASSERT_TRUE(reply.has_value()) << "the connection ended after its refusals";
    EXPECT_EQ(reply->status, 200);
  }
}

// Eight clients read the 16 MB detail of a record three times each, as fast as they can, all at
// once: every one is answered whole, none refused as a client that does not read its answers.
// (Before, 16 MB answers in progress filled the 64 MiB held for such clients, and a third of the
// requests got 429.)
TEST(WebFlood, ClientsThatReadTheirLargeAnswersAreNotRefused) {
  constexpr int kClients = 8, kRounds = 3;
  TempDir dir;
  WebServer s(dir.write("big.jsonl", large_record_log()));
  const auto record = large_detail_alone(s);
  ASSERT_TRUE(record) << s.err();
  std::atomic<int> whole{0};
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      HttpConnection c(s.port());
      HttpRequestSpec get;
      get.target = record->target;
      for (int round = 0; round < kRounds; ++round) {
        auto reply = c.send(get, scaled_ms(120000));
        if (!reply) {
          failures[i] += " no answer;";
          return;
        }
        if (reply->status != 200) failures[i] += " " + reply->body + ";";
        if (reply->status == 200 && reply->body == record->body) ++whole;
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(whole, kClients * kRounds);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "client " << i;
}

}  // namespace
}  // namespace kesa::test
