// Literal needle search, as views use it on whole lines and on decoded field values.
//
// A `NeedleMatcher` finds one needle as a literal substring, with or without regard to case
// (Unicode simple case folding). It is built once per view change by `compile_needle` and is
// immutable afterwards: any number of threads may search with one matcher at once.
//
// The regular-expression engine (on the quoted needle) is the authority for what matches and for
// the build errors. Most searches never reach it: a case-sensitive needle, and a
// case-insensitive needle made only of ASCII, are found by a vectorised two-byte filter with an
// exact check; the engine runs only for non-ASCII case-insensitive needles, and for the rare
// line where an ASCII needle could match through a non-ASCII fold (KELVIN SIGN folds to k, LATIN
// SMALL LETTER LONG S to s). A non-ASCII case-insensitive needle first looks for the leading two
// bytes of one of its characters in each of the forms the engine takes for it (ł or Ł), with
// a vector search; only a haystack that holds one goes to the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kesa {

// Why a view or a needle could not be compiled: the regular-expression engine's own text, for
// the size limit "Compiled regex exceeds size limit of 10485760 bytes.".
struct ViewError {
  std::string text;

  const std::string& message() const { return text; }
  bool operator==(const ViewError&) const = default;
};

// The engine's limit on the compiled size of one pattern.
inline constexpr std::int64_t kRegexSizeLimit = 10485760;

class NeedleMatcher {
 public:
  // Whether the needle occurs in decoded text (a field value).
  bool find_text(std::string_view text) const { return find(text); }
  // Whether the needle occurs in raw bytes (a whole line; may hold invalid UTF-8, which never
  // matches part of the needle).
  bool find_bytes(std::string_view bytes) const { return find(bytes); }
  // Where in `bytes` a match may first lie: no part of `bytes` that ends at or before this
  // offset holds the needle (npos: no part of `bytes` does). The first start of the needle for
  // an exact or ASCII-folded search (or an earlier KELVIN SIGN or LONG S, through which a k or
  // s may match), the first pair of the anchor character's bytes for a non-ASCII
  // case-insensitive one; 0 when the matcher cannot tell (the empty needle). Lets a run of
  // lines be searched at once: the lines that end before the offset hold no match, and only
  // the line around it needs a look of its own.
  std::size_t first_candidate(std::string_view bytes) const;

  bool case_sensitive() const;
  const std::string& needle() const;

  struct Impl;

 private:
  friend std::expected<NeedleMatcher, ViewError> compile_needle(std::string_view, bool);
  friend NeedleMatcher engine_only(const NeedleMatcher&);
  friend NeedleMatcher ascii_fold_matcher(std::string_view);
  explicit NeedleMatcher(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  bool find(std::string_view haystack) const;

  std::shared_ptr<const Impl> impl_;
};

// Builds the matcher; fails only when the engine refuses the quoted needle.
std::expected<NeedleMatcher, ViewError> compile_needle(std::string_view needle,
                                                       bool case_sensitive);

// A matcher that folds only the ASCII letters A-Z and a-z and never asks the engine: the key
// comparison of field lookups, used to tell quickly that no key of a line can match a name.
NeedleMatcher ascii_fold_matcher(std::string_view needle);

// Forces every search of the matcher through the regular-expression engine. For tests and
// benchmarks that compare the fast paths with the engine.
NeedleMatcher engine_only(const NeedleMatcher& matcher);

}  // namespace kesa
