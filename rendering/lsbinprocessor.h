// LsBinProcessor (processor type 5): positioned input channels (loudspeaker feeds or objects)
// rendered to two binaural channels through per-channel interpolated HRTFs and a frequency-domain
// reverb, following the listener's head.
//
// Per 512-sample frame:
//   1. the input directions are rotated against the listener's head (yaw, pitch, roll);
//   2. each input gets a direct and a reverb-send gain from its direct-to-total energy ratio
//      (0.83 by default, which gives 1.0 and 1.0 after the renderer's normalisation) or, for
//      positioned objects (kind 0), from its distance, times its effective channel gain;
//   3. the discrete binaural renderer (discretebinaural.h) filters each input by its HRTF pair in
//      a 128-band alias-free STFT, passes the direct part through the binaural AGC and adds the
//      reverb of the summed sends;
//   4. the AGC's output stage applies the output gain (silence when muted) through its limiter,
//      or as a plain gain with the AGC off.
//
// Input: any number of planar channels at 48000 Hz. Output: two channels, planar or interleaved.
// Latency 1152 samples (the filter bank's 9 x 128). A configured layout of one channel per input
// seeds the positions and kinds; an empty layout keeps the default layout of the input count
// (all inputs at 0, 0 where there is none). The input control's overall gain and mute are not
// applied; its per-channel gains and mutes are.
//
// Host values: positions with a non-finite or out-of-float-range value are refused (finite angles
// are reduced modulo 360 before they are converted), non-finite gains ignored, non-finite
// listener angles count as 0, and a non-finite output gain renders the frame silent. Before a
// successful Init, Process returns 1 and writes nothing, SetInputBuffer is ignored and SetAgcMode
// returns 1; Process also returns 1 with a missing input or output pointer. Everything is built
// at Init; Process allocates nothing.
#pragma once

#include <memory>

#include "baseprocessor.h"
#include "controlobservers.h"

struct ChannelGainData;
struct CommonBinauralData;
struct DiscreteBinauralData;
struct SpatialMetaData;
namespace devconfig {
class DeviceConfig;
}

class LsBinProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  LsBinProcessor();
  ~LsBinProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores one host pointer per input (null clears them); samples are read at the next Process.
  void SetInputBuffer(float const* const* input) override;
  // Registers the AGC and limiter groups (".agc") and the ".meta" group of the input positions.
  void AddTraces(FIO_TRACE* trace) override;
  // 1 for a mode outside {limiter, off, user} and before a successful Init; otherwise applies
  // the mapped mode to the AGC state when it differs and returns 0.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;

  void GetChannelGain(int channel, double& gain) const override;
  void SetChannelGain(int channel, double gain) override;
  void GetChannelMute(int channel, bool& mute) const override;
  void SetChannelMute(int channel, bool mute) override;
  // DEGREES. Refused with 1 for an unusable value, a bad index or before Init.
  void GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) override;
  int SetChannelPosition(int channel, double azimuth, double elevation, double distance) override;
  // Kind 0 (object): the gains follow the distance; any other kind: the energy ratio.
  void SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) override;

  // Frees every owned module.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

  // Read by tests through subclasses.
  DiscreteBinauralData const* Renderer() const { return renderer; }
  CommonBinauralData const* Common() const { return commonData; }

 private:
  std::unique_ptr<devconfig::DeviceConfig> deviceConfig;
  CommonBinauralData* commonData = nullptr;
  SpatialMetaData* spatialMetaData = nullptr;
  DiscreteBinauralData* renderer = nullptr;
  ChannelGainData* channelGainData = nullptr;
  float* binauralPointers[2] = {nullptr, nullptr};
};
