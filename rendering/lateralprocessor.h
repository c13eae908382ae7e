// LateralProcessor (processor type 2): positioned input channels folded into two lateral channels
// (left, right) by azimuth alone.
//
// A source within +-29 degrees of the front is panned with the tangent law (base angle 30
// degrees, gL^2 + gR^2 = 1); a source further to a side goes entirely to that side. Elevation and
// distance play no part. Each input's gains, times its effective input gain (0 while muted), move
// linearly from the last frame's to the new ones over one frame; the first frame takes them at
// once. The output is scaled by the inner gain (0.5) times the output control's gain (0 while
// muted or when that gain is not finite). Latency 0; no limiter.
//
// Input: any number of planar channels at 48000 Hz, frames of 512 or 1024 samples. Output: two
// channels, planar or interleaved. A configured layout of one channel per input seeds the input
// positions; an empty layout keeps the default layout of the input count (all inputs at 0, 0
// where there is none).
#pragma once

#include <cstdint>
#include <vector>

#include "baseprocessor.h"
#include "controlobservers.h"

struct ChannelGainData;
struct SpatialMetaData;

// Work record of the lateralisation: one frame of inputCount inputs into two outputs.
struct LateralData {
  const float** inputs;   // [inputCount] input channels of the current frame; set by the caller
  float** outputs;        // [2][frameSize] 0 left, 1 right
  int32_t inputCount;
  int32_t channelCount;   // always 2
  int32_t frameSize;
  float** previousGains;  // [2][inputCount] each input's gain at the end of the last frame
  float* fadeIn;          // [frameSize] (k + 1) / frameSize
  float* fadeOut;         // [frameSize] 1 - fadeIn[k]
  float* scratch;         // [frameSize]
  uint8_t firstFrame;     // 1 until the first frame has been rendered
};

// Sets *out to a zero-filled record with both ramps, or leaves it null for a count or frame size
// below 1 or a failed allocation.
void initLateralData(LateralData** out, int inputCount, int frameSize);
// Null accepted; returns null.
LateralData* freeLateralData(LateralData* data);

// Renders one frame of data->inputs into data->outputs (overwritten). azimuths[inputCount] in
// RADIANS, wrapped once into -pi .. pi. channelGains[inputCount] (linear) multiply each input's
// panning gains; null counts as 1. Allocates nothing.
void lateralize(LateralData* data, const float* azimuths, const float* channelGains = nullptr);

class LateralProcessor : public BaseProcessor,
                         public IInputControlObserver,
                         public ISpatialControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  LateralProcessor();
  ~LateralProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Copies one pointer per input (null clears them); samples are read at the next Process.
  void SetInputBuffer(float const* const* input) override;

  // Input channel observer: stored in the channel gain record (non-finite gains ignored).
  void GetChannelGain(int channel, double& gain) const override;
  void SetChannelGain(int channel, double gain) override;
  void GetChannelMute(int channel, bool& mute) const override;
  void SetChannelMute(int channel, bool mute) override;
  // Spatial observer: DEGREES, azimuth and elevation reduced modulo 360 before they are stored. A
  // position with a non-finite or out-of-float-range value, an input index out of range or a call
  // before Init is refused with 1.
  void GetChannelPosition(int channel, double& azimuth, double& elevation,
                                  double& distance) override;
  int SetChannelPosition(int channel, double azimuth, double elevation,
                                 double distance) override;
  // The kind plays no part in lateralisation.
  void SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) override;

  // Frees the metadata, the channel gains and the work record.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  // 1, writing nothing, before a successful Init or with a missing input or output pointer.
  unsigned int DoProcess() override;

 private:
  SpatialMetaData* spatialMetaData = nullptr;
  ChannelGainData* channelGainData = nullptr;
  LateralData* lateralData = nullptr;
  std::vector<float const*> inputPointers;
};
