// Counts heap allocations over a stretch of a test, through the AddressSanitizer runtime's
// allocation hooks (the test build always has them; elsewhere VEK_TEST_COUNTS_ALLOCATIONS is
// undefined and a test skips itself):
//
//   testsupport::AllocationCounter counter;   // counting from here
//   ... per-frame calls ...
//   EXPECT_EQ(counter.Stop(), 0);
//
// One counter at a time; nothing else may install the hooks meanwhile. CountOnNewThread counts
// what a call does on a thread that has never run library code, as an audio thread that a host
// restarts after a device change.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

#include "support/sanitizer.h"

#if defined(VEK_TEST_HAS_ASAN)
#define VEK_TEST_COUNTS_ALLOCATIONS 1

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace testsupport {

class AllocationCounter {
 public:
  AllocationCounter() {
    // The runtime cannot remove hooks (an install with null hooks is ignored) and every install
    // takes a slot of its own, so the hooks go in once per process and a flag switches counting.
    static bool const installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    (void)installed;
    Count() = 0;
    Active() = true;
  }
  ~AllocationCounter() { Stop(); }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Stops counting (once) and returns the allocations counted since construction.
  int Stop() {
    if (running_) {
      Active() = false;
      running_ = false;
      stopped_ = Count();
    }
    return stopped_;
  }

 private:
  static int& Count() {
    static int count = 0;
    return count;
  }
  static bool& Active() {
    static bool active = false;
    return active;
  }
  static void OnMalloc(const volatile void*, size_t) {
    if (Active()) ++Count();
  }
  static void OnFree(const volatile void*) {}

  bool running_ = true;
  int stopped_ = 0;
};

// Runs fn on a new thread and returns the allocations counted while fn ran; the thread's own
// start and end are not counted, and the calling thread waits without allocating.
template <class Fn>
int CountOnNewThread(Fn&& fn) {
  std::atomic<int> stage{0};
  std::thread thread([&] {
    stage.store(1);
    while (stage.load() != 2) std::this_thread::yield();
    fn();
    stage.store(3);
  });
  while (stage.load() != 1) std::this_thread::yield();
  int counted = 0;
  {
    AllocationCounter counter;
    stage.store(2);
    while (stage.load() != 3) std::this_thread::yield();
    counted = counter.Stop();
  }
  thread.join();
  return counted;
}

}  // namespace testsupport
#endif
