/*
 * Tests the command-line definition and parser: the argument table and help texts from
 * cli_definition, the Cli record that parse_arguments plus cli_from_matches build from argument
 * lists, and the exact usage-error texts. Two helpers run both stages, and problem strips the
 * shared error framing so each case compares only the first message.
 */
#include "command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arg_parser.hpp"
#include "cli.hpp"

namespace kesa::cli {
namespace {

// Only a stop from the argument parse comes back as an error; cli_from_matches is expected to
// succeed on any matches that parsed, and a failure there is recorded as a test failure.
std::expected<Cli, ParseStop> parse(std::vector<std::string> args) {
  auto matches = parse_arguments(cli_definition(), args);
  if (!matches) return std::unexpected(matches.error());
  auto cli = cli_from_matches(*matches);
  EXPECT_TRUE(cli.has_value());
  return *cli;
}

// The first line of a usage error, without "error: ".
std::string problem(std::vector<std::string> args) {
  auto parsed = parse(args);
  EXPECT_FALSE(parsed.has_value());
  // A successful parse returns an empty text so the caller's comparison fails readably instead of
  // reading error().
  if (parsed) return "";
  EXPECT_EQ(parsed.error().kind, ParseStop::Kind::kUsageError);
  EXPECT_EQ(parsed.error().exit_status(), 2);
  const std::string& text = parsed.error().text;
  EXPECT_TRUE(text.starts_with("error: ")) << text;
  EXPECT_NE(text.find("\n\nUsage: kesa [OPTIONS] [FILE]\n\nFor more information, try '--help'.\n"),
            std::string::npos)
      << text;
  // Seven is the length of "error: ", and the cut ends before the usage block, so "error:
  // unexpected argument 'b.jsonl' found" followed by the usage block gives "unexpected argument
  // 'b.jsonl' found".
  return text.substr(7, text.find("\n\nUsage:") - 7);
}

TEST(CommandDefinition, TwelveArgumentsInOrderWithLongNames) {
  CommandDef def = cli_definition();
  EXPECT_EQ(def.name, "kesa");
  EXPECT_EQ(def.version, "0.1.0");
  EXPECT_EQ(def.about, "A small, fast, read-only pager for JSON Lines logs");
  std::vector<std::string> ids, longs;
  // Every argument is long-only; the positional "file" carries an empty long name, and ids use
  // underscores where long names use hyphens.
  for (const auto& arg : def.args) {
    ids.emplace_back(arg.id);
    longs.emplace_back(arg.long_name);
    EXPECT_FALSE(arg.short_name.has_value()) << arg.id;
  }
  EXPECT_EQ(ids,
            (std::vector<std::string>{"file", "web", "no_open", "port", "columns", "level", "plain",
                                      "no_color", "time_format", "utc", "manual", "man"}));
  EXPECT_EQ(longs,
            (std::vector<std::string>{"", "web", "no-open", "port", "columns", "level", "plain",
                                      "no-color", "time-format", "utc", "manual", "man"}));
}

TEST(CommandDefinition, AfterHelpExamplesAlignAtColumn37) {
  std::string text(cli_definition().after_help);
  EXPECT_FALSE(text.ends_with("\n"));
  std::vector<std::string> lines;
  // Splits at each line feed, the last piece running to the end of the text; because the text has
  // no final line feed, no empty last line appears.
  for (std::size_t start = 0;;) {
    auto cut = text.find('\n', start);
    lines.push_back(text.substr(start, cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Examples:");
  for (int i = 1; i <= 9; ++i) {
    const std::string& line = lines[i];
    ASSERT_TRUE(line.starts_with("  kesa") || line.starts_with("  kubectl")) << line;
    // The sixth line is a bare command with no description to align, so it is compared whole.
    if (i == 6) {
      EXPECT_EQ(line, "  kesa --columns time,level,message,service app.jsonl");
      continue;
    }
    ASSERT_GT(line.size(), 37u) << line;
    // Index 35 is the last padding space and index 36 the description's first character, so every
    // description begins at column 37 counting from 1.
    EXPECT_NE(line[36], ' ') << line;
    EXPECT_EQ(line[35], ' ') << line;
  }
  EXPECT_EQ(lines[2], "  kesa                              pick a file in the current directory");
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(
      lines[11],
      "Keys: arrows/hjkl move, / search, Enter detail, Space mark, e export, ? help, q quit.");
  EXPECT_EQ(lines[12], "Run `kesa --manual` for the full manual.");
}

TEST(ParseCli, NoArgumentsGivesDefaults) {
  auto cli = parse({});
  ASSERT_TRUE(cli);
  // Only time_format has a default; every other field stays unset or false.
  EXPECT_FALSE(cli->file);
  EXPECT_FALSE(cli->web || cli->no_open || cli->no_color || cli->utc || cli->manual || cli->man);
  EXPECT_FALSE(cli->port);
  EXPECT_FALSE(cli->columns);
  EXPECT_FALSE(cli->level);
  EXPECT_FALSE(cli->plain);
  EXPECT_EQ(cli->time_format, "%Y-%m-%d %H:%M:%S %z");
}

TEST(ParseCli, EveryOptionRead) {
  // A separate value beginning with "=" is still taken as the level, and that leading "=" selects
  // exact matching.
  auto cli = parse({"--web", "--no-open", "--port=8080", "--columns", "time,level", "--level",
                    "=error", "--no-color", "--time-format", "%H:%M", "--utc", "app.jsonl"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->file, "app.jsonl");
  EXPECT_TRUE(cli->web && cli->no_open && cli->no_color && cli->utc);
  EXPECT_EQ(cli->port, 8080);
  EXPECT_EQ(cli->columns, (std::vector<std::string>{"time", "level"}));
  EXPECT_EQ(cli->level, (LevelFilter{Level::kError, LevelMode::kExactly}));
  EXPECT_EQ(cli->time_format, "%H:%M");
  EXPECT_FALSE(cli->plain);
}

TEST(ParseCli, PlainTakesOnlyAnAttachedValue) {
  auto bare = parse({"--plain", "app.jsonl"});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->plain, PlainFormat::kJsonl);
  EXPECT_EQ(bare->file, "app.jsonl");

  // A value in the next argument is never taken: "table" becomes the FILE, and the format stays
  // the bare default, jsonl.
  auto next = parse({"--plain", "table"});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->plain, PlainFormat::kJsonl);
  EXPECT_EQ(next->file, "table");

  auto attached = parse({"--plain=table"});
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->plain, PlainFormat::kTable);
  EXPECT_FALSE(attached->file);

  // An option right after --plain is parsed as its own option.
  auto before_option = parse({"--plain", "--utc"});
  ASSERT_TRUE(before_option);
  EXPECT_TRUE(before_option->utc);
}

TEST(ParseCli, ColumnsAccumulateKeepingEmptyPieces) {
  // Repeated --columns append, each value split at commas, keeping empty pieces and surrounding
  // spaces: "a,,b" adds "a", "" and "b".
  auto cli = parse(
      {"--columns", "time,level", "--columns=service", "--columns", "a,,b", "--columns", " x "});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->columns,
            (std::vector<std::string>{"time", "level", "service", "a", "", "b", " x "}));
  // A lone "-" is a value here, and an attached "-%H" is accepted although a separate "-%H" is a
  // usage error in UsageErrors.
  auto dash = parse({"--columns", "-", "--time-format=-%H"});
  ASSERT_TRUE(dash);
  EXPECT_EQ(dash->columns, (std::vector<std::string>{"-"}));
  EXPECT_EQ(dash->time_format, "-%H");
  auto empty = parse({"--columns="});
  ASSERT_TRUE(empty);
  // An empty attached list still yields one empty column name.
  EXPECT_EQ(empty->columns, (std::vector<std::string>{""}));
}

TEST(ParseCli, LevelValues) {
  struct Case {
    std::string value;
    LevelFilter want;
  };
  // Surrounding spaces are trimmed, "warning" reads as warn, and a leading "=" turns at-least into
  // exactly, even with spaces after it.
  const Case cases[] = {
      {"=error", {Level::kError, LevelMode::kExactly}},
      {" WARN ", {Level::kWarn, LevelMode::kAtLeast}},
      {"warning", {Level::kWarn, LevelMode::kAtLeast}},
      {"= warn", {Level::kWarn, LevelMode::kExactly}},
  };
  for (const auto& c : cases) {
    auto cli = parse({"--level", c.value});
    ASSERT_TRUE(cli) << c.value;
    EXPECT_EQ(cli->level, c.want) << c.value;
    // Each value is tried both as a separate argument and attached with "=".
    auto attached = parse({"--level=" + c.value});
    ASSERT_TRUE(attached) << c.value;
    EXPECT_EQ(attached->level, c.want) << c.value;
  }
}

TEST(ParseCli, PortRange) {
  // Both ends of the port range parse; 65536 and -1 fail in UsageErrors.
  EXPECT_EQ(parse({"--web", "--port", "0"})->port, 0);
  EXPECT_EQ(parse({"--web", "--port", "65535"})->port, 65535);
}

TEST(ParseCli, DoubleDashEndsOptions) {
  // After "--" everything is positional, even an option name or a second "--".
  auto cli = parse({"--utc", "--", "--web"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->file, "--web");
  EXPECT_FALSE(cli->web);
  EXPECT_EQ(parse({"--", "-"})->file, "-");
  // A lone "-" is a FILE even without a "--" before it.
  EXPECT_EQ(parse({"-"})->file, "-");
  EXPECT_EQ(parse({"--", "--"})->file, "--");
}

TEST(ParseCli, FileMayHoldAnyBytes) {
  // The FILE keeps invalid UTF-8 bytes unchanged, whereas option values with such bytes are usage
  // errors.
  auto cli = parse({"\xFF\xFE.jsonl"});
  ASSERT_TRUE(cli);
  EXPECT_EQ(cli->file, "\xFF\xFE.jsonl");
}

// Near-miss names, single-dash forms included, get a suggestion; other unknown names get the tip
// to pass them after "--".
TEST(ParseCli, UsageErrors) {
  // Plain formats match case-sensitively and only a near miss gets a tip. --no-open and --port
  // each require --web, and --plain conflicts with --web in either order. Repeating an option, or
  // attaching a value to a flag, is refused.
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // The quoted unknown level is the value trimmed at its end with one leading "=" removed, so "=
  // loud " is quoted as '  loud' and "==warn" as '=warn'.
  const std::string unknown_level =
      "(expected trace, debug, info, warn, error, fatal or panic, optionally prefixed by '=')";
  // A following option, a "--", or a separate value beginning with "-" counts as no value at all,
  // while an attached "=-1" is parsed and rejected as a value; an empty FILE is likewise a missing
  // value.
  const Case cases[] = {
      {{"--lvel", "warn"},
       "unexpected argument '--lvel' found\n\n  tip: a similar argument exists: '--level'"},
      {{"--no-colour"},
       "unexpected argument '--no-colour' found\n\n  tip: a similar argument exists: "
       "'--no-color'"},
      {{"--colums=a"},
       "unexpected argument '--colums' found\n\n  tip: a similar argument exists: '--columns'"},
      {{"-level", "warn"},
       "unexpected argument '-level' found\n\n  tip: a similar argument exists: '--level'"},
      {{"--zzz"},
       "unexpected argument '--zzz' found\n\n  tip: to pass '--zzz' as a value, use '-- --zzz'"},
      {{"-x"}, "unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'"},
      {{"a.jsonl", "b.jsonl"}, "unexpected argument 'b.jsonl' found"},
      {{"--port"}, "a value is required for '--port <N>' but none was supplied"},
      {{"--columns"}, "a value is required for '--columns <LIST>' but none was supplied"},
      {{"--level"}, "a value is required for '--level <LEVEL>' but none was supplied"},
      {{"--time-format"}, "a value is required for '--time-format <FMT>' but none was supplied"},
      {{"--level", "--web"}, "a value is required for '--level <LEVEL>' but none was supplied"},
      {{"--columns", "--", "a"},
       "a value is required for '--columns <LIST>' but none was supplied"},
      {{"--time-format", "-%H"},
       "a value is required for '--time-format <FMT>' but none was supplied"},
      {{"--web", "--port", "-1"}, "a value is required for '--port <N>' but none was supplied"},
      {{""}, "a value is required for '[FILE]' but none was supplied"},
      {{"--", ""}, "a value is required for '[FILE]' but none was supplied"},
      {{"--web", "--port", "65536"},
       "invalid value '65536' for '--port <N>': expected an integer from 0 to 65535"},
      {{"--web", "--port=-1"},
       "invalid value '-1' for '--port <N>': expected an integer from 0 to 65535"},
      {{"--web", "--port", "80x"},
       "invalid value '80x' for '--port <N>': expected an integer from 0 to 65535"},
      {{"--web", "--port="},
       "invalid value '' for '--port <N>': expected an integer from 0 to 65535"},
      {{"--plain=tabel"},
       "invalid value 'tabel' for '--plain[=<FORMAT>]'\n  [possible values: jsonl, table]\n\n"
       "  tip: a similar value exists: 'table'"},
      {{"--plain=JSONL"},
       "invalid value 'JSONL' for '--plain[=<FORMAT>]'\n  [possible values: jsonl, table]"},
      {{"--plain=xml"},
       "invalid value 'xml' for '--plain[=<FORMAT>]'\n  [possible values: jsonl, table]"},
      {{"--plain=\xFFtable"},
       "invalid value '\xEF\xBF\xBDtable' for '--plain[=<FORMAT>]'\n  [possible values: jsonl, "
       "table]\n\n  tip: a similar value exists: 'table'"},
      {{"--level", "==warn"},
       "invalid value '==warn' for '--level <LEVEL>': unknown level '=warn' " + unknown_level},
      {{"--level", "="},
       "invalid value '=' for '--level <LEVEL>': unknown level '' " + unknown_level},
      {{"--level", "loud"},
       "invalid value 'loud' for '--level <LEVEL>': unknown level 'loud' " + unknown_level},
      {{"--level", "=  loud "},
       "invalid value '=  loud ' for '--level <LEVEL>': unknown level '  loud' " + unknown_level},
      {{"--level", "w\xFFrn"},
       "invalid UTF-8 in the value 'w\xEF\xBF\xBDrn' for '--level <LEVEL>'"},
      {{"--columns", "\xC3("}, "invalid UTF-8 in the value '\xEF\xBF\xBD(' for '--columns <LIST>'"},
      {{"--time-format=%H\xED\xA0\x80"},
       "invalid UTF-8 in the value '%H\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD' for '--time-format "
       "<FMT>'"},
      {{"--no-open"},
       "the following required argument was not provided: '--web'\n\n  tip: '--no-open' "
       "requires it"},
      {{"--port", "8080"},
       "the following required argument was not provided: '--web'\n\n  tip: '--port <N>' "
       "requires it"},
      {{"--web", "--plain"}, "the argument '--plain[=<FORMAT>]' cannot be used with '--web'"},
      {{"--plain=table", "--web"}, "the argument '--plain[=<FORMAT>]' cannot be used with '--web'"},
      {{"--level", "warn", "--level=error"},
       "the argument '--level <LEVEL>' cannot be used multiple times"},
      {{"--utc", "--utc"}, "the argument '--utc' cannot be used multiple times"},
      {{"--plain", "--plain"}, "the argument '--plain[=<FORMAT>]' cannot be used multiple times"},
      {{"--utc=yes"}, "unexpected value 'yes' for '--utc' found; no more were expected"},
      {{"--help=1"}, "unexpected value '1' for '--help' found; no more were expected"},
  };
  for (const auto& c : cases) {
    // Each case is labelled by its first argument in failure output.
    EXPECT_EQ(problem(c.args), c.problem) << c.args.front();
  }
}

TEST(ParseCli, HelpAndVersionStopTheParse) {
  // Help stops the parse before requirement and conflict checks: "--port 1 -h" lacks --web and
  // "--plain --web --help" conflicts, yet both give help with exit status 0.
  for (auto args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"--port", "1", "-h"}, {"--plain", "--web", "--help"}}) {
    auto parsed = parse(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, ParseStop::Kind::kHelp);
    EXPECT_EQ(parsed.error().exit_status(), 0);
  }
  auto version = parse({"--utc", "-V"});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().kind, ParseStop::Kind::kVersion);
  EXPECT_EQ(version.error().text, "kesa 0.1.0\n");
  EXPECT_EQ(parse({"--version"}).error().text, "kesa 0.1.0\n");
  // An error before the help flag is reported; one after it is never reached.
  EXPECT_EQ(parse({"--bogus", "-h"}).error().kind, ParseStop::Kind::kUsageError);
  EXPECT_EQ(parse({"-h", "--bogus"}).error().kind, ParseStop::Kind::kHelp);
}

TEST(Help, ShortAndLongHoldEveryText) {
  CommandDef def = cli_definition();
  std::string brief = render_help(def, false);
  std::string full = render_help(def, true);
  for (const std::string& text : {brief, full}) {
    EXPECT_TRUE(text.starts_with(
        "A small, fast, read-only pager for JSON Lines logs\n\nUsage: kesa [OPTIONS] [FILE]\n\n"))
        << text;
    EXPECT_TRUE(text.ends_with(std::string(def.after_help) + "\n"));
    std::size_t last = 0;
    for (const auto& arg : def.args) {
      // The label starts a line and ends at a space (short help) or the line end (long).
      std::string label =
          (arg.kind == ArgKind::kPositional ? "\n  " : "\n      ") + arg_display(arg);
      // The earlier of the two label forms is taken; each label must come after the previous
      // argument's label, so the help lists arguments in definition order.
      auto at = std::min(text.find(label + " "), text.find(label + "\n"));
      ASSERT_NE(at, std::string::npos) << arg.id;
      EXPECT_GT(at, last) << arg.id << " out of order";
      last = at;
      EXPECT_NE(text.find(arg.help), std::string::npos) << arg.id;
    }
    // The built-in -h and -V entries follow all defined arguments, help before version.
    EXPECT_GT(text.find("-h, --help"), last);
    EXPECT_GT(text.find("-V, --version"), text.find("-h, --help"));
    EXPECT_NE(text.find("[default: %Y-%m-%d %H:%M:%S %z]"), std::string::npos);
    EXPECT_NE(text.find("--plain[=<FORMAT>]"), std::string::npos);
  }
  // The short help lists possible values inline, and the long help gives each value with its
  // description.
  EXPECT_NE(brief.find("[possible values: jsonl, table]"), std::string::npos);
  EXPECT_NE(full.find("- jsonl: Original lines, unchanged"), std::string::npos);
  EXPECT_NE(full.find("- table: Aligned text columns without colors or escape sequences"),
            std::string::npos);
  EXPECT_NE(brief.find("Arguments:\n  [FILE]"), std::string::npos);
  EXPECT_NE(brief.find("Options:\n      --web "), std::string::npos);
}

TEST(ClosestMatch, SuggestsOnlyLikelyTypos) {
  std::vector<std::string_view> names = {"web",   "no-open",  "port",        "columns", "level",
                                         "plain", "no-color", "time-format", "utc",     "manual",
                                         "man",   "help",     "version"};
  // Small slips get a suggestion: a missing, doubled or swapped letter, or a shortened word;
  // unrelated and empty names get none.
  EXPECT_EQ(closest_match("levl", names), "level");
  EXPECT_EQ(closest_match("time-fmt", names), "time-format");
  EXPECT_EQ(closest_match("mannual", names), "manual");
  EXPECT_EQ(closest_match("verison", names), "version");
  EXPECT_EQ(closest_match("xyz", names), std::nullopt);
  EXPECT_EQ(closest_match("", names), std::nullopt);
}

TEST(CliFromMatches, MissingRequiredValueNamesTheId) {
  auto matches = parse_arguments(cli_definition(), std::vector<std::string>{});
  ASSERT_TRUE(matches);
  // Parsing no arguments still records time_format, from its default, and utc, as an unset flag,
  // so removing them from the matches is how this error is reached.
  matches->remove("time_format");
  auto cli = cli_from_matches(*matches);
  ASSERT_FALSE(cli);
  // The message names the raw id, not the display form used in the parser's own errors.
  EXPECT_EQ(cli.error().message(), "the following required argument was not provided: time_format");
  matches = parse_arguments(cli_definition(), std::vector<std::string>{});
  matches->remove("utc");
  EXPECT_EQ(cli_from_matches(*matches).error().message(),
            "the following required argument was not provided: utc");
}

}  // namespace
}  // namespace kesa::cli
