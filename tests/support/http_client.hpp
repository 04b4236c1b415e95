// Browser mode through the real binary: `WebServer` starts `kesa --web --no-open --port 0`
// on a file (or on piped input), reads the session URL from its first line of output and
// stops it with a signal; `HttpConnection` speaks HTTP/1.1 to it over one keep-alive TCP
// connection on 127.0.0.1, raw bytes included, so tests can send what a browser never would.
//
// Every wait is bounded: a server that never prints its URL, a response that never comes and
// a process that never exits fail the test instead of hanging it. One thread per object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesa::test {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;                                          // chunked bodies are decoded

  // The first value of the (lower-case) header, or none.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// A request as the tests build it. By default it carries Host "127.0.0.1:{port}" and, for
// methods other than GET and HEAD, Origin "http://127.0.0.1:{port}"; `headers` are added after
// them (a header named here with an empty name is never sent).
struct HttpRequestSpec {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool default_host = true;
  bool default_origin = true;
};

class HttpConnection {
 public:
  // Connects to 127.0.0.1:port; a failure fails the test (check `connected()`).
  explicit HttpConnection(std::uint16_t port);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }

  // The request's bytes as `send` writes them.
  std::string format(const HttpRequestSpec& request) const;
  // Sends the request and reads its reply; none when the connection closed or timed out.
  std::optional<HttpReply> send(const HttpRequestSpec& request, int timeout_ms = 15000);
  bool send_raw(std::string_view bytes);
  // Sends `count` copies of `byte` for at most `timeout_ms`, whatever the server answers
  // meanwhile (it stays unread); the number of bytes sent before the end, an error (the server
  // closed) or the time-out.
  std::size_t send_filler(char byte, std::size_t count, int timeout_ms);
  // Reads one reply; `head` for a reply to HEAD (no body whatever the headers say).
  std::optional<HttpReply> read_reply(bool head = false, int timeout_ms = 15000);
  // Waits until a reply's head has arrived, which `read_reply` then reads; false when the
  // connection closed or timed out first.
  bool await_head(int timeout_ms = 15000);
  // The status of the reply whose head `await_head` found, which stays unread; 0 when none.
  int awaited_status() const;
  // True when the peer closes the connection (end of file or reset) within the time,
  // discarding whatever it sends before.
  bool wait_closed(int timeout_ms = 15000);
  // Every byte until the connection ends (what an earlier read left unparsed first), and how it
  // ended: an orderly close, a reset, or neither within the time.
  struct Rest {
    enum class End : std::uint8_t { kClosed, kReset, kTimedOut };
    std::string bytes;
    End end = End::kTimedOut;
  };
  Rest read_to_end(int timeout_ms = 15000);
  // Closes our side.
  void close();
  // Ends what we send (shutdown of the sending side), reading on: a client that half-closes
  // after its request.
  bool shut_send();
  // Closes with a reset instead of an orderly end: a client that has gone and reads nothing more.
  void abort();
  // From now on a slow client: a small receive buffer, at most `bytes` per read and a pause of
  // `pause_ms` before each read.
  void pace_reads(std::size_t bytes, int pause_ms);

 private:
  bool fill(int timeout_ms);  // reads more bytes into buffer_; false on EOF, error or time-out

  std::uint16_t port_;
  int fd_ = -1;
  std::string buffer_;
  std::size_t read_bytes_ = 65536;
  int read_pause_ms_ = 0;
};

struct WebServerOptions {
  std::vector<std::string> args;     // after "--web [--no-open] --port 0"; the file goes here too
  std::optional<std::string> input;  // piped to standard input (kept open until close_stdin)
  bool keep_stdin_open = false;      // leave the pipe open after writing `input`
  std::vector<std::pair<std::string, std::string>> env;
  bool no_open = true;  // pass --no-open
};

class WebServer {
 public:
  // Starts the binary and waits (up to 20 s) for its serving line; `ok()` says whether it came.
  explicit WebServer(WebServerOptions options);
  // Convenience: serve one file.
  explicit WebServer(const std::string& file);
  // Interrupts the server (SIGINT) if it still runs and reaps it.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  // "/s/{token}", the index path "/s/{token}/", and the API base plus `rest`.
  std::string session_path() const { return "/s/" + token_; }
  std::string index_path() const { return session_path() + "/"; }
  std::string api(std::string_view rest) const;
  std::string host() const;    // "127.0.0.1:{port}"
  std::string origin() const;  // "http://" + host()
  pid_t pid() const { return pid_; }

  // One request on a fresh connection.
  std::optional<HttpReply> request(const HttpRequestSpec& request) const;
  std::optional<HttpReply> get(const std::string& target) const;
  std::optional<HttpReply> post(const std::string& target, const std::string& json_body) const;

  void write_stdin(std::string_view bytes);
  void close_stdin();

  // Sends `signal` (0: none, only the wait) and waits up to `timeout_ms` for the exit; the exit
  // status (128 + signal number when killed by one), or -1 when it did not end in time (it is
  // then killed).
  int stop(int signal, int timeout_ms = 15000);
  // How the process ended, as waitpid reported it (after `stop`): tells death by a signal from
  // an exit with 128 + its number.
  int wait_status() const { return wait_status_; }
  // Everything the process wrote so far (standard error: after it has ended).
  const std::string& out();
  const std::string& err() const { return err_; }

 private:
  void drain(int timeout_ms);

  pid_t pid_ = -1;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string url_, token_, out_, err_;
  bool exited_ = false;
  int status_ = -1;
  int wait_status_ = -1;
};

}  // namespace kesa::test
