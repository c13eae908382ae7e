// The encoder registry: the five encoder names and the factories that make their encoders.
//
//   "vekaudio"       VekAudioSpacEncoder         transport audio and spatial metadata
//   "ls"             VekAudioLsEncoder           a named loudspeaker layout
//   "ambisonics"     VekAudioAmbisonicsEncoder   ambisonic output
//   "enhancement"    VekAudioEnhancementEncoder  enhanced microphone audio
//   "vekaudio-masa"  VekAudioMasaEncoder         metadata in the MASA layout
//
// The map is filled during static initialisation and never changes afterwards, so lookups need no
// lock.
#pragma once

#include <map>
#include <string>

#include "vekaudioencoder/vr_audio_encoder.h"

namespace vekaudioencoder {

class VekAudioEncoderFactory {
 public:
  virtual ~VekAudioEncoderFactory() = default;
  // A new encoder owned by the caller, or null when memory runs out.
  virtual VekAudioEncoder* create() = 0;
};

// Name -> factory (static storage). Exact, case-sensitive names.
const std::map<std::string, VekAudioEncoderFactory*>& encoderRegistry();

}  // namespace vekaudioencoder
