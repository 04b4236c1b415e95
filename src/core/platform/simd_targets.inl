// Compiles one family of vector kernels once per level of simd.hpp: the same source in the
// namespaces sse2, avx2 and avx512, the last two under their target attributes, so that
// simd_call can pick a copy by the level. Define KESA_SIMD_KERNELS as the kernel file's include
// name, then include this file inside the caller's (anonymous) namespace; the name is undefined
// again afterwards.
#ifndef KESA_SIMD_KERNELS
#error "define KESA_SIMD_KERNELS before including simd_targets.inl"
#endif

namespace sse2 {
#include KESA_SIMD_KERNELS
}  // namespace sse2

KESA_SIMD_AVX2_BEGIN
namespace avx2 {
#include KESA_SIMD_KERNELS
}  // namespace avx2
KESA_SIMD_END

KESA_SIMD_AVX512_BEGIN
namespace avx512 {
#include KESA_SIMD_KERNELS
}  // namespace avx512
KESA_SIMD_END

#undef KESA_SIMD_KERNELS
