#include "shanalysisprocessor.h"

#include <algorithm>
#include <string>

#include "agclimiter.h"
#include "metadatacontrol.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/metadata.h"

using vrprocessor::DataType;

namespace {

constexpr int kLatency = kShFocusDelaySamples + 512;  // focus filter bank plus the STFT
constexpr int kTransportChannels = 2;
// Row of the built-in band table announced in the static metadata. The synthesis reads the
// explicit Hz limits, which give slightly different bins than this row.
constexpr unsigned char kBandTableIndex = 15;
// Full focus strength at the beam's largest gain.
constexpr float kFocusGainToStrength = 1.0f / 5.0f;

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {512};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  // No device, or one the registry knows (the encoder passes an ambisonic device's nickname).
  r.deviceNames = {"", ""};
  r.deviceNameCompare = DEVICE_OPTIONAL<std::string>;
  r.inputChannelCounts = {4, 9, 16, 25};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {kTransportChannels};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::InputChannel, false},     {Control::InputSpatial, false},
                {Control::OutputChannel, true},     {Control::Listener, false},
                {Control::Focus, true},             {Control::Agc, true},
                {Control::AnalysisMetadata, true},  {Control::SourceOrientation, false},
                {Control::SourceFlip, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// The two virtual microphones' entry in the built-in position table.
std::vector<unsigned char> const kMicPositionIndex = {0, 0};

}  // namespace

vrprocessor::IProcessor* ShAnalysisProcessor::Create() { return new ShAnalysisProcessor(); }

ShAnalysisProcessor::ShAnalysisProcessor() { SetSupportedConfig(kRules); }

ShAnalysisProcessor::~ShAnalysisProcessor() { Reset(); }

void ShAnalysisProcessor::Reset() {
  analysisStft.reset();
  synthesisStft.reset();
  spatialMetaData.reset();
  analysisData.reset();
  focusData.reset();
  shSpectra = SplitComplexArray(0, 0);
  transportSpectra = SplitComplexArray(0, 0);
  transportBuffer = BufferArray<float>();
  inputChannels.clear();
}

void ShAnalysisProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

void ShAnalysisProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  for (size_t ch = 0; ch < inputChannels.size(); ++ch) inputChannels[ch] = input ? input[ch] : nullptr;
}

int ShAnalysisProcessor::DoGetLatency() const { return kLatency; }

unsigned int ShAnalysisProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  int const n = c.frameSize;
  outputControl->SetGain(1.0f);
  inputChannels.assign(static_cast<size_t>(c.inputChannels), nullptr);

  StftData* stftIn = nullptr;
  StftData* stftOut = nullptr;
  ShAnalysisData* analysis = nullptr;
  ShFocusData* focus = nullptr;
  SpatialMetaData* meta = nullptr;
  analysisStft.reset(initSTFT(&stftIn, 2 * n, n, 4, 0));
  synthesisStft.reset(initSTFT(&stftOut, 2 * n, n, c.outputChannels, 1));
  initShAnalysisData(&analysis, n, c.sampleRate);
  analysisData.reset(analysis);
  initShFocusData(&focus, n);
  focusData.reset(focus);
  initSpatialMetaData(&meta, kShAnalysisBands);
  spatialMetaData.reset(meta);
  if (!analysisStft || !synthesisStft || !analysisData || !focusData || !spatialMetaData) {
    Reset();
    return 1;
  }
  shSpectra = SplitComplexArray(4, n + 1);
  transportSpectra = SplitComplexArray(kTransportChannels, n + 1);
  transportBuffer = BufferArray<float>(kTransportChannels, n);
  InitAnalysisControl(kShAnalysisBands, analysisData->bandUpperLimitsHz);
  // The STFT always reads the focused field.
  for (int ch = 0; ch < 4; ++ch) analysisStft->input[ch] = focusData->output[ch];
  // The transport pair's gains put a lateral source up to 6.9 dB above W, so an ambisonic capture
  // within full scale drives it into the limiter, which holds it under full scale for the codec.
  SetLimiterCeiling(kAgcTransportCeiling);
  return 0;
}

void ShAnalysisProcessor::InitAnalysisControl(int bands, float const* limitsHz) {
  if (!analysisMetadataControl || limitsHz == nullptr) return;
  bands = std::min(std::max(bands, 0), kShAnalysisBands);
  analysisMetadataControl->Init(bands, 1, 2);
  vrprocessor::metadatacontrol::StaticMetadata* s = analysisMetadataControl->MutableStaticMetadata();
  std::vector<float> const ones(static_cast<size_t>(bands), 1.0f);
  s->SetFreqBandIndex(kBandTableIndex);
  s->SetFreqBandHighLimits(limitsHz);
  s->SetDirectAndAmbientEq(ones.data(), ones.data());
  s->SetMicPositionIndex(kMicPositionIndex);
  // The virtual microphones of the transport pair, left (+y) and right; these replace the
  // positions that the index list gave.
  float const x[2] = {0.0f, 0.0f};
  float const y[2] = {0.1f, -0.1f};
  float const z[2] = {0.0f, 0.0f};
  s->SetMicPositionsCartesian(x, y, z);
}

unsigned int ShAnalysisProcessor::DoProcess() {
  if (!analysisStft || !focusData || !outputControl || !outputConverter || !outputBuffers ||
      !analysisMetadataControl) {
    return 1;
  }
  for (float const* p : inputChannels)
    if (!p) return 1;
  int const written = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int j = 0; j < written; ++j)
    if (!outputBuffers[j]) return 1;
  vrprocessor::metadatacontrol::DirectionMetadata* direction =
      analysisMetadataControl->MutableDynamicMetadata()->GetDirectionMetadata(0);
  if (!direction) return 1;

  int const n = config.frameSize;
  // Mute silences the analysis input (below), not the gain; a gain that is not finite renders the
  // frame silent.
  float const gain = FrameOutputGain(GetInnerGain() * outputControl->GetGain(), false);
  bool const mute = outputControl->GetMute();

  vrprocessor::FocusParams beam;
  if (focusControl && focusControl->GetBeam(0)) beam = focusControl->GetBeam(0)->GetFocusParams();
  float const strength = beam.enable == vrprocessor::FocusEnable::On ? beam.gain * kFocusGainToStrength : 0.0f;

  processShFocus(focusData.get(), inputChannels.data(), strength, beam.azimuth, beam.elevation);
  stft(analysisStft.get(), shSpectra.data.data(), 4, mute, nullptr);
  // The control carries the previous frame's analysis.
  direction->SetMetadata(spatialMetaData->azimuth, spatialMetaData->elevation, spatialMetaData->energyRatio);
  ShAnalysis(analysisData.get(), shSpectra.data.data(), spatialMetaData.get());
  ShAnalysis_ProcessStereo(analysisData.get(), shSpectra.data.data(), transportSpectra.data.data());
  istft(synthesisStft.get(), transportSpectra.data.data(), transportBuffer.pointers.data(), kTransportChannels);

  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  ProcessAgcLimiterOutput(agcLimiter.get(), transportBuffer.pointers.data(), n,
                          mode != vrprocessor::AGC_MODE::Off, gain);
  outputConverter->Process(transportBuffer.pointers.data(), outputBuffers, n);
  return 0;
}
