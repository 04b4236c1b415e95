/*
 * Builds the --man roff page from cli_definition's command definition and the key table, with one
 * section string per piece function. print_man_page renders all nine pieces in memory first, then
 * passes them to the sink in page order and stops at the first write error. User-visible text goes
 * through roff_escape, while the requests and font escapes around it are added unescaped.
 */
#include "manpage.hpp"

#include "command.hpp"
#include "key_bindings.hpp"

namespace kesa::cli {
namespace {

// "\fB\-\-name\fR" for a long option, "\fB\-x\fR" for a short one.
std::string bold_option(std::string_view dashes, std::string_view name) {
  // Dashes and name are escaped together, so each '-' becomes \- and renders as a minus sign in
  // the option name.
  return "\\fB" + roff_escape(std::string(dashes) + std::string(name)) + "\\fR";
}

std::string italic(std::string_view text) { return "\\fI" + roff_escape(text) + "\\fR"; }

// The form of an argument as the synopsis and the options list show it.
std::string arg_form(const ArgDef& arg) {
  // A positional shows only its bracketed italic value name; for example, a value name FILE gives
  // [\fIFILE\fR].
  if (arg.kind == ArgKind::kPositional) return "[" + italic(arg.value_name) + "]";
  std::string form = bold_option("--", arg.long_name);
  // kSingle and kAppend take a separate value and kAttachedOptional an attached optional one
  // written [=VALUE]; other kinds print as bare options.
  switch (arg.kind) {
    case ArgKind::kSingle:
    case ArgKind::kAppend:
      form += " " + italic(arg.value_name);
      break;
    case ArgKind::kAttachedOptional:
      form += "[=" + italic(arg.value_name) + "]";
      break;
    default:
      break;
  }
  return form;
}

std::string title_piece(const CommandDef& cmd) {
  // The .ie/.el pair defines the Aq string as \(aq under groff and a plain quote elsewhere. .TH
  // gets section 1, an empty date, and "name version" as its source field.
  return ".ie \\n(.g .ds Aq \\(aq\n.el .ds Aq '\n.TH " + std::string(cmd.name) + " 1 \"\" \"" +
         roff_escape(std::string(cmd.name) + " " + std::string(cmd.version)) + "\"\n";
}

std::string name_piece(const CommandDef& cmd) {
  return ".SH NAME\n" + roff_escape(cmd.name) + " \\- " + roff_escape(cmd.about) + "\n";
}

std::string synopsis_piece(const CommandDef& cmd) {
  std::string out = ".SH SYNOPSIS\n\\fB" + roff_escape(cmd.name) + "\\fR";
  const ArgDef* positional = nullptr;
  for (const ArgDef& arg : cmd.args) {
    // The positional is remembered and printed last, after -h and -V, so the synopsis lists the
    // options before the operand.
    if (arg.kind == ArgKind::kPositional) {
      positional = &arg;
      continue;
    }
    out += " [" + arg_form(arg) + "]";
  }
  out += " [" + bold_option("-", "h") + "|" + bold_option("--", "help") + "]";
  out += " [" + bold_option("-", "V") + "|" + bold_option("--", "version") + "]";
  if (positional != nullptr) out += " " + arg_form(*positional);
  return out + "\n";
}

std::string description_piece(const CommandDef& cmd) {
  return ".SH DESCRIPTION\n" + roff_escape(cmd.about) + "\n";
}

std::string options_piece(const CommandDef& cmd) {
  std::string out = ".SH OPTIONS\n";
  for (const ArgDef& arg : cmd.args) {
    out += ".TP\n" + arg_form(arg) + "\n";
    // long_help is preferred; help is used only when long_help is empty.
    out += roff_escape(arg.long_help.empty() ? arg.help : arg.long_help) + "\n";
    if (arg.default_value) {
      out += ".br\n[default: " + roff_escape(*arg.default_value) + "]\n";
    }
    if (!arg.possible_values.empty()) {
      out += ".br\n\\fIPossible values:\\fR\n";
      for (const PossibleValue& value : arg.possible_values) {
        out += ".br\n\\(bu " + roff_escape(value.name) + ": " + roff_escape(value.help) + "\n";
      }
    }
  }
  // -h and -V are written here directly rather than taken from cmd.args, matching the synopsis.
  out += ".TP\n" + bold_option("-", "h") + ", " + bold_option("--", "help") +
         "\nPrint help (see a summary with " + roff_escape("'-h'") + ")\n";
  out +=
      ".TP\n" + bold_option("-", "V") + ", " + bold_option("--", "version") + "\nPrint version\n";
  return out;
}

std::string keys_piece() {
  std::string out = ".SH KEYS\n";
  // Sections follow kKeySections order, and key_bindings_of yields each section's contiguous rows.
  for (KeySection section : kKeySections) {
    out += ".SS \"";
    out += key_section_heading(section);
    out += "\"\n";
    for (const KeyBinding& row : key_bindings_of(section)) {
      out += ".TP\n\\fB" + roff_escape(row.keys) + "\\fR\n" + roff_escape(row.action) + "\n";
    }
  }
  return out;
}

std::string see_also_piece() {
  return ".SH \"SEE ALSO\"\nRun \\fBkesa \\-\\-manual\\fR for the complete manual.\n";
}

// The after-help text line by line, without filling, so the examples stay aligned.
std::string extra_piece(const CommandDef& cmd) {
  std::string out = ".SH EXTRA\n.nf\n";
  std::string_view rest = cmd.after_help;
  while (true) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    // An empty line is written as the zero-width \&, so every after-help line maps to one input
    // line inside the .nf block.
    out += line.empty() ? std::string("\\&") : roff_escape(line);
    out += '\n';
    // A text ending in '\n' yields one final empty line, which is also written as \&.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return out + ".fi\n";
}

std::string version_piece(const CommandDef& cmd) {
  return ".SH VERSION\nv" + roff_escape(cmd.version) + "\n";
}

}  // namespace

std::string roff_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\\') {
      // A literal backslash is written as \e, which roff prints as a backslash instead of starting
      // an escape.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // A leading '.' or '\'' would make roff read the line as a request, so \& is put in front of it.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::expected<void, std::error_code> print_man_page(const ManSink& sink) {
  const CommandDef cmd = cli_definition();
  // Every piece is built before the first write, so the sink only ever receives finished strings.
  const std::string pieces[] = {title_piece(cmd),       name_piece(cmd),    synopsis_piece(cmd),
                                description_piece(cmd), options_piece(cmd), keys_piece(),
                                see_also_piece(),       extra_piece(cmd),   version_piece(cmd)};
  for (const std::string& piece : pieces) {
    if (auto written = sink(piece); !written) return written;
  }
  return {};
}

}  // namespace kesa::cli
