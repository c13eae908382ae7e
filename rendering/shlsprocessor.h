// ShLsProcessor (processor type 26): decodes fourth-order ambisonics (25 planar channels, ACN
// order, SN3D) to the configured loudspeaker layout with one fixed matrix (shlsmixer.h): the
// field is decoded to 240 evenly spread virtual sources and each is panned to the layout with
// VBAP, both stages folded into an L x 25 matrix at Init.
//
// Configuration: 48000 Hz, any frame size above 0, no capture device, 25 planar inputs, more than
// one output channel, planar or interleaved output. The layout is validated with at most one LFE
// channel; an empty layout stands for the default layout of the output count. The LFE channel
// carries silence; without an LFE, output channel i is loudspeaker i of the layout. Latency 0.
//
// Per frame the loudspeaker signals are scaled by the output control's gain (0 while muted or for
// a non-finite gain) and limited unless the AGC mode is 0 (off, gain only). The limiter covers
// every sample of any frame size.
//
// Process returns 0, or 1 and writes nothing before a successful Init or with a missing host input
// or output pointer. Process allocates nothing.
#pragma once

#include <vector>

#include "baseprocessor.h"
#include "buffers.h"

struct ShLsMixerData;

class ShLsProcessor : public BaseProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  ShLsProcessor();
  ~ShLsProcessor() override;

  // Frees the mixer, empties the buffers and tables, then resets the base.
  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores one pointer per configured input channel (25) for the next Process; null clears them.
  // Ignored before a successful Init.
  void SetInputBuffer(float const* const* inputs) override;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override { return 0; }
  unsigned int DoProcess() override;

  // Read by tests through subclasses.
  ShLsMixerData const* Mixer() const { return mixer; }

 private:
  void Release();

  ShLsMixerData* mixer = nullptr;
  BufferArray<float> mixerOutput;        // [output channels][N]; an LFE layout leaves one unused
  std::vector<float const*> inputTable;  // [25] the host's input channels of the next frame
  std::vector<float*> outputTable;       // [output channels] loudspeaker buffers and the LFE scratch
};
