// SynthesisBinProcessor (processor type 27): head-tracked binaural rendering of transport audio
// plus per-band spatial metadata.
//
// Input: 2, 4 or 8 transport channels at 48000 Hz, frames of 512, 960 or 1024 samples, either
// planar time-domain channels (analysed by the processor's own STFT: 1024 points at 512, 2048
// points otherwise, so 513 or 1025 bins) or split-complex spectra of at least that many bins from
// a chain's first stage. Output: two binaural channels (left, right), planar or interleaved,
// delayed by one frame (the latency is the frame size).
//
// The metadata arrive through the synthesis-metadata control. Nothing is built at Init: every
// static record rebuilds all algorithm state, and only a record of 32 bands, one microphone per
// input channel and usable band limits makes the processor ready. Per frame the dynamic record
// (one or two directions of 32 bands) is copied, the transport pair closest to the ears of the
// rotated head is chosen (nearest-ear selector), and the covariance renderer (synthesisbinld.h)
// makes the binaural pair for the listener orientation and the decomposition mode. Binaural
// transport is first flattened by the metadata energy corrector; with the head within a degree of
// rest and decomposition mode 0 it passes through unchanged. The focus gain of the frame (and,
// with a tuned device, its output mode) blends the output towards a coherent mono pair.
//
// Process returns 0, or -1 (all bits set) and writes nothing at all (no output sample, no STFT
// history, no smoothing state) when the frame cannot be rendered: no fitting static record, no
// usable dynamic record, no host output buffer, a missing input channel pointer, or a given
// split-complex array with too few channels or bins. The caller's input, time-domain or
// split-complex, is only read. Process allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "binmetaenecorrector.h"
#include "buffers.h"
#include "metadatacontrol.h"
#include "spatialmetadata.h"
#include "stft.h"
#include "synthesisbinld.h"

class SynthesisBinProcessor : public BaseProcessor, public ISynthesisMetadataControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  SynthesisBinProcessor();
  ~SynthesisBinProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores the input-channel-count pointers of `channels` (null clears them) in the processor's
  // own table, which outlives every rebuild; each frame hands the table to the input STFT.
  void SetInputBuffer(float const* const* channels) override;
  // Registers the limiter's ".agc" group at the frame rate.
  void AddTraces(FIO_TRACE* trace) override;

  // Rebuilds everything from the control's new static record. Never throws: a failure leaves the
  // processor freed and not ready.
  void StaticMetadataChanged(int bands, int channels) override;

  // Builds the algorithms when bands is 32, channels the configured input count and the record
  // usable; true when the processor is then ready. May throw (allocation); the caller frees.
  bool InitAlgorithms(int bands, int channels);
  // Releases all algorithm state; not ready afterwards.
  void FreeAlgorithms();
  // The same as FreeAlgorithms.
  void Reset();
  // With time-domain input and all channel pointers given: analyses the next input frame into the
  // input spectra (bypass: zero spectra, history still advances).
  void ProcessInput(bool bypass);
  // True in binaural mode with |yaw|, |pitch| and |roll| all at most 1 (DEGREES).
  bool isInPassThroughMode(double yaw, double pitch, double roll) const;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  unsigned int DoProcess() override;

 private:

  struct Deleters {
    void operator()(SpatialMetaData* p) const { freeSpatialMetaData(p); }
    void operator()(StftData* p) const { freeSTFT(p); }
    void operator()(NearestEarSelector* p) const { freeNearestEarSelector(p); }
    void operator()(BinMetaEneCorrectorData* p) const { freeBinMetaEneCorrectorData(p); }
  };
  template <class T>
  using Owned = std::unique_ptr<T, Deleters>;

  // True when every input the frame reads is there (pointers, or a large enough array).
  bool InputAvailable() const;
  bool OutputAvailable() const;
  // Fills inputCopy from the time-domain STFT or from the given spectra.
  void TakeInput(bool bypass);
  float MonoAmount(float focusGain) const;

  Owned<SpatialMetaData> spatialMetaData;
  Owned<StftData> inputStft;
  Owned<StftData> outputStft;
  Owned<NearestEarSelector> earSelector;
  Owned<BinMetaEneCorrectorData> eneCorrector;
  SplitComplexArray inputCopy{0, 0};        // channels x numBins: the spectra the frame renders from
  SplitComplexArray pairSpectra{0, 0};      // 2 x numBins: the selected ear pair
  SplitComplexArray binauralSpectra{0, 0};  // 2 x numBins: rendered left/right spectra
  BufferArray<float> outputBuffer;          // 2 x frame size, before limiting and conversion
  std::vector<float const*> inputPointers;  // host channels, input channel count entries
  std::unique_ptr<SynthesisBinLD> renderer;
  bool ready = false;
  bool coincidentMics = false;
  bool binauralMode = false;
  float monoSwitchGain = 5.0f;
  int32_t focusOutputMode = 0;
  bool followMetadataOutputMode = false;
  int32_t numBins = 0;
};
