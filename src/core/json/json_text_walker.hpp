// The walker behind `walk_json_text` (json_text_walk.hpp): its state and its steps, defined in
// three files: the structure of the walk (json_text_walk.cpp: containers, values, text copied
// whole), repeated keys (json_text_walk_keys.cpp) and strings and numbers in the writer's
// forms (json_text_walk_scalars.cpp).
//
// Internal to the walk. One walker belongs to one thread and runs one walk at a time; its
// buffers are kept from walk to walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/json_compact_text.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_text.hpp"
#include "core/json/json_text_positions.hpp"
#include "core/json/json_text_walk.hpp"

namespace kesa::json::walk {

// Integers of at most this many digits are written as the text has them (but "-0"), and a
// run of such scalars in an array goes to the sink whole, this many bytes at most at a time.
constexpr std::size_t kRunBytes = std::size_t{1} << 16;
using text::kVerbatimDigits;
// An array copied whole must close within this many bytes past the sink's room, so that a
// short limit does not read a long array through to decide.
constexpr std::size_t kCompactSlack = 64;
// Objects with more keys than this keep their keys' hashes instead of the keys.
constexpr std::size_t kLinearKeys = 16;
// The shortest member an object of more keys can have: `"":0,`.
constexpr std::size_t kShortestMember = 5;
// Buffers that grew past this are given back after a walk.
constexpr std::size_t kKeepBytes = std::size_t{1} << 16;

class Walker {
 public:
  bool run(std::string_view text, TextSink& sink);

  bool busy = false;

 private:
  enum class Kind : std::uint8_t {
    kArray,
    kObject,    // members handed over as they come; its keys so far are remembered
    kResolved,  // an object with a repeated key, handed over from its list of members
  };
  struct Frame {
    Kind kind = Kind::kArray;
    bool hashed = false;      // kObject: its keys' hashes are kept, in hashes_, not its keys
    std::size_t count = 0;    // items handed over
    std::size_t start = 0;    // objects: the offset of '{'
    std::size_t mark = 0;     // objects: the sink's mark before '{'
    std::size_t first = 0;    // kObject: its first key in keys_ (or hash in hashes_);
                              // kResolved: its first member
    std::size_t members = 0;  // kResolved
    std::size_t end = 0;      // kResolved: the offset after '}'
  };
  // A member of a resolved object: where its key first stands and where its last value does.
  struct Member {
    std::size_t key;
    std::size_t value;
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void step();

  // A member's value that is an array of scalars written as the text has them ("[0]",
  // "[1,2,3]"), at `p`, goes over whole: its opening, its run and its closing, with no frame of
  // its own. False, with nothing handed over, for any other array or a full sink.
  bool small_array(std::size_t p, std::size_t depth);

  // Hands over the value at pos_ (a container only opens) and moves past what it read.
  void begin_value();

  // Hands the array at `p` over as its text stands, when that is already the writer's form
  // and the sink takes it so; false when it must be walked.
  bool copy_compact(std::size_t p);

  // Hands the object at `p` over as its text stands, when that is already the writer's form
  // and the sink takes it so: no white space, keys without a backslash and none twice, values
  // as compact_array takes an array's items, and no object among them. False when it must be
  // walked.
  bool copy_compact_object(std::size_t p);

  // The end of the value at `v` when its text is the writer's form of it and holds no object,
  // within `limit`; kNone otherwise.
  std::size_t compact_value_end(std::size_t v, std::size_t limit) const;

  void close(bool object);

  void pop_frame();

  // The object open at `depth` repeats a key: the sink goes back to where it began and the
  // object is handed over again from its list of members.
  void resolve(std::size_t depth);

  // Makes `f` a resolved object: each key once, where it first stands, with its last value.
  void list_members(Frame& f);

  // With the sink full: the depth of an open object whose remaining members repeat a key it
  // has handed over, or kNone when what the sink holds stands.
  std::size_t late_repeat();

  // A key's text as the reader keeps it: the bytes between the quotes, or its decoded copy.
  std::string_view decoded_key(std::size_t quote, std::size_t end);

  std::string_view decode(std::size_t quote);

  // The hash of a key's text as the reader keeps it; a key with escapes is decoded for it.
  std::uint64_t key_hash(std::size_t quote, std::size_t end, bool escaped);

  std::span<const std::uint64_t> frame_hashes(const Frame& f) const;

  bool knows_key(std::size_t depth, std::string_view key) const;

  // False when the key from `quote` to `end` repeats one that the object open at `depth` has
  // handed over, as far as it can tell yet: each of its first kLinearKeys keys is compared
  // with those before it; past them, the object keeps its keys' hashes instead, which it looks
  // at once it has handed them all over (or the sink is full).
  bool remember_key(std::size_t depth, std::size_t quote, std::size_t end, bool escaped);

  // The string from `quote` to `end` as a key or a scalar, as far as the sink has room for it;
  // returns `end`. The writer's form is the text's own up to the first escape it rewrites,
  // whose backslash is at `first` (kNowhere: none; kFindEscape: not looked for yet).
  static constexpr std::size_t kFindEscape = kNowhere - 1;
  std::size_t write_string(std::size_t quote, std::size_t end, bool key,
                           std::size_t first = kFindEscape);

  // Room a string's form may take past what it keeps: the pieces of the last step past the
  // cut (at most the 6 bytes of a "\u0001", or a run's 16-byte store).
  static constexpr std::size_t kFormSlack = 32;

  // Writes the writer's form of the string from `quote` to `end`, whose first escape rewritten
  // is at `first`, at `buffer` (shown + kFormSlack bytes), cut at `shown` bytes; returns its
  // size.
  std::size_t write_form(char* buffer, std::size_t quote, std::size_t end, std::size_t first,
                         std::size_t shown) const;

  // A key without a backslash is written as the text has it, as far as the sink has room.
  void write_plain_key(std::size_t quote, std::size_t end);

  // From `p`, the longest run of scalars that are written as the text has them, joined by
  // bare commas: where it ends, and in `items` how many it holds.
  std::size_t plain_run(std::size_t p, std::size_t& items) const;

  // The number at `p` in the writer's form; returns the offset after it.
  std::size_t write_number(std::size_t p);

  void clear();

  Text text_;
  std::size_t size_ = 0;
  TextSink* sink_ = nullptr;
  std::size_t pos_ = 0;
  bool pending_ = false;            // pos_ is at a value the top frame has not handed over yet
  std::size_t compact_budget_ = 0;  // bytes that arrays not in the writer's form may still cost
  std::vector<Frame> frames_;
  std::vector<std::string_view> keys_;  // of the open kObject frames
  std::vector<std::uint64_t> hashes_;   // of the open kObject frames that are hashed
  std::vector<Member> members_;         // of the open kResolved frames
  std::unordered_map<std::string_view, std::size_t> index_;
  std::unordered_set<std::size_t> repeating_;  // offsets of objects known to repeat a key
  std::deque<std::string> decoded_keys_;       // keys with escapes, decoded (stable addresses)
  std::string scratch_;
  Tokenizer tokenizer_;
  text::RepeatedHashes repeated_;
};

}  // namespace kesa::json::walk
