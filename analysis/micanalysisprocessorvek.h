// MicAnalysisProcessorVek (processor type 11): analysis of a camera-type capture device.
//
// One 512-sample frame of planar microphone signals at 48000 Hz per Process: optional device
// microphone EQ, per-microphone high-pass filter, STFT of 1024 points (hop 512, 513 bins) and the
// per-band direction analysis over 32 bands, published as one direction (azimuth, elevation,
// direct-to-total ratio) per band through the analysis-metadata control. The output, chosen at
// Init by the channel counts:
// - two outputs: a stereo downmix of the spectra, then device EQ, AGC, noise suppression and the
//   AGC limiter; latency 512, and the metadata of a frame is the previous frame's, rotated by the
//   source orientation and flip (matching the audio);
// - as many outputs as inputs: the enhanced microphone spectra (device EQ, AGC, noise
//   suppression) back in the time domain, then the limiter; latency 512, previous frame's
//   metadata;
// - every other layout, and every device with external stereo microphones: input channels passed
//   through in the time domain with the output gain and the limiter (the channels after the eight
//   analysed microphones with external stereo, else the first microphones in analysis order);
//   latency 0 and current metadata.
// Configurations whose outputs exceed the channels that can serve them are refused (14), and so
// are devices with more analysed microphones than eight or than the device's built-in entry
// knows (13). Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"
#include "devconfig.h"
#include "directionanalysis.h"
#include "frontend.h"
#include "hpfilter.h"
#include "miceqiir.h"
#include "noisemic.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "stft.h"
#include "vektostereo.h"

class MicAnalysisProcessorVek : public BaseProcessor, public IHpFilterControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  MicAnalysisProcessorVek();
  ~MicAnalysisProcessorVek() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Entry i < micCount takes in[channelMapper[i]]; the channels after the microphones in order.
  void SetInputBuffer(float const* const* in) override;
  void AddTraces(FIO_TRACE* trace) override;

  int SetCustomMode(vrprocessor::CustomControlMode mode) override;
  vrprocessor::CustomControlMode GetCustomMode() const override;
  // The front end: device microphone EQ when the device asks for it, else a copy.
  void ProcessInput(float const* const* in, float* const* out);
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) override;
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) override;
  int SetCutoff(vrprocessor::HpFilterCutoff cutoff) override;
  void GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const override;

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  int DoGetLatency() const override;
  // 1 when Init has not succeeded or a buffer pointer is missing; 0 otherwise.
  unsigned int DoProcess() override;
  unsigned int DoValidate(vrprocessor::ProcessorConfig const& config) const override;

 private:
  enum class Branch { PassThrough, Stereo, SameCount };

  struct Deleters {
    void operator()(CommonSpacData* p) const { freeCommonSpacData(p); }
    void operator()(FixedSpacData* p) const { freeFixedSpatialData(p); }
    void operator()(StftData* p) const { freeSTFT(p); }
    void operator()(SpatialMetaData* p) const { freeSpatialMetaData(p); }
    void operator()(AnalysisData* p) const { freeAnalysisData(p); }
    void operator()(MicEqIIR* p) const { micEqIIRfree(p); }
    void operator()(VekToStereoData* p) const { freeVekToStereoData(p); }
    void operator()(NoiseMicData* p) const { freeNoiseMic(p); }
    void operator()(HpFilterData* p) const { freeHpFilter(p); }
  };
  template <class T>
  using Owned = std::unique_ptr<T, Deleters>;

  void Reset();
  unsigned int Build(vrprocessor::ProcessorConfig const& config);
  void InitAnalysisControl(int bands, int outputCount, VrDeviceConfig const* device);

  std::unique_ptr<devconfig::DeviceConfig> deviceConfig;
  Owned<CommonSpacData> commonSpacData;
  Owned<FixedSpacData> fixedSpacData;
  Owned<StftData> analysisStft;
  Owned<StftData> synthesisStft;
  Owned<SpatialMetaData> spatialMetaData;
  Owned<AnalysisData> analysisData;
  Owned<MicEqIIR> micEqIir;
  Owned<VekToStereoData> stereoData;
  SplitComplexArray stereoSpectra{0, 0};
  BufferArray<float> outputBuffer;
  BufferArray<float> inputBuffer;
  std::vector<float const*> inputPointers;
  std::unique_ptr<algorithm::Eq> agcEq;
  std::unique_ptr<algorithm::Eq> deviceEq;
  Owned<NoiseMicData> noiseMic;
  Owned<HpFilterData> hpFilter;
  int micCount = 0;
  bool externalStereo = false;
  ChannelMapper channelMapper;
  vrprocessor::CustomControlMode customMode = vrprocessor::CustomControlMode::Mode0;

  Branch branch = Branch::PassThrough;
  std::vector<float const*> noiseGains;   // per output channel, the noise-suppression band gains
  std::vector<float*> sourcePointers;     // pass-through: the channels that go out
};
