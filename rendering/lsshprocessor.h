// LsShProcessor (processor type 8): encodes positioned input channels (a loudspeaker layout or
// objects) into ambisonics of order 0..4, ACN channel order, SN3D normalisation; the output count
// (1, 4, 9, 16 or 25) chooses the order.
//
// Input: any number of planar channels at 48000 Hz, any frame size. Output: planar or
// interleaved. Latency 0.
//
// Each input starts at the position of the configured layout (one channel per input) or, when the
// layout is empty, at the default layout of the input count ((0, 0) for counts without one), at
// distance 1. A change of an input's position (DEGREES), gain, mute or kind re-encodes that input
// and takes effect with a linear cross-fade over the next frame (shencoding.h, processSht). A
// positioned source (kind 0) has its gain divided by max(distance, 0.25).
//
// The output is scaled by the inner gain, 1 / (sqrt(inputs) * sqrt(2)) (0.5 in AGC mode 4), times
// the output control's gain (0 while muted or for a non-finite gain), and limited unless the AGC
// mode is 0. A frame whose gain is 0 is exact silence; the limiter then ramps the next frame up
// from 0 over its first 64 samples.
//
// Process returns 0, or 1 and writes nothing before a successful Init or with a missing host
// input or output pointer. Process allocates nothing.
#pragma once

#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"

struct ChannelGainData;
struct ShtData;
struct SpatialMetaData;

class LsShProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  LsShProcessor();
  ~LsShProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Copies one pointer per input channel for the next Process (null clears them).
  void SetInputBuffer(float const* const* inputs) override;

  // Accepts the modes of the rules (1, 0, 4): mode 4 sets the inner gain to 0.5, the others back to
  // the input-count gain. Refuses any other mode with 1, changing nothing. The limiter runs in
  // every mode but 0.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;

  // Input channel observer: user gain (a non-finite gain, or one beyond the float range, is
  // ignored) and mute; every change re-encodes the input. Before Init, or for an index outside the
  // inputs, setters change nothing and getters leave their output untouched.
  void GetChannelGain(int channel, double& gain) const override;
  void SetChannelGain(int channel, double gain) override;
  void GetChannelMute(int channel, bool& mute) const override;
  void SetChannelMute(int channel, bool mute) override;
  // Spatial observer, positions in DEGREES. The setter returns 1 and stores nothing for a bad
  // index, before Init, and for an azimuth, elevation or distance that is NaN, infinite or beyond
  // the float range; else it stores (azimuth and elevation reduced modulo 360, so no huge angle
  // overflows on its way to radians), re-encodes the input and returns 0. Kind 0 (positioned
  // source) makes the distance count, any other kind not.
  void GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) override;
  int SetChannelPosition(int channel, double azimuth, double elevation, double distance) override;
  void SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) override;

  // Re-encodes input i at its stored position with its gain, mute and kind; the next frame fades
  // to the new gains.
  void updateShtCoefficients(int i);
  // Frees the gain record, the position record and the transform.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override { return 0; }
  unsigned int DoProcess() override;

 private:
  bool ValidInput(int channel) const;
  float InputCountGain() const;

  ShtData* sht = nullptr;
  SpatialMetaData* positions = nullptr;  // RADIANS, as the record holds them
  ChannelGainData* channelGains = nullptr;
  std::vector<float const*> inputPointers;  // host channels, one per input
  BufferArray<float> outputBuffer;          // output channels x frame size
};
