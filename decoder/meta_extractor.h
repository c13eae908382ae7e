// Decoder side of spatial metadata carried inside AAC: whether a codec configuration announces
// in-band metadata, the sample rate and channel count of an AudioSpecificConfig, and the metadata
// payload of each coded frame, taken from its data stream elements.
//
// Extractors are made by codec name through a process-wide registry filled at start-up; the only
// name is "aac". Frames and configurations come from a host's container and are untrusted: every
// read stays inside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/kubc.h"

namespace vekaudiodecoder {

class MetaExtractor {
 public:
  MetaExtractor() = default;
  MetaExtractor(const MetaExtractor&) = delete;
  MetaExtractor& operator=(const MetaExtractor&) = delete;

  // Pulls the metadata out of one coded frame at sampleRate Hz. On success meta points into the
  // extractor's own memory, valid until its next extract or its destruction.
  virtual int32_t extract(const vekaudiocodec::CodecData& frame, vekaudiocodec::CodecData& meta,
                          size_t sampleRate) = 0;
  virtual ~MetaExtractor() = default;

  // A new extractor for codecName; null for an unregistered name or on allocation failure.
  static MetaExtractor* create(const char* codecName);
  // Deletes the extractor; null-safe.
  void destroy();
};

class MetaExtractorFactory {
 public:
  virtual ~MetaExtractorFactory() = default;
  virtual MetaExtractor* create() = 0;
};

// Extractor of raw AAC-LC frames (one raw_data_block each, no ADTS header): the payloads of at most
// two data stream elements of any instance tag, concatenated in stream order.
class MetaExtractorAAC final : public MetaExtractor {
 public:
  static constexpr size_t kItemBytes = 510;               // largest payload of one element
  static constexpr size_t kPayloadBytes = 2 * kItemBytes;  // two items

  MetaExtractorAAC();
  // 0 with meta filled (size 0 when the frame carries no data stream element); -23 when the editor
  // reports an error, including a rate outside the twelve AAC sampling rates.
  int32_t extract(const vekaudiocodec::CodecData& frame, vekaudiocodec::CodecData& meta,
                  size_t sampleRate) override;

 private:
  KUBC_Options options_;
  uint8_t payload_[kPayloadBytes];
};

class MetaExtractorAACFactory final : public MetaExtractorFactory {
 public:
  MetaExtractor* create() override;
};

// True when codecName is exactly "aac" and data is an AAC-LC AudioSpecificConfig whose extension
// bytes start with the 32 bits "spaC" followed by a 1 bit. Logs nothing.
bool configSniffer(const char* codecName, const uint8_t* data, size_t size);

// Parses an AAC-LC AudioSpecificConfig: true with sampleRate (Hz, the explicit 24-bit rate when
// signalled; 0 for the reader's reserved indices 12 to 14) and channels (configuration 7 counts as
// 8; a program config element's channel count with configuration 0) written; false with both
// untouched.
bool readConfigData(const uint8_t* data, size_t size, int& sampleRate, int& channels);

}  // namespace vekaudiodecoder
