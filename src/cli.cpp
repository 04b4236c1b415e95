/*
 * Turns the parser's Matches into the typed Cli. Each id that the definition always supplies (the
 * six flags and time_format) must be present, or the call fails with a CliError naming it. The
 * optional arguments fill their field only when given. The checks run in field order, so the first
 * missing id is the one reported.
 */
#include "cli.hpp"

#include <charconv>

namespace kesa::cli {

std::string_view plain_format_name(PlainFormat format) {
  return format == PlainFormat::kTable ? "table" : "jsonl";
}

std::optional<PlainFormat> plain_format_from_name(std::string_view name) {
  if (name == "jsonl") return PlainFormat::kJsonl;
  if (name == "table") return PlainFormat::kTable;
  return std::nullopt;
}

CliError CliError::missing(std::string_view id) {
  return {"the following required argument was not provided: " + std::string(id)};
}

std::expected<Cli, CliError> cli_from_matches(const Matches& matches) {
  Cli cli;
  // Copies a flag into its field only when the matches hold it, and reports whether they did; a
  // false return leaves the field at its default.
  auto required_flag = [&](std::string_view id, bool& field) -> bool {
    auto value = matches.flag(id);
    if (value) field = *value;
    return value.has_value();
  };
  cli.file = matches.one("file");
  if (!required_flag("web", cli.web)) return std::unexpected(CliError::missing("web"));
  if (!required_flag("no_open", cli.no_open)) return std::unexpected(CliError::missing("no_open"));
  if (auto port = matches.one("port")) {
    std::uint16_t value = 0;
    std::from_chars(port->data(), port->data() + port->size(), value);
    cli.port = value;
  }
  // Keeps every value in order, so all pieces of every --columns arrive as one list.
  if (const auto* columns = matches.values_of("columns")) cli.columns = *columns;
  if (auto level = matches.one("level")) {
    // A level text that parse_level_filter rejects leaves cli.level empty.
    if (auto filter = parse_level_filter(*level)) cli.level = *filter;
  }
  // An unknown name gives an empty optional here.
  if (auto plain = matches.one("plain")) cli.plain = plain_format_from_name(*plain);
  if (!required_flag("no_color", cli.no_color))
    return std::unexpected(CliError::missing("no_color"));
  auto time_format = matches.one("time_format");
  if (!time_format) return std::unexpected(CliError::missing("time_format"));
  cli.time_format = *time_format;
  if (!required_flag("utc", cli.utc)) return std::unexpected(CliError::missing("utc"));
  if (!required_flag("manual", cli.manual)) return std::unexpected(CliError::missing("manual"));
  if (!required_flag("man", cli.man)) return std::unexpected(CliError::missing("man"));
  return cli;
}

}  // namespace kesa::cli
