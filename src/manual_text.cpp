// The plain-text manual that --manual prints. Edited as text: the placeholder line
// {{KEYS}} is replaced by the key tables generated from KEY_BINDINGS. Lines end
// with LF; the text ends with a line end.
#include "manual.hpp"

namespace kesa::cli {

// clang-format off
const std::string_view MANUAL_TEXT = R"kesa_manual(KESA MANUAL
===========

kesa is a small, fast, read-only pager for JSON Lines logs: files in which every
line is one JSON object (also called JSONL or NDJSON). It opens a file, a pipe or
a file picker and shows each record as a table row with automatically recognized
columns: the time, the level, the message and the most common short fields.

kesa never modifies its input.


USAGE
-----

  kesa FILE                        open FILE in the terminal viewer
  kesa                             pick a file (on an interactive terminal)
  command | kesa                   read the log from standard input
  kesa -                           read standard input explicitly
  kesa FILE | command              raw JSONL when standard output is not a terminal
  kesa --plain=table FILE          print an aligned text table

Options:
  --web                 browse in a local web UI served on 127.0.0.1 only
  --no-open, --port N   with --web: do not launch a browser; TCP port (0 = any free)
  --columns LIST        initial columns, comma separated (time, level, message or
                        field paths); may be repeated
  --level LEVEL         initial level filter: warn shows WARN and above, =warn only
                        WARN
  --plain[=FORMAT]      noninteractive output: jsonl (the default) or table
  --no-color            no colors or text styles (NO_COLOR=1 does the same)
  --time-format FMT     strftime pattern of the time column
                        (default "%Y-%m-%d %H:%M:%S %z")
  --utc                 show times in UTC instead of the local time zone
  --manual              print this manual
  --man                 print the manual page in roff format
  --help, --version     print the help or the version

Exit status: 0 on success, 1 on runtime errors (unreadable input, terminal
failure), 2 on invalid arguments.


INPUT
-----

Every physical line is one record. LF and CRLF line ends are accepted, the last
line may lack its line end, and a UTF-8 byte order mark at the start of the file
is skipped. Lines that are not JSON objects stay visible and are marked:

  NON-OBJECT     valid JSON that is not an object (a number, a string, an array)
  INVALID JSON   text that does not parse, including invalid UTF-8 and empty lines
  OVERSIZED      a line longer than 8 MiB; it is not parsed and is shown as a
                 preview of its beginning

A regular file is read as a snapshot of its size when it was opened. When it
grows, kesa says so and `o` reopens it; when it is truncated or replaced, the
view is reported as possibly stale.

Piped input (and a named pipe or device given as FILE) is copied to a private
temporary file that is deleted when kesa exits, so everything received so far can
be scrolled back. Only complete lines are shown until the input ends.


COLUMNS
-------

Columns are chosen by sampling records, never by reading the whole file: up to 64
records from the start, 64 from the end and 128 from the middle of a file; from a
pipe, the first 256 objects or the first 1 MiB. The default columns are, in order:

  TIME       the first of time, ts, timestamp, @timestamp, datetime, date
  LEVEL      the first of level, lvl, severity, severity_text, loglevel, log.level
  component, method and url, when the records have them
  MESSAGE    the first of message, msg, text, event
  then the most common short fields, up to eight columns in all

Key names match without regard to case. Times are shown with the --time-format
pattern in the local time zone, or in UTC with --utc. RFC 3339 strings and Unix
epochs in seconds (also fractional), milliseconds, microseconds or nanoseconds
are recognized; values that are not plausible times are shown unchanged.

Levels are normalized to TRACE, DEBUG, INFO, WARN, ERROR, FATAL and PANIC. Common
spellings are accepted (warning, err, critical and so on, in any case), as are the
numeric levels 10-60 of pino and bunyan. `R` samples the file again and refreshes
the default columns; `c` chooses columns by hand.


SEARCH AND FILTERS
------------------

Search (`/` or Ctrl+F) highlights matches without hiding anything. Matching
ignores case. Examples:

  timeout                      text anywhere in the line
  status:500                   text in the field status
  request.user.id:42           text in a nested field
  http\.route:/api             a field whose name contains a dot
  http\:500                    the text http:500 anywhere (an escaped colon)
  message:disk full            message, msg, text or event (the message aliases)

The first unescaped colon separates the field path from the text, unless the part
before it contains a space. `\.` is a literal dot, `\:` a literal colon and `\\` a
backslash. Malformed lines match text searches but never field searches. A query
holds at most 4 KiB and a path at most 16 nested components.

n and N (or F3 and Shift+F3) move to the next and previous match among the
visible rows; M shows only the matching rows.

Filters hide rows and combine with AND:

  1, 2, 3, L, =   level filter: all, WARN and above, ERROR and above, choose a
                  level, switch between "at least" and "exactly"
  --level         the same filter from the command line
  f               field filter field:text, a case-insensitive substring test;
                  empty input clears it

A level filter hides every record without a recognized level. A field filter hides
records whose field is missing or null. Filtered rows keep their order and their
line numbers. The row count is shown once every line has been examined ("≥N rows"
while counting); Ctrl+G to a hidden line says so.


SELECTION, COPY AND EXPORT
--------------------------

A selection is a set of records identified by their file offsets. Space marks or
unmarks a row; v starts and finishes a range (Shift+Up/Down extends it), and a
range under a filter covers only the visible rows; Ctrl+A selects every row of the
current view, freezing its filter and the bytes available at that moment; u clears
the selection, asking first when it is large or still being counted. The status
bar shows "N selected" ("≥N" while counting). Unmarking a row inside a range or a
Ctrl+A selection excludes that row. At most 100,000 individual marks are kept.

y copies the selected lines (or the focused one) as their original text, in file
order, with a final newline, at most 10 MiB. The copy goes to the system clipboard
or, in SSH sessions or without a clipboard tool, to the terminal as an OSC 52
request of up to 100 KiB, whose delivery cannot be confirmed. Invalid UTF-8 is
replaced, and the status bar says so.

e opens the export dialog: scope, format, columns and path. The default path is
NAME.selection.EXT beside the source (or in the current directory when that is
not writable), and kesa-export.EXT for piped input. Formats:

  JSONL   the original lines, unchanged
  JSON    one array; malformed lines wrapped in an object under "_kesa"
  CSV     one row per record with the column values, plus "raw" and "status";
          cells that look like spreadsheet formulas get a leading apostrophe
  HTML    a standalone page without scripts, with the table cells and each
          record's raw line

An export is written to a temporary file that is moved into place under the target
name when it is complete, and removed on Esc or on an error. An existing file is
replaced only after confirmation; the source itself is never overwritten.


BROWSER MODE
------------

  kesa --web app.jsonl                 serve and open the default browser
  kesa --web --no-open app.jsonl       only print the URL
  kesa --web --port 8080 app.jsonl     listen on a chosen port

The server listens on 127.0.0.1 only and prints a URL of the form
http://127.0.0.1:PORT/s/TOKEN/, where TOKEN is a random 256-bit session token.
Anyone who can reach that URL on this machine can read the log. Requests with
another Host or Origin, or without the token, are rejected. Without FILE the file
picker runs in the terminal first. Ctrl+C in the terminal stops the server;
closing the browser does not.

The browser offers the same features as the terminal viewer. Copy uses the
browser's clipboard (when the browser refuses, the text is shown for copying by
hand); exports are downloaded.


KEYS
----

{{KEYS}}


EXAMPLES
--------

  kesa app.jsonl                   logs of zerolog, zap, logrus or slog
  kubectl logs -f pod | kesa       logs of a pod
  journalctl -o json | kesa        the system journal
  kesa --level =error app.jsonl    only ERROR records
  kesa --plain=table --columns time,level,message app.jsonl
                                   a plain text table of three columns


LIMITS
------

- One input per invocation.
- Records are always shown in file order; there is no sorting.
- Line counts are reported only once the background index has finished.
- Lines over 8 MiB are not parsed.


SECURITY AND PRIVACY
--------------------

Log content is untrusted. Control characters, terminal escape sequences and
bidirectional-text controls are shown as visible escapes (for example \e, \x07
and <U+202E>) and never reach the terminal. kesa makes no outbound network
connections; browser mode only listens on 127.0.0.1.
)kesa_manual";
// clang-format on

}  // namespace kesa::cli
