// The AAC metadata injector and the registry of injectors by codec name.
#pragma once

#include <cstdint>

#include "vekaudioencoder/meta_injector.h"

namespace vekaudioencoder {

class MetaInjectorFactory {
 public:
  virtual ~MetaInjectorFactory() = default;
  virtual MetaInjector* create() const = 0;  // null on allocation failure
};

// Inserts the metadata as raw-frame data stream elements through the AAC data-stream editor.
class MetaInjectorAAC : public MetaInjector {
 public:
  int init(const MetaInjectorConfig& config) override;
  int inject(const vekaudiocodec::CodecData& frame, const vekaudiocodec::CodecData& meta,
             vekaudiocodec::CodecData& out, uint8_t firstTag) override;

 private:
  bool initialised_ = false;
  uint8_t buffer_[kMaxFrameBytes] = {};  // the frame with its elements
  uint32_t sampleRateCode_ = 0;          // editor's code: 16 + sampling_frequency_index
};

class MetaInjectorAACFactory : public MetaInjectorFactory {
 public:
  MetaInjector* create() const override;
};

}  // namespace vekaudioencoder
