// ShBinProcessor: rules, module life cycle and the per-frame rotation, focus and binaural filtering.
#include "shbinprocessor.h"

#include <algorithm>
#include <cstdint>

#include "agclimiter.h"
#include "rotatesh.h"
#include "rotation.h"
#include "shbinauralfilter.h"
#include "shfocus.h"

using vrprocessor::DataType;

namespace {

constexpr int kFirstOrderChannels = 4;
constexpr int kEars = 2;
// The focus stage and the binaural filters run in series in either focus mode, so their delays add
// up: 1536 + 50. The sum is a constant and does not change when the focus is off.
constexpr int kLatency = kShFocusDelaySamples + kShBinauralFilterFrontalPeak;  // 1586
// The focus gain runs 0..5; the focus module's strength 0..1.
constexpr float kFocusGainToStrength = 1.0f / 5.0f;

// The 512-sample frame is a hard limit: the filter tables exist for that length alone, and for
// another one initShBinauralFFTFilterData gives null, which makes DoInit fail.
SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {kShBinauralFilterFrame};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  // These are (order + 1)^2 for orders 1 to 4. The smallest, 4, guarantees the four pointers that
  // SetInputBuffer reads.
  r.inputChannelCounts = {4, 9, 16, 25};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {2};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false},
                {Control::OutputChannel, true}, {Control::Listener, true},
                {Control::Focus, true},         {Control::Agc, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* ShBinProcessor::Create() { return new ShBinProcessor(); }

// The four null entries make DoProcess return 1 until an input has been set. The vector keeps this
// size, which the indexing in SetInputBuffer relies on.
ShBinProcessor::ShBinProcessor() : inputChannels(kFirstOrderChannels, nullptr) { SetSupportedConfig(kRules); }

// Reset leaves the focus record alive, so it has to be released separately here.
ShBinProcessor::~ShBinProcessor() {
  Reset();
  focus = freeShFocusData(focus);
}

void ShBinProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

// The free functions return null, so the members never dangle and a repeated call finds nothing
// left to release. DoProcess then refuses to run until the next successful DoInit.
void ShBinProcessor::Reset() {
  rotation = freeRotateShData(rotation);
  filter = freeShBinauralFFTFilterData(filter);
  std::fill(inputChannels.begin(), inputChannels.end(), nullptr);
  binaural = BufferArray<float>();
}

void ShBinProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  for (int c = 0; c < kFirstOrderChannels; ++c) inputChannels[c] = input ? input[c] : nullptr;
}

// Because Reset clears the input table, channel pointers set before this call are lost and must be
// set again afterwards. Each module is made only if the one before it succeeded, so a null
// newFocus stands for a failure at any step.
unsigned int ShBinProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  int const n = c.frameSize;
  initRotateShData(&rotation, 1, n);
  if (rotation) initShBinauralFFTFilterData(&filter, 1, n);
  ShFocusData* newFocus = nullptr;
  if (filter) initShFocusData(&newFocus, n);
  if (!newFocus) {
    Reset();
    return 1;
  }
  // The old focus record is given up only once its replacement exists. After a failed init it
  // stays allocated, but the null rotation and filter still keep DoProcess from using it.
  freeShFocusData(focus);
  focus = newFocus;
  binaural = BufferArray<float>(kEars, static_cast<size_t>(n));
  return 0;
}

int ShBinProcessor::DoGetLatency() const { return kLatency; }

// All checks come before the first module runs, so a rejected frame leaves both the output and the
// filter histories untouched.
unsigned int ShBinProcessor::DoProcess() {
  if (!rotation || !filter || !focus || !outputControl || !agcLimiter || !outputConverter || !outputBuffers)
    return 1;
  if (std::any_of(inputChannels.begin(), inputChannels.end(), [](float const* p) { return !p; })) return 1;
  // Interleaved output uses a single buffer for both ears, so only entry 0 of the pointer table is
  // examined.
  int const outputPointers = config.outputType == DataType::Planar ? kEars : 1;
  for (int e = 0; e < outputPointers; ++e) {
    if (!outputBuffers[e]) return 1;
  }

  float const gain = FrameOutputGain(GetInnerGain() * outputControl->GetGain(), outputControl->GetMute());
  int const n = config.frameSize;

  double yaw = 0.0, pitch = 0.0, roll = 0.0;
  if (listenerControl) {
    listenerControl->GetYaw(yaw);
    listenerControl->GetPitch(pitch);
    listenerControl->GetRoll(roll);
  }
  float const yawDeg = listenerAngleDegrees(yaw);
  float const pitchDeg = listenerAngleDegrees(pitch);
  float const rollDeg = listenerAngleDegrees(roll);

  // Without a focus control or beam these defaults give strength 0. The focus module is still
  // called then, as the reported latency includes its delay. With the beam enabled, a gain of 2.5
  // gives strength 0.5.
  float focusAzimuth = 0.0f, focusElevation = 0.0f, focusGain = 0.0f;
  vrprocessor::FocusMode focusMode = vrprocessor::FocusMode::Mode1;
  vrprocessor::FocusEnable focusEnable = vrprocessor::FocusEnable::Off;
  vrprocessor::IBeamControl* beam = focusControl ? focusControl->GetBeam(0) : nullptr;
  if (beam) {
    beam->GetFocusAzi(focusAzimuth);
    beam->GetFocusEle(focusElevation);
    beam->GetFocusGain(focusGain);
    beam->GetFocusMode(focusMode);
    beam->GetFocusEnable(focusEnable);
  }
  // Any stored enable but 0 turns the focus on; the focus module clamps the strength to 0..1.
  float const strength =
      focusEnable != vrprocessor::FocusEnable::Off ? focusGain * kFocusGainToStrength : 0.0f;

  // Points into the output buffer of whichever module ran last, so no copy is needed.
  float const* const* filterInput = nullptr;
  if (focusMode == vrprocessor::FocusMode::Mode1) {
    processShFocus(focus, inputChannels.data(), strength, focusAzimuth, focusElevation);
    processRotateSh(rotation, focus->output, yawDeg, pitchDeg, rollDeg);
    filterInput = rotation->output;
  } else {
    processRotateSh(rotation, inputChannels.data(), yawDeg, pitchDeg, rollDeg);
    processShFocus(focus, rotation->output, strength, focusAzimuth, focusElevation);
    filterInput = focus->output;
  }

  // The limiter works on these planar ear buffers, and the converter reads them afterwards to
  // produce the host's layout.
  float* const* ears = binaural.pointers.data();
  processShBinauralFFTFilter(filter, filterInput, ears);

  vrprocessor::AGC_MODE agcMode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(agcMode);
  // A zero gain (output mute) is exact silence from the first sample, not a limiter ramp down.
  ProcessAgcLimiterOutput(agcLimiter.get(), ears, n, agcMode != vrprocessor::AGC_MODE::Off, gain);
  outputConverter->Process(ears, outputBuffers, n);
  return 0;
}
