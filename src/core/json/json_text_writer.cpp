#include "core/json/json_text_writer.hpp"

#include <algorithm>

#include "core/json/json_text_walk.hpp"

namespace kesa::json {
namespace {

constexpr std::size_t kSmallPiece = 4;

// Compact pieces into the caller's string, up to `limit` bytes after what it held.
class CompactSink final : public TextSink {
 public:
  CompactSink(std::string& out, std::size_t limit) : out_(out), start_(out.size()), limit_(limit) {}

  void open(bool object) override { put(object ? "{" : "["); }
  void empty(bool object) override { put(object ? "{}" : "[]"); }
  void item(std::size_t index, std::size_t) override {
    if (index > 0) put(",");
  }
  void key(std::string_view quoted) override {
    put(quoted);
    put(":");
  }
  void scalar(std::string_view text) override { put(text); }
  void scalars(std::string_view run, std::size_t first, std::size_t) override {
    if (first > 0) put(",");
    put(run);
  }
  void close(bool object, std::size_t) override { put(object ? "}" : "]"); }
  bool full() const override { return full_; }
  bool takes_compact_text() const override { return true; }
  std::size_t room() const override { return full_ ? 0 : limit_ - (out_.size() - start_); }
  // The room of a piece written straight into the string, which it then shrinks to the piece
  // (and to the limit, as put() cuts a piece), keeping what was written.
  char* piece_room(std::size_t most) override {
    if (full_) return nullptr;
    piece_at_ = out_.size();
    const std::size_t size = piece_at_ + most;
    // Nothing is read there before the walk writes it.
    out_.resize_and_overwrite(size, [size](char*, std::size_t) { return size; });
    return out_.data() + piece_at_;
  }
  void written(bool key, std::size_t size) override {
    const std::size_t room = limit_ - (piece_at_ - start_);
    if (size > room) {
      out_.resize(piece_at_ + room);
      full_ = true;
      return;
    }
    out_.resize(piece_at_ + size);
    if (key) put(":");
  }
  std::size_t mark() const override { return out_.size(); }
  void rewind(std::size_t mark) override {
    out_.resize(mark);
    full_ = false;
  }

 private:
  void put(std::string_view piece) {
    if (full_) return;
    const std::size_t room = limit_ - (out_.size() - start_);
    if (piece.size() > room) {
      out_.append(piece.data(), room);
      full_ = true;
    } else if (piece.size() <= kSmallPiece) {
      for (const char c : piece) out_.push_back(c);  // cheaper than a call to copy a few bytes
    } else {
      out_.append(piece);
    }
  }

  std::string& out_;
  std::size_t start_;
  std::size_t limit_;
  std::size_t piece_at_ = 0;  // where the piece being written straight in begins
  bool full_ = false;
};

}  // namespace

bool append_json_from_text(std::string& out, std::string_view text, std::size_t limit) {
  // The compact text is about as long as the text it comes from: one reservation for most.
  out.reserve(out.size() + std::min(limit, text.size()));
  CompactSink sink(out, limit);
  return walk_json_text(text, sink);
}

}  // namespace kesa::json
