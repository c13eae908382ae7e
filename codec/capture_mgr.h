// The capture device processing table: which processor chain a spatial encoder runs.
//
// From the encoding mode, the capture device's type (as the device registry holds it) and whether
// binaural metadata is wanted, the manager selects one of sixteen process-wide one-entry chain
// maps; from that map, by output channel count, it gives the processor type, the processing frame
// size and whether the output channel layout is object-structured.
//
// Device types: 0 phone, 1 and 2 camera-type devices, 3 loudspeaker-layout input, 4 ambisonic
// input. Binaural metadata is wanted when an attribute store is given and its isBinauralMeta() is
// true.
//
//   CaptureDeviceManager manager(EncodingMode::Spac, &attributes, "yr1");
//   const CaptureDeviceManager::ChainEntry* entry = manager.getFormatConfig(2);
//   if (!entry) { /* no chain: fail the encoder's initialisation */ }
//   ProcessorType type = std::get<0>(*entry);  // frame size std::get<1>, object flag std::get<2>
//
// Refusals are null results. Two messages are logged at debug level with the tag
// "Capture manager": "Unknown device ID" (the name is not registered, a mode above 4, or a
// device type above 4 in the SPAC mode) and "Binaural meta not supported" (SPAC mode, ambisonic
// input, binaural metadata on). Every other refusal is silent.
//
// The maps are built during static initialisation and never change; lookups allocate nothing.
// A manager is a short-lived value made during encoder initialisation; it holds a reference on
// the device record while it lives. Not thread-safe against registry loads (the host serialises
// them).
#pragma once

#include <map>
#include <tuple>

#include "kubcapturedevice.h"
#include "vrprocessor/processor_factory.h"
#include "vrspatialenc_interface.h"

namespace vekaudioencoder {
class VekAudioEncoderAttributes;
}

namespace vraudio {

class CaptureDeviceManager {
 public:
  // (processor type, processing frame size in samples, object-layout flag 0 or 1).
  using ChainEntry = std::tuple<vrprocessor::ProcessorType, int, int>;
  // Key: an output channel count, or kAnyChannelCount.
  using ChainMap = std::map<int, ChainEntry>;
  static constexpr int kAnyChannelCount = -1;

  // [in] mode: the encoding mode (any value; unknown modes give no chain).
  // [in] attributes: the encoder's attribute store, borrowed for the manager's lifetime; may be
  //      null (binaural metadata off).
  // [in] deviceName: uuid or nickname looked up in the device registry (get_device_type); null
  //      or an unregistered name leave the record empty.
  CaptureDeviceManager(EncodingMode mode, const vekaudioencoder::VekAudioEncoderAttributes* attributes,
                       const char* deviceName);

  // The selected chain map, or null (logging as described above). The map lives for the process.
  const ChainMap* getDeviceConfigMap() const;

  // The entry for outputChannels in the selected map, else its any-count entry, else null.
  // Points into a process-wide map.
  const ChainEntry* getFormatConfig(short outputChannels) const;

  // True when the device is registered and is a loudspeaker-layout input (type 3).
  bool inputLayoutRequired() const;
  // True when the mode is the loudspeaker mode (0).
  bool outputLayoutRequired() const;

 private:
  EncodingMode mMode;
  const vekaudioencoder::VekAudioEncoderAttributes* mAttributes;
  KubCaptureDevicePtr mDevice;
};

}  // namespace vraudio
