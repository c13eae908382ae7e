// Facts about a capture device that a host may ask for before it sets up an encoder.
//
//   vekaudioencoder::loadTuningDocument(text, length);
//   const auto* caps = vekaudioencoder::VekAudioCapabilityManager::create();
//   int inputs = 0;
//   if (caps->getValue("phone4mic", VekAudioCapabilityManager::kKeyMaxInputs, inputs)) ...
//
// The answers come from the device registry that the last tuning document filled. No locks: the
// host must not load a tuning document while it queries.
#ifndef VEKAUDIOENCODER_CAPABILITY_MANAGER_H_
#define VEKAUDIOENCODER_CAPABILITY_MANAGER_H_

#include <cstddef>

#include "vekaudiocodec/export.h"

namespace vekaudioencoder {

class VEK_API VekAudioCapabilityManager {
 public:
  // The number of microphone inputs the spatial encoder takes from a phone-type device.
  static constexpr size_t kKeyMaxInputs = 3;

  // The process-wide manager: the same object every time, owned by the library (never delete it).
  static VekAudioCapabilityManager* create();
  // The library version, the same text every public object's version() gives.
  static const char* version();

  // Looks deviceName (uuid or nickname) up and stores the fact `key` in `value`. False, leaving
  // `value` untouched, for a key other than kKeyMaxInputs, a null or unknown name, and a device
  // that is not a phone. Logs nothing.
  virtual bool getValue(const char* deviceName, size_t key, int& value) const = 0;

  virtual ~VekAudioCapabilityManager() = default;
};

}  // namespace vekaudioencoder

#endif  // VEKAUDIOENCODER_CAPABILITY_MANAGER_H_
