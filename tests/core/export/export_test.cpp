/*
 * Tests export_records over a three-record JSON-lines log: how view and selection scopes choose
 * records, how output ends on cancellation, and how write errors and error texts surface. Most
 * tests go through run_export from the shared fixture, which collects output in a string. The
 * cancel and write-failure tests call export_records directly with their own ByteWriter, so they
 * can inspect the progress counters and the partial output.
 */
#include "core/export/export.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/export_fixture.hpp"

namespace kesa {
namespace {

using test::LogFixture;

// Each record is one line, and the offsets below are where lines start. kA is 26 bytes, so kB
// starts at 27; kB is 27 bytes, so kC starts at 27 + 27 + 1 = 55.
const std::string kA = R"({"level":"info","msg":"a"})";
const std::string kB = R"({"level":"error","msg":"b"})";
const std::string kC = R"({"level":"info","msg":"c"})";
const std::string kLog = kA + "\n" + kB + "\n" + kC + "\n";
const std::uint64_t kOffsetB = kA.size() + 1;
const std::uint64_t kOffsetC = kOffsetB + kB.size() + 1;

// Wraps a selection as the job scope, written as JSON lines unless a test asks for another format.
JobRequest selection_request(Selection selection, ExportFormat format = ExportFormat::kJsonl) {
  return test::test_request(JobScope::of_selection(std::move(selection)), format);
}

TEST(ExportRecords, ViewStopsAtItsFrozenLength) {
  // A view scope carries the source length it was frozen at, and records starting at or past it
  // are left out. A length of 55 therefore keeps kA and kB and drops kC.
  LogFixture log(kLog);
  auto result = test::run_export(
      log,
      test::test_request(JobScope::of_view(test::test_view(), kOffsetC), ExportFormat::kJsonl));
  ASSERT_TRUE(result.summary.has_value());
  EXPECT_EQ(result.output, kA + "\n" + kB + "\n");

  // A level filter applied on top of the full length lets only the error record through.
  ViewSpec errors;
  errors.level = LevelFilter{Level::kError, LevelMode::kAtLeast};
  result = test::run_export(
      log, test::test_request(JobScope::of_view(test::test_view(errors), log.len()),
                              ExportFormat::kJsonl));
  EXPECT_EQ(result.output, kB + "\n");

  // A length beyond the data (the file shrank) just ends at the end.
  result = test::run_export(
      log, test::test_request(JobScope::of_view(test::test_view(), 1 << 20), ExportFormat::kJsonl));
  EXPECT_EQ(result.output, kLog);
}

TEST(ExportRecords, MarksOnlyInOffsetOrderSkippingVanishedOffsets) {
  LogFixture log(kLog);
  const std::uint64_t gen = log.generation();
  Selection marks(gen);
  // kOffsetB is toggled twice and so ends unmarked. The offset past the end names no record and is
  // skipped. kA and kC come out in offset order even though kC was marked first.
  for (std::uint64_t offset : {kOffsetC, std::uint64_t{0}, kOffsetB, log.len() + 100, kOffsetB}) {
    ASSERT_TRUE(marks.toggle_mark(gen, ScanLine("", offset)).has_value());
  }
  auto result = test::run_export(log, selection_request(std::move(marks), ExportFormat::kJson));
  ASSERT_TRUE(result.summary.has_value()) << result.summary.error().message();
  // The JSON form writes an opening bracket line, separates records with a comma and newline, and
  // ends with a closing bracket line.
  EXPECT_EQ(result.output, "[\n" + kA + ",\n" + kC + "\n]\n");
  EXPECT_EQ(result.summary->records_written, 2u);

  // With a range the selection is walked by a scan over its bounds; exclusions hold.
  Selection ranged(gen);
  // Reversed bounds still cover 0 to kOffsetC. Toggling kOffsetB inside that range excludes the
  // record rather than marking it.
  ASSERT_TRUE(ranged.add_range(gen, kOffsetC, 0, nullptr).has_value());
  ASSERT_EQ(ranged.toggle_mark(gen, ScanLine(kB, kOffsetB)), false);
  result = test::run_export(log, selection_request(std::move(ranged)));
  ASSERT_TRUE(result.summary.has_value());
  EXPECT_EQ(result.output, kA + "\n" + kC + "\n");

  // Records appended after a snapshot was taken are not part of it.
  Selection snapshot(gen);
  // The snapshot's length is kOffsetB, so only kA, which starts before it, is exported.
  ASSERT_TRUE(snapshot.select_view(gen, test::test_view(), kOffsetB).has_value());
  result = test::run_export(log, selection_request(std::move(snapshot)));
  EXPECT_EQ(result.output, kA + "\n");
}

TEST(ExportRecords, StaleSelectionIsRefused) {
  LogFixture log(kLog);
  // A selection tagged with a generation other than the source's is refused as an access error.
  auto result = test::run_export(log, selection_request(Selection(log.generation() + 1)));
  ASSERT_FALSE(result.summary.has_value());
  EXPECT_EQ(result.summary.error().kind, ExportError::Kind::kAccess);
  EXPECT_EQ(result.summary.error().message(),
            "record belongs to a previous version of the source; reload the view");
}

// Sets the cancel flag once the first buffer of output reaches it.
class CancellingWriter final : public ByteWriter {
 public:
  explicit CancellingWriter(std::atomic<bool>& cancel) : cancel_(cancel) {}
  std::expected<std::size_t, IoError> write(std::string_view bytes) override {
    // Raising the flag on the first write means the export sees cancellation after it has already
    // begun writing.
    cancel_ = true;
    data += bytes;
    return bytes.size();
  }
  std::expected<void, IoError> flush() override { return {}; }
  std::string data;

 private:
  std::atomic<bool>& cancel_;
};

TEST(ExportRecords, CancelStopsBeforeTheEnd) {
  std::string big;
  // Twenty thousand records, so that a cancel raised at the first write lands well before the last
  // record.
  for (int i = 0; i < 20000; ++i) big += kA + "\n";
  LogFixture log(big);
  auto request =
      test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kJson);

  // When cancelled from the start, the JSON export still writes its opening bracket, then stops.
  auto before = test::run_export(log, request, /*cancelled=*/true);
  ASSERT_FALSE(before.summary.has_value());
  EXPECT_EQ(before.summary.error().message(), "export cancelled");
  EXPECT_EQ(before.output, "[");

  std::atomic<bool> cancel{false};
  CancellingWriter out(cancel);
  ExportProgress progress;
  auto during = export_records(*log.indexed, request, out, progress, cancel);
  ASSERT_FALSE(during.has_value());
  EXPECT_EQ(during.error().kind, ExportError::Kind::kCancelled);
  EXPECT_LT(progress.records_written.load(), 20000u);
  // Cancelled output is left unterminated, with no closing bracket.
  EXPECT_FALSE(out.data.ends_with("]\n"));
}

// A writer whose every write fails with ENOSPC.
class FailingWriter final : public ByteWriter {
 public:
  std::expected<std::size_t, IoError> write(std::string_view) override {
    return std::unexpected(IoError::from_errno(ENOSPC));
  }
  std::expected<void, IoError> flush() override { return {}; }
};

TEST(ExportRecords, WriteErrorsAreReported) {
  LogFixture log(kLog);
  FailingWriter out;
  ExportProgress progress;
  std::atomic<bool> cancel{false};
  auto request =
      test::test_request(JobScope::of_view(test::test_view(), log.len()), ExportFormat::kCsv);
  auto result = export_records(*log.indexed, request, out, progress, cancel);
  ASSERT_FALSE(result.has_value());
  // The errno text is carried into the message, and nothing is counted as written.
  EXPECT_EQ(result.error().message(), "write failed: No space left on device");
  EXPECT_EQ(progress.bytes_written.load(), 0u);
}

TEST(ExportError, Texts) {
  EXPECT_EQ(ExportError::cancelled().message(), "export cancelled");
  EXPECT_EQ(ExportError::target_exists("/tmp/out.csv").message(), "/tmp/out.csv already exists");
  EXPECT_EQ(ExportError::source_target().message(), "refusing to overwrite the source file");
  EXPECT_EQ(ExportError::too_large().message(), "more than 10 MiB; export to a file instead");
  EXPECT_EQ(ExportError::write_failed(IoError::unexpected_eof()).message(),
            "write failed: unexpected end of file");
}

}  // namespace
}  // namespace kesa
