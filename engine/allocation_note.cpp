/*
 * Raises a per-thread flag whenever an allocation made through these forms fails, and lowers it
 * when the flag is read, so code several calls up can tell memory exhaustion from another kind of
 * refusal. The malloc forms still return null as usual, the tagged operator new forms go through
 * one checking helper, and the tagged deletes only forward to the plain ones.
 */
#include "allocation_note.h"

#include <cstdlib>
#include <new>

namespace vrprocessor {

namespace {
thread_local bool tAllocationFailed = false;
}  // namespace

void NoteAllocationFailure() noexcept { tAllocationFailed = true; }

void NoteCurrentException() noexcept {
  try {
    // A bare throw with no exception being handled calls std::terminate, so this must run inside a
    // handler. The rethrown exception is caught again here and does not leave the function.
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

void* NotedMalloc(std::size_t bytes) noexcept {
  void* p = std::malloc(bytes);
  // A null result for zero bytes is allowed by the C standard and is no failure.
  if (p == nullptr && bytes != 0) NoteAllocationFailure();
  return p;
}

void* NotedCalloc(std::size_t count, std::size_t size) noexcept {
  void* p = std::calloc(count, size);
  if (p == nullptr && count != 0 && size != 0) NoteAllocationFailure();
  return p;
}

namespace {

void* Noted(void* p) noexcept {
  if (p == nullptr) NoteAllocationFailure();
  return p;
}

}  // namespace

}  // namespace vrprocessor

void* operator new(std::size_t bytes, vrprocessor::NotedAllocation) noexcept {
  return vrprocessor::Noted(::operator new(bytes, std::nothrow));
}
void* operator new[](std::size_t bytes, vrprocessor::NotedAllocation) noexcept {
  return vrprocessor::Noted(::operator new[](bytes, std::nothrow));
}
void* operator new(std::size_t bytes, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept {
  return vrprocessor::Noted(::operator new(bytes, alignment, std::nothrow));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept {
  return vrprocessor::Noted(::operator new[](bytes, alignment, std::nothrow));
}
void operator delete(void* p, vrprocessor::NotedAllocation) noexcept { ::operator delete(p); }
void operator delete[](void* p, vrprocessor::NotedAllocation) noexcept { ::operator delete[](p); }
void operator delete(void* p, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept {
  ::operator delete(p, alignment);
}
void operator delete[](void* p, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept {
  ::operator delete[](p, alignment);
}
