// Pieces the browser-mode end-to-end tests share: a string member of a JSON answer; one server
// over a small log for a whole suite, for tables of cases that each open their own connections; and
// the steps of a stop with a download under way (a log large enough to last, its download, the
// moment new connections are refused).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {

// The text of a string member `"key":"..."` in a compact JSON answer; empty when it is absent.
inline std::string member(const std::string& body, const std::string& key) {
  const std::string mark = "\"" + key + "\":\"";
  const std::size_t at = body.find(mark);
  if (at == std::string::npos) return {};
  const std::size_t start = at + mark.size();
  return body.substr(start, body.find('"', start) - start);
}

// A field of /proc/PID/status in KiB (VmRSS, VmHWM), or -1.
inline long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Sets the process's peak resident size back to its present one, so VmHWM then tells the
// most it held since, however briefly.
inline bool reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5" << std::flush;
  return static_cast<bool>(clear);
}

// The server's environment for measuring its memory: AddressSanitizer keeps freed blocks in
// quarantine, resident, so a server that reads and frees a buffer over and over would seem to
// grow by what it freed; it runs without one.
inline std::pair<std::string, std::string> without_quarantine(const std::string& more = "") {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                              ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0" + more};
}

// The server over `log` (written as app.jsonl) starts before the suite's first case and stops
// after its last; each case fails at once when it never started. A suite names its own log,
// so two suites never share one server.
template <const std::string& log>
class OneServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    server_ = new WebServer(dir_->write("app.jsonl", log));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->err(); }

  inline static TempDir* dir_ = nullptr;
  inline static WebServer* server_ = nullptr;
};

// Numbered info lines of about 250 bytes each, `bytes` of them or a line more.
inline std::string numbered_log(std::size_t bytes) {
  std::string log;
  for (int i = 0; log.size() < bytes; ++i) {
    log += "{\"level\":\"info\",\"n\":" + std::to_string(i) + ",\"msg\":\"" +
           std::string(200, 'x') + "\"}\n";
  }
  return log;
}

// Starts a JSON Lines export of the whole log; its download target, or an empty text when the
// export was refused.
inline std::string whole_log_download(const WebServer& server) {
  auto ticket = server.post(server.api("/exports"),
                            R"({"format":"jsonl","scope":{"kind":"view","view_id":"all"}})");
  if (!ticket || ticket->status != 200) return {};
  return server.api("/exports/" + member(ticket->body, "ticket") + "/download");
}

// The bytes the process has read so far through read and pread (/proc/PID/io's rchar), or -1.
inline long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.starts_with("rchar:")) return std::stoll(line.substr(6));
  }
  return -1;
}

// Whether a new connection is refused, trying every 20 ms for about `timeout_ms`: the server
// has begun its stop.
inline bool refuses_new_connections(std::uint16_t port, int timeout_ms) {
  for (int i = 0; i < timeout_ms / 20; ++i) {
    if (!HttpConnection(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace kesa::test
