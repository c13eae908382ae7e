// SynthesisLsProcessor (processor type 29): parametric rendering of transport channels or a
// capture device's microphone channels plus per-band spatial metadata to a loudspeaker layout.
//
// Input: planar time-domain channels (any count at Init; static metadata of 1..8 channels, equal to
// the configured count, is rendered) at 48000 Hz, frames of 512 or 1024
// samples. Output: the configured validated layout (or the default layout of the output count),
// with at most one LFE channel, planar or interleaved. The LFE channel stays silent. Latency 512.
//
// Nothing is built at Init. Every static record set on the synthesis-metadata control frees and
// rebuilds all DSP state; only a record of 2..32 bands with usable band limits and as many
// microphones as configured input channels (at most 8, the size of the built-in device's tables)
// makes the processor ready. Per 512-sample block the processor
//   1. transforms the input (STFT 1024 / hop 512, 513 bins);
//   2. re-analyses the delays between microphone pairs;
//   3. smooths the panning (yaw fixed at 0: the listener never turns here);
//   4. renders direct sound (VBAP) and ambience into loudspeaker and decorrelator spectra;
//   5. decorrelates the ambience into the loudspeakers;
//   6. limits the loudspeaker signals (AGC limiter unless the AGC is off);
//   7. writes the output channels.
//
// Process returns 0, or -1 (all bits set) and writes nothing when the frame cannot be rendered:
// not ready, no usable dynamic record (none, not 1 or 2 directions, lists shorter than the band
// count), a missing host output or input pointer. The host input is only read. Process allocates
// nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "metadatacontrol.h"

struct AnalysisData;
struct BinMetaEneCorrectorData;
struct CommonSpacData;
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

// Low-frequency-effects synthesis from the lowest bins of the loudspeaker spectra.
struct LfeSynthData {
  float lfeGain;                // smoothed LFE gain g, 0 at creation
  float lfeEnergy;              // smoothed low-bin energy P, 0 at creation
  DSPSplitComplex lfeSpectrum;  // [numLfeBins] LFE spectrum
  float* lfeTime;               // [frameLength] LFE time buffer
  int32_t numLfeBins;           // fftSize / 2 + 1
};

// *out = a record for fftSize (at least 4) and frameLength (at least 1) samples, or null for other
// sizes. Returns *out. Throws std::bad_alloc (nothing leaked, *out null) when memory runs out.
LfeSynthData* initLfeSynthData(LfeSynthData** out, int fftSize, int frameLength);
// Frees the record; null accepted. Returns null.
LfeSynthData* freeLfeSynthData(LfeSynthData* lfe);
// One block: moves the energy of bins 0..2 of `count` loudspeaker spectra (at least 3 bins each)
// into lfeOut (numLfeBins bins; bins from 3 on are cleared), with a gain that grows with the
// ambience of band 3 (energyRatio[3] of meta; 0 when meta holds fewer than 4 bands), and lowers
// those bins of the loudspeakers to match. Does nothing for null arguments.
void lfeSynth(LfeSynthData* lfe, SpatialMetaData const* meta, DSPSplitComplex* lsSpectra, int count,
              DSPSplitComplex* lfeOut);

class SynthesisLsProcessor : public BaseProcessor, public ISynthesisMetadataControlObserver {
 public:
  // Samples, at both frame sizes: one 512-sample block.
  static constexpr int kLatency = 512;

  static vrprocessor::IProcessor* Create();
  SynthesisLsProcessor();
  ~SynthesisLsProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores the configured input count of channel pointers (null clears them) in the processor's
  // own table, made at Init; it outlives every rebuild.
  void SetInputBuffer(float const* const* input) override;
  // 1 for a mode outside {limiter, off} or before the first successful build; otherwise applies
  // the mode to the AGC state when it differs and returns 0.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;

  // Rebuilds everything from the control's new static record. Never throws: a failure leaves the
  // processor freed and not ready, with the reason logged.
  void StaticMetadataChanged(int bands, int channels) override;

  // Builds every module for `bands` bands and `channels` input channels from the control's static
  // record; true when the processor is then ready. May throw (allocation); the caller frees.
  bool InitAlgorithms(int bands, int channels);
  // From the static record: direct and ambient EQs into synth, microphone positions and band
  // upper-limit bins into fixed (bins clamped into 0..512 and non-decreasing, the last band 512),
  // the limits (Hz, bands entries) into `limits`, and the binaural flag.
  void GetAndParseStaticMetadata(FixedSpacData* fixed, SynthesisData* synth, float* limits);
  // Releases all DSP state; not ready afterwards.
  void FreeAlgorithms();
  // The same as FreeAlgorithms.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

  // Read by tests through subclasses.
  int LoudspeakerCount() const { return lsChannels; }
  int DecorrelatorCount() const { return decorrelatorChannels; }
  bool IsReady() const { return ready; }
  CommonSpacData const* Common() const { return commonSpacData; }

 private:
  bool HostBuffersPresent() const;
  void RenderBlock(int block, bool mute, float gain, bool limiterOn, bool twoDirections);

  std::unique_ptr<devconfig::DeviceConfig> device;
  CommonSpacData* commonSpacData = nullptr;
  FixedSpacData* fixedSpacData = nullptr;
  AnalysisData* analysisData = nullptr;
  StftData* inputStft = nullptr;
  StftData* lsStft = nullptr;
  StftData* decorrStft = nullptr;
  StftData* monoStft = nullptr;
  SpatialMetaData* spatialMetaData = nullptr;
  SpatialFilteringData* spatialFilteringData = nullptr;
  GainSmoothData* gainSmoothData = nullptr;
  SynthesisData* synthesisData = nullptr;
  DecorrData* decorrData = nullptr;
  BinMetaEneCorrectorData* eneCorrector = nullptr;
  LfeSynthData* lfeSynthData = nullptr;
  bool ready = false;
  bool energyCorrection = false;
  int bandCount = 0;
  float yaw_rad = 0.0f;                           // listener yaw of the smoothing; never changes here
  std::vector<float const*> inputPointers;        // host channels, configured input count
  std::vector<float*> outputPointerList;          // output count: loudspeaker buffers and the LFE scratch
  std::vector<float*> blockOutputPointers;        // host output pointers of the current block
  std::vector<float> agcGains;                    // the AGC's band gains of the block
};
