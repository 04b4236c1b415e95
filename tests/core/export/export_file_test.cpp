/*
 * Tests export_to_file, which writes an ExportJob's records to a target path through a temporary
 * file that is then persisted onto the target, and handle_persist_error, which turns a failed
 * persist into an ExportError. Each test builds a job with make_job over a LogFixture. It checks
 * the result, then the target's content or mode, then the directory listing, so a leftover
 * temporary file would show up as an extra entry. Cases cover refusing the source under other
 * names, existing targets, cancellation, relative targets and failures to create the temporary
 * file.
 */
#include "core/export/export_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "core/export_fixture.hpp"

namespace kesa {
namespace {

namespace fs = std::filesystem;
using test::entry_names;
using test::LogFixture;
using test::ScopedCwd;

// Two valid JSON lines with LF endings, so JSONL output equals this text byte for byte and counts
// 2 records.
const std::string kLog = "{\"msg\":\"a\"}\n{\"msg\":\"b\"}\n";

// By default the job does not overwrite and writes JSONL. progress and cancel are fresh shared
// objects, so a test can set cancel before the call or poll records_written from another thread.
ExportJob make_job(const LogFixture& log, fs::path target, bool overwrite = false,
                   ExportFormat format = ExportFormat::kJsonl) {
  ExportJob job;
  job.target = std::move(target);
  job.source_path = log.path;
  job.overwrite = overwrite;
  job.source = log.indexed;
  job.request = test::test_request(JobScope::of_view(test::test_view(), log.len()), format);
  job.progress = std::make_shared<ExportProgress>();
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  return job;
}

TEST(ExportToFile, WritesTheTargetWithTheModeOfANewFile) {
  LogFixture log(kLog);
  const fs::path target = fs::path(log.dir.path()) / "out.jsonl";
  // Under umask 022 a newly created file gets 0644, the mode the finished target must have; the
  // old mask is restored right after the call.
  const mode_t old_mask = ::umask(022);
  auto summary = export_to_file(make_job(log, target));
  ::umask(old_mask);
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(summary->records_written, 2u);
  EXPECT_EQ(summary->bytes_written, kLog.size());
  EXPECT_EQ(test::read_file(target), kLog);
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the source and the target remain, so no temporary file was left beside the target.
  EXPECT_EQ(entry_names(log.dir.path()), (std::set<std::string>{"app.jsonl", "out.jsonl"}));
}

TEST(ExportToFile, RefusesTheSourceUnderAnyOfItsNames) {
  LogFixture log(kLog);
  const fs::path dir = log.dir.path();
  // A symlink, a hard link and relative paths from sub all reach the source, so the refusal must
  // compare the files themselves, not path strings.
  fs::create_symlink(log.path, dir / "link.jsonl");
  fs::create_hard_link(log.path, dir / "hard.jsonl");
  fs::create_directory(dir / "sub");
  ScopedCwd cwd(dir / "sub");
  for (const fs::path& target :
       {fs::path(log.path), fs::path("../app.jsonl"), dir / "sub/../app.jsonl", dir / "link.jsonl",
        dir / "hard.jsonl"}) {
    // Allowing overwrite makes no difference: the source is refused either way.
    for (bool overwrite : {false, true}) {
      auto result = export_to_file(make_job(log, target, overwrite));
      ASSERT_FALSE(result.has_value()) << target;
      EXPECT_EQ(result.error().message(), "refusing to overwrite the source file") << target;
    }
  }
  // The source is unchanged under every name, and neither dir nor sub holds a temporary file.
  EXPECT_EQ(test::read_file(log.path), kLog);
  EXPECT_EQ(entry_names(dir),
            (std::set<std::string>{"app.jsonl", "hard.jsonl", "link.jsonl", "sub"}));
  EXPECT_TRUE(entry_names(dir / "sub").empty());
}

TEST(ExportToFile, ExistingTargetNeedsConfirmation) {
  LogFixture log(kLog);
  const fs::path target = log.dir.write("out.jsonl", "old");
  // Without overwrite, an existing target is an error that names the path, and its content stays
  // "old".
  auto refused = export_to_file(make_job(log, target));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), target.string() + " already exists");
  EXPECT_EQ(test::read_file(target), "old");

  auto replaced = export_to_file(make_job(log, target, /*overwrite=*/true));
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(test::read_file(target), kLog);
  EXPECT_EQ(entry_names(log.dir.path()), (std::set<std::string>{"app.jsonl", "out.jsonl"}));
}

TEST(ExportToFile, CancellationLeavesNothingBehind) {
  std::string big;
  for (int i = 0; i < 50000; ++i) big += kLog;
  LogFixture log(big);
  const fs::path target = log.dir.write("out.csv", "old");
  for (bool overwrite : {true}) {
    ExportJob job = make_job(log, target, overwrite, ExportFormat::kCsv);
    // The flag is set before the call, so even with overwrite allowed the export fails and the
    // existing target keeps "old".
    job.cancel->store(true);
    auto result = export_to_file(job);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "export cancelled");
  }
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(entry_names(log.dir.path()), (std::set<std::string>{"app.jsonl", "out.csv"}));

  // Cancelled from another thread while the export runs.
  ExportJob job = make_job(log, fs::path(log.dir.path()) / "new.json", false, ExportFormat::kJson);
  // The canceller waits until at least one record has been written, so the cancel arrives while
  // the export is running.
  std::thread canceller([&] {
    while (job.progress->records_written.load() == 0) std::this_thread::yield();
    job.cancel->store(true);
  });
  auto result = export_to_file(job);
  canceller.join();
  // The export may finish before the flag is seen, so only a failed run is checked. A cancelled
  // run must not leave new.json or a temporary file behind.
  if (!result.has_value()) {
    EXPECT_EQ(result.error().message(), "export cancelled");
    EXPECT_EQ(entry_names(log.dir.path()), (std::set<std::string>{"app.jsonl", "out.csv"}));
  }
}

TEST(ExportToFile, BareTargetNameGoesThroughTheCurrentDirectory) {
  LogFixture log(kLog);
  ScopedCwd cwd(log.dir.path());
  // A bare file name is resolved against the working directory that cwd sets.
  auto summary = export_to_file(make_job(log, "out.json", false, ExportFormat::kJson));
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  // JSON output is one array with one record per line, commas between records, and a closing
  // bracket and newline.
  EXPECT_EQ(test::read_file("out.json"), "[\n{\"msg\":\"a\"},\n{\"msg\":\"b\"}\n]\n");
}

TEST(ExportToFile, TemporaryFileFailureNamesTheTargetNotTheTemporaryFile) {
  LogFixture log(kLog);
  const fs::path dir = log.dir.path();
  log.dir.write("file", "");
  struct Case {
    fs::path target;
    std::string error;
  } cases[] = {
      {dir / "missing/out.jsonl", "No such file or directory"},
      {dir / "file/out.jsonl", "Not a directory"},
      {"missing/out.jsonl", "No such file or directory"},  // as typed, relative
  };
  ScopedCwd cwd(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto result = export_to_file(make_job(log, c.target));
    ASSERT_FALSE(result.has_value());
    // The message quotes the target as the job gave it, relative or absolute, never the temporary
    // file's name.
    EXPECT_EQ(result.error().message(),
              "write failed: " + c.error + " at path \"" + c.target.string() + "\"");
  }
  // No "missing" directory was created, and no temporary file was left.
  EXPECT_EQ(entry_names(dir), (std::set<std::string>{"app.jsonl", "file"}));
}

TEST(HandlePersistError, TargetAppearedOrOtherFailure) {
  test::TempDir dir;
  auto file = create_temp_file(dir.path(), ".kesa-export-", ".part");
  ASSERT_TRUE(file.has_value());
  // EEXIST means the target appeared before the persist, so it is reported as "already exists".
  // The temporary file is removed, which leaves dir empty.
  const ExportError exists = handle_persist_error("/x/out.csv", *file, IoError::from_errno(EEXIST));
  EXPECT_EQ(exists.message(), "/x/out.csv already exists");
  EXPECT_TRUE(entry_names(dir.path()).empty());
  auto other = create_temp_file(dir.path(), ".kesa-export-", ".part");
  ASSERT_TRUE(other.has_value());
  // Any other errno becomes a plain "write failed" with the system message and no path, and that
  // temporary file is removed as well.
  EXPECT_EQ(handle_persist_error("/x/out.csv", *other, IoError::from_errno(EXDEV)).message(),
            "write failed: Invalid cross-device link");
  EXPECT_TRUE(entry_names(dir.path()).empty());
}

}  // namespace
}  // namespace kesa
