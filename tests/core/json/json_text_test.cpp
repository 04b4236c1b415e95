// Text handles: a value read from its own validated text answers every question exactly as our
// reader's Value does, whatever the shape, and reads no more of the text than it must.
#include "core/json/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_access.hpp"
#include "core/json/json_writer.hpp"

namespace kesa::json {
namespace {

// Everything a reader of a field can ask, written out depth first: kind, scalars, members by
// iteration and by find (each key found, and keys that are absent), array sizes and elements,
// the plain and JSON texts and every prefix length of the JSON text that a cell may ask for.
void describe(const FieldRef& field, std::string& out) {
  out += '<';
  out += std::to_string(static_cast<int>(field.kind()));
  out += ':';
  out += field.as_bool() ? 'T' : 'F';
  out += field.as_string();
  const Number n = field.number();
  out += std::to_string(static_cast<int>(n.kind)) + ',' + std::to_string(n.i) + ',' +
         std::to_string(n.u) + ',';
  append_double(out, n.d);
  out += '|';
  field.append_text(out);
  out += '|';
  std::string whole;
  field.append_json(whole);
  out += whole;
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, whole.size() / 2, whole.size()}) {
    std::string cut;
    const bool fit = field.append_json(cut, limit);
    out += fit ? "+" : "-";
    out += cut;
  }
  if (field.is_object()) {
    const ObjectRef object = field.as_object();
    out += object.empty() ? "{empty" : "{";
    for (auto [key, value] : object) {
      out += key;
      out += '=';
      describe(value, out);
      // What find gives for the key: its JSON text (describing it again would double the work
      // at every level of nesting).
      const auto found = object.find(key);
      out += found ? "found" : "lost";
      if (found) found->append_json(out);
    }
    for (const std::string_view absent : {"", "absent", "A"}) {
      out += object.find(absent) ? "!" : ".";
    }
    out += '}';
  }
  if (field.is_array()) {
    const ArrayRef array = field.as_array();
    out += '[' + std::to_string(array.size());
    for (FieldRef element : array) describe(element, out);
    out += ']';
  }
  out += '>';
}

std::string nested(std::size_t levels, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

const std::vector<std::string>& awkward_texts() {
  static const std::vector<std::string> texts = {
      // Repeated keys at every depth, also spelled with escapes: first place, last value.
      R"({"a":1,"b":2,"a":3})",
      R"({"x":{"k":1,"k":{"k":2,"j":1,"k":3}},"y":[{"d":1,"d":[2]}],"x":{"k":0,"q":1,"k":5}})",
      R"({"a\u0062":1,"ab":2,"c":0,"\u0061b":3})",
      R"({"A":1,"a":2,"A":3})",
      // Escapes in keys and values; quotes and runs of backslashes around string ends.
      R"({"\"q\"":"x\ny","\\":"\/","\ud83d\ude00":"\u00e9\t","k\\":"\\\"","e":"a\\\\"})",
      R"({"s":"\\","t":"\"","u":"\\\\\"\\","":"empty key"})",
      "{\"utf\":\"h\xC3\xA9llo \xE2\x82\xAC\",\"\xC3\xA9\":\"\xF0\x9F\x98\x80\"}",
      // Big and odd numbers.
      R"({"n":[0,-0,1e2,1E-7,-1.5e+300,0.1,2.5E3,100.0,1e16,1e17,123e-10]})",
      R"({"i":[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,9223372036854775807,9223372036854775808]})",
      R"({"w":123456789012345678901234567890,"f":-0.0,"g":1e-400})",
      // Empty containers and white space everywhere.
      R"({})",
      R"([])",
      " { \"a\" : [ 1 , { } , [ ] , \"\" ] ,\n\t\"b\" : { \"c\" : null } , \"d\" : [ [ ] ] } ",
      R"({"t":true,"f":false,"n":null,"o":{"n":null}})",
      // Values other than objects.
      R"("just a string with \" and \\")",
      "42",
      "-1.25e-9",
      "true",
      "null",
      R"([1,"a",{"b":null,"b":2},[true,[false]]])",
      // Nesting at the reader's limit.
      nested(kMaxDepth, false),
      nested(kMaxDepth, true),
  };
  return texts;
}

// A wide object (one member more than the small repeat check holds) with and without a repeat.
std::string wide_object(bool repeat) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += repeat ? "\"k\\u0031\":\"again\"}" : "\"last\":0}";
  return text;
}

TEST(JsonText, HandlesAnswerAsTheReadersValue) {
  std::vector<std::string> texts = awkward_texts();
  texts.push_back(wide_object(false));
  texts.push_back(wide_object(true));
  // Around the sizes where the repeat check changes its method, and a wide one: the last
  // member repeats the first key (escaped), the one before it, or no key.
  for (const int members : {16, 17, 24, 25, 600}) {
    for (const std::string& last :
         {std::string("\"\\u006b0\""), "\"k" + std::to_string(members - 2) + "\"",
          std::string("\"new\"")}) {
      std::string text = "{";
      for (int i = 0; i + 1 < members; ++i)
        text += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
      texts.push_back(text + last + ":\"last\"}");
    }
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 200));
    const auto value = parse(text);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    std::string want, got;
    describe(FieldRef(*value), want);
    describe(FieldRef::of_text(text), got);
    EXPECT_EQ(got, want);
    EXPECT_EQ(FieldRef::of_text(text).to_value(), *value);
  }
}

// A string with escapes is decoded into the thread's store, which the next text opened empties:
// record after record of long escaped strings hold one record's strings at a time, not all.
TEST(JsonText, DecodedStringsLastUntilTheNextTextIsOpened) {
  std::string escapes;
  for (int i = 0; i < 20000; ++i) escapes += "\\u00e9";
  const std::string escaped = R"({"msg":")" + escapes + R"(","n":1})";
  for (int record = 0; record < 3; ++record) {
    const std::string_view msg = FieldRef::of_text(escaped).as_object().find("msg")->as_string();
    EXPECT_EQ(msg.size(), 40000u);
    EXPECT_GE(text::decoded_bytes(), msg.size());
    // One string's room (the decoder takes the literal's length), not one per record so far.
    EXPECT_LT(text::decoded_bytes(), 2 * escapes.size()) << "record " << record;
  }
  EXPECT_EQ(FieldRef::of_text(R"({"msg":"plain"})").as_object().find("msg")->as_string(), "plain");
  EXPECT_EQ(text::decoded_bytes(), 0u);
}

// Members as written: every member of a repeated key in its place with its own value, as
// simdjson's handles list them.
TEST(JsonText, WrittenMembersAreTheLinesOwn) {
  const std::string text = R"({"a":1,"b\u0021":[2],"a":{"c":3}, "b!" :"x"})";
  std::vector<std::pair<std::string_view, FieldRef>> members;
  FieldRef::of_text(text).as_object().written_members(members);
  std::vector<std::string> seen;
  for (const auto& [key, value] : members) {
    std::string json;
    value.append_json(json);
    seen.push_back(std::string(key) + "=" + json);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "b!=[2]", "a={\"c\":3}", "b!=\"x\""}));
}

// A scan parser reads a long line through text handles, and answers as for a short one.
TEST(JsonText, LongLinesOfTheScanPathAnswerAlike) {
  const std::string pad(kScanTextBytes, 'p');
  ScanParser parser;
  for (const std::string& text : awkward_texts()) {
    SCOPED_TRACE(text.substr(0, 200));
    const std::string line = "{\"pad\":\"" + pad + "\",\"v\":" + text + ",\"pad\":0}";
    const auto value = parse(line);
    const ScanParser::Result r = parser.parse(line);
    if (!value) {
      // A value at the nesting limit is one level too deep inside the line's object.
      EXPECT_EQ(r.verdict, ScanParser::Verdict::kInvalid);
      continue;
    }
    ASSERT_EQ(r.verdict, ScanParser::Verdict::kObject);
    std::string want, got;
    describe(FieldRef(*value), want);
    describe(*r.root, got);
    EXPECT_EQ(got, want);
  }
  // Long invalid lines get the reader's verdict.
  for (const std::string& bad :
       {"{\"pad\":\"" + pad + "\",\"v\":1e400}", "\xEF\xBB\xBF{\"pad\":\"" + pad + "\"}",
        "{\"pad\":\"" + pad + "\",\"v\":[" + nested(kMaxDepth, false) + "]}",
        "{\"pad\":\"" + pad + "\"} x"}) {
    EXPECT_EQ(parser.parse(bad).verdict, ScanParser::Verdict::kInvalid) << bad.substr(0, 20);
  }
}

TEST(JsonText, SkipsValuesByTheirBytes) {
  struct Case {
    std::string text;
    std::size_t at;
    std::size_t end;
  };
  const Case cases[] = {
      {R"("a\"b" ,)", 0, 6},
      {R"("a\\" ,)", 0, 5},
      {R"("\\\"" x)", 0, 6},
      {R"([1,"]",{"}":"["}] ,)", 0, 17},
      {R"({"a":[[[]]],"b":"\\"} ])", 0, 21},
      {"-12.5e+3,", 0, 8},
      {"true]", 0, 4},
      {"false}", 0, 5},
      {"x null ", 2, 6},
      // Short containers, closed byte by byte unless a string or a container comes first.
      {"[0],", 0, 3},
      {"{\"a\":[1, 2 ,3]}", 5, 14},
      {"[[1],2] ]", 0, 7},
      {"[1,{}] ]", 0, 6},
      {R"([1,"]"] ])", 0, 7},
      {R"([1,2,3,4,5,6,7,8,9,10,11,12,13] ])", 0, 31},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::value_end(c.text, c.at), c.end) << c.text;
  }
}

// A string's end and whether it holds a backslash, for strings of every length up to past
// the 16 bytes read at once, with an escaped quote or backslash at every place, and text after
// them that holds quotes and backslashes of its own.
TEST(JsonText, FindsTheEndsOfStrings) {
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const char* escape : {"", "\\\"", "\\\\"}) {
        if (*escape == '\0' && at > 0) continue;
        const std::string literal =
            "\"" + std::string(at, 'a') + escape + std::string(length - at, 'b') + "\"";
        const std::string text = literal + " , \"x\\\"y\" ] " + std::string(20, ' ');
        bool escaped = false;
        EXPECT_EQ(text::string_end(text, 0, &escaped), literal.size()) << text;
        EXPECT_EQ(escaped, *escape != '\0') << text;
      }
    }
  }
}

// Containers are skipped 64 bytes at a time: strings with brackets inside and runs of
// backslashes before a quote, at every place relative to a block's edges, and a container that
// starts anywhere in its text.
TEST(JsonText, SkipsContainersAcrossBlocks) {
  for (std::size_t lead = 0; lead < 3; ++lead) {
    for (std::size_t shift = 0; shift < 140; ++shift) {
      for (std::size_t run = 0; run < 6; ++run) {
        // An odd run escapes the quote after it; an even one leaves "]" to close the string.
        const std::string body =
            std::string(shift, 'x') + std::string(run, '\\') + (run % 2 == 1 ? "\"]" : "]");
        const std::string container = "[{\"k\":[\"" + body + "\"]},\"}\",[[\"\\\\\"]]]";
        const std::string text = std::string(lead * 31, ' ') + container + " ]}] \"]";
        ASSERT_TRUE(parse(container).has_value()) << container;
        EXPECT_EQ(text::value_end(text, lead * 31), lead * 31 + container.size()) << text;
      }
    }
  }
  // Deep nesting spread over blocks, and a text that ends before the container does.
  const std::string pair = "[" + nested(100, false) + "," + nested(100, true) + "]";
  ASSERT_TRUE(parse(pair).has_value());
  EXPECT_EQ(text::value_end(pair + "]", 0), pair.size());
  EXPECT_EQ(text::value_end("[[1,[2]", 0), 7u);
}

// Repeats among the hashes of a wide object's keys: lists short enough to sort, and longer
// ones whose hashes share their top bits (the filter's places), or their top and low bits (the
// candidates' table), without being equal, or are equal far apart, side by side or three times.
TEST(JsonText, FindsRepeatedHashes) {
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> distinct(5000);
  for (std::uint64_t& h : distinct) h = rng();
  // Equal top bits, different low bits: every one after the first finds its place marked.
  std::vector<std::uint64_t> crowded(300);
  for (std::size_t i = 0; i < crowded.size(); ++i) crowded[i] = 0xABCD000000000000ull | i;
  // Equal top and low bits, different bits between: they also crowd the table of candidates.
  std::vector<std::uint64_t> alike(300);
  for (std::size_t i = 0; i < alike.size(); ++i) alike[i] = 0xABCD000000000FFFull | i << 20;
  const auto with = [](std::vector<std::uint64_t> hashes, std::size_t from, std::size_t to) {
    hashes[to] = hashes[from];
    return hashes;
  };
  struct Case {
    const char* name;
    std::vector<std::uint64_t> hashes;
    bool repeats;
  };
  const Case cases[] = {
      {"none", {}, false},
      {"one", {3}, false},
      {"two equal", {3, 3}, true},
      {"short, distinct",
       {std::vector<std::uint64_t>(distinct.begin(), distinct.begin() + 64)},
       false},
      {"short, first and last", with({distinct.begin(), distinct.begin() + 64}, 0, 63), true},
      {"long, distinct", distinct, false},
      {"long, first and last", with(distinct, 0, 4999), true},
      {"long, side by side", with(distinct, 2500, 2501), true},
      {"long, three times", with(with(distinct, 10, 20), 10, 30), true},
      {"crowded, distinct", crowded, false},
      {"crowded, first and last", with(crowded, 0, 299), true},
      {"crowded, two inside", with(crowded, 150, 7), true},
      {"alike, distinct", alike, false},
      {"alike, first and last", with(alike, 0, 299), true},
      {"alike, two inside", with(alike, 150, 7), true},
  };
  text::RepeatedHashes repeated;
  for (const Case& c : cases) {
    EXPECT_EQ(repeated.any(c.hashes), c.repeats) << c.name;
  }
  // Its scratch is used again, and given back, without changing an answer.
  repeated.trim(0);
  EXPECT_TRUE(repeated.any(with(distinct, 4000, 17)));
  EXPECT_FALSE(repeated.any(distinct));
}

}  // namespace
}  // namespace kesa::json
