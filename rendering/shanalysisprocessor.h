// ShAnalysisProcessor (processor type 23): ambisonic input analysed into two transport channels
// and spatial metadata.
//
// One 512-sample frame at 48000 Hz of 4, 9, 16 or 25 planar SN3D/ACN channels per Process; only
// the first order (W, Y, Z, X) is used. The field passes the ambisonic focus (shfocus.h), driven
// by focus beam 0 (strength = gain / 5 when the beam's enable is exactly 1, else 0; the focus
// mode is not used), then an STFT of 1024 points (hop 512, 513 bins). The analysis (shanalysis.h)
// gives one direction and direct-to-total ratio per band for 32 bands; the transport pair is
// synthesised, limited (AGC mode 0 applies only the gain) and converted to the output layout.
// The analysis-metadata control publishes each frame the previous frame's result, so the first
// frame carries the initial record (directions 0, ratios 0.83). Mute silences the analysis input,
// not the gain. Latency 2048 samples: 1536 of the focus filter bank and 512 of the STFT.
//
// Device: none, or any device the registry knows (an ambisonic-input device, for instance).
// Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "shanalysis.h"
#include "shfocus.h"
#include "spatialmetadata.h"
#include "stft.h"

class ShAnalysisProcessor : public BaseProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  ShAnalysisProcessor();
  ~ShAnalysisProcessor() override;
  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Stores as many channel pointers as the configuration has input channels.
  void SetInputBuffer(float const* const* input) override;
  // Makes fresh static and dynamic metadata for `bands` bands (at most 32), one direction and two
  // microphones, and fills the static record: band-table index 15, the upper limits in Hz, unit
  // equalisers and the two virtual microphones at y = +0.1 and -0.1 m.
  void InitAnalysisControl(int bands, float const* limitsHz);

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  // 1 before a successful Init or with a missing input or output pointer (nothing written); else 0.
  unsigned int DoProcess() override;

 private:
  struct Deleters {
    void operator()(StftData* p) const { freeSTFT(p); }
    void operator()(SpatialMetaData* p) const { freeSpatialMetaData(p); }
    void operator()(ShAnalysisData* p) const { freeShAnalysisData(p); }
    void operator()(ShFocusData* p) const { freeShFocusData(p); }
  };
  template <class T>
  using Owned = std::unique_ptr<T, Deleters>;

  void Reset();

  Owned<StftData> analysisStft;
  Owned<StftData> synthesisStft;
  Owned<SpatialMetaData> spatialMetaData;
  Owned<ShAnalysisData> analysisData;
  Owned<ShFocusData> focusData;
  SplitComplexArray shSpectra{0, 0};
  SplitComplexArray transportSpectra{0, 0};
  BufferArray<float> transportBuffer;
  std::vector<float const*> inputChannels;
};
