/*
 * Rewrites a stereo AAC configuration in the caller's buffer so that it also carries a short
 * tagged extension. A writer is looked up by codec name, given the buffer through init, and then
 * asked to rewrite it. The old bytes are parsed completely before the new ones are written,
 * because both occupy the same memory. The result points into that buffer, so it is valid only as
 * long as the buffer is.
 */
#include "config_writer.h"

#include <climits>
#include <map>
#include <new>
#include <string>

#include "aacenc/aac_encoder_config.h"
#include "allocation_note.h"
#include "asc_reader.h"
#include "kubc_bitstream.h"

namespace vekaudioencoder {

namespace {

const VekEmbeddedAACFactory kAacWriterFactory;

const std::map<std::string, const AudioSpecificConfigWriterFactory*>& writerRegistry() {
  static const std::map<std::string, const AudioSpecificConfigWriterFactory*> registry = {
      {"aac", &kAacWriterFactory}};
  return registry;
}
// Builds the registry during static initialisation; a create() call that comes even earlier builds
// it itself through the function-local static.
const bool kRegistryFilled = !writerRegistry().empty();

constexpr uint32_t kExtensionTag = 0x73706143;  // "spaC"
// 32 tag bits and one flag bit make 33, which alignment rounds up to 5 whole bytes.
constexpr uint8_t kExtensionLength = 5;

}  // namespace

AudioSpecificConfigWriter* AudioSpecificConfigWriter::create(const char* codecName) {
  (void)kRegistryFilled;
  if (!codecName) return nullptr;
  // Building the key string or the map can throw, and the caller gets null instead, as for an
  // unknown name.
  try {
    const auto& registry = writerRegistry();
    auto it = registry.find(codecName);
    return it == registry.end() ? nullptr : it->second->create();
  } catch (...) {
    return nullptr;
  }
}

void AudioSpecificConfigWriter::destroy(AudioSpecificConfigWriter* writer) { delete writer; }

AudioSpecificConfigWriter* VekEmbeddedAACFactory::create() const {
  return new (vrprocessor::noted) VekEmbeddedAAC();
}

void VekEmbeddedAAC::init(uint8_t* config, size_t length, size_t capacity) {
  config_ = config;
  length_ = length;
  capacity_ = capacity;
}

int VekEmbeddedAAC::rewrite_config(vekaudiocodec::CodecData& out, ConfigWriterMode mode) {
  out = vekaudiocodec::CodecData{};
  if (!config_) return vekaudiocodec::kCodecErrorWrongState;

  vekaudiocodec::MP4AudioConfig parsed = {};
  if (length_ > ULONG_MAX || !vekaudiocodec::ReadMP4AudioConfig(config_, length_, &parsed) ||
      parsed.channelCount != 2)
    return vekaudiocodec::kCodecErrorNotAacLcStereo;
  // Explicit or backward-compatible SBR would come out as plain AAC-LC at the core rate.
  if (parsed.sbrPresent || parsed.extensionObjectType != 0)
    return vekaudiocodec::kCodecErrorNotAacLcStereo;

  uint8_t extension[8] = {};
  KUBC_bitwriter writer;
  KUBC_bitstream_InitWriter(&writer, extension, sizeof extension);
  KUBC_bitstream_Write(&writer, 32, kExtensionTag);
  KUBC_bitstream_Write(&writer, 1, 1);
  KUBC_bitstream_WriteAlign(&writer);

  AACEncoderConfig config = {};
  config.profile = static_cast<uint8_t>(parsed.objectType);
  config.sampleRate = parsed.samplingFrequency;
  config.frameLength = 1024;
  config.elementType[0] = kAacElementCpe;
  // Points at a local array, so config must not outlive this call.
  config.ascExtension = extension;
  config.ascExtensionLength = kExtensionLength;
  // With a program config element, channelConfiguration stays 0, which in AAC means that the
  // element describes the layout. Otherwise the value 2 declares plain stereo with one channel
  // pair.
  if (mode == kConfigWriterProgramConfig) {
    config.usePce = 1;
    config.pceGrouped = 1;
    config.numFrontElements = 1;
    config.ascExtensionInPce = 1;
  } else {
    config.numElements = 1;
    config.channelConfiguration = 2;
  }
  const int size = capacity_ > INT_MAX ? INT_MAX : static_cast<int>(capacity_);
  const int16_t written = static_cast<int16_t>(AACGetMP4ConfigInfo(&config, config_, size));
  if (written <= 0) return vekaudiocodec::kCodecErrorNotAacLcStereo;
  // A later call must parse the rewritten bytes, so the stored length follows them.
  length_ = static_cast<size_t>(written);
  out.data = config_;
  out.size = static_cast<uint32_t>(written);
  return vekaudiocodec::kCodecSuccess;
}

}  // namespace vekaudioencoder
