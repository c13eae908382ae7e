// Carriage of embedded spatial metadata inside a coded AAC stream, on the encoder side.
//
// Each coded frame carries the frame's metadata in up to two data stream elements, and the
// stream's AudioSpecificConfig carries a 5-byte extension ("spaC", then one bit 1, padded) that
// tells a decoder to look for them. Both objects are created by codec name; the only name known
// is "aac". Neither keeps state beyond its own buffer; neither is safe for concurrent calls on one
// object.
#ifndef VEKAUDIOENCODER_META_INJECTOR_H_
#define VEKAUDIOENCODER_META_INJECTOR_H_

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"

namespace vekaudioencoder {

struct VEK_API MetaInjectorConfig {
  int32_t sampleRate;  // Hz of the coded stream
};

// Inserts one frame's metadata into one coded frame.
class VEK_API MetaInjector {
 public:
  // Largest coded frame with its metadata elements (bytes): the largest stereo raw data block
  // (2 x 768 bytes, 6144 bits per channel) plus 300 bytes (2400 bits) of metadata overhead.
  static constexpr uint32_t kMaxFrameBytes = 1836;
  // Largest payload of one data stream element (bytes) and the number of elements per frame.
  static constexpr uint32_t kMaxChunkBytes = 510;
  static constexpr uint32_t kMaxChunks = 2;

  // A new injector for the codec name, or null (unknown name, no memory, null name).
  static MetaInjector* create(const char* codecName);
  // Deletes the object; null is a no-op.
  static void destroy(MetaInjector* injector);

  // 0, or -21 (kCodecErrorNoInjector) for a sample rate the codec does not support.
  virtual int init(const MetaInjectorConfig& config) = 0;
  // Writes `frame` with `meta` added as data stream elements of instance tags firstTag and
  // firstTag + 1 (chunks of at most 510 bytes). On 0, `out` points at the injector's own buffer,
  // valid until the next inject or destroy; on failure `out` is left untouched.
  // Codes: -4 before init; -22 empty or oversized metadata, or a frame that cannot carry it.
  // Allocates nothing, from the first call on and on any thread.
  virtual int inject(const vekaudiocodec::CodecData& frame, const vekaudiocodec::CodecData& meta,
                     vekaudiocodec::CodecData& out, uint8_t firstTag) = 0;
  virtual ~MetaInjector() = default;
};

// How the rewritten configuration describes the channels.
enum ConfigWriterMode : int32_t {
  kConfigWriterChannelConfiguration = 0,  // channel configuration 2; the extension trails the config
  kConfigWriterProgramConfig = 1,         // a program config element; the extension is its comment
};

// Rewrites a host codec's AudioSpecificConfig in place so that it announces the metadata.
class VEK_API AudioSpecificConfigWriter {
 public:
  static AudioSpecificConfigWriter* create(const char* codecName);
  static void destroy(AudioSpecificConfigWriter* writer);

  // Borrows config[0 .. capacity-1], of which the first `length` bytes are the configuration. The
  // buffer must stay valid until the rewrite is done.
  virtual void init(uint8_t* config, size_t length, size_t capacity) = 0;
  // Overwrites the stored buffer with the rewritten configuration; `out` points at it with its
  // length. `out` is cleared first. Codes: -4 no configuration stored; -24 the configuration is not
  // two-channel AAC-LC without SBR, or the rewrite does not fit the capacity.
  virtual int rewrite_config(vekaudiocodec::CodecData& out, ConfigWriterMode mode) = 0;
  virtual ~AudioSpecificConfigWriter() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_META_INJECTOR_H_
