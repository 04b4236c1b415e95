// simdjson's library, opened on first use.
//
// Debian ships simdjson only as a shared library, and that library needs the shared C++
// runtime, whose loading and relocation is most of the time a process spends before `main`.
// simdjson's header inlines nearly everything the scan path uses; the few functions it leaves
// to the library (`simdjson::get_active_implementation` above all) are defined in
// simdjson_loader.cpp, which opens the library the first time one is called, so a process that
// never parses with simdjson (the viewer's first screen, --version, --help) never loads it.
//
// Thread-safe: the library is opened once, by whichever thread asks first.
#pragma once

namespace kesa::json {

// Opens simdjson's library if no call has yet; false when it cannot be opened, and then every
// later call is false too. Callers check it before their first simdjson parser: without it the
// scan path reads every line with our reader.
bool simdjson_available() noexcept;

}  // namespace kesa::json
