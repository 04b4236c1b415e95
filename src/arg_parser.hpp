// A small table-driven command-line parser over a `CommandDef`: reads the arguments into
// `Matches`, answers -h/--help and -V/--version, and words usage errors with the usage
// line, a pointer to --help and suggestions for mistyped options and values. It also renders
// the short (-h) and long (--help) help texts. Pure functions over their inputs; any thread.
//
// Arguments are raw bytes: FILE may be any operating-system string; text values must be
// UTF-8, and bytes that are not are shown with U+FFFD in messages.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command.hpp"

namespace kesa::cli {

// What the parser read, by argument id. Flags always have one value ("true" or "false")
// and an option with a default has its default; any other argument is present only when
// given.
class Matches {
 public:
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // Every value in command-line order; null when the id is absent.
  const std::vector<std::string>* values_of(std::string_view id) const;
  // The first value; none when the id is absent or has no value.
  std::optional<std::string> one(std::string_view id) const;
  std::optional<bool> flag(std::string_view id) const;

  // Building (the parser and tests).
  void add(std::string_view id, std::string value);
  void ensure(std::string_view id);  // present, possibly without values
  void remove(std::string_view id);

 private:
  struct Entry {
    std::string id;
    std::vector<std::string> values;
  };
  const Entry* find(std::string_view id) const;
  std::vector<Entry> entries_;
};

// Why parsing stopped without matches. `text` is complete and ends with a line end.
struct ParseStop {
  enum class Kind { kHelp, kVersion, kUsageError };
  Kind kind;
  std::string text;

  // 0 for help and version (written to standard output), 2 for a usage error (standard
  // error).
  int exit_status() const { return kind == Kind::kUsageError ? 2 : 0; }
};

// Reads `args` (the process arguments without the program name).
std::expected<Matches, ParseStop> parse_arguments(const CommandDef& def,
                                                  std::span<const std::string> args);

// The help text: `detailed` false for -h, true for --help.
std::string render_help(const CommandDef& def, bool detailed);
// "kesa 0.1.0" and a line end.
std::string render_version(const CommandDef& def);
// "Usage: kesa [OPTIONS] [FILE]".
std::string render_usage(const CommandDef& def);
// A usage error message: "error: " + problem, then the usage line and the --help pointer.
std::string render_usage_error(const CommandDef& def, std::string_view problem);

// How an argument is written in messages and help: "[FILE]", "--web", "--port <N>",
// "--plain[=<FORMAT>]".
std::string arg_display(const ArgDef& arg);

// The candidate closest to `typed` when it is close enough to be a likely typo (Jaro
// similarity above 0.7); none otherwise.
std::optional<std::string_view> closest_match(std::string_view typed,
                                              std::span<const std::string_view> candidates);

}  // namespace kesa::cli
