// LsBinProcessorVek (processor type 6): positioned input channels (loudspeaker feeds or objects)
// rendered to two binaural channels through 36 virtual loudspeakers.
//
// Per 512-sample frame:
//   1. the input directions are rotated against the listener's head (yaw, pitch, roll);
//   2. each input is transformed (STFT 1024 / hop 512, 513 bins); an input whose effective gain is
//      0, and every input while the output is muted, gets a zero spectrum;
//   3. each input gets a direct and an ambient gain, from its direct-to-total energy ratio (0.83:
//      0.911 and 0.206) or, for positioned objects (kind 0), from its distance; objects beyond
//      10 distance units are also low-pass filtered;
//   4. the binaural AGC (parameter set 2) gives 32 band gains;
//   5. the direct part is panned onto the 36 virtual loudspeakers, the ambient part spread onto 12
//      decorrelator channels that are decorrelated into 12 fixed virtual loudspeakers;
//   6. the virtual loudspeakers are filtered with their HRTFs into two ears and, unless the AGC
//      is off, limited.
//
// Input: any number of planar channels at 48000 Hz. Output: two channels, planar or interleaved.
// Latency 552 samples (one STFT hop plus the onset of the frontal HRIR pair). A configured layout
// of one channel per input seeds the positions and kinds; an empty layout keeps the default
// layout of the input count (all inputs at 0, 0 where there is none).
//
// Host values: positions with a non-finite or out-of-float-range value are refused (1), finite
// angles reduced modulo 360 before they are converted, non-finite gains ignored, non-finite
// listener angles count as 0, and a non-finite output gain renders the frame silent. A negative
// output gain negates the output; one beyond 2^32 in size is carried by the spectra up to 2^32 and
// by the limiter for the rest, so that a huge gain is limited as in the other renderers. Process
// returns 1 and writes nothing before a successful Init or with a missing input or output
// pointer. Everything is built at Init; Process allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"

struct AmbSynthData;
struct ChannelGainData;
struct CommonBinauralData;
struct ConvToBinData;
struct DecorrData;
struct DistanceLowpassFilterData;
struct PanData;
struct DecorrBinauralData;
struct SpatialMetaData;
struct StftData;
namespace devconfig {
class DeviceConfig;
}

class LsBinProcessorVek : public BaseProcessor,
                          public IInputControlObserver,
                          public ISpatialControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  LsBinProcessorVek();
  ~LsBinProcessorVek() override;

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
  void GetChannelPosition(int channel, double& azimuth, double& elevation,
                          double& distance) override;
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
  CommonBinauralData const* Common() const { return commonData; }
  SpatialMetaData const* Meta() const { return spatialMetaData; }

 private:
  // Inverse STFT of the virtual loudspeakers that carry a spectrum or an overlap tail; the
  // others are written as silence.
  void SynthesizeVirtualLoudspeakers();
  // Binaural conversion of the virtual loudspeakers with a nonzero signal, together with the
  // decorrelated ambient channels: one inverse transform per ear.
  void ConvertActiveToBinaural();

  std::unique_ptr<devconfig::DeviceConfig> deviceConfig;
  CommonBinauralData* commonData = nullptr;
  StftData* inputStft = nullptr;
  StftData* virtualStft = nullptr;
  StftData* ambientStft = nullptr;
  SpatialMetaData* spatialMetaData = nullptr;
  ChannelGainData* channelGainData = nullptr;
  PanData* panData = nullptr;
  AmbSynthData* ambSynthData = nullptr;
  DecorrData* decorrData = nullptr;
  ConvToBinData* convToBinData = nullptr;
  DistanceLowpassFilterData* distanceFilter = nullptr;
  DecorrBinauralData* decorrBinaural = nullptr;  // decorrelators and their HRIRs in one convolution
  std::vector<float const*> inputPointers;  // host channels, configured input count
  std::vector<uint8_t> virtualWritten;      // [36] 1 where a virtual-loudspeaker spectrum may be nonzero
  std::vector<uint8_t> virtualSilentFrames;  // [36] frames in a row without a source, up to 3
  std::vector<uint8_t> virtualSynthesis;     // [36] istftLive's promise per virtual loudspeaker
  std::vector<uint8_t> virtualSounding;      // [36] 0 where a virtual-loudspeaker signal is known silent
  float* binauralPointers[2] = {nullptr, nullptr};
};
