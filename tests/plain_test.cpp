#include "plain.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/platform/unique_fd.hpp"
#include "support/process.hpp"

namespace kesa::cli {
namespace {

// Each failure of plain output keeps what failed, while the text users see stays a read error.
TEST(PlainErrorTest, ReadingAViewAndWritingFailAsWhatTheyAre) {
  test::TempDir dir;
  const std::string log = dir.write("app.jsonl", "{\"level\":\"warn\",\"msg\":\"slow\"}\n");
  std::string huge;
  for (int i = 0; i < 400000; ++i) huge += "é";
  const ViewSpec refused{{}, {}, SearchSpec{SearchScope::full_raw(), huge, false}, false};
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full && null);
  struct Case {
    std::string path;
    const ViewSpec* view;
    int out_fd;
    PlainError::Kind kind;
    std::string text;
  };
  const ViewSpec all;
  const std::vector<Case> cases = {
      {dir.path() + "/missing.jsonl", &all, null.get(), PlainError::kSource,
       "cannot open " + dir.path() + "/missing.jsonl: No such file or directory"},
      {dir.path(), &all, null.get(), PlainError::kSource, dir.path() + " is a directory"},
      {log, &refused, null.get(), PlainError::kView,
       "read error: Compiled regex exceeds size limit of 10485760 bytes."},
      {log, &all, full.get(), PlainError::kWrite, "read error: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto done = run_plain(std::filesystem::path(c.path), TimeFormat::default_format(), *c.view,
                          std::nullopt, PlainFormat::kTable, c.out_fd);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(done.error().message(), c.text);
  }
}

}  // namespace
}  // namespace kesa::cli
