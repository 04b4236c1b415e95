// The program's name and version, shared by every mode.
#pragma once

namespace kesa {

inline constexpr const char* kProgramName = "kesa";
const char* program_version();

}  // namespace kesa
