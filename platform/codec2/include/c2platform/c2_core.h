// Basic types of the stand-in Codec2 layer: status values, node identifiers, blocking modes,
// memory usage, fences and rectangles.
#pragma once

#include <cstdint>
#include <string>

// Codec2 status values: 0 success, positive error numbers for failures.
enum c2_status_t : int32_t {
  C2_OK = 0,
  C2_BAD_STATE = 1,    // the operation is not allowed in the current state
  C2_NOT_FOUND = 2,    // the item (pool, work, parameter value) does not exist
  C2_BAD_INDEX = 6,    // a parameter index is not declared
  C2_BLOCKING = 11,    // the operation would have to block and may not
  C2_CORRUPTED = 14,   // an unexpected internal failure
  C2_NO_INIT = 19,     // the object is not initialised (an empty view)
  C2_BAD_VALUE = 22,   // an argument or value is refused
  C2_OMITTED = 38,     // the operation is not implemented
};

// A short text for a status: "OK", "BAD_STATE", ...; "??" for any value not listed above.
const char* asString(c2_status_t status);

using C2String = std::string;
using c2_node_id_t = uint32_t;

// Whether a call may block its caller.
enum c2_blocking_t : int32_t {
  C2_DONT_BLOCK = 0,  // must not block
  C2_MAY_BLOCK = 1,   // may block
};

// CPU usage flags of a requested block.
struct C2MemoryUsage {
  static constexpr uint64_t CPU_READ = 1;
  static constexpr uint64_t CPU_WRITE = 4;
  explicit C2MemoryUsage(uint64_t flags) : expected(flags) {}
  uint64_t expected;
};

// Synchronisation fence of a buffer. The stand-in has only the empty, already signalled one.
struct C2Fence {
  bool ready() const { return true; }
};

// A rectangle in pixels.
struct C2Rect {
  C2Rect() = default;
  C2Rect(uint32_t w, uint32_t h, uint32_t l = 0, uint32_t t = 0) : width(w), height(h), left(l), top(t) {}
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t left = 0;
  uint32_t top = 0;
};
