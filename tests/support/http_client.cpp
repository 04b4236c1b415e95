/*
 * Drives the binary's browser mode from tests over real sockets and pipes. `HttpConnection` keeps
 * one socket and a byte buffer that `fill` appends to; `read_reply`, `await_head` and
 * `read_to_end` consume from its front, so bytes past one reply stay for the next. A reply's body
 * is taken as chunked, by Content-Length, or up to the close. `WebServer` spawns the binary with
 * piped standard streams, parses the port and token from its first output line, and `stop`
 * signals, reaps and drains it. Reply, close and exit waits pass their time-outs through
 * `scaled_ms`; `fill`, `await_head` and `send_filler` use theirs as given.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "support/time_scale.hpp"

// The parent's environment, copied into the child's in the `WebServer` constructor.
extern char** environ;

namespace kesa::test {
namespace {

using Clock = std::chrono::steady_clock;

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 0x7f out of the negative
// range `std::tolower` does not accept.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Clamps to 0 because poll takes a negative time-out as waiting forever; a passed deadline then
// makes poll return at once.
int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// Reads what is available from `fd` (at most `limit` bytes) into `out`; false at end of file or
// on an error.
bool read_some(int fd, std::string& out, std::size_t limit = 65536) {
  char buf[65536];
  ssize_t n = ::read(fd, buf, std::min(limit, sizeof buf));
  if (n > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  // True on EINTR or EAGAIN although nothing was appended, so callers that need progress compare
  // the buffer's size before and after.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

// Exact comparison against the stored lower-case names, so a mixed-case `name` never matches.
std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

std::size_t HttpReply::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return h.first == name; }));
}

// On a failed socket or connect `fd_` stays -1, which `connected()` reports and every other method
// checks.
HttpConnection::HttpConnection(std::uint16_t port) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Disables Nagle's algorithm so small request writes go out at once instead of waiting for an
  // acknowledgement; a failure here is ignored.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string HttpConnection::format(const HttpRequestSpec& request) const {
  std::string host = "127.0.0.1:" + std::to_string(port_);
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  if (request.default_host) out += "Host: " + host + "\r\n";
  if (request.default_origin && request.method != "GET" && request.method != "HEAD") {
    out += "Origin: http://" + host + "\r\n";
  }
  for (const auto& [name, value] : request.headers) {
    if (!name.empty()) out += name + ": " + value + "\r\n";
  }
  if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  out += "\r\n";
  out += request.body;
  return out;
}

// Passes whether the method is HEAD so a HEAD reply's Content-Length does not make `read_reply`
// wait for a body.
std::optional<HttpReply> HttpConnection::send(const HttpRequestSpec& request, int timeout_ms) {
  if (!send_raw(format(request))) return std::nullopt;
  return read_reply(request.method == "HEAD", timeout_ms);
}

bool HttpConnection::shut_send() { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

// SO_LINGER with a zero time makes close send a reset and drop unsent data instead of an orderly
// FIN.
void HttpConnection::abort() {
  if (fd_ < 0) return;
  const linger now{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close();
}

// `read_bytes_` is at least 1 so a paced read never asks for zero bytes, which would read as end
// of file; the receive buffer request is capped at 1 MiB and the kernel may round it.
void HttpConnection::pace_reads(std::size_t bytes, int pause_ms) {
  read_bytes_ = std::max<std::size_t>(1, bytes);
  read_pause_ms_ = pause_ms;
  int size = static_cast<int>(std::min<std::size_t>(bytes, 1 << 20));
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Loops because send may take only part of the bytes; MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of SIGPIPE for the test process. False on an error, a zero return or no
// socket.
bool HttpConnection::send_raw(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

// Polls for room before each non-blocking send of up to 64 KiB, so a full send buffer waits in
// poll under the deadline rather than in send. For `count` 100000 it sends at most 65536, then the
// remaining 34464.
std::size_t HttpConnection::send_filler(char byte, std::size_t count, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string block(std::size_t{1} << 16, byte);
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < count) {
    pollfd p{fd_, POLLOUT, 0};
    const int left = millis_left(deadline);
    if (left == 0 || ::poll(&p, 1, left) <= 0) break;
    const ssize_t n = ::send(fd_, block.data(), std::min(block.size(), count - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// Polls up to `timeout_ms`, sleeps the paced pause, then reads at most `read_bytes_`. A read
// interrupted or with nothing ready appends nothing, so the size check falls through to another
// fill with the same time-out.
bool HttpConnection::fill(int timeout_ms) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, timeout_ms);
  if (rc <= 0) return false;
  if (read_pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(read_pause_ms_));
  std::size_t before = buffer_.size();
  if (!read_some(fd_, buffer_, read_bytes_)) return false;
  return buffer_.size() > before || fill(timeout_ms);
}

// Only appends to `buffer_`; the reply stays there for `read_reply` or `awaited_status`.
bool HttpConnection::await_head(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (buffer_.find("\r\n\r\n") == std::string::npos) {
    if (!fill(millis_left(deadline))) return false;
  }
  return true;
}

// The status code sits in bytes 9 to 11 of "HTTP/1.x NNN", hence at least 12 bytes; "HTTP/1.1 404
// Not Found" gives 404.
int HttpConnection::awaited_status() const {
  if (!buffer_.starts_with("HTTP/1.") || buffer_.size() < 12) return 0;
  return std::atoi(buffer_.substr(9, 3).c_str());
}

std::optional<HttpReply> HttpConnection::read_reply(bool head, int timeout_ms) {
  // One deadline covers the head and the body together.
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(millis_left(deadline))) return std::nullopt;
  }
  std::string head_text = buffer_.substr(0, end);
  // Removes the head and its blank line, so `buffer_` now starts at the body or the next reply.
  buffer_.erase(0, end + 4);

  HttpReply reply;
  std::size_t line_end = head_text.find("\r\n");
  std::string status_line = head_text.substr(0, line_end);
  if (!status_line.starts_with("HTTP/1.")) return std::nullopt;
  reply.status = std::atoi(status_line.c_str() + 9);
  // A head holding only the status line has no CRLF; starting at its end skips the header loop.
  std::size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
  while (pos < head_text.size()) {
    std::size_t next = head_text.find("\r\n", pos);
    if (next == std::string::npos) next = head_text.size();
    std::string line = head_text.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      reply.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    pos = next + 2;
  }
  // These replies carry no body; for a 1xx reply the final reply stays in `buffer_` for the next
  // call.
  if (head || reply.status == 204 || reply.status == 304 || reply.status / 100 == 1) return reply;

  // Each chunk is a hex size line, the data and a CRLF; "5\r\nhello\r\n0\r\n\r\n" gives "hello".
  // The zero-size chunk needs its "0\r\n\r\n" in full and ends the body.
  if (auto te = reply.header("transfer-encoding"); te && lower(*te) == "chunked") {
    for (;;) {
      std::size_t eol;
      while ((eol = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill(millis_left(deadline))) return std::nullopt;
      }
      std::size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
      while (buffer_.size() < eol + 2 + size + 2) {
        if (!fill(millis_left(deadline))) return std::nullopt;
      }
      reply.body += buffer_.substr(eol + 2, size);
      buffer_.erase(0, eol + 2 + size + 2);
      if (size == 0) return reply;
    }
  }
  // Takes exactly `n` bytes; any beyond them stay in `buffer_` as the start of the next reply.
  if (auto length = reply.header("content-length")) {
    std::size_t n = std::stoul(*length);
    while (buffer_.size() < n) {
      if (!fill(millis_left(deadline))) return std::nullopt;
    }
    reply.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return reply;
  }
  // Neither framing: the body is whatever arrives until the peer closes or the deadline passes.
  while (fill(millis_left(deadline))) {
  }
  reply.body = std::move(buffer_);
  buffer_.clear();
  return reply;
}

// Discards what it reads; true on end of file, a read error such as a reset, or an already closed
// socket; false on time-out or a poll error.
bool HttpConnection::wait_closed(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, millis_left(deadline));
    if (rc == 0) return false;
    if (rc < 0 && errno != EINTR) return false;
    char buf[4096];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return true;
}

// Begins with the bytes earlier reads left in `buffer_`; an end other than end of file or
// ECONNRESET leaves `end` at kTimedOut.
HttpConnection::Rest HttpConnection::read_to_end(int timeout_ms) {
  Rest rest;
  rest.bytes = std::move(buffer_);
  buffer_.clear();
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, millis_left(deadline));
    if (rc == 0) return rest;
    if (rc < 0 && errno != EINTR) return rest;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      rest.bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      rest.end = Rest::End::kClosed;
      return rest;
    } else if (errno == ECONNRESET) {
      rest.end = Rest::End::kReset;
      return rest;
    } else if (errno != EINTR && errno != EAGAIN) {
      return rest;
    }
  }
  return rest;
}

// One file as the only argument, no piped input, no extra environment, and --no-open passed.
WebServer::WebServer(const std::string& file)
    : WebServer(WebServerOptions{{file}, {}, false, {}, true}) {}

WebServer::WebServer(WebServerOptions options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // On a failed pipe the constructor returns with `pid_` -1 and `port_` 0, so `ok()` is false.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The dup2 copies drop close-on-exec, so the child keeps its standard streams while every other
  // pipe end closes at exec.
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Every signal at its default action, whatever the test runner left ignored.
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // With "--port 0" the port is not known in advance; it is read back from the serving line below.
  std::vector<std::string> argv_storage{KESA_BINARY, "--web", "--port", "0"};
  if (options.no_open) argv_storage.insert(argv_storage.begin() + 2, "--no-open");
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The parent's variables first, then `options.env` overriding by name; the map orders the
  // child's environment by name.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) vars[name] = value;
  std::vector<std::string> env_storage;
  for (const auto& [name, value] : vars) env_storage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The parent closes the child's pipe ends even when the spawn fails; once they are closed, the
  // out and err pipes report end of file after the child and its descendants exit.
  int rc = posix_spawn(&pid_, KESA_BINARY, &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) {
    pid_ = -1;
    return;
  }
  if (options.input) {
    write_stdin(*options.input);
    if (!options.keep_stdin_open) close_stdin();
  } else {
    close_stdin();
  }

  // The first line: "kesa: serving {name} at {url}".
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(20000));
  // Reads until the whole first line is in; a poll time-out or end of file returns with `port_` 0.
  while (out_.find('\n') == std::string::npos) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, millis_left(deadline)) <= 0) return;
    if (!read_some(out_fd_, out_)) return;
  }
  std::string line = out_.substr(0, out_.find('\n'));
  std::size_t at = line.rfind(" at ");
  if (at == std::string::npos) return;
  url_ = line.substr(at + 4);
  const std::string prefix = "http://127.0.0.1:";
  if (!url_.starts_with(prefix)) return;
  std::size_t slash = url_.find("/s/", prefix.size());
  if (slash == std::string::npos || !url_.ends_with("/")) return;
  token_ = url_.substr(slash + 3, url_.size() - slash - 4);
  port_ = static_cast<std::uint16_t>(std::stoul(url_.substr(prefix.size(), slash - prefix.size())));
}

// A server still running gets SIGINT and up to 10 s before `stop` kills it.
WebServer::~WebServer() {
  if (pid_ > 0 && !exited_) stop(SIGINT, 10000);
  close_stdin();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

// With token "abc" and `rest` "/lines" this is "/s/abc/api/v1/lines".
std::string WebServer::api(std::string_view rest) const {
  return session_path() + "/api/v1" + std::string(rest);
}

std::string WebServer::host() const { return "127.0.0.1:" + std::to_string(port_); }
std::string WebServer::origin() const { return "http://" + host(); }

// Each call opens and drops its own connection; none when the connect fails or no reply is read.
std::optional<HttpReply> WebServer::request(const HttpRequestSpec& request) const {
  HttpConnection connection(port_);
  if (!connection.connected()) return std::nullopt;
  return connection.send(request);
}

std::optional<HttpReply> WebServer::get(const std::string& target) const {
  return request({"GET", target, {}, {}, true, true});
}

std::optional<HttpReply> WebServer::post(const std::string& target,
                                         const std::string& json_body) const {
  // Adds a JSON Content-Type after the default Host and Origin headers.
  return request({"POST", target, {{"Content-Type", "application/json"}}, json_body, true, true});
}

// Loops over partial writes; any other failure stops writing without a report.
void WebServer::write_stdin(std::string_view bytes) {
  while (in_fd_ >= 0 && !bytes.empty()) {
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void WebServer::close_stdin() {
  if (in_fd_ >= 0) ::close(in_fd_);
  in_fd_ = -1;
}

// Reads both pipes into `out_` and `err_` until both report end of file or the deadline passes; a
// pipe that ends or fails is closed and set to -1.
void WebServer::drain(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), millis_left(deadline)) <= 0) return;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      bool is_out = fds[i].fd == out_fd_;
      if (!read_some(fds[i].fd, is_out ? out_ : err_)) {
        ::close(fds[i].fd);
        (is_out ? out_fd_ : err_fd_) = -1;
      }
    }
  }
}

// A zero poll time-out reads only what is ready now; after the exit `stop` has already drained the
// pipe.
const std::string& WebServer::out() {
  if (!exited_ && out_fd_ >= 0) {
    pollfd p{out_fd_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && read_some(out_fd_, out_)) {
    }
  }
  return out_;
}

// Signal 0 sends nothing. A second call returns the stored status without waiting again.
int WebServer::stop(int signal, int timeout_ms) {
  if (pid_ <= 0) return -1;
  if (exited_) return status_;
  ::kill(pid_, signal);
  close_stdin();
  auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
  int wstatus = 0;
  for (;;) {
    // While waiting, short drains keep the child's output read, so it cannot block writing to a
    // full pipe before it exits.
    pid_t r = ::waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &wstatus, 0);
      exited_ = true;
      status_ = -1;
      drain(1000);
      return status_;
    }
    // Both pipes closed: nothing to drain, so a 5 ms sleep keeps the loop from spinning.
    if (out_fd_ < 0 && err_fd_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      drain(20);
    }
  }
  exited_ = true;
  wait_status_ = wstatus;
  // Killed by SIGINT (2) gives 130; `wait_status_` keeps the raw value so tests can tell this from
  // an exit with code 130.
  status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  drain(2000);
  return status_;
}

}  // namespace kesa::test
