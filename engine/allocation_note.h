// A note, kept per thread, that memory ran out below a call that reports failure as a plain
// status (a processor's Init, a factory's null) or that carries on without the part it could not
// make. The encoder's init reads it to give the allocation-failure code rather than the refusal
// (or the success) the status alone would suggest. The C-style set-up code allocates through the
// noting forms below.
#ifndef VEK_ENGINE_ALLOCATION_NOTE_H_
#define VEK_ENGINE_ALLOCATION_NOTE_H_

#include <cstddef>
#include <new>

namespace vrprocessor {

// Records that an allocation failed on this thread.
void NoteAllocationFailure() noexcept;
// Inside a catch block: records the exception being handled when it is std::bad_alloc.
void NoteCurrentException() noexcept;
// Whether an allocation failed on this thread since the last call; clears the note.
bool TakeAllocationFailure() noexcept;

// std::malloc and std::calloc that note a failure (a null result for a non-empty request).
void* NotedMalloc(std::size_t bytes) noexcept;
void* NotedCalloc(std::size_t count, std::size_t size) noexcept;

// Tag of the allocation form `new (vrprocessor::noted) T(...)`: as new (std::nothrow), null when
// memory runs out, and then the failure is noted. Objects made so are released with plain delete
// or delete[].
struct NotedAllocation {};
inline constexpr NotedAllocation noted{};

}  // namespace vrprocessor

void* operator new(std::size_t bytes, vrprocessor::NotedAllocation) noexcept;
void* operator new[](std::size_t bytes, vrprocessor::NotedAllocation) noexcept;
void* operator new(std::size_t bytes, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept;
void* operator new[](std::size_t bytes, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept;
// Called only when a constructor of an object made so throws.
void operator delete(void* p, vrprocessor::NotedAllocation) noexcept;
void operator delete[](void* p, vrprocessor::NotedAllocation) noexcept;
void operator delete(void* p, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept;
void operator delete[](void* p, std::align_val_t alignment, vrprocessor::NotedAllocation) noexcept;

#endif  // VEK_ENGINE_ALLOCATION_NOTE_H_
