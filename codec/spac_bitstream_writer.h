// The metadata bitstream writer facade: one call for the configuration, one per frame for the
// bytes to carry with that frame, over a 2048-byte buffer inside the object.
//
// Buffer areas: the configuration from byte 0; version 0 and MASA samples from byte 800 on
// (1248 bytes), so a non-embedded configuration stays intact while samples are produced; a
// version 1 group (configuration, frames-per-group samples, zero padding to a byte) from byte 0.
// With version 1 and N frames per group, N - 1 calls return nothing and every N-th call returns
// the whole group. A returned pointer stays valid until the next call.
//
// Failures: a missing layout writer ("No writer handle") or a version 1 frames-per-group outside
// 1..4 fail every call; a refused record or an overrun of its area fails the call; a version 1
// failure also restarts the group. No allocation after create; encoder thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "spac_meta_writer.h"
#include "spac_metadata.h"
#include "vekaudiocodec/codec_types.h"
#include "vrspatialenc_interface.h"

namespace vraudio {

class SpacMetaBitstreamWriter {
 public:
  // Null only when the object cannot be allocated. The caller owns it (destroy()).
  static SpacMetaBitstreamWriter* create(EncodingMode mode, unsigned long version, unsigned long framesPerGroup);

  virtual void destroy() = 0;
  // data: no bytes and the metadata version; for versions 0 and MASA then the configuration bytes
  // (at most 800). Version 1 writes the configuration only to check it: it travels in the groups.
  virtual bool writeConfig(const SPACConfigBox* box, vekaudiocodec::CodecData& data) = 0;
  // The bytes to emit for this frame, or null; bytes = their count (0 with null).
  virtual const uint8_t* writeSample(const SPACConfigBox* box, const SPACSample* sample, int& bytes) = 0;
  virtual ~SpacMetaBitstreamWriter() = default;
};

class SpacMetaBitstreamWriterImpl : public SpacMetaBitstreamWriter {
 public:
  static constexpr int kBufferSize = 2048;
  static constexpr int kSampleOffset = 800;  // where version 0 and MASA samples start

  SpacMetaBitstreamWriterImpl(EncodingMode mode, unsigned long version, unsigned long framesPerGroup);
  SpacMetaBitstreamWriterImpl(const SpacMetaBitstreamWriterImpl&) = delete;
  SpacMetaBitstreamWriterImpl& operator=(const SpacMetaBitstreamWriterImpl&) = delete;

  void destroy() override;
  bool writeConfig(const SPACConfigBox* box, vekaudiocodec::CodecData& data) override;
  const uint8_t* writeSample(const SPACConfigBox* box, const SPACSample* sample, int& bytes) override;

 private:
  // A version 1 facade whose frames per group a group can hold, and that matches the box.
  bool groupSizeUsable(const SPACConfigBox* box) const;

  std::unique_ptr<BaseMetaWriter> writer;
  bool hasWriter = false;
  uint32_t version = 0;
  uint64_t framesPerGroup = 0;
  uint64_t groupCount = 0;  // samples already in the current group
  uint8_t buffer[kBufferSize] = {};
};

}  // namespace vraudio
