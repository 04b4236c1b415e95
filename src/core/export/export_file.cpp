#include "core/export/export_file.hpp"

#include <sys/stat.h>

#include <system_error>

namespace kesa {
namespace {

// The directory of the temporary file: the target's parent, or "." without one; made absolute.
std::expected<std::filesystem::path, IoError> target_dir(const std::filesystem::path& target) {
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  if (dir.is_absolute()) return dir;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  return cwd / dir;
}

// A temporary file that cannot be created is reported under the path the user asked for: the
// temporary name means nothing to them. "Too many temporary files" keeps its directory.
IoError at_target(IoError error, const std::filesystem::path& target) {
  if (error.os_error == 0) return error;
  IoError named = IoError::from_errno(error.os_error);
  named.text += " at path " + quote_path(target);
  return named;
}

}  // namespace

ExportError handle_persist_error(const std::filesystem::path& target, TempFile& file,
                                 IoError error) {
  file.remove();
  if (error.kind == IoError::Kind::kAlreadyExists) return ExportError::target_exists(target);
  return ExportError::write_failed(std::move(error));
}

std::expected<ExportSummary, ExportError> export_to_file(const ExportJob& job) {
  if (job.source_path && same_file(job.target, *job.source_path)) {
    return std::unexpected(ExportError::source_target());
  }
  struct stat st;
  if (!job.overwrite && ::lstat(job.target.c_str(), &st) == 0) {
    return std::unexpected(ExportError::target_exists(job.target));
  }
  auto dir = target_dir(job.target);
  if (!dir) return std::unexpected(ExportError::write_failed(std::move(dir.error())));
  auto file = create_temp_file(*dir, ".kesa-export-", ".part");
  if (!file) {
    return std::unexpected(
        ExportError::write_failed(at_target(std::move(file.error()), job.target)));
  }

  // From here on every early return drops `file`, which removes the temporary file.
  FdWriter writer(file->fd());
  auto summary = export_records(*job.source, job.request, writer, *job.progress, *job.cancel);
  if (!summary) return std::unexpected(std::move(summary.error()));
  if (auto synced = file->sync(); !synced) {
    return std::unexpected(ExportError::write_failed(std::move(synced.error())));
  }
  if (auto persisted = file->persist(job.target, job.overwrite); !persisted) {
    if (!job.overwrite) {
      return std::unexpected(handle_persist_error(job.target, *file, std::move(persisted.error())));
    }
    return std::unexpected(ExportError::write_failed(std::move(persisted.error())));
  }
  return *summary;
}

}  // namespace kesa
