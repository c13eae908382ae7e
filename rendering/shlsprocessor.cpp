/*
 * Turns each frame of 25 SH channels into loudspeaker signals, using a matrix built once for the
 * configured layout. DoInit collects the layout's directions, creates the mixer and sizes the
 * buffers; DoProcess depends on that state and on the pointers left by SetInputBuffer. Within a
 * frame the mixer fills mixerOutput, the gain and limiter stage works on those same rows, and the
 * converter reads them through outputTable to write the host's buffers. Release drops this state
 * before a new set-up, after a failed one and at destruction.
 */
#include "shlsprocessor.h"

#include <string>

#include "agclimiter.h"
#include "shlsmixer.h"

using vrprocessor::AGC_MODE;
using vrprocessor::DataType;

namespace {

constexpr int kOrder = 4;
constexpr int kShChannels = 25;

SupportedConfig MakeRules() {
  SupportedConfig r;
  // Each value list is the operand of the comparison set next to it: {0} with GREATER admits frame
  // sizes from 1 up, and {1} with GREATER further down asks for at least two outputs.
  r.frameSizes = {0};
  r.frameSizeCompare = GREATER<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {kShChannels};
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCounts = {1};
  r.outputChannelCompare = GREATER<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off};
  r.controls = {{Control::InputChannel, false},
                {Control::InputSpatial, false},
                {Control::OutputChannel, true},
                {Control::Listener, false},
                {Control::Agc, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* ShLsProcessor::Create() { return new ShLsProcessor(); }

ShLsProcessor::ShLsProcessor() { SetSupportedConfig(kRules); }

ShLsProcessor::~ShLsProcessor() { Release(); }

void ShLsProcessor::Release() {
  mixer = freeShLsMixerData(mixer);
  mixerOutput = BufferArray<float>();
  // With inputTable empty SetInputBuffer stores nothing, and with outputTable empty DoProcess
  // returns 1.
  inputTable.clear();
  outputTable.clear();
}

void ShLsProcessor::Uninit() {
  Release();
  BaseProcessor::Reset();
}

unsigned int ShLsProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Release();
  vrprocessor::LoudspeakerConfig internal;
  SetLFEIndexAndFormInternalLSConfig(internal, c);
  // The LFE is not counted here: a 6-channel layout with an LFE gives the mixer 5 directions,
  // while mixerOutput below still gets 6 rows.
  int const loudspeakers = internal.ChannelCount();
  if (loudspeakers < 1) return 1;
  std::vector<float> azimuths(static_cast<size_t>(loudspeakers));
  std::vector<float> elevations(static_cast<size_t>(loudspeakers));
  for (int i = 0; i < loudspeakers; ++i) {
    double az = 0.0, el = 0.0;
    internal.GetLoudspeakerPosition(i, az, el);
    azimuths[static_cast<size_t>(i)] = static_cast<float>(az);
    elevations[static_cast<size_t>(i)] = static_cast<float>(el);
  }
  if (!initShLsMixerData(&mixer, kOrder, c.frameSize, loudspeakers, azimuths.data(), elevations.data())) {
    Release();
    return 1;
  }
  // Null entries make DoProcess return 1 until the host has supplied its inputs.
  inputTable.assign(static_cast<size_t>(c.inputChannels), nullptr);
  mixerOutput = BufferArray<float>(static_cast<size_t>(c.outputChannels), static_cast<size_t>(c.frameSize));
  lfeBuffer = BufferArray<float>(1, static_cast<size_t>(c.frameSize));
  outputTable = SetLsOutputBuffers(mixerOutput.pointers.data(), c.outputChannels);
  return 0;
}

void ShLsProcessor::SetInputBuffer(float const* const* inputs) {
  inputs = HostInput(inputs);
  for (size_t k = 0; k < inputTable.size(); ++k) inputTable[k] = inputs ? inputs[k] : nullptr;
}

unsigned int ShLsProcessor::DoProcess() {
  if (!mixer || !outputConverter || !agcLimiter || !outputBuffers || outputTable.empty()) return 1;
  for (float const* x : inputTable)
    if (!x) return 1;
  // Interleaved output goes to one host buffer, so just outputBuffers[0] has to exist then.
  int const written = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int i = 0; i < written; ++i)
    if (!outputBuffers[i]) return 1;

  // Without an output control the gain stays 0 and the frame is silent.
  float g = 0.0f;
  if (outputControl) g = FrameOutputGain(GetInnerGain() * outputControl->GetGain(), outputControl->GetMute());

  processShLsMixer(mixer, inputTable.data(), mixerOutput.pointers.data());
  AGC_MODE mode = AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  // A zero gain (output mute) is exact silence from the first sample, not a limiter ramp down.
  ProcessAgcLimiterOutput(agcLimiter.get(), mixerOutput.pointers.data(), config.frameSize, mode != AGC_MODE::Off, g);
  outputConverter->Process(outputTable.data(), outputBuffers, config.frameSize);
  return 0;
}
