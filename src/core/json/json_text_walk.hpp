// A walk over JSON text that the reader has accepted (a record's validated bytes), handing a
// sink the pieces a writer of its parsed value would write, in the same order, with no value
// tree in between: each container's opening and closing, each item, each key quoted and each
// scalar in the writer's forms (json_writer.hpp: numbers normalised, strings decoded and
// quoted again). A key repeated in one object comes once, at its first position, with its
// last value, as the reader keeps it.
//
// The walk stops as soon as the sink is full: it reads no further into the text than what it
// handed over, except to see that no open object repeats a key already handed over later on.
// When one does, the walk rewinds the sink to where that object began and writes it again
// with its repeated keys resolved, so what the sink holds is always a prefix of the whole.
// An object of more than a few keys keeps its keys' hashes instead of its keys once it passes
// them, and learns from them whether any repeats when it closes (or, with the sink full, once
// the rest of its keys are read): then it is written again, resolved. Objects are read twice
// only where they repeat a key. Strings are handed over no longer than the sink has room for.
// Nothing recurses on the machine stack.
//
// `text` must be one value the reader accepts: other text gives unspecified pieces (read
// within its bounds). One walk belongs to one thread; any number run at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace kesa::json {

// What a walk writes into. `depth` counts the containers open around a piece, the one it
// belongs to included (an item of the outermost container has depth 1; its closing, 0).
class TextSink {
 public:
  virtual ~TextSink() = default;
  // A container with at least one item begins, or an empty one is written whole.
  virtual void open(bool object) = 0;
  virtual void empty(bool object) = 0;
  // Before each item of a container: `index` counts from 0.
  virtual void item(std::size_t index, std::size_t depth) = 0;
  // An object member's key as a JSON string literal; its value follows.
  virtual void key(std::string_view quoted) = 0;
  virtual void scalar(std::string_view text) = 0;
  // Several items of an array at once, starting at item `first`: scalars written as the text
  // has them (integers, true, false, null), joined by ',' and nothing else ("0,1,true"). By
  // default each goes through item() and scalar(); a sink may take the run whole.
  virtual void scalars(std::string_view run, std::size_t first, std::size_t depth);
  virtual void close(bool object, std::size_t depth) = 0;
  // True once the sink takes no more; the walk then stops.
  virtual bool full() const = 0;
  // How many more bytes the sink keeps whole: a piece longer than this fills it, whatever
  // follows its first room() + 1 bytes, so a string longer than that is handed over cut to that
  // length, the rest of it neither copied nor decoded. npos (the default) for no bound.
  virtual std::size_t room() const;
  // Whether the sink takes an array's text as it stands when that text is already the compact
  // writer's form of its value (json_compact_text.hpp): the walk then hands such an array over
  // as one scalar(), cut to room() as any piece, instead of its opening, items and closing; and
  // so an object whose keys have no backslash and do not repeat, whose values are in that form
  // and hold no object.
  // False by default, for sinks that shape the pieces they are given.
  virtual bool takes_compact_text() const;
  // Room for a piece of at most `most` bytes that the walk writes straight into the sink's
  // storage, for a sink that keeps one; then `written` says which piece it was (a key's
  // literal or a scalar) and how many bytes of the room it took, which the sink takes as key()
  // or scalar() take a piece of that text, and nothing comes in between. nullptr (the default)
  // has the walk write such pieces aside and hand them over as any other.
  virtual char* piece_room(std::size_t most);
  virtual void written(bool key, std::size_t size);
  // A point in what the sink holds, and the way back to it (no longer full afterwards).
  virtual std::size_t mark() const = 0;
  virtual void rewind(std::size_t mark) = 0;
};

// Walks `text` into `sink`; true when the whole value went in (the sink never became full).
bool walk_json_text(std::string_view text, TextSink& sink);

}  // namespace kesa::json
