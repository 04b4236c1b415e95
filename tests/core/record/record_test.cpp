/*
 * Tests record_at, which reads the line starting at a given offset of a source for a given
 * generation. It parses that line into a ParsedRecord holding a status kind and message, the raw
 * bytes, the span, the offset and the generation. A missing line gives an empty optional, while a
 * generation that does not match the source's or a failed read gives a RecordError. ScanLine's
 * lazy object parsing is tested too, because the scan path must classify lines as record_at does.
 */
#include "core/record/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_source.hpp"
#include "core/scan/scan.hpp"

namespace kesa {
namespace {

using test::MemorySource;

struct StatusCase {
  std::string line;
  ParseStatus::Kind kind;
  // A message of "*" means the reader's wording is not pinned; the case only needs some non-empty
  // message.
  std::string message;  // for kInvalidJson; "*" = any reader message
};

TEST(ParseRecord, Statuses) {
  const std::vector<StatusCase> cases = {
      {R"({"a":1,"b":[true]})", ParseStatus::kValidObject, ""},
      {"  {}  ", ParseStatus::kValidObject, ""},
      {"42", ParseStatus::kNonObject, ""},
      {R"("text")", ParseStatus::kNonObject, ""},
      {"[1,2]", ParseStatus::kNonObject, ""},
      {"null", ParseStatus::kNonObject, ""},
      {"true", ParseStatus::kNonObject, ""},
      {"", ParseStatus::kInvalidJson, "empty line"},
      {" \t\r ", ParseStatus::kInvalidJson, "empty line"},
      {"{} x", ParseStatus::kInvalidJson, "trailing characters at line 1 column 4"},
      {"{\"a\":}", ParseStatus::kInvalidJson, "expected value at line 1 column 6"},
      {"\"\xFF\"", ParseStatus::kInvalidJson, "*"},
      {"plain text", ParseStatus::kInvalidJson, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // "first\n" is 6 bytes, so each tested line starts at offset 6 of a source at generation 7, as
    // asked for on the next line.
    MemorySource source("first\n" + c.line + "\n", 7);
    auto record = record_at(source, 7, 6);
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(record->has_value());
    const ParsedRecord& r = **record;
    EXPECT_EQ(r.status.kind, c.kind);
    if (c.kind == ParseStatus::kInvalidJson && c.message != "*") {
      EXPECT_EQ(r.status.message, c.message);
    }
    if (c.kind == ParseStatus::kInvalidJson) {
      EXPECT_FALSE(r.status.message.empty());
      EXPECT_FALSE(r.json().has_value());
      EXPECT_FALSE(r.tree().has_value());
    } else {
      ASSERT_TRUE(r.json().has_value());
      EXPECT_EQ(r.json()->is_object(), c.kind == ParseStatus::kValidObject);
      EXPECT_EQ(r.object().has_value(), c.kind == ParseStatus::kValidObject);
      // The held JSON converts to the same value that a fresh parse of the raw bytes gives.
      EXPECT_EQ(r.json()->to_value(), *json::parse(r.raw));
    }
    EXPECT_EQ(r.raw, c.line);
    EXPECT_EQ(r.offset, 6u);
    EXPECT_EQ(r.span.start, 6u);
    EXPECT_EQ(r.generation, 7u);
    EXPECT_FALSE(r.raw_truncated);
  }
}

TEST(ParseRecord, KeysKeepTheirOrder) {
  MemorySource source(R"({"z":1,"a":2,"m":3})");
  auto record = **record_at(source, 42, 0);
  std::vector<std::string> keys;
  const std::optional<json::ObjectRef> object = record.object();
  ASSERT_TRUE(object.has_value());
  for (const auto& [key, value] : *object) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

// The byte order mark is skipped for parsing only at offset 0, and it stays in raw. The CR LF is
// excluded from raw, so span.next is 3 + 7 + 2 = 12. At offset 12 the same mark makes the line
// invalid JSON.
TEST(ParseRecord, ByteOrderMarkOnlyAtOffsetZero) {
  const std::string bom = "\xEF\xBB\xBF";
  MemorySource source(bom + "{\"a\":1}\r\n" + bom + "{\"b\":2}\n");
  auto first = **record_at(source, 42, 0);
  EXPECT_EQ(first.status.kind, ParseStatus::kValidObject);
  EXPECT_EQ(first.raw, bom + "{\"a\":1}");  // the mark stays in the raw bytes
  EXPECT_EQ(first.span.next, 12u);
  auto second = **record_at(source, 42, 12);
  EXPECT_EQ(second.status.kind, ParseStatus::kInvalidJson);

  // The scan path agrees.
  EXPECT_NE(ScanLine(first.raw, 0).object(), nullptr);
  // ScanLine agrees with record_at on both lines: an object at offset 0 and nothing at offset 12.
  EXPECT_EQ(ScanLine(second.raw, 12).object(), nullptr);
}

// A line one byte over RECORD_BYTE_CAP is marked oversized, with raw cut to the cap and no JSON.
// span.next counts the whole line plus its LF, RECORD_BYTE_CAP + 2, so the next record is found
// right after it.
TEST(ParseRecord, OversizedLine) {
  std::string data(RECORD_BYTE_CAP + 1, 'x');
  data += "\n{}\n";
  MemorySource source(data);
  auto big = **record_at(source, 42, 0);
  EXPECT_EQ(big.status.kind, ParseStatus::kOversized);
  EXPECT_EQ(big.status.name(), "oversized");
  EXPECT_TRUE(big.raw_truncated);
  EXPECT_FALSE(big.json().has_value());
  EXPECT_EQ(big.raw.size(), RECORD_BYTE_CAP);
  EXPECT_EQ(big.span.next, RECORD_BYTE_CAP + 2);
  auto next = **record_at(source, 42, big.span.next);
  EXPECT_EQ(next.status.kind, ParseStatus::kValidObject);

  // "{", the cap minus two spaces and "}" fill exactly RECORD_BYTE_CAP bytes, and that line still
  // parses.
  std::string exact(RECORD_BYTE_CAP - 2, ' ');
  exact = "{" + exact + "}";
  MemorySource at_cap(exact);
  EXPECT_EQ((**record_at(at_cap, 42, 0)).status.kind, ParseStatus::kValidObject);
}

TEST(RecordAt, AbsentStaleAndFailed) {
  MemorySource source("{}\n", 9);
  // Offset 3 is the end of the data and 100 lies past it. Both give an empty optional rather than
  // an error.
  EXPECT_FALSE(record_at(source, 9, 3)->has_value());
  EXPECT_FALSE(record_at(source, 9, 100)->has_value());
  auto stale = record_at(source, 10, 0);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, RecordError::Kind::kStale);
  EXPECT_EQ(stale.error().message(),
            "record belongs to a previous version of the source; reload the view");
  EXPECT_EQ(stale.error().message().size(), 67u);
  // The generation is checked before the offset, so a mismatch is reported as stale even where no
  // line exists.
  EXPECT_EQ(record_at(source, 10, 100).error().kind,
            RecordError::Kind::kStale);  // whatever the offset

  // Reads from offset 0 on now fail, and the source's message is passed through with a "read
  // error: " prefix.
  source.fail_from(0);
  auto failed = record_at(source, 9, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, RecordError::Kind::kSourceFailed);
  EXPECT_EQ(failed.error().message(), "read error: injected failure");
}

// object() parses on its first call and then returns the same pointer. Parsing another line on the
// same thread in between does not disturb it. Non-objects, empty or broken lines, and lines
// flagged oversized give nullptr.
TEST(ScanLineObject, ParsedOnDemandAndKept) {
  const std::string a = R"({"level":"info","n":1})";
  const std::string b = R"({"level":"warn"})";
  ScanLine first(a, 0);
  ScanLine second(b, 30);
  const json::ObjectRef* obj = first.object();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->find("level")->as_string(), "info");
  EXPECT_EQ(first.object(), obj);  // kept
  // Another line parsed on this thread in between: the first still answers correctly.
  EXPECT_EQ(second.object()->find("level")->as_string(), "warn");
  EXPECT_EQ(first.object()->find("level")->as_string(), "info");

  EXPECT_EQ(ScanLine("[1]", 0).object(), nullptr);
  EXPECT_EQ(ScanLine("", 0).object(), nullptr);
  EXPECT_EQ(ScanLine("{", 0).object(), nullptr);
  EXPECT_EQ(ScanLine("{}", 0, /*oversized=*/true).object(), nullptr);
}

}  // namespace
}  // namespace kesa
