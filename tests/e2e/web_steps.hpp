// Pieces the browser-mode end-to-end tests share: one server over a small log for a whole
// suite, for tables of cases that each open their own connections.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/http_client.hpp"
#include "support/process.hpp"

namespace kesa::test {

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

}  // namespace kesa::test
