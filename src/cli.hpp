// The parsed command line of kesa (`Cli`) and the plain-output format (`PlainFormat`),
// taken out of the parser's matches. Values only; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arg_parser.hpp"
#include "core/record/level.hpp"

namespace kesa::cli {

enum class PlainFormat : std::uint8_t {
  kJsonl = 0,  // "jsonl": original lines, unchanged
  kTable = 1,  // "table": aligned text columns without colours or escape sequences
};

// "jsonl" or "table".
std::string_view plain_format_name(PlainFormat format);
std::optional<PlainFormat> plain_format_from_name(std::string_view name);

struct Cli {
  std::optional<std::string> file;  // raw operating-system bytes; "-" means standard input
  bool web = false;
  bool no_open = false;
  std::optional<std::uint16_t> port;
  std::optional<std::vector<std::string>> columns;  // every piece of every --columns
  std::optional<LevelFilter> level;
  std::optional<PlainFormat> plain;
  bool no_color = false;
  std::string time_format = "%Y-%m-%d %H:%M:%S %z";
  bool utc = false;
  bool manual = false;
  bool man = false;
};

// A field that the matches lack although the definition always supplies it.
struct CliError {
  std::string text;  // "the following required argument was not provided: {id}"

  static CliError missing(std::string_view id);
  const std::string& message() const { return text; }
  bool operator==(const CliError&) const = default;
};

std::expected<Cli, CliError> cli_from_matches(const Matches& matches);

}  // namespace kesa::cli
