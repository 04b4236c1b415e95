// Compact JSON from validated text: the same bytes as writing the parsed value, cut at any
// limit.
#include "core/json/json_text_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace kesa::json {
namespace {

std::string nested(int depth) {
  return std::string(depth, '[') + " {\"k\" : [ ] , \"k\":1}" + std::string(depth, ']');
}

// An object of `keys` members k0, k1, ... whose first key comes again at the end.
std::string wide(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i)
    text += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  return text + "\"k0\":\"last\"}";
}

// Members "k{from}" up to "k{to - 1}", each followed by a comma.
std::string members(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text;
}

std::string repeat(const std::string& item, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += item;
  return text;
}

// A value of random shape whose objects draw keys from a few letters, so that most repeat.
std::string random_text(std::mt19937& rng) {
  std::string text;
  std::vector<bool> objects;  // the open containers
  std::vector<int> counts;
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* const scalars[] = {"0",        "-0",   "1.50", "1e2", "\"s\"", "\"\\u00e9\\n\"",
                                 "\"\\\\\"", "true", "null"};
  const auto value = [&] {
    const int kind = objects.empty() ? pick(2) : objects.size() < 6 ? pick(10) : 9;
    if (kind < 3) {
      text += kind == 0 ? '[' : '{';
      objects.push_back(kind != 0);
      counts.push_back(0);
    } else {
      text += scalars[pick(9)];
    }
  };
  value();
  while (!objects.empty()) {
    if (counts.back() > 0 && pick(4) == 0) {
      text += objects.back() ? '}' : ']';
      objects.pop_back();
      counts.pop_back();
      continue;
    }
    if (counts.back()++ > 0) text += pick(2) == 0 ? "," : " , ";
    if (objects.back())
      text += std::string("\"") + "abc"[pick(3)] + (pick(5) == 0 ? "\\u0061" : "") + "\":";
    value();
  }
  return text;
}

// Awkward texts; each must come out as the parsed value written again, at every limit.
const std::string kTexts[] = {
    R"({"msg":"big","a":[0,0,0]})",
    " \t\r\n{ \"a\" : 1 , \"b\" : [ true , false , null ] } \n",
    R"({"a":1,"b":2,"a":3})",
    R"({"a":{"x":1,"y":2,"x":[3,{"x":4,"x":5}]},"b":[{"k":1,"k":{}},{"k":[]}],"a":{"z":0}})",
    R"({"d":[1,2],"e":0,"d":{"d":1,"d":2},"e":"last"})",
    R"({"":1,"":2,"\u0061":3,"a":4})",
    R"({"k\n":"v\"\\\/\b\f\n\r\t\u0001\u001f\u007f\u00e9\ud83d\ude00 é"})",
    R"(["\u0000","","\/","a\u0022b"])",
    R"([0,-0,1.0,-0.0,1e2,1E+2,1e-7,0.000001,1.5e300,123456789012345678901,)"
    R"(18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,)"
    R"(1e-400,100000000000000000.0,0.1e1])",
    R"({"e":{},"a":[],"n":[[],[{}],{"":[]}],"z":null})",
    "\"just a string\"",
    "-12.50",
    "true",
    "null",
    "[]",
    "{}",
    nested(125),  // the innermost array at the reader's depth limit
    wide(40),
    R"({"k":[1,2,[3,{"k":4}]],"x":{"y":1},"k":9})",
    R"({"a":{"b":1,"c":2,"b":3},"d":[{"e":1,"f":{"g":1,"g":2},"e":2}],"a":0,"d":1})",
    R"({"\u00e9":1,"z":[1,"\""],"é":2,"z":{"z":[],"z":{}}})",
    R"({"a\\":"\\\\","b\\\"":[1,"\\"],"a\\":{"\\":0}})",
    // Escapes written as the text has them, escapes rewritten (\u forms of the short escapes,
    // of quote, backslash and slash), and letters after an escaped backslash.
    R"(["\u005c\u0022\u002f\u0008\u000c\u000a\u000d\u0009\u007f\u0041","\\u0041\\\u0041\\\\/\\\/"])",
    R"(["0123456789abcdef\u00e9 0123456789abcdef0123456789\/abcdef0123456789ab\\u\ud83d\ude00xyz"])",
    R"(["\n\"\\\b\f\r\t plain bytes long enough for whole vectors \/ \/ \\/ \u0001\u0001\u0001"])",
    wide(100),
    // Wide objects in wide objects: one repeating a key inside another that does not, one
    // repeating a key after another that does not, and one of more keys than are sorted whole.
    "{" + members(0, 30) + R"("in":{)" + members(0, 20) + R"("k3":1},"k40":)" + wide(17) + "}",
    "{" + members(0, 20) + R"("in":{)" + members(0, 25) + R"("z":0},)" + members(20, 25) +
        R"("k7":"again"})",
    "{" + members(0, 70) + R"("end":{"k1":)" + wide(20) + "}}",
    // Arrays copied as their text stands, across blocks of the scan, and arrays inside others
    // that are walked because of what they hold; a key repeated after a copied array.
    R"({"msg":"big","a":[)" + repeat("[1,2,3],", 30) + R"([4]],"z":[)" + repeat("-10,", 40) + "0]}",
    R"([[1,2],[1.5,[3,4]],[-0,[5]],["\/",[6]],[7,{"a":1,"a":2}],[" x "],[ 8 ]])",
    R"({"k":[1,2,3],"x":[[4],[5,6]],"k":[7]})",
    R"({"k":[)" + repeat("12,", 60) + R"("s"],"k":[)" + repeat("3,", 40) + "1e2]}",
    // Objects copied as their text stands, and objects in all but one point in that form: a
    // number, an escape or a key the writer writes otherwise, a repeated key (escaped or not,
    // here or in an object inside), white space.
    R"({"a":[1,"x",[]],"b":"y\n\"","c":true,"d":null,"e":-12,"f":false,"g":[]})",
    R"({"a":-0,"b":[1]})",
    R"({"a":1.0,"b":[1]})",
    R"({"a":[1e2],"b":0})",
    R"({"a":1,"b":"x\/y"})",
    R"({"a":"\u0041","b":0})",
    R"({"a\u0062":1,"ab":2})",
    R"({"a\n":1,"b":2})",
    R"({"k":[0],"j":1,"k":[1]})",
    R"({"a":1,"b":{"c":1,"c":2}})",
    R"({"a":[{"c":1,"c":2}],"b":0})",
    R"({"a":1, "b":2})",
    R"({"a":123456789012345678901,"b":0})",
    "{" + members(0, 80) + R"("k40":"again"})",
};

TEST(JsonTextWriter, WritesWhatTheParsedValueWritesAtEveryLimit) {
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(text);
    auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    const std::string whole = to_string(*value);
    for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
      std::string out = "pre";
      const bool fit = append_json_from_text(out, text, limit);
      ASSERT_EQ(out, "pre" + whole.substr(0, limit)) << "limit " << limit;
      ASSERT_EQ(fit, limit >= whole.size()) << "limit " << limit;
    }
    std::string out;
    EXPECT_TRUE(append_json_from_text(out, text));
    EXPECT_EQ(out, whole);
  }
}

TEST(JsonTextWriter, RandomValuesAtEveryLimit) {
  std::mt19937 rng(43);
  for (int round = 0; round < 200; ++round) {
    const std::string text = random_text(rng);
    SCOPED_TRACE(text);
    auto value = parse(text);
    ASSERT_TRUE(value.has_value());
    const std::string whole = to_string(*value);
    for (std::size_t limit = 0; limit <= whole.size(); ++limit) {
      std::string out;
      const bool fit = append_json_from_text(out, text, limit);
      ASSERT_EQ(out, whole.substr(0, limit)) << "limit " << limit;
      ASSERT_EQ(fit, limit == whole.size()) << "limit " << limit;
    }
  }
}

// A string value's end and its escapes are found in one scan, 64 bytes at a time: each escape,
// rewritten or not, at every offset of those blocks and of the 16-byte ones, its letter on
// either side of a block's edge, with values after it that must start where the string ends.
TEST(JsonTextWriter, EscapesAtEveryOffsetOfALongString) {
  const std::string escapes[] = {R"(\u00e9)", R"(\/)", R"(\\u)",  R"(\")",
                                 R"(\\)",     R"(\n)", R"(\\\/)", R"(\ud83d\ude00)"};
  for (std::size_t at = 0; at < 140; ++at) {
    for (const std::string& escape : escapes) {
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{70}}) {
        const std::string text = "[\"" + std::string(at, 'x') + escape + std::string(after, 'y') +
                                 "\",\"z\\/\",\"" + escape + "\"]";
        SCOPED_TRACE(text);
        const std::string whole = to_string(*parse(text));
        std::string out;
        ASSERT_TRUE(append_json_from_text(out, text));
        ASSERT_EQ(out, whole);
        out.clear();
        ASSERT_FALSE(append_json_from_text(out, text, at + 2));
        ASSERT_EQ(out, whole.substr(0, at + 2));
      }
    }
  }
}

// A string dense with escapes of every kind, those written anew among them (\u of one to four
// bytes, controls, a quote and a backslash by \u, surrogate pairs, \/), cut at every limit.
TEST(JsonTextWriter, StringsDenseWithEscapesAtEveryLimit) {
  const std::string escapes[] = {R"(\u00e9)",       R"(\u0001)", R"(\u0000)", R"(\u0022)",
                                 R"(\u005C)",       R"(\u001f)", R"(\u0041)", R"(\u20ac)",
                                 R"(\ud83d\ude00)", R"(\/)",     R"(\\u)",    R"(\")",
                                 R"(\\)",           R"(\n)",     R"(\t)",     R"(\\\/)",
                                 "\xc3\xa9",        "a",         "bc"};
  std::mt19937 rng(51);
  for (int round = 0; round < 60; ++round) {
    std::string text = "{\"k\":\"";
    const std::size_t pieces = rng() % 40;
    for (std::size_t k = 0; k < pieces; ++k) text += escapes[rng() % std::size(escapes)];
    text += "\",\"z\":1}";
    SCOPED_TRACE(text);
    const std::string whole = to_string(*parse(text));
    for (std::size_t limit = 0; limit <= whole.size(); ++limit) {
      std::string out;
      ASSERT_EQ(append_json_from_text(out, text, limit), limit == whole.size());
      ASSERT_EQ(out, whole.substr(0, limit)) << "limit " << limit;
    }
  }
}

// A run of backslashes escapes the byte after it when it is odd: runs of every length up to
// five, the escape an odd run's last backslash begins or the plain letter after an even run,
// at every offset of two 64-byte blocks of a string's scan, in a key and in a value, whole and
// cut around the run.
TEST(JsonTextWriter, BackslashRunsAtEveryOffsetOfTheBlocks) {
  const std::vector<std::string> after_odd = {"u00e9", "/", "n", "\"", "ud83d\\ude00", "u0000"};
  const std::vector<std::string> after_even = {"u", "/", "n", "x"};
  for (std::size_t at = 0; at < 130; ++at) {
    for (std::size_t run = 1; run <= 5; ++run) {
      for (const std::string& letter : run % 2 == 1 ? after_odd : after_even) {
        const std::string content = std::string(at, 'x') + std::string(run, '\\') + letter + "\\/" +
                                    std::string(70, 'y') + "\\u20ac";
        const std::string text = "{\"" + content + "\":[\"" + content + "\",1]}";
        SCOPED_TRACE(text);
        const std::string whole = to_string(*parse(text));
        std::string out;
        ASSERT_TRUE(append_json_from_text(out, text));
        ASSERT_EQ(out, whole);
        for (const std::size_t limit : {at + 2, at + run + 2, at + run + 4, whole.size() / 2}) {
          out.clear();
          ASSERT_FALSE(append_json_from_text(out, text, limit));
          ASSERT_EQ(out, whole.substr(0, limit)) << "limit " << limit;
        }
      }
    }
  }
}

// An escape rewritten whose backslash ends a 64-byte block of the scan (which starts at the
// first escape rewritten) and its letter starts the next, or near that edge, after a run of
// text as it stands that the room may end in: cut at every limit around it.
TEST(JsonTextWriter, EscapesAtTheEdgeOfABlockCutAtEveryLimit) {
  for (const std::string first : {R"(\/)", R"(\u00e9)"}) {
    for (std::size_t gap = 50; gap < 70; ++gap) {
      for (const std::string second : {R"(\u00e9)", R"(\/)", R"(\ud83d\ude00)"}) {
        const std::string text =
            "[\"" + first + std::string(gap, 'x') + second + std::string(10, 'z') + "\"]";
        SCOPED_TRACE(text);
        const std::string whole = to_string(*parse(text));
        for (std::size_t limit = gap; limit <= whole.size(); ++limit) {
          std::string out;
          ASSERT_EQ(append_json_from_text(out, text, limit), limit == whole.size());
          ASSERT_EQ(out, whole.substr(0, limit)) << "limit " << limit;
        }
      }
    }
  }
}

// Strings of thousands of escapes of every kind, each rewritten one in turn over many blocks of
// the scan, whole and cut at limits throughout.
TEST(JsonTextWriter, LongStringsDenseWithEscapes) {
  const std::string pieces[] = {
      R"(\u00e9)",       R"(\u0001)", R"(\u0022)", R"(\u005C)", R"(\u20ac)",
      R"(\ud83d\ude00)", R"(\/)",     R"(\\u)",    R"(\")",     R"(\\)",
      R"(\n)",           R"(\\\/)",   "\xc3\xa9",  "a",         "bcdefghijklmnopqrstuvwxyz"};
  std::mt19937 rng(71);
  for (int round = 0; round < 40; ++round) {
    std::string text = "[\"";
    const std::size_t count = 500 + rng() % 2000;
    // Runs of one piece now and then, so that the rewritten escapes come dense and far apart.
    for (std::size_t k = 0; k < count; ++k) {
      const std::string& piece = pieces[rng() % std::size(pieces)];
      const std::size_t times = rng() % 8 == 0 ? 1 + rng() % 30 : 1;
      for (std::size_t t = 0; t < times; ++t) text += piece;
    }
    text += "\",\"\\u00e9\"]";
    SCOPED_TRACE(round);
    const std::string whole = to_string(*parse(text));
    std::string out;
    ASSERT_TRUE(append_json_from_text(out, text));
    ASSERT_EQ(out, whole);
    for (int cut = 0; cut < 40; ++cut) {
      const std::size_t limit = rng() % whole.size();
      out.clear();
      ASSERT_FALSE(append_json_from_text(out, text, limit));
      ASSERT_EQ(out, whole.substr(0, limit)) << "limit " << limit;
    }
  }
}

// Long runs of plain scalars go to the writer in pieces of 64 KiB: cut around a piece's end.
TEST(JsonTextWriter, LongRunsOfScalarsAtLimitsAroundTheirPieces) {
  std::string text = "{\"k\":[1],\"a\":[";
  for (int i = 0; i < 50000; ++i) text += i % 7 == 0 ? "true," : "12,";
  text += "-0, 3],\"k\":null}";
  const std::string whole = to_string(*parse(text));
  for (const std::size_t limit :
       {std::size_t{0}, std::size_t{65535}, std::size_t{65536}, std::size_t{65550},
        std::size_t{131100}, whole.size() - 1, whole.size()}) {
    std::string out;
    EXPECT_EQ(append_json_from_text(out, text, limit), limit == whole.size());
    EXPECT_EQ(out, whole.substr(0, limit)) << "limit " << limit;
  }
}

TEST(JsonTextWriter, RepeatedKeysKeepTheirFirstPlaceAndLastValue) {
  struct Case {
    const char* text;
    const char* written;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":[1,{"a":1,"a":2}],"a":{"b":1,"b":[2]}})", R"({"a":{"b":[2]}})"},
      {R"([{"x":1,"y":{"x":2,"x":3},"x":4},{"x":5}])", R"([{"x":4,"y":{"x":3}},{"x":5}])"},
      {R"({"\u0061":1,"a":2,"b":"\"","b":"\\"})", R"({"a":2,"b":"\\"})"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(append_json_from_text(out, c.text));
    EXPECT_EQ(out, c.written) << c.text;
  }
}

// A wide object keeps its keys' hashes, taken from the characters the reader keeps: a key
// of every length, first among the keys compared one by one or among the hashed ones, comes
// again with other text after it, or spelled with an escape (before, inside or past the first
// 16 bytes, which are read at once), and must still be found.
TEST(JsonTextWriter, RepeatedKeysOfEveryLengthInWideObjects) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string key;
    for (std::size_t i = 0; i < length; ++i) key += static_cast<char>('a' + i % 26);
    std::vector<std::string> spellings = {key};
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1, std::size_t{16}}) {
      if (at >= length) continue;
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", key[at]);
      spellings.push_back(key.substr(0, at) + escape + key.substr(at + 1));
    }
    for (const std::string& before : {std::string(), members(0, 20)}) {
      for (const std::string& first : spellings) {
        for (const std::string& again : spellings) {
          const std::string text =
              "{" + before + "\"" + first + "\":1," + members(20, 40) + "\"" + again + "\" :\t[2]}";
          SCOPED_TRACE(text);
          std::string out;
          EXPECT_TRUE(append_json_from_text(out, text));
          EXPECT_EQ(out, to_string(*parse(text)));
        }
      }
    }
  }
}

}  // namespace
}  // namespace kesa::json
