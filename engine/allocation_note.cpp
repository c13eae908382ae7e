#include "allocation_note.h"

#include <new>

namespace vrprocessor {

namespace {
thread_local bool tAllocationFailed = false;
}  // namespace

void NoteAllocationFailure() noexcept { tAllocationFailed = true; }

void NoteCurrentException() noexcept {
  try {
    throw;
  } catch (std::bad_alloc const&) {
    tAllocationFailed = true;
  } catch (...) {
  }
}

bool TakeAllocationFailure() noexcept {
  const bool failed = tAllocationFailed;
  tAllocationFailed = false;
  return failed;
}

}  // namespace vrprocessor
