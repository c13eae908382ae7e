// MicAnalysisProcessorMobile (processor type 9): the analysis processor of the phone capture road.
//
// One frame of 1024 or 960 planar microphone samples at 48000 Hz per Process. Per frame: high-pass
// filter into a buffer of its own, the time-domain motor-noise filter, STFT of 2048 points,
// per-microphone equalisation, the phone direction analysis (32 bands), the focus's spatial
// parameters, source localisation, wind-noise processing and its metadata change, noise
// microphone, audio focus, frequency-domain motor-noise mask and its metadata change, AGC, the
// noise-suppression module, the focus make-up gain, the equaliser and the output stage: two
// transport channels as PCM (planar or interleaved; latency 1024, also for 960-sample frames, and
// the metadata of a frame is the previous frame's analysis) or as split-complex spectra of 1025
// bins (latency 0, the current frame's metadata, no limiter).
//
// The analysis goes to the analysis-metadata control (one direction, or two for the "xulproto"
// device, whose analysis is direction 1), the wind and source indications to the observers of the
// wind-noise and source-localisation controls. Init refuses (1, with a log line) every device
// value that the modules could not serve or that would index outside a table. The host's input
// buffers are never written. Process allocates nothing.
#pragma once

#include <memory>
#include <vector>

#include "audiofocus.h"
#include "bandlimits.h"
#include "baseprocessor.h"
#include "buffers.h"
#include "controlobservers.h"
#include "devconfig.h"
#include "directionanalysismobile.h"
#include "frontend.h"
#include "hpfilter.h"
#include "motornoise.h"
#include "noisemic.h"
#include "noisemicrophone.h"
#include "noisewind.h"
#include "sourcelocalization.h"
#include "spatialmetadata.h"
#include "stft.h"

class MicAnalysisProcessorMobile : public BaseProcessor,
                                   public IHpFilterControlObserver,
                                   public IWindNoiseControlObserver,
                                   public ISourceLocalizationControlObserver {
 public:
  static vrprocessor::IProcessor* Create();
  MicAnalysisProcessorMobile();
  ~MicAnalysisProcessorMobile() override;

  void Uninit() override;
  using BaseProcessor::SetInputBuffer;
  // Processor channel i reads in[mapper[i]], the mapper built from the device's input_mapping.
  void SetInputBuffer(float const* const* in) override;
  void AddTraces(FIO_TRACE* trace) override;

  // Both motor-noise parts take the mode; 1 before Init.
  int SetCustomMode(vrprocessor::CustomControlMode mode) override;
  vrprocessor::CustomControlMode GetCustomMode() const override;
  // The noise microphone and the focus beams take the mode; the noise-suppression module follows
  // it when the device's noisemic version is 0. Before Init: 1, and the getter reports Off.
  int SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode) override;
  void GetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode& mode) override;
  int SetCutoff(vrprocessor::HpFilterCutoff cutoff) override;
  void GetCutoff(vrprocessor::HpFilterCutoff& cutoff) const override;
  // Wind noise; processing also sets the focus beams' wind mode. 1 before Init.
  int SetIndicationMode(vrprocessor::WindIndicationMode mode) override;
  void GetIndicationMode(vrprocessor::WindIndicationMode& mode) const override;
  int SetProcessingMode(vrprocessor::WindNoiseControlMode mode) override;
  void GetProcessingMode(vrprocessor::WindNoiseControlMode& mode) const override;
  // Source localisation. 1 before Init.
  int SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) override;
  vrprocessor::SourceLocalizationIndicationMode GetIndicationMode() const override;
  int SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) override;
  vrprocessor::SourceLocalizationProcessingMode GetProcessingMode() const override;

  // The per-microphone equalisation of a frame: the device's deviceEqMicsBins gains (1025 per
  // microphone) or, without them, a copy.
  void EqualizeMics(SplitComplexArray const& in, SplitComplexArray& out);

 protected:
  unsigned int DoInit(vrprocessor::ProcessorConfig const& config) override;
  // 0 for split-complex output, else 1024 (also for 960-sample frames).
  int DoGetLatency() const override;
  // 1 when Init has not succeeded or a buffer pointer is missing; 0 otherwise.
  unsigned int DoProcess() override;

 private:
  friend struct MicAnalysisProcessorMobilePeer;  // the tests' view of the members

  struct Deleters {
    void operator()(AnalysisDataMobile* p) const { freeAnalysisDataMobile(p); }
    void operator()(StftData* p) const { freeSTFT(p); }
    void operator()(SpatialMetaData* p) const { freeSpatialMetaData(p); }
    void operator()(NoiseMicData* p) const { freeNoiseMic(p); }
    void operator()(HpFilterData* p) const { freeHpFilter(p); }
  };
  template <class T>
  using Owned = std::unique_ptr<T, Deleters>;

  void Reset();
  unsigned int Build(vrprocessor::ProcessorConfig const& config);
  // The device values the processor and its modules cannot serve; 0, or 1 after a log line.
  unsigned int CheckDevice(vrprocessor::ProcessorConfig const& config) const;
  void InitAnalysisControl(algorithmUtils::BandLimits const& limits, int outputs);
  void PublishAnalysis(int direction);
  void ProcessOutput();

  std::unique_ptr<devconfig::DeviceConfig> deviceConfig;
  Owned<AnalysisDataMobile> analysisData;
  Owned<StftData> analysisStft;
  Owned<StftData> synthesisStft;
  Owned<SpatialMetaData> spatialMetaData;
  std::unique_ptr<algorithm::AudioFocus> audioFocus;
  std::vector<float const*> inputPointers;  // host channels in processor order
  BufferArray<float> timeInput;             // high-passed input, read by the analysis STFT
  SplitComplexArray spectra{0, 0};          // analysis STFT output; the base's inputSpectra
  SplitComplexArray equalisedSpectra{0, 0};
  SplitComplexArray transportSpectra{0, 0};  // the two channels every stage after the analysis writes
  BufferArray<float> outputPcm;
  BufferArray<float> synthesisBuffer;
  std::unique_ptr<algorithm::Eq> eq;
  std::unique_ptr<algorithm::NoiseWind> noiseWind;
  std::unique_ptr<algorithm::NoiseMicrophone> noiseMicrophone;
  std::unique_ptr<algorithm::MotorNoise> motorNoise;
  std::unique_ptr<algorithm::MotorNoiseF> motorNoiseF;
  std::unique_ptr<algorithm::MotorNoiseT> motorNoiseT;
  std::unique_ptr<algorithm::SourceLocalization> sourceLocalization;
  Owned<NoiseMicData> noiseMic;
  Owned<HpFilterData> hpFilter;
  ChannelMapper channelMapper;
  std::unique_ptr<algorithm::FocusGain> focusGain;
  bool twoDirections = false;  // the "xulproto" device: the analysis is direction 1

  std::vector<float const*> noiseGains;                // per output channel, the noise-suppression band gains
  vrprocessor::SourceLocalizationParams sourceParams;  // reused every frame
};
