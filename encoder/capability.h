// The capability manager over the device registry, and its one process-wide instance.
#pragma once

#include <cstddef>

#include "vekaudioencoder/capability_manager.h"

namespace vekaudioencoder {

// Holds no data; every answer is read from the device registry at the time of the query.
class VekAudioCapabilityManagerImpl final : public VekAudioCapabilityManager {
 public:
  bool getValue(const char* deviceName, size_t key, int& value) const override;
};

}  // namespace vekaudioencoder
