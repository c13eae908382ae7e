/*
 * Maps encoder names to factories and creates encoders from them. VekAudioEncoder::create looks
 * the name up in encoderRegistry and lets the factory found there construct the object. Failures
 * on the way, including exceptions, reach the caller as a null pointer. The encoder belongs to the
 * caller, who gives it back through destroy.
 */
#include "vr_audio_encoder.h"

#include <cstring>
#include <new>

#include "NE10.h"
#include "logger_registry.h"
#include "vek_audio_encoder_impl.h"
#include "vrprocessor/processor_factory.h"

namespace vekaudioencoder {

namespace {

template <class Encoder>
class Factory final : public VekAudioEncoderFactory {
 public:
  // Catches everything, so a constructor that throws gives null just as an unknown name does.
  VekAudioEncoder* create() override {
    try {
      return new Encoder();
    } catch (...) {
      return nullptr;
    }
  }
};

using VekAudioSpacEncoderFactory = Factory<VekAudioSpacEncoder>;
using VekAudioLsEncoderFactory = Factory<VekAudioLsEncoder>;
using VekAudioAmbisonicsEncoderFactory = Factory<VekAudioAmbisonicsEncoder>;
using VekAudioEnhancementEncoderFactory = Factory<VekAudioEnhancementEncoder>;
using VekAudioMasaEncoderFactory = Factory<VekAudioMasaEncoder>;

// Built during static initialisation, before any host call.
[[maybe_unused]] const std::map<std::string, VekAudioEncoderFactory*>& kRegistry = encoderRegistry();

}  // namespace

const std::map<std::string, VekAudioEncoderFactory*>& encoderRegistry() {
  // The map holds bare pointers to these statics. They are constructed before it and hence
  // destroyed after it, so its entries stay valid for its whole life.
  static VekAudioSpacEncoderFactory spac;
  static VekAudioLsEncoderFactory ls;
  static VekAudioAmbisonicsEncoderFactory ambisonics;
  static VekAudioEnhancementEncoderFactory enhancement;
  static VekAudioMasaEncoderFactory masa;
  static const std::map<std::string, VekAudioEncoderFactory*> registry = {
      {"vekaudio", &spac},
      {"ls", &ls},
      {"ambisonics", &ambisonics},
      {"enhancement", &enhancement},
      {"vekaudio-masa", &masa},
  };
  return registry;
}

VekAudioEncoder* VekAudioEncoder::create(const char* name) {
  // Runs on every call, even for a null name, so NE10 is initialised before any encoder is
  // constructed.
  ne10_init();
  if (name == nullptr) return nullptr;
  try {
    const auto& registry = encoderRegistry();
    // The match is exact and case-sensitive: "ls" is found, "LS" gives null.
    const auto it = registry.find(std::string(name));
    return it == registry.end() ? nullptr : it->second->create();
  } catch (...) {
    return nullptr;
  }
}

void VekAudioEncoder::destroy(VekAudioEncoder* encoder) {
  if (encoder != nullptr) encoder->destroy();
}

const char* VekAudioEncoder::version() { return vrprocessor::ProcessorFactory::VersionString(); }

bool registerLogger(vekaudiocodec::Logger const& logger, unsigned long levelMask) {
  return vekaudiocodec::register_logger(logger, levelMask);
}

bool removeLogger(vekaudiocodec::Logger const& logger) { return vekaudiocodec::unregister_logger(logger); }

}  // namespace vekaudioencoder
