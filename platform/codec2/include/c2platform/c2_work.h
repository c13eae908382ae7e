// Work items of the stand-in Codec2 layer: a work item carries its input frame and one output per
// worklet, each with flags, an ordinal, buffers and configuration updates.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "c2platform/c2_buffer.h"
#include "c2platform/c2_param.h"

struct C2WorkOrdinalStruct {
  uint64_t timestamp = 0;   // microseconds
  uint64_t frameIndex = 0;
};

struct C2FrameData {
  enum flags_t : uint32_t {
    FLAG_END_OF_STREAM = 2,
  };
  uint32_t flags = 0;
  C2WorkOrdinalStruct ordinal;
  std::vector<std::shared_ptr<C2Buffer>> buffers;
  std::vector<std::unique_ptr<C2Param>> configUpdate;
};

struct C2Worklet {
  C2FrameData output;
};

struct C2Work {
  C2FrameData input;
  std::list<std::unique_ptr<C2Worklet>> worklets;
  uint32_t workletsProcessed = 0;
  c2_status_t result = C2_OK;
};

// What announce_nb is told of a future work item.
struct C2WorkOutline {
  C2WorkOrdinalStruct ordinal;
  std::vector<uint32_t> chain;
};
