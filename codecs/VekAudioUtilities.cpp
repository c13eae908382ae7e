/*
 * Builds the byte packet that carries a coded frame, two writer blocks and notification events.
 * Measuring and writing share one template walk over the frame and the blocks, run with a sink
 * that either counts or stores, so these parts cannot differ in length between the two. The event
 * records are handled separately in each operation and must be changed in step. Callers measure
 * first, provide that many bytes and then write, with no change to writers or emitters in between,
 * because writing consumes their pending data.
 */
#include "VekAudioUtilities.h"

#include <cstring>

namespace android {
namespace {

using vekaudioencoder::BasePostProcessingWriter;

// Bounds a count before it is used to index an emitter's values. A count of -3 becomes 0, and one
// above kMaxValues becomes kMaxValues.
int32_t clampedCount(int32_t n) { return n < 0 ? 0 : (n > EventEmitter::kMaxValues ? EventEmitter::kMaxValues : n); }


bool anyPending(const std::vector<EventEmitter*>& emitters) {
  for (const EventEmitter* e : emitters) {
    if (e && e->pending) return true;
  }
  return false;
}

// Measures the packet: the one walk over the layout that both operations use, with a sink that
// either counts or writes.
struct CountingSink {
  size_t length = 0;
  void u32(uint32_t) { length += 4; }
  void bytes(const uint8_t*, size_t n) { length += n; }
};

// Stores at out + length without knowing the buffer's size, so the caller must have provided the
// measured length.
struct WritingSink {
  uint8_t* out;
  size_t length = 0;
  void u32(uint32_t v) {
    // Shifting sends the lowest byte first whatever the machine's byte order: 0x01020304 is stored
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[length++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void bytes(const uint8_t* p, size_t n) {
    // memcpy must not be given a null pointer even for zero bytes, and an absent frame arrives
    // here as null with n = 0.
    if (n > 0) std::memcpy(out + length, p, n);
    length += n;
  }
};

// Copying the bytes avoids the undefined behaviour of reading a float through an integer pointer;
// 1.0f gives 0x3F800000.
uint32_t floatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

template <typename Sink>
void walkHeader(Sink& sink, const uint8_t* frame, uint32_t frameLength, const BasePostProcessingWriter* writer1,
                const BasePostProcessingWriter* writer2) {
  sink.u32(frameLength);
  sink.bytes(frame, frameLength);
  for (const BasePostProcessingWriter* w : {writer1, writer2}) {
    uint32_t n = VekAudioUtilities::block_length(w);
    sink.u32(n);
    // A null writer has length 0, so this test also keeps w from being dereferenced.
    if (n > 0) sink.bytes(w->data.data(), n);
  }
}

}  // namespace

uint32_t VekAudioUtilities::block_length(const BasePostProcessingWriter* writer) {
  // A packed block went out with an earlier packet; the writer empties it on its next append.
  return writer && !writer->packed ? static_cast<uint32_t>(writer->data.size()) : 0;
}

// For a 100-byte frame with no blocks or events the result is 4 + 100 + 4 + 4 + 4 = 116. Two
// emitters, one pending with 3 values, add 4 + 4 for the leading words and 8 + 12 for the event,
// giving 144.
size_t VekAudioUtilities::packet_length(uint32_t frameLength, const BasePostProcessingWriter* writer1,
                                        const BasePostProcessingWriter* writer2,
                                        const std::vector<EventEmitter*>& emitters) {
  CountingSink sink;
  walkHeader(sink, nullptr, frameLength, writer1, writer2);
  sink.u32(0);  // N
  if (!anyPending(emitters)) return sink.length;
  for (const EventEmitter* e : emitters) {
    sink.u32(0);  // identifier, or the 0 of an emitter without an event
    if (e && e->pending) sink.length += 8 + 4 * static_cast<size_t>(clampedCount(e->count));
  }
  return sink.length;
}

int32_t VekAudioUtilities::packetize_data(const uint8_t* frame, uint32_t frameLength, BasePostProcessingWriter* writer1,
                                          BasePostProcessingWriter* writer2, std::vector<EventEmitter*> emitters,
                                          int32_t timestamp_ms, uint8_t* out) {
  if (!out) return 0;
  if (!frame) frameLength = 0;
  WritingSink sink{out};
  walkHeader(sink, frame, frameLength, writer1, writer2);
  // Marked only after the walk, since block_length reports 0 for a packed writer and the block
  // would otherwise be left out.
  if (writer1) writer1->packed = true;
  if (writer2) writer2->packed = true;
  if (!anyPending(emitters)) {
    sink.u32(0);
    return static_cast<int32_t>(sink.length);
  }
  sink.u32(static_cast<uint32_t>(emitters.size()));
  for (EventEmitter* e : emitters) {
    if (!e || !e->pending) {
      // Values gathered without a pending event are discarded too, so they do not leak into a
      // later record.
      if (e) e->count = 0;
      sink.u32(0);
      continue;
    }
    int32_t n = clampedCount(e->count);
    e->pending = false;
    e->count = 0;
    sink.u32(static_cast<uint32_t>(e->id));
    sink.u32(static_cast<uint32_t>(timestamp_ms));
    sink.u32(static_cast<uint32_t>(n));
    for (int32_t i = 0; i < n; ++i) sink.u32(floatBits(e->values[i]));
  }
  return static_cast<int32_t>(sink.length);
}

}  // namespace android
