// MixerProcessor (processor type 22): sums N planar input channels onto M output channels, the
// processor an engine puts behind its streams.
//
// Input channel i lands on output channel i mod M, with the gain 0 when the input control's
// overall mute or the channel's mute is set, else the overall input gain x the channel's gain.
// The mix is then scaled by inner gain x the output control's overall gain (0 when its mute is
// set) and, unless the AGC control's mode is off, limited to [-1, 1]. Gains change at block
// boundaries. N must be a whole multiple of M. Frames of 256, 512 or 1024 samples at 48000 Hz, no
// capture device; planar input, planar or interleaved output; no latency. Process allocates
// nothing.
#pragma once

#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"

class MixerProcessor : public BaseProcessor, public IInputControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  MixerProcessor();

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Copies the first input-channel-count pointers; null clears them.
  void SetInputBuffer(float const* const* input) override;

  // The input-channel control's observer: per-channel gain and mute. Indices outside the
  // channel range change nothing.
  void GetChannelGain(int channel, double& gain) const override;
  void SetChannelGain(int channel, double gain) override;
  void GetChannelMute(int channel, bool& mute) const override;
  void SetChannelMute(int channel, bool mute) override;

 protected:
  // 1 when the input count is not a whole multiple of the output count.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override { return 0; }
  // 1 before a successful Init or while an input or output pointer is missing.
  unsigned int DoProcess() override;

 private:
  struct ChannelState {
    float gain = 1.0f;
    bool mute = false;
  };
  bool Has(int channel) const { return channel >= 0 && channel < static_cast<int>(channelStates.size()); }
  void Clear();

  std::vector<ChannelState> channelStates;
  std::vector<float const*> inputs;
  BufferArray<float> mixBuffer;  // output channels x frame size
};
