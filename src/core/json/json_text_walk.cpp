/*
 * Drives the walk: run() keeps one frame per open container and calls step() until no frame is
 * left or the sink is full. With the sink full, late_repeat() looks for an open object that
 * repeats a key, and resolve() rewinds the sink and writes that object again. begin_value() hands
 * a scalar over at once or opens a frame. A non-empty array or object already in compact form goes
 * over as one scalar, as long as compact_budget_ lasts. Each frame owns the tail of keys_, hashes_
 * or members_ from its `first`, which pop_frame() cuts off, so those vectors grow and shrink with
 * frames_.
 */
#include "core/json/json_text_walk.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/json/json_chars.hpp"
#include "core/json/json_compact_text.hpp"
#include "core/json/json_text_walker.hpp"

namespace kesa::json {
namespace walk {

bool Walker::run(std::string_view text, TextSink& sink) {
  text_ = Text(text);
  size_ = text.size();
  sink_ = &sink;
  // Arrays that turn out not to be in the writer's form are read again by the walk: such
  // reads stop once they have come to twice the text, so nested ones cost no more.
  compact_budget_ = 2 * size_ + kCompactSlack;
  pos_ = text_.ws(0);
  begin_value();
  // Once the sink is full, the loop stops stepping and asks late_repeat for an open object that
  // repeats a key past the cut. If there is one, resolve rewinds the sink, which is then no longer
  // full, and the walk goes on. Otherwise what the sink holds stands and the loop ends.
  for (;;) {
    if (sink_->full()) {
      const std::size_t d = late_repeat();
      if (d == kNone) break;
      resolve(d);
      continue;
    }
    if (frames_.empty()) break;
    step();
  }
  // Read before clear(), which drops sink_; a full sink means the value was cut.
  const bool whole = !sink_->full();
  clear();
  return whole;
}

void Walker::step() {
  Frame& f = frames_.back();
  const std::size_t depth = frames_.size();
  // A resolved object hands over its listed members in order, each key where it first stands and
  // its value where it last stands; after the last one, pos_ jumps past the '}' that list_members
  // found.
  if (f.kind == Kind::kResolved) {
    if (f.count == f.members) {
      pos_ = f.end;
      close(true);
      return;
    }
    const Member m = members_[f.first + f.count];
    sink_->item(f.count++, depth);
    write_string(m.key, text_.string_end(m.key), true);
    pos_ = m.value;
    begin_value();
    return;
  }
  const bool object = f.kind == Kind::kObject;
  std::size_t p = text_.ws(pos_);
  if (text_.at(p) == (object ? '}' : ']')) {
    // A wide object learns from its keys' hashes, once it has handed them all over, whether
    // it must be written again with its repeated keys resolved.
    if (object && f.hashed && repeated_.any(frame_hashes(f))) {
      resolve(depth - 1);
      return;
    }
    pos_ = p + 1;
    close(object);
    return;
  }
  if (f.count > 0) p = text_.ws(p + 1);  // the comma
  // An array first tries to hand over a run of plain scalars in one scalars() call. For example,
  // "1,2,3]" gives 3 items, and f.count grows by 3. A run of a single item falls through to
  // begin_value like any other value.
  if (!object) {
    std::size_t items = 0;
    const std::size_t run_end = plain_run(p, items);
    if (items > 1) {
      sink_->scalars(text_.view(p, run_end), f.count, depth);
      f.count += items;
      pos_ = run_end;
      return;
    }
  }
  if (object) {
    bool escaped = false;
    const std::size_t key_end = text_.key_end(p, escaped);
    // remember_key fails only on a key the object has already handed over; the object is then
    // written again from its '{' before this key reaches the sink.
    if (!remember_key(depth - 1, p, key_end, escaped)) {
      resolve(depth - 1);
      return;
    }
    sink_->item(f.count++, depth);
    // A key with a backslash goes through write_string so that its escapes take the writer's form;
    // a plain key is copied as it stands, cut to room().
    if (escaped) {
      write_string(p, key_end, true);
    } else {
      write_plain_key(p, key_end);
    }
    p = text_.ws(text_.ws(key_end) + 1);  // past the colon
    // When this succeeds, pos_ is already past the array and no frame is pushed for it.
    if (text_.at(p) == '[' && small_array(p, depth)) return;
  } else {
    sink_->item(f.count++, depth);
  }
  pos_ = p;
  begin_value();
}

bool Walker::small_array(std::size_t p, std::size_t depth) {
  const std::size_t first = p + 1;
  std::size_t items = 0;
  const std::size_t run_end = plain_run(first, items);
  // Nothing is handed over when the run does not reach ']' or the sink is full, so the caller can
  // still walk the array normally.
  if (items == 0 || text_.at(run_end) != ']' || sink_->full()) return false;
  pending_ = false;
  sink_->open(false);
  sink_->scalars(text_.view(first, run_end), 0, depth + 1);
  sink_->close(false, depth);
  pos_ = run_end + 1;
  return true;
}

void Walker::begin_value() {
  // The value stays at pos_, and pending_ tells late_repeat to skip it before it reads the keys
  // that follow.
  if (sink_->full()) {
    pending_ = true;
    return;
  }
  pending_ = false;
  const std::size_t p = pos_;
  const char c = text_.at(p);
  switch (c) {
    case '[':
    case '{': {
      const bool object = c == '{';
      const std::size_t q = text_.ws(p + 1);
      if (text_.at(q) == (object ? '}' : ']')) {
        sink_->empty(object);
        pos_ = q + 1;
        return;
      }
      if (object ? copy_compact_object(p) : copy_compact(p)) return;
      Frame f;
      f.kind = object ? Kind::kObject : Kind::kArray;
      f.start = p;
      // The mark is taken before open(), so resolve can rewind to just before the '{'.
      f.mark = sink_->mark();
      f.first = keys_.size();
      // An object that resolve has marked is listed whole on its second pass and handed over as
      // kResolved.
      if (object && !repeating_.empty() && repeating_.contains(p)) list_members(f);
      sink_->open(object);
      frames_.push_back(f);
      // pos_ is left on the first item, so step() sees count 0 and skips no comma.
      pos_ = q;
      return;
    }
    case '"': {
      std::size_t first = kNowhere;
      // The escape position found while reading the string is passed on, so write_string does not
      // look for it again.
      const std::size_t end = text_.string_end_rewritten(p, first);
      pos_ = write_string(p, end, false, first);
      return;
    }
    case 't':
      // Accepted text starting with 't', 'f' or 'n' is the literal itself, 4, 5 or 4 bytes long.
      sink_->scalar("true");
      pos_ = p + 4;
      return;
    case 'f':
      sink_->scalar("false");
      pos_ = p + 5;
      return;
    case 'n':
      sink_->scalar("null");
      pos_ = p + 4;
      return;
    default:
      pos_ = write_number(p);
      return;
  }
}

bool Walker::copy_compact(std::size_t p) {
  if (compact_budget_ == 0 || !sink_->takes_compact_text()) return false;
  const std::size_t room = sink_->room();
  // `most` bounds how far compact_array may read. For example, room 100 in a 10000-byte text gives
  // 164 bytes.
  const std::size_t most = room >= size_ ? size_ : room + kCompactSlack;
  const text::CompactSpan span =
      text::compact_array(std::string_view(text_.data(), size_), p, most);
  if (span.end == text::CompactSpan::kNot) {
    // A failed read costs the bytes it read, and the budget stops at zero.
    compact_budget_ -= std::min(compact_budget_, span.read);
    return false;
  }
  sink_->scalar(text_.view(p, span.end));
  pos_ = span.end;
  return true;
}

bool Walker::copy_compact_object(std::size_t p) {
  if (compact_budget_ == 0 || !sink_->takes_compact_text()) return false;
  const std::size_t room = sink_->room();
  // Here the limit is an absolute offset. For example, p 50 and room 100 in a 10000-byte text give
  // 214.
  const std::size_t limit = room >= size_ - p ? size_ : p + room + kCompactSlack;
  const std::size_t first = hashes_.size();  // this object's keys' hashes, for a moment
  std::size_t q = p + 1;
  std::size_t end = kNone;
  while (q < limit && text_.at(q) == '"') {
    bool escaped = false;
    const std::size_t key_end = text_.key_end(q, escaped);
    // A key with a backslash, or any white space before ':', ends the attempt.
    if (escaped || text_.at(key_end) != ':') break;
    hashes_.push_back(hash_key(text_.view(q + 1, key_end - 1)));
    q = compact_value_end(key_end + 1, limit);
    if (q == kNone) break;
    if (text_.at(q) == '}') {
      end = q + 1;
      break;
    }
    if (text_.at(q) != ',') break;
    ++q;
  }
  // The object is copied only if its '}' lies within limit and repeated_ finds no repeat among
  // this object's key hashes.
  const bool copy = end != kNone && end <= limit &&
                    !repeated_.any(std::span<const std::uint64_t>(hashes_).subspan(first));
  // The hashes pushed only for this check are dropped either way, leaving those of the open frames
  // as they were.
  hashes_.resize(first);
  if (!copy) {
    // When a value's end could not be found, the whole span up to limit is charged.
    const std::size_t read = (q == kNone ? limit : q) - p + kCompactSlack;
    compact_budget_ -= std::min(compact_budget_, read);
    return false;
  }
  sink_->scalar(text_.view(p, end));
  pos_ = end;
  return true;
}

std::size_t Walker::compact_value_end(std::size_t v, std::size_t limit) const {
  const char c = text_.at(v);
  switch (c) {
    case '[': {
      const text::CompactSpan span =
          text::compact_array(std::string_view(text_.data(), size_), v, limit - v);
      return span.end == text::CompactSpan::kNot ? kNone : span.end;
    }
    case '"': {
      const std::size_t end = text_.plain_string_end(v);
      return end == kNowhere ? kNone : end;
    }
    case 't':
    case 'n':
      return v + 4;
    case 'f':
      return v + 5;
    case '{':
      // An object inside a value is never copied whole.
      return kNone;
    default: {
      // Integers of at most kVerbatimDigits digits, but "-0".
      const std::size_t digits = v + (c == '-' ? 1 : 0);
      std::size_t e = digits;
      while (chars::is_digit(static_cast<unsigned char>(text_.at(e)))) ++e;
      const char after = text_.at(e);
      if (e == digits || after == '.' || after == 'e' || after == 'E' ||
          e - digits > kVerbatimDigits ||
          (c == '-' && e - digits == 1 && text_.at(digits) == '0')) {
        return kNone;
      }
      return e;
    }
  }
}

void Walker::close(bool object) {
  pop_frame();
  // After the pop, frames_.size() is the count of containers still open, which is the closing's
  // depth.
  sink_->close(object, frames_.size());
}

void Walker::pop_frame() {
  const Frame& f = frames_.back();
  // The frame's kind decides which vector's tail it owns; that tail is cut back to its `first`.
  if (f.kind == Kind::kObject && f.hashed) {
    hashes_.resize(std::min(hashes_.size(), f.first));
  } else if (f.kind == Kind::kObject) {
    keys_.resize(f.first);
  } else if (f.kind == Kind::kResolved) {
    members_.resize(f.first);
  }
  frames_.pop_back();
}

void Walker::clear() {
  while (!frames_.empty()) pop_frame();
  repeating_.clear();
  decoded_keys_.clear();
  sink_ = nullptr;
  // Buffers are kept between walks unless they grew past kKeepBytes.
  if (scratch_.capacity() > kKeepBytes) {
    std::string().swap(scratch_);
    tokenizer_ = Tokenizer();  // its own decoding buffer grew as much
  }
  if (members_.capacity() * sizeof(Member) > kKeepBytes) std::vector<Member>().swap(members_);
  if (keys_.capacity() * sizeof(std::string_view) > kKeepBytes) {
    std::vector<std::string_view>().swap(keys_);
  }
  // The map's buckets are weighed as pointers against the same bound.
  if (index_.bucket_count() > kKeepBytes / sizeof(void*)) index_ = {};
  if (hashes_.capacity() * sizeof(std::uint64_t) > kKeepBytes) {
    std::vector<std::uint64_t>().swap(hashes_);
  }
  repeated_.trim(kKeepBytes);
}

}  // namespace walk

std::size_t TextSink::room() const { return std::string_view::npos; }

bool TextSink::takes_compact_text() const { return false; }

char* TextSink::piece_room(std::size_t) { return nullptr; }

void TextSink::written(bool, std::size_t) {}

// The run is split at each comma. For example, "0,1,true" with first 5 gives items 5, 6 and 7.
void TextSink::scalars(std::string_view run, std::size_t first, std::size_t depth) {
  for (std::size_t i = first;; ++i) {
    const std::size_t comma = run.find(',');
    item(i, depth);
    scalar(run.substr(0, comma));
    if (comma == std::string_view::npos) return;
    run.remove_prefix(comma + 1);
  }
}

bool walk_json_text(std::string_view text, TextSink& sink) {
  // Each thread keeps one walker's buffers; a sink that walks again inside a walk gets its own.
  thread_local walk::Walker shared;
  // A walk started from inside a sink's callback would find the shared walker busy, so it gets a
  // fresh one.
  if (shared.busy) return walk::Walker().run(text, sink);
  // The guard clears busy on every way out of run, an exception included.
  struct Busy {
    walk::Walker& w;
    explicit Busy(walk::Walker& walker) : w(walker) { w.busy = true; }
    ~Busy() { w.busy = false; }
  } busy(shared);
  return shared.run(text, sink);
}

}  // namespace kesa::json
