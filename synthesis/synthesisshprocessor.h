// SynthesisShProcessor (processor type 31): parametric rendering of transport channels or a
// capture device's microphone channels plus per-band spatial metadata to ambisonics of order 0..4
// (1, 4, 9, 16 or 25 outputs; ACN order, SN3D), rotated by the source-orientation yaw and flipped
// by the source-flip control.
//
// Input: 2, 4 or 8 planar channels at 48000 Hz, frames of 512 or 1024 samples. Output: planar or
// interleaved. Latency 1536 samples at both frame sizes.
//
// Nothing is built at Init. Every static record set on the synthesis-metadata control frees and
// rebuilds everything; only a record of 32 bands with usable band limits and as many microphones
// as configured input channels makes the processor ready. Per frame the processor
//   1. copies and checks the dynamic record (1 or 2 directions, 32 values per list);
//   2. transforms the input to 133-bin slots (at 512 samples the first direction lags one frame);
//   3. in binaural mode computes the binaural energy correction of the frame;
//   4. synthesises the ambisonic spectra and transforms them back;
//   5. rotates and flips, limits (unless the AGC is off) and writes the output.
//
// Process returns 0, or -1 (all bits set) and writes nothing when the frame cannot be rendered:
// not ready, no usable dynamic record, a missing host output or input pointer. The host input is
// only read. Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "metadatacontrol.h"

struct BinMetaEneCorrectorData;
struct CommonSynthesisData;
struct ShRotatorData;
struct ShSynthesisData;
struct SpatialMetaData;
struct TfTransformData;
namespace devconfig {
class DeviceConfig;
}

class SynthesisShProcessor : public BaseProcessor, public ISynthesisMetadataControlObserver {
 public:
  // Samples, at both frame sizes: the filter bank's 1152 plus the hybrid stage's 384.
  static constexpr int kLatency = 1536;

  static vrprocessor::IProcessor* Create();
  SynthesisShProcessor();
  ~SynthesisShProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores the configured input count of channel pointers (null clears them) in the processor's
  // own table, made at Init; it outlives every rebuild.
  void SetInputBuffer(float const* const* input) override;
  void AddTraces(FIO_TRACE* trace) override;

  // Rebuilds everything from the control's new static record. Never throws: a failure leaves the
  // processor freed and not ready, with the reason logged.
  void StaticMetadataChanged(int bands, int channels) override;
  // Builds every module for `bands` bands and `channels` input channels; true when ready. May
  // throw (allocation); the caller frees.
  bool InitAlgorithms(int bands, int channels);
  // Releases all DSP state; not ready afterwards.
  void FreeAlgorithms();
  // The same as FreeAlgorithms.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

  // Read by tests through subclasses.
  bool IsReady() const { return ready; }
  ShSynthesisData const* Synthesis() const { return synthesis; }
  CommonSynthesisData const* Common() const { return common; }

 private:
  bool HostBuffersPresent() const;

  std::unique_ptr<devconfig::DeviceConfig> device;
  SpatialMetaData* metadata = nullptr;
  CommonSynthesisData* common = nullptr;
  TfTransformData* transform = nullptr;
  ShSynthesisData* synthesis = nullptr;
  ShRotatorData* rotator = nullptr;
  BinMetaEneCorrectorData* corrector = nullptr;
  std::vector<float const*> inputPointers;  // host channels, configured input count
  std::vector<float*> analysisPointers;     // the same, as the transform takes them
  BufferArray<float> outputBuffer;          // output channels x frame size
  bool ready = false;
  bool binauralMode = false;
};
