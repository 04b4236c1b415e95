// LF search over a block of bytes, shared by the line readers, the scans, the line index and
// plain output: the vector kernels of lf_kernels.inl at the process's vector level
// (core/platform/simd.hpp). Pure functions over the caller's bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesa {

// The number of LF bytes in `bytes`.
std::size_t count_lf(std::string_view bytes);
// Index of the last LF in `bytes`, or npos.
std::size_t find_last_lf(std::string_view bytes);
// Walks `bytes` past up to `need` LF bytes: returns the index just past the `need`-th LF and sets
// `need` to 0, or, with fewer LFs, returns bytes.size() and lowers `need` by the LFs seen.
std::size_t skip_lfs(std::string_view bytes, std::uint64_t& need);

}  // namespace kesa
