// `parse` and `validate`: values built from the tokenizer's tokens, and the checker's verdict.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_check.hpp"
#include "core/json/json_reader.hpp"

namespace kesa::json {

namespace {

// Builds values from tokens with explicit stacks. The children of open containers wait in one
// scratch vector; strings wait as references to their text (in the input, or in an arena when
// they had escapes) so that each is copied exactly once, into its final place, when its
// container closes into an exactly sized vector.
class Builder {
 public:
  // Strings with escapes are decoded straight into the arena (Tokenizer::decode_into).
  std::string& arena() noexcept { return arena_; }

  // Empties the scratch but keeps its capacity, so the next parse on this thread reuses the same
  // buffers; `parse` calls it both before and after `build`.
  void clear() {
    slots_.clear();
    frames_.clear();
    arena_.clear();
  }

  // Drops scratch capacity left behind by an unusually large input.
  void trim() {
    // Swapping with an empty container frees the memory, which `clear` does not. Scratch above
    // 16384 slots, or above 262144 bytes of arena, is released; below that it is kept for reuse.
    constexpr std::size_t kKeep = 1 << 14;
    if (slots_.capacity() > kKeep) std::vector<Slot>().swap(slots_);
    if (arena_.capacity() > kKeep * 16) std::string().swap(arena_);
  }

  // `input_` is saved first so that `keep` can tell whether a token's text lies in the input or
  // must be placed in the arena.
  std::expected<Value, ParseError> build(Tokenizer& tok, std::string_view input) {
    input_ = input;
    Value root;
    for (;;) {
      switch (tok.next()) {
        case Token::kNull:
          emit(root, Value());
          break;
        case Token::kFalse:
          emit(root, Value(false));
          break;
        case Token::kTrue:
          emit(root, Value(true));
          break;
        case Token::kNumber: {
          const Number& n = tok.number();
          switch (n.kind) {
            case Number::Kind::kInt:
              emit(root, Value(n.i));
              break;
            case Number::Kind::kUint:
              emit(root, Value(n.u));
              break;
            case Number::Kind::kDouble:
              emit(root, Value(n.d));
              break;
          }
          break;
        }
        case Token::kString:
          // Inside an object, `kKey` has already opened this member's slot, so the string fills
          // that slot. Inside an array, each element gets a new slot.
          if (frames_.empty()) {
            root = Value(tok.string());
          } else if (frames_.back().object) {
            slots_.back().text = keep(tok.string());
            slots_.back().is_string = true;
          } else {
            slots_.emplace_back();
            slots_.back().text = keep(tok.string());
            slots_.back().is_string = true;
          }
          break;
        case Token::kKey:
          slots_.emplace_back();
          slots_.back().key = keep(tok.string());
          break;
        case Token::kBeginArray:
          // The frame records where its children start in `slots_`. For "[1,[2]]" the outer frame
          // starts at 0 and the inner one at 1.
          frames_.push_back(Frame{false, slots_.size()});
          break;
        case Token::kBeginObject:
          frames_.push_back(Frame{true, slots_.size()});
          break;
        case Token::kEndArray: {
          // Children are `slots_[start..end)`. The container gets exactly that many elements, the
          // slots shrink back to `start`, and the new container becomes one item of its own
          // parent.
          std::size_t start = frames_.back().start;
          frames_.pop_back();
          Array array;
          array.reserve(slots_.size() - start);
          for (std::size_t i = start; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.is_string) {
              array.emplace_back(text(slot.text));
            } else {
              array.push_back(std::move(slot.value));
            }
          }
          slots_.resize(start);
          emit(root, Value(std::move(array)));
          break;
        }
        case Token::kEndObject: {
          // Same as for arrays, except that each slot becomes a key/value pair. A string value is
          // built from its text here, the only copy made of it.
          std::size_t start = frames_.back().start;
          frames_.pop_back();
          std::vector<Member> members;
          members.reserve(slots_.size() - start);
          for (std::size_t i = start; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.is_string) {
              members.emplace_back(std::piecewise_construct, std::forward_as_tuple(text(slot.key)),
                                   std::forward_as_tuple(text(slot.text)));
            } else {
              members.emplace_back(std::piecewise_construct, std::forward_as_tuple(text(slot.key)),
                                   std::forward_as_tuple(std::move(slot.value)));
            }
          }
          slots_.resize(start);
          emit(root, Value(Object::from_members(std::move(members))));
          break;
        }
        case Token::kEnd:
          return root;
        case Token::kError:
          return std::unexpected(tok.error());
      }
    }
  }

 private:
  // `object` picks what a closing token builds; `start` is the index of this container's first
  // slot.
  struct Frame {
    bool object;
    std::size_t start;
  };
  // Where a key's or string's text lies: in the input, or in the arena.
  struct TextRef {
    std::size_t offset = 0;
    std::size_t size = 0;
    bool in_arena = false;
  };
  // An array element or an object member (key, then value) still to be placed.
  struct Slot {
    TextRef key;
    TextRef text;
    // When true the value is `text`, and `value` is unused.
    bool is_string = false;
    Value value;
  };

  // Text already in the input or in the arena, such as escapes the tokenizer decoded there, is
  // only referenced. Any other text is appended to the arena.
  TextRef keep(std::string_view s) {
    if (s.data() >= input_.data() && s.data() + s.size() <= input_.data() + input_.size()) {
      return TextRef{static_cast<std::size_t>(s.data() - input_.data()), s.size(), false};
    }
    if (s.data() >= arena_.data() && s.data() + s.size() <= arena_.data() + arena_.size()) {
      return TextRef{static_cast<std::size_t>(s.data() - arena_.data()), s.size(), true};
    }
    TextRef ref{arena_.size(), s.size(), true};
    arena_.append(s);
    return ref;
  }

  // Resolves against the arena's current buffer, so the view is only good until the arena grows
  // again.
  std::string_view text(const TextRef& ref) const noexcept {
    return std::string_view(ref.in_arena ? arena_.data() : input_.data(),
                            ref.in_arena ? arena_.size() : input_.size())
        .substr(ref.offset, ref.size);
  }

  // Matches the three cases of `kString`: a new root, an object member's pending value, or a new
  // array element.
  void emit(Value& root, Value&& v) {
    if (frames_.empty()) {
      root = std::move(v);
    } else if (frames_.back().object) {
      slots_.back().value = std::move(v);
    } else {
      slots_.emplace_back();
      slots_.back().value = std::move(v);
    }
  }

  std::string_view input_;
  std::vector<Slot> slots_;
  std::vector<Frame> frames_;
  std::string arena_;
};

struct ParseContext {
  Tokenizer tokenizer;
  Builder builder;
};

ParseContext& context() {
  // One tokenizer and builder per thread, reused so their buffers survive between calls.
  thread_local ParseContext ctx;
  return ctx;
}

}  // namespace

ReadCounts& detail::thread_read_counts() noexcept {
  thread_local ReadCounts counts;
  return counts;
}

ReadCounts read_counts() noexcept { return detail::thread_read_counts(); }

std::expected<Value, ParseError> parse(std::string_view text) {
  ++detail::thread_read_counts().trees;
  ParseContext& ctx = context();
  // Decoding goes into the arena only during `build` and is detached afterwards. By then every
  // string has been copied into `result`, so clearing the arena does not affect it.
  ctx.tokenizer.reset(text);
  ctx.builder.clear();
  ctx.tokenizer.decode_into(&ctx.builder.arena());
  auto result = ctx.builder.build(ctx.tokenizer, text);
  ctx.tokenizer.decode_into(nullptr);
  ctx.builder.clear();
  ctx.builder.trim();
  return result;
}

std::expected<void, ParseError> validate(std::string_view text) {
  // Counted here; `validate_uncounted` checks the same text without touching the counts.
  ++detail::thread_read_counts().validations;
  return detail::validate_uncounted(text);
}

std::expected<void, ParseError> detail::validate_uncounted(std::string_view text) {
  return check_text(text);
}

}  // namespace kesa::json
