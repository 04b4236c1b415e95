// Plain output through the built binary: jsonl passthrough with its line-end rules, the
// aligned table with its columns, tags and escapes, --level (at every vector level), --columns,
// time formats, file/stdin equality, pipes whose reader goes away, and read errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kesa::test {
namespace {

std::string spaces(std::size_t n) { return std::string(n, ' '); }

RunOptions stdin_of(std::string input,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  RunOptions options;
  options.input = std::move(input);
  options.env = std::move(env);
  return options;
}

// A small log: three records with a time, a level, a message and a service, then a
// non-object line and an unparsable one. The third message holds an escape sequence.
const std::string kLog =
    "{\"time\":\"2024-05-01T12:00:00Z\",\"level\":\"info\",\"msg\":\"started\",\"service\":\"api\"}"
    "\n"
    "{\"time\":\"2024-05-01T12:00:01Z\",\"level\":\"WARN\",\"msg\":\"slow\",\"service\":\"db\"}\n"
    "{\"time\":1714564802,\"level\":50,\"msg\":\"boom \\u001b[31m\",\"service\":\"api\"}\n"
    "42\n"
    "{broken\n";

// TIME is 8 wide (the widest formatted time), LEVEL 5, MESSAGE flex 40, SERVICE 7 (its
// label is wider than its values).
std::string log_row(const std::string& time, const std::string& level, const std::string& msg,
                    const std::string& service) {
  std::string line = time + spaces(8 - time.size()) + "  " + level + spaces(5 - level.size()) +
                     "  " + msg + spaces(msg.size() < 40 ? 40 - msg.size() : 0) + "  " + service;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

const std::vector<std::string> kUtcClock = {"--plain=table", "--utc", "--time-format", "%H:%M:%S"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(PlainJsonl, LineEndsAreNormalised) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"last", "last\n"},
      {"in\rside\n", "in\rside\n"},
      {"two\r\r\n", "two\r\n"},
      {"end\r", "end\r\n"},
      {"\r\n\r\n\n", "\n\n\n"},
      {"\xEF\xBB\xBF{\"a\":1}\r\n{\"b\":2}", "\xEF\xBB\xBF{\"a\":1}\n{\"b\":2}\n"},
  };
  for (const Case& c : cases) {
    const RunResult piped = run_kesa({"--plain"}, stdin_of(c.in));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, c.out) << "stdin: " << c.in;
    TempDir dir;
    const RunResult file = run_kesa({dir.write("log.jsonl", c.in)});
    EXPECT_EQ(file.out, c.out) << "file: " << c.in;
  }
}

TEST(PlainJsonl, LevelFilterBoundaries) {
  const std::string in =
      "{\"level\":\"debug\",\"n\":1}\r\n"
      "{\"level\":\"warning\",\"n\":2}\n"
      "{\"severity\":\"ERROR\",\"n\":3}\n"
      "{\"level\":60,\"n\":4}\n"
      "{\"level\":35,\"n\":5}\n"
      "{\"n\":6}\n"
      "[\"error\"]\n"
      "{error\n"
      "{\"level\":\"error\",\"n\":9}";
  struct Case {
    std::string level, out;
  };
  const std::vector<Case> cases = {
      {"warn",
       "{\"level\":\"warning\",\"n\":2}\n{\"severity\":\"ERROR\",\"n\":3}\n{\"level\":60,\"n\":4}\n"
       "{\"level\":\"error\",\"n\":9}\n"},
      {"=warn", "{\"level\":\"warning\",\"n\":2}\n"},
      {"=error", "{\"severity\":\"ERROR\",\"n\":3}\n{\"level\":\"error\",\"n\":9}\n"},
      {"fatal", "{\"level\":60,\"n\":4}\n"},
      {"=panic", ""},
      {"trace",
       "{\"level\":\"debug\",\"n\":1}\n{\"level\":\"warning\",\"n\":2}\n{\"severity\":\"ERROR\","
       "\"n\":3}\n{\"level\":60,\"n\":4}\n{\"level\":\"error\",\"n\":9}\n"},
  };
  TempDir dir;
  const std::string path = dir.write("levels.jsonl", in);
  for (const Case& c : cases) {
    const RunResult piped = run_kesa({"--level", c.level}, stdin_of(in));
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, c.out) << c.level;
    const RunResult file = run_kesa({"--plain", "--level", c.level, path});
    EXPECT_EQ(file.out, c.out) << c.level;
  }
}

TEST(PlainJsonl, LevelFilterOverManyReadBuffers) {
  // A few passing lines among thousands that fail, some failing ones with level words or \u
  // escapes in their text, over several read buffers: the passing lines come out whole and in
  // order, from a file and from standard input.
  std::string in;
  std::string expect;
  for (int i = 0; i < 40000; ++i) {
    const std::string n = std::to_string(i);
    std::string line;
    if (i % 4999 == 3) {
      line = "{\"level\":\"ERROR\",\"n\":" + n + "}";
    } else if (i % 9001 == 5) {
      line = "{\"level\":60,\"n\":" + n + ",\"pad\":\"" + std::string(3000, 'p') + "\"}";
    } else if (i % 4 == 0) {
      line = "{\"level\":\"info\",\"msg\":\"request " + n + " completed\"}";
    } else if (i % 4 == 1) {
      line = "{\"level\":30,\"msg\":\"an error was logged elsewhere\",\"status\":500}";
    } else if (i % 4 == 2) {
      line = "{\"level\":\"debug\",\"msg\":\"caf\\u00e9 " + n + "\"}\r";
    } else {
      line = "{\"level\":\"warn\",\"err\":{\"x\":\"fatal\"}}";
    }
    in += line + "\n";
    if (line.find("\"n\":") != std::string::npos) expect += line + "\n";
  }
  in += "{\"level\":\"fatal\"}";
  expect += "{\"level\":\"fatal\"}\n";
  TempDir dir;
  const RunResult file = run_kesa({"--plain", "--level", "error", dir.write("many.jsonl", in)});
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(file.out == expect) << file.out.size() << " bytes, expected " << expect.size();
  const RunResult piped = run_kesa({"--plain", "--level", "error"}, stdin_of(in));
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == expect) << piped.out.size() << " bytes, expected " << expect.size();
  // The same lines at every vector level KESA_SIMD asks for (above the processor's best, its
  // best).
  for (const char* simd : {"sse2", "avx2", "avx512"}) {
    RunOptions at_level;
    at_level.env = {{"KESA_SIMD", simd}};
    const RunResult got =
        run_kesa({"--plain", "--level", "error", dir.path() + "/many.jsonl"}, at_level);
    EXPECT_EQ(got.status, 0) << simd << ": " << got.err;
    EXPECT_TRUE(got.out == expect) << simd << ": " << got.out.size() << " bytes";
  }
}

TEST(PlainJsonl, FileLevelKeysComeFromTheSample) {
  // In this file only "lvl" holds levels, so the sample makes it the level key; standard
  // input, which is not sampled for jsonl, tries "level" first and finds no level there.
  TempDir dir;
  const std::string in2 = "{\"lvl\":\"error\",\"level\":\"x\"}\n{\"lvl\":\"info\"}\n";
  EXPECT_EQ(run_kesa({"--level", "error", dir.write("b.jsonl", in2)}).out,
            "{\"lvl\":\"error\",\"level\":\"x\"}\n");
  EXPECT_EQ(run_kesa({"--level", "error"}, stdin_of(in2)).out, "");
}

TEST(PlainJsonl, FlatLogLevelKeyIsTheLevel) {
  // Loggers that write the level under one flat key "log.level" get their levels filtered.
  TempDir dir;
  const std::string in =
      "{\"log.level\":\"error\",\"msg\":\"x\"}\n{\"log.level\":\"info\",\"msg\":\"y\"}\n";
  EXPECT_EQ(run_kesa({"--plain", "--level", "error", dir.write("flat.jsonl", in)}).out,
            "{\"log.level\":\"error\",\"msg\":\"x\"}\n");
}

TEST(PlainTable, FlatLogLevelKeyFillsLevelOnly) {
  // The flat key fills LEVEL; it is not offered again as a column of its own.
  const std::string in =
      "{\"log.level\":\"error\",\"message\":\"x\",\"host\":\"a\"}\n"
      "{\"log.level\":\"info\",\"message\":\"y\",\"host\":\"b\"}\n";
  TempDir dir;
  const std::string file = dir.write("ecs.jsonl", in);
  for (const RunResult& r :
       {run_kesa({"--plain=table", file}), run_kesa({"--plain=table"}, stdin_of(in))}) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "LEVEL  MESSAGE                                   HOST\n"
              "ERROR  x                                         a\n"
              "INFO   y                                         b\n");
  }
}

TEST(PlainJsonl, LongLinesPassWhole) {
  const std::string big(20 * 1024 * 1024, 'x');
  const std::string in = "{\"level\":\"error\"}\r\n" + big + "\r\n{\"level\":\"error\"}";
  const RunResult all = run_kesa({"--plain"}, stdin_of(in));
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(all.out, "{\"level\":\"error\"}\n" + big + "\n{\"level\":\"error\"}\n");
  // Through a filter an oversized line is not a record with a level.
  const RunResult errors = run_kesa({"--plain", "--level", "error"}, stdin_of(in));
  EXPECT_EQ(errors.out, "{\"level\":\"error\"}\n{\"level\":\"error\"}\n");
}

// A record longer than the read buffer is read on straight into its own storage, and the read
// that brings its LF brings the records after it too: they come out, every one, as lines through
// a filter and as rows, from a file (whose read ends where the buffer's room does) and from a
// pipe (whose reads end anywhere). The long record comes after the records a stream's sample
// reads, under its own cap.
TEST(PlainJsonl, RecordsAfterALineLongerThanTheReadBuffer) {
  std::string in;
  std::string rows = "N\n";
  for (int i = 0; i <= 1000; ++i) {
    const std::string n = "r" + std::to_string(10000 + i);  // all of one width
    const std::string pad = i == 300 ? ",\"pad\":\"" + std::string(3'000'000, 'p') + "\"" : "";
    in += "{\"level\":\"info\",\"n\":\"" + n + "\"" + pad + "}\n";
    rows += n + "\n";
  }
  TempDir dir;
  const std::string path = dir.write("long.jsonl", in);
  const struct {
    std::vector<std::string> args;
    const std::string& out;
  } cases[] = {{{"--plain", "--level", "info"}, in}, {{"--plain=table", "--columns", "n"}, rows}};
  for (const auto& c : cases) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(c.args[0] + (piped ? " piped" : " from a file"));
      std::vector<std::string> args = c.args;
      if (!piped) args.push_back(path);
      const RunResult got = run_kesa(args, piped ? stdin_of(in) : RunOptions{});
      EXPECT_EQ(got.status, 0) << got.err;
      EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'),
                std::count(c.out.begin(), c.out.end(), '\n'));
      EXPECT_TRUE(got.out == c.out) << got.out.size() << " bytes, expected " << c.out.size();
    }
  }
}

TEST(PlainTable, ColumnsTagsAndEscapes) {
  const std::string expected =
      log_row("TIME", "LEVEL", "MESSAGE", "SERVICE") +
      log_row("12:00:00", "INFO", "started", "api") + log_row("12:00:01", "WARN", "slow", "db") +
      log_row("12:00:02", "ERROR", "boom \\e[31m", "api") + log_row("", "", "[NON-OBJECT] 42", "") +
      log_row("", "", "[INVALID JSON] {broken", "");
  TempDir dir;
  const std::string path = dir.write("app.jsonl", kLog);
  const RunResult file = run_kesa(with(kUtcClock, {path}));
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, expected);
  EXPECT_EQ(file.out.find('\x1b'), std::string::npos);
  const RunResult piped = run_kesa(kUtcClock, stdin_of(kLog));
  EXPECT_EQ(piped.out, expected);
}

TEST(PlainTable, LevelFilter) {
  TempDir dir;
  const std::string path = dir.write("app.jsonl", kLog);
  const std::string header = log_row("TIME", "LEVEL", "MESSAGE", "SERVICE");
  EXPECT_EQ(run_kesa(with(kUtcClock, {"--level", "warn", path})).out,
            header + log_row("12:00:01", "WARN", "slow", "db") +
                log_row("12:00:02", "ERROR", "boom \\e[31m", "api"));
  EXPECT_EQ(run_kesa(with(kUtcClock, {"--level", "=warn"}), stdin_of(kLog)).out,
            header + log_row("12:00:01", "WARN", "slow", "db"));
}

TEST(PlainTable, LocalTimeFollowsTz) {
  const std::string in = "{\"ts\":\"2024-05-01T12:00:00Z\",\"msg\":\"a\"}\n";
  const RunResult r = run_kesa({"--plain=table", "--time-format", "%H:%M %z"},
                               stdin_of(in, {{"TZ", "EST5EDT,M3.2.0,M11.1.0"}}));
  EXPECT_EQ(r.out, "TIME         MESSAGE\n08:00 -0400  a\n");
  const RunResult utc = run_kesa({"--plain=table", "--utc", "--time-format", "%H:%M %z"},
                                 stdin_of(in, {{"TZ", "EST5EDT,M3.2.0,M11.1.0"}}));
  EXPECT_EQ(utc.out, "TIME         MESSAGE\n12:00 +0000  a\n");
}

TEST(PlainTable, ChosenColumns) {
  const std::string in =
      "{\"a.b\":\"dot\",\"a\":{\"b\":\"nested\"},\"level\":\"warn\",\"msg\":\"m\"}\n"
      "{\"a\":{\"b\":null},\"x\":\"\\u202e\"}\n";
  TempDir dir;
  const std::string path = dir.write("c.jsonl", in);
  // One-segment path with an escaped dot, a nested path, a role word, a path never seen.
  EXPECT_EQ(
      run_kesa({"--plain=table", "--columns", "a\\.b,a.b", "--columns", " Level ,zz,x", path}).out,
      "A\\.B  A.B     LEVEL  ZZ            X\n"
      "dot   nested  WARN\n" +
          spaces(35) + "<U+202E>\n");
  // Only invalid names: the default columns.
  const RunResult fallback = run_kesa({"--plain=table", "--columns", "a..b,", path});
  const RunResult defaults = run_kesa({"--plain=table", path});
  EXPECT_EQ(fallback.out, defaults.out);
  EXPECT_EQ(fallback.out.rfind("LEVEL  MESSAGE", 0), 0u);
}

TEST(PlainTable, EmptyInputAndHeaderEscapes) {
  EXPECT_EQ(run_kesa({"--plain=table"}, stdin_of("")).out, "LINE\n");
  // A key holding a control character reaches the header only as an escape.
  const RunResult r =
      run_kesa({"--plain=table", "--columns", "k\x1b"}, stdin_of("{\"k\\u001b\":\"v\"}\n"));
  EXPECT_EQ(r.out, "K\\e\nv\n");
}

TEST(PlainTable, ByteOrderMarkOnlyOnTheFirstLine) {
  const std::string in = "\xEF\xBB\xBF{\"msg\":\"a\"}\n\xEF\xBB\xBF{\"msg\":\"b\"}\n";
  EXPECT_EQ(run_kesa({"--plain=table"}, stdin_of(in)).out,
            "MESSAGE\na\n[INVALID JSON] <U+FEFF>{\"msg\":\"b\"}\n");
}

TEST(PlainTable, FileAndStdinAgree) {
  std::string in;
  for (int i = 0; i < 100; ++i) {
    in += "{\"ts\":" + std::to_string(1714564800 + i * 3600) +
          ",\"level\":" + std::to_string(10 * (1 + i % 6)) + ",\"msg\":\"message " +
          std::to_string(i) + "\",\"req\":{\"id\":" + std::to_string(i * 7) +
          "},\"pid\":" + std::to_string(i) + "}\n";
    if (i % 17 == 0) in += "not json\n";
  }
  TempDir dir;
  const std::string path = dir.write("many.jsonl", in);
  const RunResult file = run_kesa({"--plain=table", "--utc", path});
  const RunResult piped = run_kesa({"--plain=table", "--utc"}, stdin_of(in));
  ASSERT_EQ(file.status, 0);
  EXPECT_EQ(file.out, piped.out);
  EXPECT_EQ(file.out.rfind("TIME                       LEVEL  MESSAGE", 0), 0u) << file.out;
}

TEST(PlainTable, RowsAtEveryPlaceInTheReadBuffer) {
  // Lines of many lengths over several read buffers, so that some end right at a buffer's end,
  // some just before it and some run across two reads: each line is parsed in the buffer when
  // bytes follow it there, else from a copy, and every row shows its own values alike from a
  // file and from standard input (whose reads end elsewhere). The shown values are of one width,
  // so both samples give the same columns.
  std::string in;
  std::vector<std::string> rows;
  for (int i = 0; in.size() < 2 * 1024 * 1024 + 300 * 1024; ++i) {
    const std::string n = std::to_string(100000 + i);
    std::string text = "v" + n + (i % 5 == 0 ? "\\u00e9\\\\" : "ab");
    std::string shown = "v" + n + (i % 5 == 0 ? "\xC3\xA9\\" : "ab");
    in += "{\"n\":" + n + ",\"pad\":\"" + std::string(static_cast<std::size_t>(i % 97), 'x') +
          "\",\"v\":\"" + text + "\"}" + (i % 7 == 0 ? "\r\n" : "\n");
    rows.push_back(n + "  " + shown);
  }
  TempDir dir;
  const std::string path = dir.write("buffers.jsonl", in);
  const RunResult file = run_kesa({"--plain=table", "--columns", "n,v", path});
  const RunResult piped = run_kesa({"--plain=table", "--columns", "n,v"}, stdin_of(in));
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_TRUE(file.out == piped.out);
  std::string expect = "N       V\n";
  for (const std::string& row : rows) expect += row + "\n";
  EXPECT_TRUE(file.out == expect) << file.out.substr(0, 200);
}

// bash reports kesa's own status from the middle of the pipe.
RunResult pipe_status(const std::string& script, int position = 1) {
  return run("/bin/bash",
             {"-c", script + "; echo \"status=${PIPESTATUS[" + std::to_string(position) + "]}\"",
              KESA_BINARY});
}

TEST(PlainPipes, ReaderGoingAwayIsSuccess) {
  const RunResult jsonl = pipe_status("seq 1 3000000 | \"$0\" --plain | head -1");
  EXPECT_EQ(jsonl.out, "1\nstatus=0\n");
  EXPECT_EQ(jsonl.err, "");
  const RunResult table = pipe_status("seq 1 3000000 | \"$0\" --plain=table | head -2");
  EXPECT_EQ(table.out, "LINE\n1\nstatus=0\n");
  const RunResult filtered = pipe_status(
      "yes '{\"level\":\"error\"}' | head -3000000 | \"$0\" --level error | head -1", 2);
  EXPECT_EQ(filtered.out, "{\"level\":\"error\"}\nstatus=0\n");
}

TEST(PlainErrors, OpenAndReadFailures) {
  TempDir dir;
  const RunResult missing = run_kesa({"--plain", dir.path() + "/none.jsonl"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "kesa: cannot open " + dir.path() + "/none.jsonl: No such file or directory\n");
  // A directory that must be sampled (a table, a filter) is refused by name; jsonl without a
  // filter reads it and reports the system's reason.
  const std::string named = "kesa: " + dir.path() + " is a directory\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {{{"--plain"}, "kesa: read error: Is a directory\n"},
                        {{"--plain=table"}, named},
                        {{"--plain", "--level", "warn"}, named},
                        {{"--plain=table", "--level", "error"}, named}};
  for (const Case& c : cases) {
    const RunResult directory = run_kesa(with(c.args, {dir.path()}));
    EXPECT_EQ(directory.status, 1) << c.args.back();
    EXPECT_EQ(directory.err, c.err) << c.args.back();
    EXPECT_EQ(directory.out, "") << c.args.back();
  }
}

TEST(PlainErrors, HostileNamesStayOnOneLine) {
  // A name with a terminal escape, a bell and a newline: shown as escapes, one line.
  TempDir dir;
  const std::string name = dir.path() + "/x\033]0;t\007\nnext.jsonl";
  const std::string shown = dir.path() + "/x\\e]0;t\\x07\\nnext.jsonl";
  const RunResult missing = run_kesa({"--plain", "--", name});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "kesa: cannot open " + shown + ": No such file or directory\n");
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  const RunResult directory = run_kesa({"--plain=table", "--", name});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "kesa: " + shown + " is a directory\n");
}

TEST(PlainFifo, SampledFromTheStream) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe";
  const RunResult r = run("/bin/sh", {"-c",
                                      "mkfifo \"$1\" && { printf '%s' \"$2\" > \"$1\" & } && "
                                      "\"$0\" --plain=table --utc --time-format %H:%M:%S \"$1\"",
                                      KESA_BINARY, fifo, kLog});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, run_kesa(kUtcClock, stdin_of(kLog)).out);
}

}  // namespace
}  // namespace kesa::test
