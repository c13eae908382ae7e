/*
 * Fails one chosen allocation of a program and counts the ones made while armed. Arm resets the
 * shared Hook, each replaced operator new and wrapped C function asks ShouldFail before it
 * allocates, and Disarm stops the counting and hands back the result. Both routes go straight to
 * the __real_ functions, so an operator new does not pass through the malloc wrapper and count
 * twice. The Hook is plain unlocked state, so Arm, the call under test and Disarm belong on one
 * thread.
 */
#include "encoder/oom/allocation_hook.h"

#include <execinfo.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "support/sanitizer.h"

#if defined(VEK_TEST_HAS_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

// The real allocation functions behind the wrapped names.
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
int __real_posix_memalign(void** out, std::size_t alignment, std::size_t size);
void* __real_aligned_alloc(std::size_t alignment, std::size_t size);
}

namespace {

struct Hook {
  bool armed = false;
  bool trace = false;
  bool inside = false;  // the hook's own allocations are not counted
  long failAt = -1;
  // Borrowed from the caller of Arm; the vector must live until Disarm drops the pointer.
  std::vector<std::uint64_t>* sites = nullptr;
  oomtest::Armed seen;
};

// A function-local static is set up on first use, so an operator new that runs during the static
// initialisation of another file still finds a usable hook.
Hook& TheHook() {
  static Hook hook;
  return hook;
}

// A key of the current call path: the innermost return addresses, which reach past the hook, the
// allocation function and a noting wrapper into the code that allocates.
std::uint64_t CallPathKey() {
  constexpr int kDepth = 5;
  void* frames[kDepth] = {};
  const int n = backtrace(frames, kDepth);
  std::uint64_t key = 1469598103934665603ull;
  // XOR before the multiply makes the order of the frames matter, so the same addresses in another
  // order give another key.
  for (int i = 0; i < n; ++i) key = (key ^ reinterpret_cast<std::uintptr_t>(frames[i])) * 1099511628211ull;
  return key;
}

// Whether this allocation is the one to fail.
bool ShouldFail() {
  Hook& hook = TheHook();
  if (!hook.armed || hook.inside) return false;
  // Recorded before the count is checked, so the failing allocation gets a key too and the vector
  // grows in step with seen.count.
  if (hook.sites) {
    // push_back may grow the vector through the replaced operator new, and backtrace may allocate
    // on first use. Without the flag those calls would re-enter here, recurse and shift the
    // numbering.
    hook.inside = true;
    hook.sites->push_back(CallPathKey());
    hook.inside = false;
  }
  // The count advances whether or not this one fails. With failAt 2, the calls that see 0 and 1
  // pass, the one that sees 2 fails and leaves the count at 3, and later ones pass again. A failAt
  // of -1 matches nothing, since the count starts at 0.
  if (hook.seen.count++ != hook.failAt) return false;
  hook.seen.failed = true;
#if defined(VEK_TEST_HAS_ASAN)
  if (hook.trace) __sanitizer_print_stack_trace();
#endif
  return true;
}

// malloc(0) may return null, which OrThrow would take for a failure, so a zero size asks for one
// byte.
void* Allocate(std::size_t size) { return ShouldFail() ? nullptr : __real_malloc(size == 0 ? 1 : size); }

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (ShouldFail()) return nullptr;
  std::size_t a = static_cast<std::size_t>(alignment);
  // posix_memalign requires a multiple of the pointer size: where pointers have 8 bytes, an
  // alignment of 4 is raised to 8.
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = nullptr;
  return __real_posix_memalign(&p, a, size == 0 ? 1 : size) == 0 ? p : nullptr;
}

void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace oomtest {

void Arm(long failAt, bool trace, std::vector<std::uint64_t>* sites) {
  Hook& hook = TheHook();
  hook.failAt = failAt;
  hook.trace = trace;
  hook.sites = sites;
  hook.seen = Armed{};
  hook.armed = true;
}

// Returns a copy of the counters, which stay readable until the next Arm clears them.
Armed Disarm() {
  Hook& hook = TheHook();
  hook.armed = false;
  hook.sites = nullptr;
  return hook.seen;
}

}  // namespace oomtest

extern "C" {
void* __wrap_malloc(std::size_t size) { return ShouldFail() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return ShouldFail() ? nullptr : __real_calloc(count, size);
}
// An injected failure leaves the old block allocated and unchanged, as a real realloc failure
// does, so the caller still owns p.
void* __wrap_realloc(void* p, std::size_t size) { return ShouldFail() ? nullptr : __real_realloc(p, size); }
int __wrap_posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // This function reports failure by its return value, not through errno; *out is left untouched
  // when the failure is injected.
  return ShouldFail() ? ENOMEM : __real_posix_memalign(out, alignment, size);
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  return ShouldFail() ? nullptr : __real_aligned_alloc(alignment, size);
}
}

void* operator new(std::size_t size) { return OrThrow(Allocate(size)); }
void* operator new[](std::size_t size) { return OrThrow(Allocate(size)); }
// The nothrow forms skip OrThrow: an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, a);
}

// The size and alignment arguments of the forms below are ignored, since free needs neither. Null
// is accepted, and releasing memory does not touch the counter.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
