// Compiles one family of vector kernels once per level of simd.hpp. The kernel file is the body
// of a class template over the level (`kLevel`) and its lane type (`Bytes`), defined in the
// namespaces sse2, avx2, avx512 and avx512vbmi2, the last three inside their target regions
// (simd_lanes.hpp); `sse2::Kernels` and the others are the copies, whose static members are the
// family's kernels. The family names once which copy each level runs (`SimdFamily`) and calls
// it through `simd_call`.
//
// Define KESA_SIMD_KERNELS as the kernel file's include name, then include this file inside the
// caller's (anonymous) namespace; the name is undefined again afterwards. A class template, so
// that a member is compiled only for the copies that call it: a kernel that needs what its
// level lacks (a table lookup at the baseline) is never instantiated there, and a copy that no
// family names costs nothing.
#ifndef KESA_SIMD_KERNELS
#error "define KESA_SIMD_KERNELS before including simd_targets.inl"
#endif

namespace sse2 {
template <SimdLevel kLevel, class Bytes>
struct Copy {
#include KESA_SIMD_KERNELS
};
using Kernels = Copy<SimdLevel::kSse2, simd::sse2::Bytes>;
}  // namespace sse2

KESA_SIMD_AVX2_BEGIN
namespace avx2 {
template <SimdLevel kLevel, class Bytes>
struct Copy {
#include KESA_SIMD_KERNELS
};
using Kernels = Copy<SimdLevel::kAvx2, simd::avx2::Bytes>;
}  // namespace avx2
KESA_SIMD_END

KESA_SIMD_AVX512_BEGIN
namespace avx512 {
template <SimdLevel kLevel, class Bytes>
struct Copy {
#include KESA_SIMD_KERNELS
};
using Kernels = Copy<SimdLevel::kAvx512, simd::avx512::Bytes>;
}  // namespace avx512
KESA_SIMD_END

// The AVX-512 lanes, with VBMI2 in the region.
KESA_SIMD_AVX512_VBMI2_BEGIN
namespace avx512vbmi2 {
template <SimdLevel kLevel, class Bytes>
struct Copy {
#include KESA_SIMD_KERNELS
};
using Kernels = Copy<SimdLevel::kAvx512Vbmi2, simd::avx512::Bytes>;
}  // namespace avx512vbmi2
KESA_SIMD_END

#undef KESA_SIMD_KERNELS
