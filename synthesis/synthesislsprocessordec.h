// SynthesisLsProcessorDec (processor type 30): the decomposition output of a spatial stream.
//
// Four output channels from transport audio plus per-band spatial metadata:
// - channels 0 and 1, the binaural remainder: everything except the frontal direct sound,
//   rendered through HRTFs, the diffuse part included (decomposition mode 2);
// - channels 2 and 3, the front stereo part: direct sound of the front region, amplitude-panned
//   between virtual loudspeakers at +-15 degrees, no diffuse part (decomposition mode 1).
//
// The processor holds no DSP of its own. It runs two binaural synthesis processors (type 27, made
// through the processor registry) on the same input, the same static metadata and each frame's
// dynamic metadata, with their limiters off, and joins their outputs under one four-channel
// limiter and one output conversion, so a loud front pair also lowers the remainder pair.
//
// Rules: frames of 512 or 1024 samples at 48000 Hz, no capture device, any input count (the
// inner processors take 2, 4 or 8), 4 outputs, planar or split-complex input, planar or
// interleaved output, a validated 4-channel layout, AGC modes limiter and off. DoInit builds
// nothing: every static metadata set on the synthesis-metadata control rebuilds both inner
// processors, and only when the record's microphone count equals the configured input count.
//
// Process statuses: 0 a frame rendered; 0xFFFFFFFF (-1) not ready, and then nothing is written
// and no inner state advances: no inner processors, no usable dynamic metadata (none, not 1 or 2
// directions, lists shorter than 32 bands), a missing host output or input pointer; otherwise the
// first non-zero inner status, with the host output untouched. Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "metadatacontrol.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"

class SynthesisLsProcessorDec : public BaseProcessor, public ISynthesisMetadataControlObserver {
 public:
  // One inner binaural synthesis processor and the planar buffer it writes.
  struct ProcessorData {
    std::unique_ptr<vrprocessor::IProcessor> processor;           // owned, null when not built
    BufferArray<float> output;                                    // 2 x frame size
    vrprocessor::ISynthesisMetadataControl* metadataControl = nullptr;  // the inner processor's, not owned
  };

  static vrprocessor::IProcessor* Create();
  SynthesisLsProcessorDec();
  ~SynthesisLsProcessorDec() override;

  void Uninit() override;
  // Both forms keep the caller's input (a copy of the planar pointer table, or the array's
  // address) and hand it to the inner processors, now when they exist and after each rebuild.
  // The table holds the configured input count of pointers; a null table stores nulls.
  void SetInputBuffer(float const* const* input) override;
  void SetInputBuffer(SplitComplexArray& input) override;

  // Rebuilds both inner processors from the control's static record (the counts are re-read
  // from it). Never throws: any failure leaves the processor without inner processors.
  void StaticMetadataChanged(int bands, int mics) override;

  // Makes, initialises and configures one inner processor for `mode` from `staticMetadata`
  // (planar output into data.output, limiter off, no device); 1 on success, 0 on failure
  // (data then keeps what it held before).
  int CreateProcessor(ProcessorData& data, vrprocessor::metadatacontrol::StaticMetadata const* staticMetadata,
                      vrprocessor::DecompositionMode mode);
  // Builds the remainder (mode 2) and front stereo (mode 1) processors and a fresh four-channel
  // limiter; on any failure it frees everything again. The arguments are not used.
  void InitAlgorithms(int bands, int mics);
  // Deletes both inner processors and empties their buffers and the output table.
  void FreeAlgorithms();
  // The same as FreeAlgorithms.
  void Reset();

 protected:
  // Attaches to the synthesis-metadata control and sizes the input table; 17 when the layout
  // has other than 0 or 4 channels.
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  // The frame size, the latency of the inner processors.
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

 private:
  void ForwardInput();
  bool HostBuffersPresent() const;

  PointerArray<float> outputChannels;  // remainder 0, 1, then front stereo 0, 1
  ProcessorData remainder;             // decomposition mode 2
  ProcessorData frontStereo;           // decomposition mode 1
  std::vector<float const*> inputPointers;  // the host's planar input table (configured count)
  SplitComplexArray* inputArray = nullptr;  // the host's split-complex input, not owned
  bool inputTableGiven = false;
};
