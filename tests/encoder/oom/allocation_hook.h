// A failure-injecting allocator for the out-of-memory tests. The program replaces the global
// operator new and delete (every form, aligned ones included) over malloc and free, and the test
// link wraps malloc, calloc, realloc, posix_memalign and aligned_alloc of the code under test
// (-Wl,--wrap), so that every allocation the libraries make passes through one counter:
//
//   oomtest::Arm(n);      // allocation n (from 0) fails: new throws std::bad_alloc, malloc gives null
//   ... the call under test ...
//   oomtest::Disarm();    // returns what happened while armed
//
// Each replaced operator delete frees with the form its operator new used (free, since every new
// here is malloc or posix_memalign), so the sanitizer's allocator sees matching pairs.
#pragma once

#include <cstdint>
#include <vector>

namespace oomtest {

struct Armed {
  long count = 0;       // allocations made while armed, the failed one included
  bool failed = false;  // whether the chosen allocation was reached (and failed)
};

// Counts allocations from here on; allocation `failAt` fails (-1: none fails). With `trace`, the
// failing allocation prints its call stack (under AddressSanitizer). With `sites`, each
// allocation appends a key of its call path (the innermost return addresses), equal for two
// allocations made at the same place by the same callers.
void Arm(long failAt, bool trace = false, std::vector<std::uint64_t>* sites = nullptr);
Armed Disarm();

}  // namespace oomtest
