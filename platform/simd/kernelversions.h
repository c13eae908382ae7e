// Kernels built in several versions, one chosen per process by the CPU it runs on, every version
// also reachable on its own, so that a test can run each one the CPU can execute and compare it
// with the baseline.
//
// A kernel is written once as an always-inline body; each version inlines it under its own target.
//
//   VEK_KERNEL_BODY void addScaledBody(float* __restrict to, float tap, float const* __restrict x, int n) {...}
//   constexpr vekkernels::Wide<addScaledBody> addScaled{};      // called as addScaled(to, tap, x, n)
//   VEK_KERNEL_VERSIONS(addScaled, addScaled)                    // at global scope, for the test
//
// Wide<Body>: a baseline and an AVX2 version (x86-64 Linux; elsewhere the body alone).
// Widest<Body, Body16>: the same, and the AVX-512 version Body16 chosen first where the CPU has it
// (a body that may work on wider blocks, giving the same values).
// Without fused multiply-adds (-ffp-contract=off) every version rounds alike.
#pragma once

#include <cstdlib>

#if defined(__x86_64__) && defined(__linux__) && !defined(__ANDROID__)
#define VEK_KERNEL_VERSIONS_X86 1
#endif

#define VEK_KERNEL_BODY __attribute__((always_inline)) inline

namespace vekkernels {

// The versions of a kernel of type Fn: the baseline, then the AVX2 and AVX-512 ones (null where
// the kernel has none). `avx2` and `avx512` run only on a CPU that has the instructions.
template <typename Fn>
struct Versions {
  Fn* baseline = nullptr;
  Fn* avx2 = nullptr;
  Fn* avx512 = nullptr;
};

#ifdef VEK_KERNEL_VERSIONS_X86
inline bool cpuHasAvx2() {
  static bool const has = __builtin_cpu_supports("avx2");
  return has;
}
inline bool cpuHasAvx512() {
  static bool const has = __builtin_cpu_supports("avx512f");
  return has;
}
#endif

// True for a set value other than "" and "0".
inline bool avx512ForcedOff(char const* value) { return value && value[0] && !(value[0] == '0' && !value[1]); }

#ifdef VEK_KERNEL_VERSIONS_X86
// The AVX-512 versions run where the CPU has them, unless the environment variable VEK_NO_AVX512
// is set (and not "0"): a CPU with AVX-512 then runs the eight-lane versions, as phones and CPUs
// without it do. Read once per process.
inline bool useAvx512() {
  static bool const use = cpuHasAvx512() && !avx512ForcedOff(std::getenv("VEK_NO_AVX512"));
  return use;
}
#endif

template <auto Body>
struct Wide;

template <typename R, typename... A, R (*Body)(A...)>
struct Wide<Body> {
  using Fn = R(A...);
  static R baseline(A... a) { return Body(a...); }
#ifdef VEK_KERNEL_VERSIONS_X86
  __attribute__((target("avx2"))) static R avx2(A... a) { return Body(a...); }
  static Fn* chosen() {
    static Fn* const f = cpuHasAvx2() ? avx2 : baseline;
    return f;
  }
  static Versions<Fn> versions() { return {baseline, avx2, nullptr}; }
  R operator()(A... a) const { return chosen()(a...); }
#else
  static Versions<Fn> versions() { return {baseline, nullptr, nullptr}; }
  R operator()(A... a) const { return Body(a...); }
#endif
};

template <auto Body, auto Body16>
struct Widest;

template <typename R, typename... A, R (*Body)(A...), R (*Body16)(A...)>
struct Widest<Body, Body16> {
  using Fn = R(A...);
#ifdef VEK_KERNEL_VERSIONS_X86
  __attribute__((target("avx512f"))) static R avx512(A... a) { return Body16(a...); }
  static Fn* chosen() {
    static Fn* const f = useAvx512() ? avx512 : Wide<Body>::chosen();
    return f;
  }
  static Versions<Fn> versions() { return {Wide<Body>::baseline, Wide<Body>::avx2, avx512}; }
  R operator()(A... a) const { return chosen()(a...); }
#else
  static Versions<Fn> versions() { return Wide<Body>::versions(); }
  R operator()(A... a) const { return Body(a...); }
#endif
};

template <typename Kernel>
auto versionsOf(Kernel const&) {
  return Kernel::versions();
}

}  // namespace vekkernels

// Gives the versions of `kernel` (a Wide or Widest object, qualified as seen from global scope) as
// vekKernelVersions_<name>, whose parameter names the kernel's type: a test that declares it with
// another type does not link.
#define VEK_KERNEL_VERSIONS(name, kernel)                                            \
  void vekKernelVersions_##name(decltype(vekkernels::versionsOf(kernel))* out) { \
    *out = vekkernels::versionsOf(kernel);                                        \
  }
