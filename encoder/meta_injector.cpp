/*
 * Looks up a metadata injector by codec name and, for AAC, splits one metadata block into chunks
 * that are inserted into a coded frame as data stream elements. An injector must pass init, which
 * stores the sample rate code, before inject accepts a frame. The result is built in the
 * injector's own buffer_, so it stays valid until the next inject.
 */
#include "meta_injector.h"

#include <map>
#include <new>
#include <string>

#include "allocation_note.h"
#include "vekaudiocodec/kubc.h"

namespace vekaudioencoder {

namespace {

const MetaInjectorAACFactory kAacInjectorFactory;

// Filled during static initialisation; read-only afterwards.
const std::map<std::string, const MetaInjectorFactory*>& injectorRegistry() {
  static const std::map<std::string, const MetaInjectorFactory*> registry = {
      {"aac", &kAacInjectorFactory}};
  return registry;
}
// Forces the map to be built at start-up instead of in the first create call.
const bool kRegistryFilled = !injectorRegistry().empty();

}  // namespace

// The name must match exactly, including case. Null, an unknown name and an exception during the
// lookup all give null.
MetaInjector* MetaInjector::create(const char* codecName) {
  (void)kRegistryFilled;
  if (!codecName) return nullptr;
  try {
    const auto& registry = injectorRegistry();
    auto it = registry.find(codecName);
    return it == registry.end() ? nullptr : it->second->create();
  } catch (...) {
    return nullptr;
  }
}

void MetaInjector::destroy(MetaInjector* injector) { delete injector; }

MetaInjector* MetaInjectorAACFactory::create() const { return new (vrprocessor::noted) MetaInjectorAAC(); }

int MetaInjectorAAC::init(const MetaInjectorConfig& config) {
  sampleRateCode_ = KUBC_GetSampleRate(config.sampleRate);
  if (sampleRateCode_ == 0) return vekaudiocodec::kCodecErrorNoInjector;
  initialised_ = true;
  return vekaudiocodec::kCodecSuccess;
}

int MetaInjectorAAC::inject(const vekaudiocodec::CodecData& frame,
                            const vekaudiocodec::CodecData& meta, vekaudiocodec::CodecData& out,
                            uint8_t firstTag) {
  if (!initialised_) return vekaudiocodec::kCodecErrorWrongState;
  if (meta.size == 0 || !meta.data) return vekaudiocodec::kCodecErrorMetadataSize;
  // Rounds up: kMaxChunkBytes + 1 bytes need two chunks. The 64-bit sum cannot wrap for a size
  // near the 32-bit limit.
  const uint64_t chunks = (uint64_t(meta.size) + kMaxChunkBytes - 1) / kMaxChunkBytes;
  // One byte per element is all this guard counts; the editor bounds the real element headers
  // and alignment by the output capacity and reports a frame that does not fit.
  if (chunks > kMaxChunks || chunks + uint64_t(meta.size) + frame.size > kMaxFrameBytes)
    return vekaudiocodec::kCodecErrorMetadataSize;

  KUBC_Options options;
  KUBC_OptionsSetDefaults(&options);
  options.inputFormat = 2;
  options.outputFormat = 2;
  options.sampleRateCode = sampleRateCode_;
  options.maxElementBytes = 0;

  KUBC_Buffer input = {const_cast<uint8_t*>(frame.data), frame.size, 0};
  KUBC_Buffer output = {buffer_, kMaxFrameBytes, 0};
  // The guard above holds chunks to kMaxChunks, so the loop stays inside both arrays.
  KUBC_Buffer items[kMaxChunks];
  uint8_t tags[kMaxChunks];
  uint32_t offset = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    // Every chunk is full except possibly the last, which takes the remainder.
    const uint32_t n = meta.size - offset < kMaxChunkBytes ? meta.size - offset : kMaxChunkBytes;
    items[i] = {const_cast<uint8_t*>(meta.data + offset), n, 0};
    // Tags count up from firstTag and wrap from 255 to 0.
    tags[i] = static_cast<uint8_t>(firstTag + i);
    offset += n;
  }
  KUBC_Result result = {0, 0};
  KUBC_InsertDataStream(&options, &result, &input, items, tags, static_cast<uint32_t>(chunks),
                        &output);
  // No output counts as failure too. out is written only after this check, so on an error the
  // caller still has its original frame.
  if (result.apiCode != 0 || output.used == 0) return vekaudiocodec::kCodecErrorMetadataSize;
  out.data = buffer_;
  out.size = static_cast<uint32_t>(output.used);
  return vekaudiocodec::kCodecSuccess;
}

}  // namespace vekaudioencoder
