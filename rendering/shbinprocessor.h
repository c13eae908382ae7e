// ShBinProcessor (processor type 25): ambisonics to binaural for headphones.
//
// Input: 4, 9, 16 or 25 planar channels of ACN/SN3D ambisonics at 48000 Hz in frames of 512
// samples; only the first order (W, Y, Z, X) is read, higher orders are ignored. Output: two
// channels, left then right, planar or interleaved. Per frame:
//   1. the field is turned against the listener's head orientation (listener control: yaw, pitch,
//      roll in DEGREES; rotatesh.h) and emphasised toward focus beam 0 of the focus control
//      (shfocus.h) with strength gain / 5 when the beam's enable is not 0. Focus mode 1 applies the
//      focus before the rotation, so the focus direction is held in the sound field and turns
//      with it; every other mode applies it after, holding it relative to the head;
//   2. the four channels are convolved with the first-order binaural filters (shbinauralfilter.h);
//   3. the output gain (inner gain 1 x the output control's gain, 0 when muted) is applied, with the
//      limiter unless the AGC mode is 0 (off), and the result is written in the output layout.
// Latency 1586 samples: 1536 of the focus filter bank plus the 50-sample bulk delay of the
// binaural filters.
//
// Process returns 0, or 1 and writes nothing before a successful Init or when an input or output
// pointer is missing. Init fails with 1 when a module cannot be made (also when the built-in HRTF
// set is missing). Process allocates nothing; listener angles and focus parameters are taken as
// the host stored them: a non-finite listener angle counts as 0, and the focus module treats a
// non-finite strength or direction as 0.
#pragma once

#include <vector>

#include "baseprocessor.h"
#include "buffers.h"

struct RotateShData;
struct ShBinauralFFTFilterData;
struct ShFocusData;

class ShBinProcessor : public BaseProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  ShBinProcessor();
  ~ShBinProcessor() override;

  // Reset, then BaseProcessor::Reset.
  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores the first four channel pointers of `input` (null clears them); further channels are
  // never read.
  void SetInputBuffer(float const* const* input) override;

  // Frees the rotation and filter records and clears the input table and the work buffer; keeps the
  // focus record, which the next DoInit replaces.
  void Reset();

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

 private:
  RotateShData* rotation = nullptr;
  ShBinauralFFTFilterData* filter = nullptr;
  ShFocusData* focus = nullptr;
  std::vector<float const*> inputChannels;  // always four entries
  BufferArray<float> binaural;              // 2 x frame size: left, right
};
