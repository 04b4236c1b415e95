/*
 * Parses command-line arguments against a CommandDef into Matches, or into a ParseStop holding
 * help text, version text or a rendered usage error. Parser takes the arguments once, in order,
 * and sends each to its positional, long-option or short-option handler, which record values in
 * its Matches; the first problem ends the parse. After the last argument, absent flags become
 * "false" and defaults are filled in, with defaulted ids noted so that the conflict and
 * requirement checks count only what the user gave. The render functions build the usage, help and
 * version texts, and closest_match uses Jaro similarity to suggest a near name or value in error
 * tips.
 */
#include "arg_parser.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text/utf8.hpp"

namespace kesa::cli {
namespace {

// The parser's own flags, answered before anything of the program runs.
constexpr std::string_view kHelpLong = "help";
constexpr std::string_view kVersionLong = "version";

// Raw bytes go through lossy_utf8 before they are quoted into a message, so invalid UTF-8 can
// still be shown.
std::string quoted(std::string_view raw) { return "'" + lossy_utf8(raw) + "'"; }

// Values "a" and "b" give "[possible values: a, b]".
std::string possible_values_text(const ArgDef& arg) {
  std::string text = "[possible values: ";
  for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
    if (i > 0) text += ", ";
    text += arg.possible_values[i].name;
  }
  return text + "]";
}

// The names a mistyped long option is compared against: every defined long name, plus help and
// version.
std::vector<std::string_view> long_names(const CommandDef& def) {
  std::vector<std::string_view> names;
  for (const auto& arg : def.args) {
    if (!arg.long_name.empty()) names.push_back(arg.long_name);
  }
  names.push_back(kHelpLong);
  names.push_back(kVersionLong);
  return names;
}

class Parser {
 public:
  explicit Parser(const CommandDef& def) : def_(def) {}

  // The first handler to return a stop ends the parse at once, so defaults are filled and
  // relations checked only when every argument was accepted.
  std::expected<Matches, ParseStop> run(std::span<const std::string> args) {
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      std::optional<ParseStop> stop;
      // After "--" everything is positional, including a second "--"; "-" and an empty argument
      // are positional too.
      if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
        stop = positional(arg);
      } else if (arg == "--") {
        options_ended = true;
      } else if (arg.starts_with("--")) {
        stop = long_option(args, i);
      } else {
        stop = short_option(arg);
      }
      if (stop) return std::unexpected(std::move(*stop));
    }
    fill_defaults();
    if (auto stop = check_relations()) return std::unexpected(std::move(*stop));
    return std::move(matches_);
  }

 private:
  ParseStop usage_error(std::string_view problem) const {
    return {ParseStop::Kind::kUsageError, render_usage_error(def_, problem)};
  }

  // The last positional definition receives the value, and it takes only one, so a second
  // positional argument is reported as unexpected.
  std::optional<ParseStop> positional(const std::string& value) {
    const ArgDef* file = nullptr;
    for (const auto& arg : def_.args) {
      if (arg.kind == ArgKind::kPositional) file = &arg;
    }
    if (file == nullptr || matches_.contains(file->id)) {
      return usage_error(fmt::format("unexpected argument {} found", quoted(value)));
    }
    if (value.empty()) {
      return usage_error(
          fmt::format("a value is required for '{}' but none was supplied", arg_display(*file)));
    }
    matches_.add(file->id, value);
    return std::nullopt;
  }

  // A suggestion is made only when some long name scores above 0.7; otherwise the tip shows how to
  // pass the text after "--".
  std::optional<ParseStop> unknown_option(std::string_view shown, std::string_view name) const {
    auto names = long_names(def_);
    std::string problem = fmt::format("unexpected argument {} found", quoted(shown));
    if (auto near = closest_match(name, names)) {
      problem += fmt::format("\n\n  tip: a similar argument exists: '--{}'", *near);
    } else {
      problem += fmt::format("\n\n  tip: to pass {} as a value, use '-- {}'", quoted(shown),
                             lossy_utf8(shown));
    }
    return usage_error(problem);
  }

  // Only -h and -V are known; "-level" is matched as "level", while a single letter is matched as
  // an empty name, which scores 0 and so gets the "--" tip.
  std::optional<ParseStop> short_option(const std::string& arg) {
    if (arg == "-h") return ParseStop{ParseStop::Kind::kHelp, render_help(def_, false)};
    if (arg == "-V") return ParseStop{ParseStop::Kind::kVersion, render_version(def_)};
    // "-level" is most likely a long option typed with one dash.
    return unknown_option(arg, arg.size() > 2 ? std::string_view(arg).substr(1) : "");
  }

  std::optional<ParseStop> long_option(std::span<const std::string> args, std::size_t& i) {
    std::string_view body = std::string_view(args[i]).substr(2);
    std::optional<std::string_view> attached;
    // Splits at the first '=', so "--name=" attaches an empty value and "--a=b=c" attaches "b=c".
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    if (body == kHelpLong || body == kVersionLong) {
      if (attached) return unexpected_value(fmt::format("--{}", body), *attached);
      if (body == kHelpLong) return ParseStop{ParseStop::Kind::kHelp, render_help(def_, true)};
      return ParseStop{ParseStop::Kind::kVersion, render_version(def_)};
    }
    const ArgDef* arg = nullptr;
    for (const auto& candidate : def_.args) {
      // When two definitions share a long name, the last one wins.
      if (!candidate.long_name.empty() && candidate.long_name == body) arg = &candidate;
    }
    // The text shown leaves out any attached value: "--colr=x" is shown as '--colr'.
    if (arg == nullptr)
      return unknown_option(std::string_view(args[i]).substr(0, body.size() + 2), body);
    // Only append arguments may repeat; a flag given twice is an error, not a no-op.
    if (arg->kind != ArgKind::kAppend && matches_.contains(arg->id)) {
      return usage_error(
          fmt::format("the argument '{}' cannot be used multiple times", arg_display(*arg)));
    }
    switch (arg->kind) {
      case ArgKind::kFlag:
        // A set flag is stored as "true"; fill_defaults stores "false" for one never given.
        if (attached) return unexpected_value(arg_display(*arg), *attached);
        matches_.add(arg->id, "true");
        return std::nullopt;
      case ArgKind::kAttachedOptional:
        // Only an attached value belongs to the option; the next argument is read on its own.
        if (!attached) {
          // Without "=", the value is missing_value, or an empty string when none is defined.
          matches_.add(arg->id, std::string(arg->missing_value.value_or("")));
          return std::nullopt;
        }
        return take_value(*arg, *attached);
      default:
        if (attached) return take_value(*arg, *attached);
        // An argument that looks like an option ("--utc", "-h", "--") is not taken as a
        // value: the value was forgotten. Such a value can still be attached with "=".
        if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-')) {
          return usage_error(
              fmt::format("a value is required for '{}' but none was supplied", arg_display(*arg)));
        }
        // The pre-increment consumes the value, so run's loop does not read it again as an
        // argument.
        return take_value(*arg, args[++i]);
    }
  }

  std::optional<ParseStop> unexpected_value(std::string_view shown, std::string_view value) const {
    return usage_error(fmt::format("unexpected value {} for '{}' found; no more were expected",
                                   quoted(value), shown));
  }

  // Choice values are matched by exact name and skip the UTF-8 and check_value steps; native paths
  // skip only the UTF-8 step.
  std::optional<ParseStop> take_value(const ArgDef& arg, std::string_view value) {
    if (arg.check == ValueCheck::kChoice) return take_choice(arg, value);
    if (arg.check != ValueCheck::kNativePath && !is_valid_utf8(value)) {
      return usage_error(
          fmt::format("invalid UTF-8 in the value {} for '{}'", quoted(value), arg_display(arg)));
    }
    if (auto checked = check_value(arg, value); !checked) {
      return usage_error(fmt::format("invalid value {} for '{}': {}", quoted(value),
                                     arg_display(arg), checked.error().message()));
    }
    matches_.ensure(arg.id);
    if (!arg.value_delimiter) {
      matches_.add(arg.id, std::string(value));
      return std::nullopt;
    }
    // Every piece counts, empty ones included; nothing is trimmed.
    std::size_t start = 0;
    // With ',' as the delimiter, "a,,b" adds "a", "" and "b", "a," adds "a" and "", and an empty
    // value adds one empty piece.
    while (true) {
      std::size_t cut = value.find(*arg.value_delimiter, start);
      matches_.add(arg.id, std::string(value.substr(start, cut - start)));
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }
    return std::nullopt;
  }

  std::optional<ParseStop> take_choice(const ArgDef& arg, std::string_view value) {
    for (const auto& possible : arg.possible_values) {
      if (possible.name == value) {
        matches_.add(arg.id, std::string(value));
        return std::nullopt;
      }
    }
    // The suggestion compares the lossy form of the value with each possible name, using the same
    // 0.7 threshold.
    std::string shown = lossy_utf8(value);
    std::string problem = fmt::format("invalid value '{}' for '{}'\n  {}", shown, arg_display(arg),
                                      possible_values_text(arg));
    std::vector<std::string_view> names;
    for (const auto& possible : arg.possible_values) names.push_back(possible.name);
    if (auto near = closest_match(shown, names)) {
      problem += fmt::format("\n\n  tip: a similar value exists: '{}'", *near);
    }
    return usage_error(problem);
  }

  // Flags are not added to defaulted_, because given() reads their stored value instead; an
  // argument with neither a value nor a default stays absent.
  void fill_defaults() {
    for (const auto& arg : def_.args) {
      if (matches_.contains(arg.id)) continue;
      if (arg.kind == ArgKind::kFlag) {
        matches_.add(arg.id, "false");
      } else if (arg.default_value) {
        matches_.add(arg.id, std::string(*arg.default_value));
        defaulted_.push_back(arg.id);
      }
    }
  }

  // Whether the user gave the argument (a flag set, or a value that is not a default).
  bool given(std::string_view id) const {
    const ArgDef* arg = def_.find(id);
    if (arg == nullptr || !matches_.contains(id)) return false;
    if (arg->kind == ArgKind::kFlag) return matches_.flag(id).value_or(false);
    // A non-flag counts as given only when its value did not come from fill_defaults.
    return std::find(defaulted_.begin(), defaulted_.end(), id) == defaulted_.end();
  }

  // All conflicts are checked before any requirement, so when both apply, the conflict is
  // reported. The named id must be defined, because def_.find's result is dereferenced.
  std::optional<ParseStop> check_relations() const {
    for (const auto& arg : def_.args) {
      if (!arg.conflicts_with.empty() && given(arg.id) && given(arg.conflicts_with)) {
        return usage_error(fmt::format("the argument '{}' cannot be used with '{}'",
                                       arg_display(arg),
                                       arg_display(*def_.find(arg.conflicts_with))));
      }
    }
    for (const auto& arg : def_.args) {
      if (!arg.requires_arg.empty() && given(arg.id) && !given(arg.requires_arg)) {
        return usage_error(fmt::format(
            "the following required argument was not provided: '{}'\n\n  tip: '{}' requires it",
            arg_display(*def_.find(arg.requires_arg)), arg_display(arg)));
      }
    }
    return std::nullopt;
  }

  // The Parser holds only a reference, so the CommandDef must outlive it; parse_arguments keeps
  // the Parser for a single call.
  const CommandDef& def_;
  Matches matches_;
  std::vector<std::string_view> defaulted_;
};

// Chars match within max(len)/2 - 1 positions. For "levl" and "level" the window is 1, all 4 chars
// of "levl" match ("l" at 4), and none are transposed, so (4/4 + 4/5 + 4/4) / 3 ≈ 0.933.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // For lengths up to 3 the window is 0, so chars match only at the same position.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  window = window > 0 ? window - 1 : 0;
  std::vector<bool> a_hit(a.size()), b_hit(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(b.size(), i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_hit[j] && a[i] == b[j]) {
        a_hit[i] = b_hit[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transposed = 0;
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!a_hit[i]) continue;
    while (!b_hit[j]) ++j;
    if (a[i] != b[j]) ++transposed;
    ++j;
  }
  double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transposed) / 2.0) / m) /
         3.0;
}

// The left-hand column of an argument in the help text.
std::string help_label(const ArgDef& arg) {
  // Options are indented six spaces so their "--" lines up with "--help" in "  -h, --help".
  if (arg.kind == ArgKind::kPositional) return "  " + arg_display(arg);
  return "      " + arg_display(arg);
}

}  // namespace

// A linear search returning the first entry with the id; ensure keeps ids unique.
const Matches::Entry* Matches::find(std::string_view id) const {
  for (const auto& entry : entries_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

const std::vector<std::string>* Matches::values_of(std::string_view id) const {
  const Entry* entry = find(id);
  return entry ? &entry->values : nullptr;
}

// None both when the id is absent and when its entry exists with no values.
std::optional<std::string> Matches::one(std::string_view id) const {
  const Entry* entry = find(id);
  if (entry == nullptr || entry->values.empty()) return std::nullopt;
  return entry->values.front();
}

// "true" reads as true and any other stored value as false; an absent id gives none.
std::optional<bool> Matches::flag(std::string_view id) const {
  auto value = one(id);
  if (!value) return std::nullopt;
  return *value == "true";
}

// Appends to the one entry ensure guarantees, creating it first when needed.
void Matches::add(std::string_view id, std::string value) {
  ensure(id);
  for (auto& entry : entries_) {
    if (entry.id == id) entry.values.push_back(std::move(value));
  }
}

void Matches::ensure(std::string_view id) {
  if (find(id) == nullptr) entries_.push_back({std::string(id), {}});
}

void Matches::remove(std::string_view id) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
}

std::expected<Matches, ParseStop> parse_arguments(const CommandDef& def,
                                                  std::span<const std::string> args) {
  return Parser(def).run(args);
}

// Examples: "[FILE]", "--name", "--name[=<VALUE>]" and "--name <VALUE>".
std::string arg_display(const ArgDef& arg) {
  switch (arg.kind) {
    case ArgKind::kPositional:
      return fmt::format("[{}]", arg.value_name);
    case ArgKind::kFlag:
      return fmt::format("--{}", arg.long_name);
    case ArgKind::kAttachedOptional:
      return fmt::format("--{}[=<{}>]", arg.long_name, arg.value_name);
    default:
      return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
  }
}

std::string render_usage(const CommandDef& def) {
  return fmt::format("Usage: {} [OPTIONS] [FILE]", def.name);
}

// Gives "error: <problem>", a blank line, the usage line, a blank line, then the pointer to
// --help.
std::string render_usage_error(const CommandDef& def, std::string_view problem) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", problem,
                     render_usage(def));
}

std::string render_version(const CommandDef& def) {
  return fmt::format("{} {}\n", def.name, def.version);
}

// The detailed form uses long_help when it is not empty and puts possible values and the default
// in their own paragraphs; the short form appends them to the help line.
std::string render_help(const CommandDef& def, bool detailed) {
  struct Row {
    std::string label;
    std::string help;
    std::vector<std::string> details;  // further paragraphs of the long form
  };
  std::vector<Row> arguments, options;
  for (const auto& arg : def.args) {
    Row row{help_label(arg),
            std::string(detailed && !arg.long_help.empty() ? arg.long_help : arg.help),
            {}};
    if (!arg.possible_values.empty()) {
      if (detailed) {
        std::string list = "Possible values:";
        for (const auto& possible : arg.possible_values) {
          list += fmt::format("\n- {}: {}", possible.name, possible.help);
        }
        row.details.push_back(list);
      } else {
        row.help += " " + possible_values_text(arg);
      }
    }
    if (arg.default_value) {
      std::string text = fmt::format("[default: {}]", *arg.default_value);
      if (detailed) {
        row.details.push_back(text);
      } else {
        row.help += " " + text;
      }
    }
    (arg.kind == ArgKind::kPositional ? arguments : options).push_back(std::move(row));
  }
  options.push_back(
      {"  -h, --help",
       detailed ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')",
       {}});
  options.push_back({"  -V, --version", "Print version", {}});

  // One width over both sections, so the help texts line up in a single column.
  std::size_t width = 0;
  for (const auto* rows : {&arguments, &options}) {
    for (const auto& row : *rows) width = std::max(width, row.label.size());
  }
  auto section = [&](std::string_view title, const std::vector<Row>& rows) {
    std::string text = fmt::format("{}:\n", title);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      if (!detailed) {
        text += fmt::format("{:<{}}  {}\n", row.label, width, row.help);
        continue;
      }
      constexpr std::string_view kIndent = "          ";
      text += row.label + "\n" + std::string(kIndent) + row.help + "\n";
      for (const auto& detail : row.details) {
        text += "\n";
        std::size_t start = 0;
        // The loop runs while start is at most the size, so every line of a detail gets its own
        // indented line, and a trailing newline gives a last empty one.
        while (start <= detail.size()) {
          std::size_t cut = detail.find('\n', start);
          if (cut == std::string::npos) cut = detail.size();
          text += std::string(kIndent) + detail.substr(start, cut - start) + "\n";
          start = cut + 1;
        }
      }
      // In the detailed form a blank line separates rows, but none follows the last row.
      if (i + 1 < rows.size()) text += "\n";
    }
    return text;
  };
  return fmt::format("{}\n\n{}\n\n{}\n{}\n{}\n", def.about, render_usage(def),
                     section("Arguments", arguments), section("Options", options), def.after_help);
}

// Only a score strictly above 0.7 counts, and on a tie the earlier candidate stays, since the
// comparison is strict.
std::optional<std::string_view> closest_match(std::string_view typed,
                                              std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  double best_score = 0.7;
  for (auto candidate : candidates) {
    double score = jaro(typed, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

}  // namespace kesa::cli
