// A note, kept per thread, that memory ran out below a call that reports failure as a plain
// status (a processor's Init, a factory's null). The encoder's init reads it to give the
// allocation-failure code rather than the refusal the status alone would suggest.
#ifndef VEK_ENGINE_ALLOCATION_NOTE_H_
#define VEK_ENGINE_ALLOCATION_NOTE_H_

namespace vrprocessor {

// Records that an allocation failed on this thread.
void NoteAllocationFailure() noexcept;
// Inside a catch block: records the exception being handled when it is std::bad_alloc.
void NoteCurrentException() noexcept;
// Whether an allocation failed on this thread since the last call; clears the note.
bool TakeAllocationFailure() noexcept;

}  // namespace vrprocessor

#endif  // VEK_ENGINE_ALLOCATION_NOTE_H_
