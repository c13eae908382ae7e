// MicEnhancementProcessor (processor type 17): clean-up of phone microphone PCM without spatial
// analysis.
//
// One 1024-sample frame of planar microphone signals at 48000 Hz per Process. Each output channel
// takes the input channel named by the device's input mapping at its position (the first
// output-count positions only) and runs, in the STFT domain (2048 points, hop 1024): high-pass
// filter, AGC with the device equaliser, band-wise noise suppression, and the AGC limiter after
// the synthesis. Latency 1024. The high-pass filter writes a buffer of the processor's own, so the
// host's input buffers are never written. Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"
#include "devconfig.h"
#include "directionanalysismobile.h"
#include "frontend.h"
#include "hpfilter.h"
#include "noisemic.h"
#include "stft.h"

class MicEnhancementProcessor : public BaseProcessor, public IHpFilterControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  MicEnhancementProcessor();
  ~MicEnhancementProcessor() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Output channel i reads in[mapper[i]].
  void SetInputBuffer(float const* const* in) override;
  void AddTraces(FIO_TRACE* trace) override;

  // Auto (3) switches noise suppression on, any other new mode switches it off.
  int SetAgcMode(vrprocessor::AGC_MODE mode) override;
  int SetCustomMode(vrprocessor::CustomControlMode mode) override;
  vrprocessor::CustomControlMode GetCustomMode() const override;
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) override;
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) override;
  int SetCutoff(vrprocessor::HpFilterCutoff cutoff) override;
  void GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const override;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  // 1 when Init has not succeeded or a buffer pointer is missing; 0 otherwise.
  unsigned int DoProcess() override;
  // 14 when there are fewer inputs than outputs.
  unsigned int DoValidate(vrprocessor::ProcessorConfig const& config) const override;

 private:
  struct Deleters {
    void operator()(AnalysisDataMobile* p) const { freeAnalysisDataMobile(p); }
    void operator()(StftData* p) const { freeSTFT(p); }
    void operator()(NoiseMicData* p) const { freeNoiseMic(p); }
    void operator()(HpFilterData* p) const { freeHpFilter(p); }
  };
  template <class T>
  using Owned = std::unique_ptr<T, Deleters>;

  void Reset();
  unsigned int Build(vrprocessor::ProcessorConfig const& config);

  std::unique_ptr<devconfig::DeviceConfig> deviceConfig;
  Owned<AnalysisDataMobile> analysisData;  // for its copy of the device's analysis tunings
  Owned<StftData> analysisStft;
  Owned<StftData> synthesisStft;
  SplitComplexArray spectra{0, 0};
  BufferArray<float> outputBuffer;
  BufferArray<float> filteredInput;        // the high-pass filter's output, read by the STFT
  std::vector<float const*> inputPointers;  // host channels, one per output channel
  std::vector<float const*> noiseGains;     // per output channel, the noise-suppression band gains
  std::unique_ptr<algorithm::Eq> eq;
  Owned<NoiseMicData> noiseMic;
  Owned<HpFilterData> hpFilter;
  ChannelMapper channelMapper;
  vrprocessor::CustomControlMode customMode = vrprocessor::CustomControlMode::Mode0;
};
