// The component's output packet: a coded frame with the encoder wrapper's two data blocks and the
// pending notification events.
//
// Layout, no padding, every integer 32-bit little-endian, event values IEEE 754 single precision
// little-endian:
//   L, the coded frame (L bytes),
//   W1, writer 1's block (W1 bytes; W1 = 0 without writer 1 or when its block was packed before),
//   W2, writer 2's block (W2 bytes; W2 = 0 without writer 2 or when its block was packed before),
//   N, then N event records, one per emitter in list order. N is 0 when no emitter has a pending
//   event, else the number of emitters. A pending emitter's record is: identifier, timestamp
//   (ms), n, then n values (n clamped to 0..64); any other emitter's record is a single 0.
// So a packet is 16 + L + W1 + W2 bytes plus the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "av_vekencoder/VekEncoderWrapper.h"

namespace android {

struct VekAudioUtilities {
  // The length of a writer's block in the next packet (bytes): its data until it is packed, then
  // 0 until the writer appends again. 0 for null.
  static uint32_t block_length(const vekaudioencoder::BasePostProcessingWriter* writer);

  // The exact length of the packet packetize_data writes for these inputs (bytes); reads only.
  // Either writer may be null; null emitters count as emitters without an event.
  static size_t packet_length(uint32_t frameLength, const vekaudioencoder::BasePostProcessingWriter* writer1,
                              const vekaudioencoder::BasePostProcessingWriter* writer2,
                              const std::vector<EventEmitter*>& emitters);

  // Writes the packet to out (packet_length bytes, which the caller provides) and answers its
  // length. Marks each present writer packed, which consumes its block: later packets carry none
  // of it, only what the writer appends afterwards. When any event is pending, clears every
  // emitter's pending flag and value count; otherwise touches no emitter. frame may be null when
  // frameLength is 0.
  static int32_t packetize_data(const uint8_t* frame, uint32_t frameLength,
                                vekaudioencoder::BasePostProcessingWriter* writer1,
                                vekaudioencoder::BasePostProcessingWriter* writer2, std::vector<EventEmitter*> emitters,
                                int32_t timestamp_ms, uint8_t* out);
};

}  // namespace android
