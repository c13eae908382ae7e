// Four float lanes of the compiler's vector extension (gcc and clang): SSE registers on x86-64,
// NEON on ARM. Loads and stores go through memcpy, so no alignment is assumed. Arithmetic on lanes
// rounds lane by lane exactly as the same float expression does, and nothing is contracted into
// fused multiply-adds (-ffp-contract=off), so a kernel written with them gives the results of its
// scalar form on every target.
#pragma once

#include <cstring>

#include "kernelversions.h"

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

// Loads and stores of any of these widths, or of one float, for kernels written once for several.
// Inlined, so that each version of a kernel gets its own.
template <typename Lanes>
__attribute__((always_inline)) inline void loadAnyLanes(Lanes& v, float const* p) {
  std::memcpy(&v, p, sizeof v);
}
template <typename Lanes>
__attribute__((always_inline)) inline void storeAnyLanes(float* p, Lanes const& v) {
  std::memcpy(p, &v, sizeof v);
}

// Hot kernels come in several versions chosen at run time (kernelversions.h: vekkernels::Wide and
// vekkernels::Widest), each also reachable by the test that compares them with the baseline.
// Sixteen float lanes where a kernel also has an AVX-512 version (x86-64 Linux,
// VEK_AVX512_KERNELS): such a kernel works on blocks of kWidestFloatLanes floats, which its other
// versions walk eight lanes at a time. Elsewhere blocks are eight lanes wide. Passed by reference
// as above.
#ifdef VEK_KERNEL_VERSIONS_X86
#define VEK_AVX512_KERNELS 1
constexpr int kWidestFloatLanes = 16;
#else
constexpr int kWidestFloatLanes = 8;
#endif
typedef float WidestFloatLanes __attribute__((vector_size(kWidestFloatLanes * sizeof(float))));
