// Browser mode's transport against a hostile local client, through the real binary and raw
// sockets on 127.0.0.1: a request line that never ends inside a chunked body (a chunk's
// extensions or its trailers) costs the server no memory whether the body is read, dropped
// unread or belongs to a refused request, and headers a browser never repeats or garbles are
// refused instead of trusted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/web_steps.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {
namespace {

const std::string kLog = "{\"level\":\"info\",\"msg\":\"start\"}\n";

class WebHostileTest : public OneServerSuite<kLog> {};

// 64 MiB of one chunk's extension or of a trailer line, never ended: the connection ends and
// the server's resident memory stays where it was, on each way a body goes. A server of its own
// per case (started side by side), since memory one case took and gave back could be taken
// again by the next without showing.
TEST(WebHostile, AnEndlessChunkLineCostsTheServerNoMemory) {
  TempDir dir;
  const std::string log = dir.write("app.jsonl", kLog);
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  constexpr long kSlackKib = 8 * 1024;
  struct Case {
    std::string name;
    std::string route, host;  // host "": the server's own
    std::string line;         // begins the line that never ends
  };
  const std::string extension = "1;x=", trailer = "0\r\nx-pad: ";
  const std::vector<Case> cases = {
      {"body read, extension", "/views", "", extension},
      {"body read, trailer", "/views", "", trailer},
      {"body dropped, extension", "/nothing", "", extension},
      {"body dropped, trailer", "/nothing", "", trailer},
      {"request refused, extension", "/views", "evil.example:80", extension},
      {"request refused, trailer", "/views", "evil.example:80", trailer},
  };
  WebServerOptions options;
  options.args = {log};
  options.env.push_back(without_quarantine());
  std::vector<std::unique_ptr<WebServer>> servers(cases.size());
  {
    std::vector<std::thread> starting;
    // Three at a time: a loaded machine still starts each within its time.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      starting.emplace_back([&, i] { servers[i] = std::make_unique<WebServer>(options); });
      if (starting.size() == 3 || i + 1 == cases.size()) {
        for (std::thread& t : starting) t.join();
        starting.clear();
      }
    }
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const WebServer& s = *servers[i];
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(s.ok()) << s.err();
    ASSERT_TRUE(reset_peak(s.pid()));
    const long before = status_kib(s.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw(
        "POST " + s.api(c.route) + " HTTP/1.1\r\nHost: " + (c.host.empty() ? s.host() : c.host) +
        "\r\nOrigin: " + s.origin() +
        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + c.line));
    connection.send_filler('a', kFlood, 30000);
    EXPECT_TRUE(connection.wait_closed(20000)) << "the connection ends";
    const long peak = status_kib(s.pid(), "VmHWM");
    EXPECT_LT(peak - before, kSlackKib) << "resident KiB before " << before << ", peak " << peak;
    // The server is unharmed.
    auto health = s.get(s.api("/health"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
}

// Each header the guard reads counts only when it came once and readable; more than one Host
// is the bare 400 of HTTP/1.1, before the guard.
TEST_F(WebHostileTest, RepeatedOrGarbledGuardHeadersAreRefused) {
  const WebServer& s = *server_;
  const std::string health = s.api("/health");
  struct Case {
    std::string name, extra;  // header lines after "Host: ours"
    int status;
    std::string code;  // "": a bare answer
  };
  const std::vector<Case> cases = {
      {"a second host", "Host: evil.example\r\n", 400, ""},
      {"our host twice", "Host: " + s.host() + "\r\n", 400, ""},
      {"an origin of unreadable bytes", "Origin: \xff\xfe\r\n", 403, "BAD_ORIGIN"},
      {"our origin with a byte more", "Origin: " + s.origin() + "\x80\r\n", 403, "BAD_ORIGIN"},
      {"a second origin", "Origin: " + s.origin() + "\r\nOrigin: http://evil.example\r\n", 403,
       "BAD_ORIGIN"},
      {"a second fetch-site", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", 403,
       "CROSS_SITE"},
      {"one of each passes", "Origin: " + s.origin() + "\r\nSec-Fetch-Site: same-origin\r\n", 200,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpConnection connection(s.port());
    ASSERT_TRUE(connection.send_raw("GET " + health + " HTTP/1.1\r\nHost: " + s.host() + "\r\n" +
                                    c.extra + "\r\n"));
    auto reply = connection.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    if (!c.code.empty()) {
      EXPECT_EQ(reply->body,
                R"({"error":{"code":")" + c.code + R"(","message":"request rejected"}})");
    } else if (c.status == 400) {
      EXPECT_EQ(reply->body, "");
      EXPECT_EQ(reply->header("connection"), "close");
      EXPECT_TRUE(connection.wait_closed(10000));
    } else {
      EXPECT_EQ(reply->body, R"({"ok":true})");
    }
  }
}

}  // namespace
}  // namespace kesa::test
