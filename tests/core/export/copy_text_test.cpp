/*
 * Tests build_copy_text, which turns the records in a job's scope into in-memory text for the
 * clipboard, and CopyBuffer, which caps that text at COPY_LIMIT_BYTES. Each build case makes a
 * LogFixture from raw log text and requests its whole view. It then compares the CopyOutput (text,
 * record count and a flag), or the error returned when the text is too large or the job is
 * cancelled.
 */
#include "core/export/copy_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/export_fixture.hpp"

namespace kesa {
namespace {

using test::LogFixture;

JobRequest whole_view(const LogFixture& log) {
  // Copy writes JSON Lines whatever format the request names.
  return test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kHtml);
}

TEST(CopyText, LinesWithLfEndings) {
  LogFixture log("{\"a\":1}\r\n[2]\r\nnot json\r\n");
  std::atomic<bool> cancel{false};
  auto copy = build_copy_text(*log.indexed, whole_view(log), cancel);
  ASSERT_TRUE(copy.has_value());
  // CRLF endings become LF, and the line that is not JSON is still copied as written and counted,
  // which gives three records.
  EXPECT_EQ(*copy, (CopyOutput{"{\"a\":1}\n[2]\nnot json\n", 3, false}));
}

TEST(CopyText, InvalidUtf8IsReplaced) {
  LogFixture log(
      "a\xFF\xFE"
      "b\n");
  std::atomic<bool> cancel{false};
  auto copy = build_copy_text(*log.indexed, whole_view(log), cancel);
  ASSERT_TRUE(copy.has_value());
  // Each invalid byte becomes its own three-byte replacement sequence, and the third CopyOutput
  // field, false for the valid input above, becomes true.
  EXPECT_EQ(*copy, (CopyOutput{"a\xEF\xBF\xBD\xEF\xBF\xBD"
                               "b\n",
                               1, true}));
}

TEST(CopyText, TenMebibytesExactlyAndOneByteMore) {
  // Ten lines of 1 MiB each, LF included: exactly the limit.
  std::string line(1024 * 1024 - 1, 'x');
  std::string text;
  for (int i = 0; i < 10; ++i) text += line + "\n";
  // 10 × (1048575 + 1) = 10485760 bytes, which is exactly COPY_LIMIT_BYTES.
  ASSERT_EQ(text.size(), COPY_LIMIT_BYTES);
  std::atomic<bool> cancel{false};
  {
    LogFixture log(text);
    auto copy = build_copy_text(*log.indexed, whole_view(log), cancel);
    ASSERT_TRUE(copy.has_value()) << copy.error().message();
    EXPECT_EQ(copy->text.size(), COPY_LIMIT_BYTES);
    EXPECT_EQ(copy->records, 10u);
  }
  {
    // One extra leading byte makes 10485761 bytes. The build then fails as a whole with kTooLarge
    // instead of returning truncated text.
    LogFixture log("y" + text);
    auto copy = build_copy_text(*log.indexed, whole_view(log), cancel);
    ASSERT_FALSE(copy.has_value());
    EXPECT_EQ(copy.error().kind, ExportError::Kind::kTooLarge);
    EXPECT_EQ(copy.error().message(), "more than 10 MiB; export to a file instead");
  }
}

TEST(CopyText, EmptySelectionAndCancel) {
  LogFixture log("{}\n{}\n");
  std::atomic<bool> cancel{false};
  auto empty = build_copy_text(
      *log.indexed,
      test::test_request(JobScope::of_selection(Selection(log.generation())), ExportFormat::kJsonl),
      cancel);
  ASSERT_TRUE(empty.has_value());
  // An empty selection of the current generation is not an error: it gives empty text and zero
  // records.
  EXPECT_EQ(*empty, (CopyOutput{"", 0, false}));

  // The flag is already set when the build starts, so it must return the cancel error rather than
  // the two records.
  cancel = true;
  auto cancelled = build_copy_text(*log.indexed, whole_view(log), cancel);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message(), "export cancelled");
}

TEST(CopyBuffer, RefusesPastTheLimitWithoutAppending) {
  CopyBuffer buffer;
  // write returns the number of bytes it appended, here limit − 1.
  ASSERT_EQ(buffer.write(std::string(COPY_LIMIT_BYTES - 1, 'a')), COPY_LIMIT_BYTES - 1);
  // Two more bytes would pass the limit by one, so the write is refused whole: the size stays at
  // limit − 1 instead of taking "b" and dropping "c".
  auto refused = buffer.write("bc");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "clipboard limit");
  EXPECT_EQ(buffer.bytes().size(), COPY_LIMIT_BYTES - 1);
  // A refusal does not close the buffer. An empty write returns 0, and one byte brings it exactly
  // to the limit.
  EXPECT_EQ(buffer.write(""), 0u);
  EXPECT_EQ(buffer.write("b"), 1u);
}

}  // namespace
}  // namespace kesa
