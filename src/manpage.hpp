// The roff manual page printed by --man. Its head (title, NAME, SYNOPSIS,
// DESCRIPTION, OPTIONS) and its tail (EXTRA, VERSION) are generated from the one
// command definition of command.hpp, so the page can never disagree with --help;
// the KEYS section comes from KEY_BINDINGS and SEE ALSO points to --manual.
//
// The page is written piece by piece; the first failed write stops it and is
// returned (the page is then incomplete). Safe to call from any thread; the caller
// owns the sink.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace kesa::cli {

// Receives one finished piece of the page; returns the write error, if any.
using ManSink = std::function<std::expected<void, std::error_code>(std::string_view)>;

// Writes the whole page to `sink`.
std::expected<void, std::error_code> print_man_page(const ManSink& sink);

// Text made safe as roff input: backslash -> \e, then "-" -> \-, and \& in front of
// a leading "." or "'".
std::string roff_escape(std::string_view text);

}  // namespace kesa::cli
