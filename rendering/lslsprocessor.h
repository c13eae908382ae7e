// LsLsProcessor (processor type 7): re-pans positioned input channels (loudspeaker feeds or
// objects) to the configured output loudspeaker layout with VBAP.
//
// Input: any number of planar channels, any frame size and sample rate. Output: the channels of
// the configured layout (an empty layout stands for the default layout of the output count),
// planar or interleaved. An LFE channel of the layout takes no part in the panning and carries
// silence. Latency 0.
//
// Each input has a position (DEGREES, azimuth counter-clockwise from the front, elevation up) set
// through the input spatial control, a gain and a mute set through the input channel control, and
// a kind: a positioned source (kind 0) has its gain divided by max(distance, 0.25). Every input
// starts straight ahead at distance 1.
//
// Per frame, for each input j the VBAP gains of its direction (optionally smoothed with the
// previous frame's gains by the VBAP control's factor c and power-normalised) times its gain are
// the frame's target; the gains from j to every loudspeaker ramp linearly over the frame from
// where the last frame ended to the target, so sample n (0-based) of a frame of L samples carries
// old + (n + 1) / L * (target - old). The loudspeaker sum is scaled by inner gain 0.5 times the
// output control's gain (0 while muted or for a non-finite gain) and limited unless the AGC mode
// is 0. A frame whose gain is 0 is exact silence; the limiter then ramps the next frame up from 0
// over its first 64 samples.
//
// Process returns 0, or 1 and writes nothing before a successful Init or with a missing host
// input or output pointer. Process allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"

struct ChannelGainData;
struct SpatialMetaData;
struct VbapData;  // the VBAP panning state of engine/vbap.h

namespace lsls {

// The panning record of the re-panning processor: per-input frame copies and panning memory, and
// the internal loudspeaker buffers.
struct VbapData {
  float* lsAzimuths;       // [positionCount] loudspeaker azimuths, DEGREES
  float* lsElevations;     // [positionCount] loudspeaker elevations, DEGREES
  uint8_t* objectFlags;    // [sourceCount] 1: the input's gain falls with its distance; default 0
  float const** inputs;    // [sourceCount] the host's input channels of the current frame (not owned)
  float** sourceBuffers;   // [sourceCount][frameSize] copy of each input's frame
  float** outputs;         // [lsCount][frameSize] internal loudspeaker buffers
  float** gains;           // [sourceCount][lsCount] gains reached at the end of the last frame
  float* targetGains;      // [lsCount] scratch: one input's new gains
  float* gainSteps;        // [lsCount] scratch: one input's per-sample gain increments
  float* sourceGains;      // [sourceCount] each input's gain for the current frame
  float smoothing;         // VBAP smoothing factor of the current frame, 0..1
  int32_t sourceCount;     // inputs
  int32_t lsCount;         // loudspeakers panned to
  int32_t positionCount;   // length of the two position arrays
  int32_t frameSize;       // samples per frame
};

// Creates the record with every buffer and gain zeroed and no input pointers. *out is null for a
// negative count, a frame size below 1, and on any allocation failure, with nothing left allocated.
void initVbapData(VbapData** out, int sourceCount, int lsCount, int positionCount, int frameSize);
// Frees every array and the record; null accepted. Returns null.
VbapData* freeVbapData(VbapData* data);

}  // namespace lsls

class LsLsProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  LsLsProcessor();
  ~LsLsProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores one pointer per input channel for the next Process (null clears them). Ignored before a
  // successful Init.
  void SetInputBuffer(float const* const* inputs) override;

  // Input channel observer: user gain (a non-finite gain, or one beyond the float range, is
  // ignored) and mute. Before Init, or for an index outside the inputs, setters change nothing and
  // getters read 0 and false.
  void GetChannelGain(int channel, double& gain) const override;
  void SetChannelGain(int channel, double gain) override;
  void GetChannelMute(int channel, bool& mute) const override;
  void SetChannelMute(int channel, bool mute) override;
  // Spatial observer: positions in DEGREES, stored with azimuth and elevation reduced modulo 360.
  // The getter leaves its outputs untouched before Init or for a bad index. The setter returns 1
  // and stores nothing for a bad index, before Init, and for an azimuth, elevation or distance
  // that is NaN, infinite or beyond the float range; else 0. Kind 0 (positioned source) makes
  // the distance count, any other kind not.
  void GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) override;
  int SetChannelPosition(int channel, double azimuth, double elevation, double distance) override;
  void SetChannelMetadata(int channel, vrprocessor::ChannelMetadata kind) override;

  // Per input: the frame's gain (effective gain, divided by max(distance, 0.25) for a positioned
  // source) and a copy of the host's frame.
  void AudioFeeder();
  // Pans every input into the loudspeaker buffers with the per-frame linear gain ramp.
  void PanSources();
  // The smoothing step for input j on the record's targetGains: mixes in the previous gains with the
  // stored factor and power-normalises. When the mix has (almost) no energy the VBAP gains stay as
  // they are. Does nothing before Init or for a bad index.
  void SmoothAndNormalizeGains(int j);
  // Copies the loudspeaker directions of `layout` (DEGREES, narrowed to float) into the arrays,
  // which hold at least layout.ChannelCount() values.
  static void SetLoudspeakerPositions(float*& azimuths, float*& elevations,
                                      vrprocessor::LoudspeakerConfig layout);
  // Frees the VBAP state, the gain and position records and the panning record.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override { return 0; }
  unsigned int DoProcess() override;

  // Read by tests through subclasses.
  lsls::VbapData const* Panning() const { return panning; }

 private:
  bool ValidInput(int channel) const;
  // DoInit's set-up after the layout check; false (or an allocation exception) on any failure.
  bool Build(vrprocessor::ProcessorConfig const& config, vrprocessor::LoudspeakerConfig const& internal);
  // Mixes input j's previous gains into targetGains and normalises; false (targets untouched) when
  // the mix has no energy.
  bool SmoothInto(int j, float c);

  ::VbapData* vbap = nullptr;
  lsls::VbapData* panning = nullptr;
  SpatialMetaData* positions = nullptr;  // azimuth and elevation in DEGREES here
  ChannelGainData* channelGains = nullptr;
  int loudspeakers = 0;
  std::vector<float*> outputTable;  // output channels: loudspeaker buffers with the LFE scratch
};
