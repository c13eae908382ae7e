// The AAC AudioSpecificConfig writer and the registry of writers by codec name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vekaudioencoder/meta_injector.h"

namespace vekaudioencoder {

class AudioSpecificConfigWriterFactory {
 public:
  virtual ~AudioSpecificConfigWriterFactory() = default;
  virtual AudioSpecificConfigWriter* create() const = 0;  // null on allocation failure
};

// Rebuilds a two-channel AAC-LC configuration with the metadata extension.
class VekEmbeddedAAC : public AudioSpecificConfigWriter {
 public:
  void init(uint8_t* config, size_t length, size_t capacity) override;
  int rewrite_config(vekaudiocodec::CodecData& out, ConfigWriterMode mode) override;

 private:
  uint8_t* config_ = nullptr;  // borrowed
  size_t length_ = 0;
  size_t capacity_ = 0;
};

class VekEmbeddedAACFactory : public AudioSpecificConfigWriterFactory {
 public:
  AudioSpecificConfigWriter* create() const override;
};

}  // namespace vekaudioencoder
