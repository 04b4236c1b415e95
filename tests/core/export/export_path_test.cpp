/*
 * Tests default_export_path, which proposes "<stem>.selection.<format>" beside the source, or in
 * the working directory when the source's directory cannot take a new file. It also tests
 * same_file, which decides whether two paths reach one file, and TempFile, the temporary file an
 * export writes into and persists onto its target. The tests run in a TempDir under ScopedCwd.
 * They check directory listings afterwards to show that the path probe and dropped temporary files
 * leave nothing behind.
 */
#include "core/export/export_path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/platform/temp_file.hpp"
#include "support/process.hpp"

namespace kesa {
namespace {

namespace fs = std::filesystem;
using test::entry_names;
using test::ScopedCwd;

TEST(DefaultExportPath, BesideTheSourceOrInTheCurrentDirectory) {
  test::TempDir tmp;
  fs::create_directory(fs::path(tmp.path()) / "logs");
  tmp.write("logs/app.jsonl", "{}\n");
  ScopedCwd cwd(tmp.path());
  const fs::path here = fs::current_path();

  // A relative source keeps its relative parent, and its last extension is replaced by
  // ".selection.csv".
  EXPECT_EQ(default_export_path(fs::path("logs/app.jsonl"), ExportFormat::kCsv),
            fs::path("logs/app.selection.csv"));
  // Without a source the name is kesa-export with the format's name, placed in the absolute
  // working directory.
  EXPECT_EQ(default_export_path(std::nullopt, ExportFormat::kHtml), here / "kesa-export.html");
  // A bare file name has no parent, so it goes to the working directory. Only the last extension
  // is dropped.
  EXPECT_EQ(default_export_path(fs::path("app.log.jsonl"), ExportFormat::kJson),
            here / "app.log.selection.json");
  // For a dot file the whole name is the stem.
  EXPECT_EQ(default_export_path(fs::path("logs/.hidden"), ExportFormat::kJsonl),
            fs::path("logs/.hidden.selection.jsonl"));
  // The root has no file name, so the stem becomes "kesa" in the working directory.
  EXPECT_EQ(default_export_path(fs::path("/"), ExportFormat::kJsonl),
            here / "kesa.selection.jsonl");
  // The probe leaves nothing behind.
  EXPECT_EQ(entry_names(fs::path(tmp.path()) / "logs"), std::set<std::string>{"app.jsonl"});

  // A parent that cannot take the file falls back to the current directory: one that is a
  // regular file (refused even to root), and one without write permission.
  tmp.write("plain", "x");
  // "plain" is a regular file, so it cannot hold app.jsonl and the proposal falls back to the
  // working directory.
  EXPECT_EQ(default_export_path(fs::path("plain/app.jsonl"), ExportFormat::kCsv),
            here / "app.selection.csv");
  EXPECT_EQ(entry_names(fs::path(tmp.path())), (std::set<std::string>{"logs", "plain"}));
}

TEST(DefaultExportPath, ReadOnlyParentFallsBack) {
  // Root can write into a read-only directory, so the fallback cannot be seen when running as
  // root.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  test::TempDir tmp;
  ScopedCwd cwd(tmp.path());
  const fs::path here = fs::current_path();
  fs::create_directory(fs::path(tmp.path()) / "logs");
  fs::permissions(fs::path(tmp.path()) / "logs", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(default_export_path(fs::path("logs/app.jsonl"), ExportFormat::kCsv),
            here / "app.selection.csv");
  // Write permission is restored so TempDir can remove the directory.
  fs::permissions(fs::path(tmp.path()) / "logs", fs::perms::owner_all);
}

TEST(DefaultExportPath, InvalidUtf8InTheStemIsReplaced) {
  test::TempDir tmp;
  ScopedCwd cwd(tmp.path());
  // The invalid byte in the stem becomes a replacement sequence. As a bare name, the path lands in
  // the working directory.
  EXPECT_EQ(default_export_path(fs::path("a\xFF.jsonl"), ExportFormat::kCsv),
            fs::current_path() / "a\xEF\xBF\xBD.selection.csv");
}

TEST(SameFile, OtherFormsOfOnePath) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path source = tmp.write("app.jsonl", "{}\n");
  tmp.write("other.jsonl", "{}\n");
  fs::create_symlink(source, dir / "link.jsonl");
  fs::create_hard_link(source, dir / "hard.jsonl");
  fs::create_directory(dir / "sub");
  ScopedCwd cwd(dir / "sub");

  // Relative forms resolve against sub, and a path that does not exist is never the same file.
  EXPECT_TRUE(same_file(source, source));
  EXPECT_TRUE(same_file("../app.jsonl", source));
  EXPECT_TRUE(same_file(dir / "sub/../app.jsonl", source));
  EXPECT_TRUE(same_file(dir / "link.jsonl", source));
  EXPECT_TRUE(same_file(dir / "hard.jsonl", source));
  EXPECT_FALSE(same_file(dir / "other.jsonl", source));
  EXPECT_FALSE(same_file(dir / "missing.jsonl", source));
}

TEST(TempFile, NamesModeAndCleanup) {
  test::TempDir tmp;
  // Under umask 027 the temporary file is expected to get 0640.
  const mode_t old_mask = ::umask(027);
  auto file = create_temp_file(tmp.path(), ".kesa-export-", ".part");
  ::umask(old_mask);
  ASSERT_TRUE(file.has_value()) << file.error().text;
  const std::string name = file->path().filename().string();
  // The name is the prefix, six alphanumeric characters and the suffix: 13 + 6 + 5 bytes.
  ASSERT_EQ(name.size(), std::string(".kesa-export-").size() + 6 + 5);
  EXPECT_TRUE(name.starts_with(".kesa-export-"));
  EXPECT_TRUE(name.ends_with(".part"));
  for (char c : name.substr(13, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  struct stat st;
  ASSERT_EQ(::stat(file->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The descriptor is close-on-exec, so child processes do not inherit it.
  EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);

  { TempFile dropped = std::move(*file); }
  EXPECT_TRUE(entry_names(tmp.path()).empty());
}

TEST(TempFile, PersistWithAndWithoutReplacing) {
  test::TempDir tmp;
  const fs::path target = tmp.write("out.json", "old");
  auto file = create_temp_file(tmp.path(), ".kesa-export-", ".part");
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(::write(file->fd(), "new", 3), 3);
  // Without replacing, an existing target is refused with kAlreadyExists. With replacing, the
  // temporary file becomes the target, and no .part file remains.
  auto refused = file->persist(target, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, IoError::Kind::kAlreadyExists);
  EXPECT_EQ(test::read_file(target), "old");
  ASSERT_TRUE(file->persist(target, true).has_value());
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(entry_names(tmp.path()), std::set<std::string>{"out.json"});
}

TEST(TempFile, CreationFailureNamesThePath) {
  auto file = create_temp_file("/nonexistent-dir-for-kesa", ".kesa-export-", ".part");
  ASSERT_FALSE(file.has_value());
  // The random part of the name is not known, so only the message and path prefix at the start and
  // the suffix at the end are compared.
  EXPECT_TRUE(file.error().text.starts_with(
      "No such file or directory at path \"/nonexistent-dir-for-kesa/.kesa-export-"))
      << file.error().text;
  EXPECT_TRUE(file.error().text.ends_with(".part\""));
}

}  // namespace
}  // namespace kesa
