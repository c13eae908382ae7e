// The metadata delay ring: fixed-size byte slots that delay each frame's metadata by `delay`
// frames, so that it lines up with coded audio the host's encoder delays.
//
// With warm-up, the first `delay` frames come back at once (undelayed); on frame `delay` the read
// index jumps back to the slot of frame 0, so those frames come a second time, and from then on
// every item comes `delay` frames late: stores 0, 1, 2, 3, ... with delay 2 give 0, 1, 0, 1, 2, 3.
// Without warm-up the first `delay` fetches give empty items (length 0).
//
// Allocation only in create; process copies into a slot. Encoder thread only.
#pragma once

#include <cstdint>

namespace vraudio {

struct MetaContainerStorage {
  uint8_t** slots;            // slotCount buffers of slotSize bytes, zeroed at creation
  uint64_t* lengths;          // stored length of each slot
  uint64_t slotSize;          // bytes
  uint16_t warmUpRemaining;   // warm-up frames still to go (0: none)
  uint16_t warmUpDone;        // warm-up frames done
  uint8_t delay;              // frames
  uint16_t slotCount;
  uint16_t readIndex;         // starts at 0
  uint16_t writeIndex;        // starts at delay
};

enum MetaContainerOperation : int32_t {
  kMetaContainerStore = 0,
  kMetaContainerFetch = 1,
  kMetaContainerStoreFetch = 2,
};

struct MetaContainerItem {
  const uint8_t* data;  // store: the payload; after a fetch: the slot (valid until it is stored into again)
  uint64_t size;        // bytes
  uint64_t reserved0;   // not used by the ring
  uint64_t reserved1;   // not used by the ring
  int32_t operation;    // MetaContainerOperation
};

// Null when slotCount is 0 or not above delay, or when an allocation fails.
MetaContainerStorage* create_metacontainer_storage(uint16_t slotCount, uint32_t slotSize, uint8_t delay, bool warmUp);
// 0 done; -1 a store longer than slotSize, a store of null data with a length, or a null argument
// (nothing stored, nothing fetched); -2 an unknown operation.
int process_metacontainer_storage(MetaContainerStorage* storage, MetaContainerItem* item);
// Null-safe.
void close_metacontainer_storage(MetaContainerStorage* storage);

}  // namespace vraudio
