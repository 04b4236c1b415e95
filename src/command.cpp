/*
 * Builds the single CommandDef that the parser and help read, and checks single values against it.
 * cli_definition appends the arguments in the order help lists them. It uses two local builders
 * for flags and one-value options, then adjusts kind, delimiter, defaults and cross-argument rules
 * on the returned copies. check_value applies an argument's check to one value, and
 * CommandDef::find looks arguments up by id.
 */
#include "command.hpp"

#include <charconv>
#include <cstdint>

#include "core/platform/version.hpp"
#include "core/record/level.hpp"

namespace kesa::cli {
namespace {

// Printed after the argument list in help; the example descriptions line up at one column, so
// added lines need the same padding.
constexpr std::string_view kAfterHelp =
    "Examples:\n"
    "  kesa app.jsonl                    open a log file in the terminal viewer\n"
    "  kesa                              pick a file in the current directory\n"
    "  kubectl logs pod | kesa           page piped logs (keyboard still works)\n"
    "  kesa --level warn app.jsonl       show WARN and more severe records\n"
    "  kesa --level =error app.jsonl     show only ERROR records\n"
    "  kesa --columns time,level,message,service app.jsonl\n"
    "  kesa --web app.jsonl              browse in a local 127.0.0.1-only web UI\n"
    "  kesa app.jsonl | grep timeout     non-terminal stdout: raw JSONL passthrough\n"
    "  kesa --plain=table app.jsonl      plain text table without escape codes\n"
    "\n"
    "Keys: arrows/hjkl move, / search, Enter detail, Space mark, e export, ? help, q quit.\n"
    "Run `kesa --manual` for the full manual.";

ArgDef flag(std::string_view id, std::string_view long_name, std::string_view help) {
  ArgDef a;
  a.id = id;
  a.long_name = long_name;
  a.kind = ArgKind::kFlag;
  a.help = help;
  return a;
}

// Always kSingle; callers change the kind afterwards when an option repeats or takes an attached
// optional value.
ArgDef option(std::string_view id, std::string_view long_name, std::string_view value_name,
              ValueCheck check, std::string_view help) {
  ArgDef a;
  a.id = id;
  a.long_name = long_name;
  a.value_name = value_name;
  a.kind = ArgKind::kSingle;
  a.check = check;
  a.help = help;
  return a;
}

}  // namespace

// Linear scan in definition order, and the first match wins. The pointer points into args, so it
// stays valid only while args is neither resized nor destroyed.
const ArgDef* CommandDef::find(std::string_view id) const {
  for (const auto& arg : args) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

CommandDef cli_definition() {
  CommandDef def;
  def.name = kProgramName;
  def.version = program_version();
  def.about = "A small, fast, read-only pager for JSON Lines logs";
  def.after_help = kAfterHelp;

  ArgDef file;
  file.id = "file";
  file.value_name = "FILE";
  file.kind = ArgKind::kPositional;
  file.check = ValueCheck::kNativePath;
  file.help =
      "Log file to open; `-` reads standard input. Without FILE, piped stdin is read, "
      "otherwise a file picker opens";
  def.args.push_back(file);

  def.args.push_back(
      flag("web", "web", "Serve a browser UI on 127.0.0.1 instead of the terminal viewer"));

  ArgDef no_open =
      flag("no_open", "no-open", "With --web: print the URL but do not launch a browser");
  // The link to --web is by id, so renaming the web argument's id must change this field too.
  no_open.requires_arg = "web";
  def.args.push_back(no_open);

  ArgDef port = option("port", "port", "N", ValueCheck::kPort,
                       "With --web: TCP port on 127.0.0.1 (0 = random free port)");
  port.requires_arg = "web";
  def.args.push_back(port);

  ArgDef columns =
      option("columns", "columns", "LIST", ValueCheck::kText,
             "Initial visible columns, comma separated (time, level, message or field paths)");
  // Switched to kAppend after option() so each --columns adds values, and the delimiter splits
  // "time,level" into two values.
  columns.kind = ArgKind::kAppend;
  columns.value_delimiter = ',';
  def.args.push_back(columns);

  def.args.push_back(
      option("level", "level", "LEVEL", ValueCheck::kLevelFilter,
             "Initial level filter: `warn` shows WARN and above, `=warn` shows only WARN"));

  ArgDef plain = option("plain", "plain", "FORMAT", ValueCheck::kChoice,
                        "Noninteractive output to stdout (default when stdout is not a "
                        "terminal: jsonl)");
  // A bare --plain takes missing_value "jsonl", while --plain=table attaches its value;
  // possible_values is the kChoice list, matched with letter case.
  plain.kind = ArgKind::kAttachedOptional;
  plain.possible_values = {
      {"jsonl", "Original lines, unchanged"},
      {"table", "Aligned text columns without colors or escape sequences"},
  };
  plain.missing_value = "jsonl";
  plain.conflicts_with = "web";
  def.args.push_back(plain);

  def.args.push_back(
      flag("no_color", "no-color",
           "Disable colors and text styling (also honored via the NO_COLOR environment variable)"));

  ArgDef time_format = option("time_format", "time-format", "FMT", ValueCheck::kText,
                              "strftime pattern for the time column");
  // Because the option has a default, the matches always hold time_format, which cli_from_matches
  // requires.
  time_format.default_value = "%Y-%m-%d %H:%M:%S %z";
  def.args.push_back(time_format);

  def.args.push_back(flag("utc", "utc", "Show times in UTC instead of the local timezone"));
  def.args.push_back(flag("manual", "manual", "Print the full plain-text manual and exit"));
  def.args.push_back(flag("man", "man", "Print the manual page in roff format and exit"));
  return def;
}

std::expected<void, ValueError> check_value(const ArgDef& arg, std::string_view value) {
  switch (arg.check) {
    case ValueCheck::kPort: {
      std::uint16_t port = 0;
      // The uint16_t target does the range check: "65536" fails with result_out_of_range, and "-1"
      // fails with invalid_argument. "80x" parses 80 but leaves end short of the value's end, so
      // the end test rejects it.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return std::unexpected(ValueError{"expected an integer from 0 to 65535"});
      }
      return {};
    }
    case ValueCheck::kLevelFilter: {
      auto filter = parse_level_filter(value);
      if (!filter) {
        // Passes on parse_level_filter's own message, which is shown after "invalid value".
        return std::unexpected(ValueError{filter.error().message()});
      }
      return {};
    }
    // kNone, kNativePath, kText and kChoice always pass here.
    default:
      return {};
  }
}

}  // namespace kesa::cli
