// The metadata delay ring.
#include "meta_container_storage.h"

#include <algorithm>
#include <new>

#include "allocation_note.h"

namespace vraudio {

// Delays metadata items by a fixed number of frames through a ring of preallocated slots. Creation
// puts the write index delay slots ahead of the read index; a store copies a payload in and
// advances the write index, and a fetch hands out a pointer into a slot and, once warm-up is over,
// advances the read index. One store and one fetch per frame keep the distance between the two
// indices constant.
MetaContainerStorage* create_metacontainer_storage(uint16_t slotCount, uint32_t slotSize, uint8_t delay,
                                                   bool warmUp) {
  // The write index starts at delay, so the ring needs more slots than the delay.
  if (slotCount == 0 || slotCount <= delay) return nullptr;
  MetaContainerStorage* s = new (vrprocessor::noted) MetaContainerStorage();
  if (!s) return nullptr;
  s->slotCount = slotCount;
  s->slotSize = slotSize;
  s->delay = delay;
  s->warmUpRemaining = warmUp ? delay : 0;
  s->writeIndex = delay;
  s->slots = new (vrprocessor::noted) uint8_t*[slotCount]();
  s->lengths = new (vrprocessor::noted) uint64_t[slotCount]();
  // Closing a partly built ring works because the pointer array is zeroed: delete[] on a slot not
  // yet allocated gets null and does nothing.
  if (!s->slots || !s->lengths) {
    close_metacontainer_storage(s);
    return nullptr;
  }
  for (uint16_t i = 0; i < slotCount; ++i) {
    s->slots[i] = new (vrprocessor::noted) uint8_t[slotSize > 0 ? slotSize : 1]();
    if (!s->slots[i]) {
      close_metacontainer_storage(s);
      return nullptr;
    }
  }
  return s;
}

namespace {

int store(MetaContainerStorage* s, const MetaContainerItem* item) {
  // Checked before the copy, so a refused item leaves the slot, its length and the write index as
  // they were.
  if (item->size > s->slotSize || (item->size > 0 && !item->data)) return -1;
  std::copy_n(item->data, item->size, s->slots[s->writeIndex]);
  s->lengths[s->writeIndex] = item->size;
  s->writeIndex = static_cast<uint16_t>((s->writeIndex + 1) % s->slotCount);
  return 0;
}

void fetch(MetaContainerStorage* s, MetaContainerItem* item, uint16_t slot) {
  item->data = s->slots[slot];
  item->size = s->lengths[slot];
  if (s->warmUpRemaining > 0) {
    // warmUpRemaining keeps the full count until warmUpDone reaches it. With delay 2, the second
    // fetch clears it and sets readIndex to 2, the slot that took frame 0.
    if (++s->warmUpDone >= s->warmUpRemaining) {
      s->warmUpRemaining = 0;
      s->readIndex = s->delay;
    }
  } else {
    s->readIndex = static_cast<uint16_t>((s->readIndex + 1) % s->slotCount);
  }
}

}  // namespace

int process_metacontainer_storage(MetaContainerStorage* s, MetaContainerItem* item) {
  if (!s || !item) return -1;
  switch (item->operation) {
    case kMetaContainerStore:
      return store(s, item);
    case kMetaContainerFetch:
      fetch(s, item, s->warmUpRemaining > 0 ? s->writeIndex : s->readIndex);
      return 0;
    case kMetaContainerStoreFetch: {
      // A failed store returns before the fetch, so the read index does not move either.
      if (store(s, item) != 0) return -1;
      // During warm-up the item just stored comes straight back.
      const uint16_t justStored = static_cast<uint16_t>((s->writeIndex + s->slotCount - 1) % s->slotCount);
      fetch(s, item, s->warmUpRemaining > 0 ? justStored : s->readIndex);
      return 0;
    }
    default:
      return -2;
  }
}

void close_metacontainer_storage(MetaContainerStorage* s) {
  if (!s) return;
  if (s->slots) {
    for (uint16_t i = 0; i < s->slotCount; ++i) delete[] s->slots[i];
    delete[] s->slots;
  }
  delete[] s->lengths;
  delete s;
}

}  // namespace vraudio
