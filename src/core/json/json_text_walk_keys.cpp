/*
 * Finds keys that an object repeats. For each new key, remember_key compares it with the keys the
 * object already handed over. Past kLinearKeys keys, it moves them to hashes_ and keeps only
 * hashes from then on, for repeated_ to judge later. On a repeat, resolve pops frames down to the
 * object, rewinds the sink and records its offset in repeating_, so begin_value lists it anew as
 * kResolved. When the sink fills, late_repeat reads the rest of each open frame, innermost first,
 * for the same check. Decoded keys live in a deque, so their addresses stay valid while keys_ and
 * index_ point at them.
 */
#include <span>
#include <string_view>

#include "core/json/json_text_walker.hpp"

namespace kesa::json::walk {

void Walker::resolve(std::size_t depth) {
  // The frame is copied because pop_frame destroys it.
  const Frame f = frames_[depth];
  while (frames_.size() > depth) pop_frame();
  sink_->rewind(f.mark);
  // The offset is recorded before begin_value runs, so that the object's second opening takes the
  // listing path.
  repeating_.insert(f.start);
  pos_ = f.start;
  begin_value();
}

void Walker::list_members(Frame& f) {
  f.kind = Kind::kResolved;
  f.first = members_.size();
  index_.clear();
  std::size_t p = text_.ws(f.start + 1);
  for (;;) {
    const std::size_t key_end = text_.string_end(p);
    const std::size_t value = text_.ws(text_.ws(key_end) + 1);
    // For example, {"a":1,"b":2,"a":3} lists a with value 3 at a's first place, then b with 2: two
    // members.
    const auto [at, fresh] = index_.try_emplace(decoded_key(p, key_end), members_.size());
    if (fresh) {
      members_.push_back(Member{p, value});
    } else {
      members_[at->second].value = value;
    }
    p = text_.ws(text_.value_end(value));
    if (text_.at(p) != ',') break;
    p = text_.ws(p + 1);
  }
  f.members = members_.size() - f.first;
  f.end = p + 1;
}

std::size_t Walker::late_repeat() {
  std::size_t p = pos_;
  bool pending = pending_;
  // Frames are read innermost first; each leaves p at its own end, where the frame around it
  // continues.
  for (std::size_t d = frames_.size(); d-- > 0;) {
    const Frame& f = frames_[d];
    if (f.kind == Kind::kResolved) {
      p = f.end;
    } else if (f.kind == Kind::kArray || f.count == 0) {
      p = text_.container_end(p);
    } else if (f.hashed) {
      // The rest of its keys join the hashes of those handed over, for one look at them all
      // (the frames inside it, looked at before, have given theirs up).
      if (pending) p = text_.value_end(text_.ws(p));
      for (;;) {
        p = text_.ws(p);
        if (text_.at(p) != ',') break;
        p = text_.ws(p + 1);
        bool escaped = false;
        const std::size_t key_end = text_.key_end(p, escaped);
        hashes_.push_back(key_hash(p, key_end, escaped));
        p = text_.value_end(text_.ws(text_.ws(key_end) + 1));
      }
      ++p;  // the '}'
      const bool repeats = repeated_.any(frame_hashes(f));
      hashes_.resize(f.first);
      // The innermost repeating object is returned; the objects around it are checked again after
      // it is resolved.
      if (repeats) return d;
    } else {
      if (pending) p = text_.value_end(text_.ws(p));
      for (;;) {
        p = text_.ws(p);
        if (text_.at(p) != ',') break;
        p = text_.ws(p + 1);
        const std::size_t key_end = text_.string_end(p);
        if (knows_key(d, decoded_key(p, key_end))) return d;
        p = text_.value_end(text_.ws(text_.ws(key_end) + 1));
      }
      ++p;  // the '}'
    }
    // Only the innermost frame can have a value not yet handed over.
    pending = false;
  }
  return kNone;
}

std::string_view Walker::decoded_key(std::size_t quote, std::size_t end) {
  const std::string_view inner = text_.view(quote + 1, end - 1);
  // A key without a backslash is a view into the text itself.
  if (!has_backslash(inner)) return inner;
  decoded_keys_.emplace_back(decode(quote));
  return decoded_keys_.back();
}

std::string_view Walker::decode(std::size_t quote) {
  tokenizer_.reset(text_.view(quote, size_));
  tokenizer_.next();
  return tokenizer_.string();
}

std::uint64_t Walker::key_hash(std::size_t quote, std::size_t end, bool escaped) {
  return hash_key(escaped ? decode(quote) : text_.view(quote + 1, end - 1));
}

std::span<const std::uint64_t> Walker::frame_hashes(const Frame& f) const {
  return std::span<const std::uint64_t>(hashes_).subspan(f.first);
}

bool Walker::knows_key(std::size_t depth, std::string_view key) const {
  const Frame& f = frames_[depth];
  for (std::size_t i = f.first; i < keys_.size(); ++i) {
    if (keys_[i] == key) return true;
  }
  return false;
}

bool Walker::remember_key(std::size_t depth, std::size_t quote, std::size_t end, bool escaped) {
  Frame& f = frames_[depth];
  if (f.hashed) {
    hashes_.push_back(key_hash(quote, end, escaped));
    return true;
  }
  const std::string_view key = decoded_key(quote, end);
  if (knows_key(depth, key)) return false;
  keys_.push_back(key);
  // Up to kLinearKeys keys are compared one by one; the next key switches the object to hashes.
  if (keys_.size() - f.first <= kLinearKeys) return true;
  // No more members than the rest of the text can hold: one reservation instead of the
  // copies of a growing list, each into fresh pages.
  const std::size_t most =
      hashes_.size() + (keys_.size() - f.first) + (size_ - end) / kShortestMember;
  if (hashes_.capacity() < most) hashes_.reserve(most);
  const std::size_t first = hashes_.size();
  for (std::size_t i = f.first; i < keys_.size(); ++i) hashes_.push_back(hash_key(keys_[i]));
  keys_.resize(f.first);
  f.first = first;
  f.hashed = true;
  return true;
}

}  // namespace kesa::json::walk
