// The metadata bitstream reader facade: fills an owning configuration box and sample from the
// metadata buffers of a stream of one metadata version.
//
// Every read binds the buffer set last and reads nothing else: no pointer into an earlier buffer
// is used. Version 0: each sample stands alone. Version 1: a configuration is read at the head of
// every group of frames (when the group count is 0) and the group's samples follow it in one bit
// string, so every frame of a group must be given the whole group (the bytes given at its head);
// a sample inside a group is read from the current buffer at the bit position where the
// previous sample of the group ended. The group count advances with every sample read inside a
// group, whether or not the read succeeded, also for an unusable buffer; a head that cannot be
// read leaves it at 0, so the next read expects a head again.
//
// A buffer that is null, empty or larger than 1 MiB makes every read false. Any layout error
// (see the reader results in spac_meta_reader.h) gives false and leaves the records as they
// were. Reads allocate nothing except a version 0 configuration with focus. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "spac_meta_reader.h"
#include "spac_metadata.h"

namespace vraudio {

class SpacMetaBitstreamReader {
 public:
  // Null only when the object cannot be allocated; a version without a reader gives an object
  // whose reads are all false ("No reader handle"). The caller owns it (destroy()).
  static SpacMetaBitstreamReader* create(unsigned long version);

  virtual void destroy() = 0;
  // The configuration's counts into the box; the buffer position is rewound afterwards.
  virtual bool peekConfig(SPACConfigBox& box) = 0;
  virtual bool readConfig(SPACConfigBox& box) = 0;
  virtual bool readSample(SPACConfigBox* box, SPACSample* sample) = 0;
  // Remembers the buffer (not owned) for the reads that follow; (null, 0) forgets it. The caller
  // keeps it valid until it sets another one.
  virtual void setBitstreamBuffer(unsigned char* data, unsigned long size) = 0;
  // The layout reader's version; the facade's version without one.
  virtual unsigned long getVersion() const = 0;
  virtual ~SpacMetaBitstreamReader() = default;
};

class SpacMetaBitstreamReaderImpl : public SpacMetaBitstreamReader {
 public:
  static constexpr unsigned long kMaxBufferSize = 1ul << 20;  // bytes

  explicit SpacMetaBitstreamReaderImpl(unsigned long version);
  SpacMetaBitstreamReaderImpl(const SpacMetaBitstreamReaderImpl&) = delete;
  SpacMetaBitstreamReaderImpl& operator=(const SpacMetaBitstreamReaderImpl&) = delete;

  void destroy() override;
  bool peekConfig(SPACConfigBox& box) override;
  bool readConfig(SPACConfigBox& box) override;
  bool readSample(SPACConfigBox* box, SPACSample* sample) override;
  void setBitstreamBuffer(unsigned char* data, unsigned long size) override;
  unsigned long getVersion() const override;

 private:
  bool bufferUsable() const { return hasReader && data != nullptr && size > 0 && size <= kMaxBufferSize; }
  void bind() { reader->init(data, static_cast<int>(size)); }
  // One version 1 sample of the group has passed; the group ends after frames per group.
  void advanceGroup();

  unsigned long size = 0;
  unsigned char* data = nullptr;
  std::unique_ptr<BaseMetaReader> reader;
  bool hasReader = false;
  unsigned long version = 0;
  uint64_t framesPerGroup = 0;  // of the current version 1 group
  uint64_t groupCount = 0;      // samples already read in the current group
  uint32_t groupBits = 0;       // bits of the current group read so far (head and samples)
};

}  // namespace vraudio
