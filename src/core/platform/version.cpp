/*
 * Gives the program's version as the string that the KESA_VERSION macro expands to.
 */
#include "core/platform/version.hpp"

namespace kesa {

const char* program_version() { return KESA_VERSION; }

}  // namespace kesa
