// Four float lanes of the compiler's vector extension (gcc and clang): SSE registers on x86-64,
// NEON on ARM. Loads and stores go through memcpy, so no alignment is assumed. Arithmetic on lanes
// rounds lane by lane exactly as the same float expression does, and nothing is contracted into
// fused multiply-adds (-ffp-contract=off), so a kernel written with them gives the results of its
// scalar form on every target.
#pragma once

#include <cstdlib>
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

// A hot kernel marked with VEK_WIDE_KERNEL is also built for AVX2 where the loader chooses among
// versions at run time (x86-64 Linux, ifunc; not with VEK_NO_CLONES, as the thread-checked
// build sets it); elsewhere it is built once. Without fused
// multiply-adds every version rounds alike.
#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__) && !defined(VEK_NO_CLONES)
#define VEK_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define VEK_WIDE_KERNEL
#endif

// Sixteen float lanes where a kernel also has an AVX-512 version chosen at run time (x86-64 Linux,
// VEK_AVX512_KERNELS): such a kernel works on blocks of kWidestFloatLanes floats, which its other
// version walks eight lanes at a time. Elsewhere blocks are eight lanes wide. Passed by reference
// as above. The environment variable VEK_NO_AVX512 (set and not "0") makes a CPU with AVX-512 run
// the eight-lane versions, as phones and CPUs without it do; it is read once per process.
#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__)
#define VEK_AVX512_KERNELS 1
#define VEK_AVX512_KERNEL __attribute__((target("avx512f")))
constexpr int kWidestFloatLanes = 16;
// True for a set value other than "" and "0".
inline bool avx512ForcedOff(char const* value) { return value && value[0] && !(value[0] == '0' && !value[1]); }
inline bool cpuHasAvx512() {
  static bool const has = __builtin_cpu_supports("avx512f") && !avx512ForcedOff(std::getenv("VEK_NO_AVX512"));
  return has;
}
#else
constexpr int kWidestFloatLanes = 8;
#endif
typedef float WidestFloatLanes __attribute__((vector_size(kWidestFloatLanes * sizeof(float))));
