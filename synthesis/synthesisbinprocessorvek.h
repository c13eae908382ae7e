// SynthesisBinProcessorVek (processor type 28): head-tracked binaural rendering of the eight
// microphone channels of the built-in camera-type capture device plus per-band spatial metadata.
//
// Input: 8 planar microphone channels at 48000 Hz, frames of 512 samples. Output: two binaural
// channels (left, right), planar or interleaved. Latency 549 samples.
//
// Everything is built at Init (36 virtual loudspeakers, K = 8 decorrelators: 6 with 6 or 7
// microphones). Per frame the processor
//   1. transforms the microphones (STFT 1024 / hop 512, 513 bins; zero spectra while muted);
//   2. re-analyses the inter-microphone delays per band;
//   3. rotates the metadata directions by the listener orientation, folded with the scene's
//      orientation and flip (non-finite angles count as 0);
//   4. pans direct sound and ambience onto the 36 virtual loudspeakers (direction-grid gains);
//   5. decorrelates the ambience, each ambient channel following the head on two rings;
//   6. filters the virtual loudspeakers with their HRTFs into two ears;
//   7. limits the result (unless the AGC is off) and writes the output.
//
// Static metadata of 32 bands and the configured microphone count update the direct and ambient
// EQs (0 until then), the microphone positions, the microphone of each decorrelator and the
// microphone selector; any other record is ignored. Nothing is rebuilt.
//
// Process returns 0, or -1 (all bits set) and writes nothing when the frame cannot be rendered:
// no microphone selector (failed Init, or microphone positions it cannot be built from), no
// usable dynamic record (none, not 1 or 2 directions, lists shorter than 32), a missing host
// output or input pointer. The host input is only read. Process allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "metadatacontrol.h"

struct AmbChData;
struct AnalysisData;
struct CommonSpacData;
struct ConvToBinData;
struct DecorrData;
struct FixedSpacData;
struct GainSmoothData;
struct SpatialFilteringData;
struct SpatialMetaData;
struct StftData;
struct SynthesisData;
namespace devconfig {
class DeviceConfig;
}

class SynthesisBinProcessorVek : public BaseProcessor, public ISynthesisMetadataControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  SynthesisBinProcessorVek();
  ~SynthesisBinProcessorVek() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores the configured input count of channel pointers (null clears them) in the processor's
  // own table, made at Init; each frame hands the table to the input STFT.
  void SetInputBuffer(float const* const* input) override;
  // 1 for a mode outside {limiter, off, 2, 3}; otherwise applies the mapped mode to the AGC state
  // when it differs and returns 0.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;

  // Takes the EQs and microphone positions of a 32-band record with the configured microphone
  // count and rebuilds the microphone choices and selector; ignores any other record. Never throws.
  void StaticMetadataChanged(int bands, int channels) override;

  // Frees every owned module.
  void Reset();
  // Re-chooses the microphone of each decorrelator and rebuilds the microphone selector from the
  // current microphone positions. 0, or -1 when no selector results (or nothing is built).
  int ReInitMicSelector();
  // True when the fixed data exist and hold a microphone selector.
  bool MicSelectorInitialized() const;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

  // Read by tests through subclasses.
  int DecorrelatorCount() const { return decorrelatorChannels; }
  DecorrData const* Decorrelation() const { return decorrData; }
  SynthesisData const* Synthesis() const { return synthesisData; }
  FixedSpacData* Fixed() { return fixedSpacData; }
  CommonSpacData const* Common() const { return commonSpacData; }
  float StoredYaw() const { return yaw_rad; }

 private:
  bool HostBuffersPresent() const;

  std::unique_ptr<devconfig::DeviceConfig> device;
  CommonSpacData* commonSpacData = nullptr;
  FixedSpacData* fixedSpacData = nullptr;
  AnalysisData* analysisData = nullptr;
  StftData* inputStft = nullptr;
  StftData* lsStft = nullptr;
  StftData* decorrStft = nullptr;
  SpatialMetaData* spatialMetaData = nullptr;
  GainSmoothData* gainSmoothData = nullptr;
  SpatialFilteringData* spatialFilteringData = nullptr;
  SynthesisData* synthesisData = nullptr;
  AmbChData* ambChData = nullptr;
  DecorrData* decorrData = nullptr;
  ConvToBinData* convToBinData = nullptr;
  int virtualLsChannels = 0;
  int decorrelatorChannels = 0;
  float yaw_rad = 0.0f;                     // listener yaw of the last frame (RADIANS)
  std::vector<float const*> inputPointers;  // host channels, configured input count
  float* binauralPointers[2] = {nullptr, nullptr};  // the two hop-length ear buffers
};
