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
