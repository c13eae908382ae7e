// The decoder library's entry points: the decoder factory, the codec-specific data helpers and
// the logger registration on this library's own registry.
#include "vekaudiodecoder/multi_track_decoder.h"

#include "logger_registry.h"
#include "meta_extractor.h"
#include "multi_decoder_impl.h"
#include "vrprocessor/processor_factory.h"

namespace vekaudiodecoder {

// Turns a failed construction into null, so that no exception reaches the caller: the constructor
// reserves track storage, which can throw, and it can also finish without a spatial decoder.
VekAudioMultiTrackDecoder* VekAudioMultiTrackDecoder::create() {
  try {
    MultiTrackDecoderImpl* decoder = new MultiTrackDecoderImpl();
    if (!decoder->spatialDecoderCreated()) {
      delete decoder;
      return nullptr;
    }
    return decoder;
  } catch (...) {
    return nullptr;
  }
}

void VekAudioMultiTrackDecoder::destroy(VekAudioMultiTrackDecoder* decoder) {
  // The virtual call ends in the implementation deleting itself, so the pointer must not be used
  // afterwards.
  if (decoder) decoder->destroy();
}

const char* VekAudioMultiTrackDecoder::version() { return vrprocessor::ProcessorFactory::VersionString(); }

bool detectVekAudio(const char* codecName, const uint8_t* data, size_t size) {
  if (!data || size == 0 || !codecName) return false;
  return configSniffer(codecName, data, size);
}

bool readCSD(const uint8_t* data, size_t size, int& sampleRate, int& channels) {
  // Set before the checks, so a false return leaves both at -1: readConfigData writes them only on
  // success. A true return can still carry rate 0, for a reserved index.
  sampleRate = -1;
  channels = -1;
  if (!data || size == 0) return false;
  return readConfigData(data, size, sampleRate, channels);
}

bool registerLogger(const vekaudiocodec::Logger& logger, unsigned long mask) {
  return vekaudiocodec::register_logger(logger, mask);
}

bool removeLogger(const vekaudiocodec::Logger& logger) { return vekaudiocodec::unregister_logger(logger); }

}  // namespace vekaudiodecoder
