// Float lanes of the compiler's vector extension (gcc and clang): on x86-64 SSE pairs, or AVX
// registers in a kernel built for that target as well (VEK_WIDE_KERNEL); on ARM NEON pairs. Loads
// and stores go through memcpy, so no alignment is assumed. Arithmetic on lanes rounds lane by
// lane exactly as the same float expression does; no contraction into fused multiply-adds
// (-ffp-contract=off), so a kernel gives the same results on every target.
#pragma once

#include <cstring>

constexpr int kFloatLanes = 4;
typedef float FloatLanes __attribute__((vector_size(kFloatLanes * sizeof(float))));

inline FloatLanes loadLanes(float const* p) {
  FloatLanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeLanes(float* p, FloatLanes v) { std::memcpy(p, &v, sizeof v); }

// A hot kernel built twice on x86-64 (AVX2 and the baseline), the loader picking one at run time;
// elsewhere (ARM, Android) the baseline only.
#if defined(__x86_64__) && !defined(__ANDROID__) && \
    ((defined(__clang__) && __clang_major__ >= 14) || (!defined(__clang__) && defined(__GNUC__) && __GNUC__ >= 6))
#define VEK_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VEK_WIDE_KERNEL
#endif
