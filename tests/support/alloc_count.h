// Counts heap allocations over a stretch of a test, through the AddressSanitizer runtime's
// allocation hooks (the test build always has them; elsewhere VEK_TEST_COUNTS_ALLOCATIONS is
// undefined and a test skips itself):
//
//   testsupport::AllocationCounter counter;   // counting from here
//   ... per-frame calls ...
//   EXPECT_EQ(counter.Stop(), 0);
//
// One counter at a time; nothing else may install the hooks meanwhile.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VEK_TEST_COUNTS_ALLOCATIONS 1

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));

namespace testsupport {

class AllocationCounter {
 public:
  AllocationCounter() {
    Count() = 0;
    __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
  }
  ~AllocationCounter() { Stop(); }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Removes the hooks (once) and returns the allocations counted since construction.
  int Stop() {
    if (running_) {
      __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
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
  static void OnMalloc(const volatile void*, size_t) { ++Count(); }
  static void OnFree(const volatile void*) {}

  bool running_ = true;
  int stopped_ = 0;
};

}  // namespace testsupport
#endif
