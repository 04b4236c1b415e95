// A spool over a pipe whose write end the test holds: the test feeds the bytes and ends the
// input by resetting `write_end`.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "core/platform/unique_fd.hpp"
#include "core/source/spool.hpp"

namespace kesa::test {

struct PipeSpool {
  PipeSpool() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    write_end.reset(fds[1]);
    auto started = SpoolSource::start(std::make_unique<FdStream>(UniqueFd(fds[0])), "<stdin>");
    EXPECT_TRUE(started.has_value());
    source = std::move(*started);
  }
  void write(std::string_view s) {
    ASSERT_EQ(::write(write_end.get(), s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
  UniqueFd write_end;
  std::shared_ptr<SpoolSource> source;
};

}  // namespace kesa::test
