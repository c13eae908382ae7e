// Four float lanes of the compiler's vector extension (gcc and clang): SSE registers on x86-64,
// NEON on ARM. Loads and stores go through memcpy, so no alignment is assumed. Arithmetic on lanes
// rounds lane by lane exactly as the same float expression does, and nothing is contracted into
// fused multiply-adds (-ffp-contract=off), so a kernel written with them gives the results of its
// scalar form on every target.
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

// Eight float lanes: two SSE or NEON registers, one AVX register. Passed by reference: a vector
// of this width passed by value would change the calling convention between the versions of a
// kernel built for two targets.
constexpr int kWideFloatLanes = 8;
typedef float WideFloatLanes __attribute__((vector_size(kWideFloatLanes * sizeof(float))));

inline void loadWideLanes(WideFloatLanes& v, float const* p) { std::memcpy(&v, p, sizeof v); }
inline void storeWideLanes(float* p, WideFloatLanes const& v) { std::memcpy(p, &v, sizeof v); }

// A hot kernel marked with VEK_WIDE_KERNEL is also built for AVX2 where the loader chooses among
// versions at run time (x86-64 Linux, ifunc); elsewhere it is built once. Without fused
// multiply-adds every version rounds alike.
#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__)
#define VEK_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VEK_WIDE_KERNEL
#endif
