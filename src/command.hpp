// The one definition of the kesa command: its name, version, about text, after-help text
// and its twelve arguments, as plain data. The argument parser (arg_parser.hpp) reads the
// process arguments with it and renders the help and usage errors from it; the manual page
// generator renders the head of the roff page from it. Nothing here holds state: every call
// of `cli_definition` builds a fresh value, so any thread may call it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesa::cli {

// How an argument takes values.
enum class ArgKind {
  kPositional,        // the optional FILE
  kFlag,              // present: true, absent: false
  kSingle,            // one value, next argument or attached with "="
  kAppend,            // like kSingle, but may repeat; every occurrence adds its values
  kAttachedOptional,  // zero values or one attached with "="; bare it takes `missing_value`
};

// How a value is checked before it is accepted.
enum class ValueCheck {
  kNone,         // flags
  kNativePath,   // any operating-system string except the empty one (need not be UTF-8)
  kText,         // valid UTF-8
  kPort,         // an integer from 0 to 65535
  kLevelFilter,  // read by parse_level_filter
  kChoice,       // one of `possible_values`, letter case included
};

struct PossibleValue {
  std::string_view name;
  std::string_view help;
};

struct ArgDef {
  std::string_view id;             // field name of `Cli`
  std::string_view long_name;      // without the dashes; empty for the positional argument
  std::optional<char> short_name;  // none of kesa's own arguments has one
  std::string_view value_name;     // "FILE", "N", ...; empty for flags
  ArgKind kind = ArgKind::kFlag;
  ValueCheck check = ValueCheck::kNone;
  std::vector<PossibleValue> possible_values;
  std::optional<char> value_delimiter;            // --columns splits at ","
  std::optional<std::string_view> default_value;  // shown in help as [default: ...]
  std::optional<std::string_view> missing_value;  // the value of a bare --plain
  std::string_view requires_arg;                  // id of an argument that must also be given
  std::string_view conflicts_with;                // id of an argument that must not also be given
  std::string_view help;                          // the one-line help of -h
  std::string_view long_help;  // the help of --help when it says more; empty: same as help
};

struct CommandDef {
  std::string_view name;
  std::string_view version;
  std::string_view about;
  std::string_view after_help;
  std::vector<ArgDef> args;  // in definition order, which is also the help order

  const ArgDef* find(std::string_view id) const;
};

CommandDef cli_definition();

// Why a value failed its check: the reason shown after "invalid value ... :" (for --level the
// unknown-level message).
struct ValueError {
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const ValueError&) const = default;
};

// Checks one value of an argument as `check` demands. For kChoice and kText the caller reports
// the listed values or the invalid UTF-8 itself, so only kPort and kLevelFilter fail here.
std::expected<void, ValueError> check_value(const ArgDef& arg, std::string_view value);

}  // namespace kesa::cli
