// Where an export may go: the default file name offered by the export dialog, and whether a
// target names the opened source file.
//
// Pure path work plus a short-lived probe file; any thread may call these.
#pragma once

#include <filesystem>
#include <optional>

#include "core/export/export_format.hpp"

namespace kesa {

// The source's file stem + ".selection." + the format's extension, in the source's directory
// when a probe file can be created there, else in the current directory; "kesa-export." + the
// extension in the current directory for a source without a path. Never fails.
std::filesystem::path default_export_path(const std::optional<std::filesystem::path>& source_path,
                                          ExportFormat format);

// Whether `a` and `b` name the same existing file: equal canonical paths, or the same device
// and inode (a hard link). False when either does not exist.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace kesa
