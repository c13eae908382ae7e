/*
 * Each block is copied into a private scratch, scaled and limited there in place, then routed to
 * the outputs through the converter. DoInit sizes the pointer tables and creates the limiter, so
 * SetInputBuffer has to follow Init: before it the table has no entries, and Init itself nulls
 * them. DoProcess checks every pointer it will use before it touches a sample.
 */
#include "bypassprocessor.h"

#include <algorithm>

#include "agclimiter.h"

using vrprocessor::DataType;

namespace {

SupportedConfig MakeBypassRules() {
  SupportedConfig r;
  r.frameSizes = {256};
  r.frameSizeCompare = MULTIPLE<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNameCompare = ANY<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {0};
  r.outputChannelCompare = GREATER<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::None};
  r.innerGains = {1.0f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::InputChannel, false},
                {Control::InputSpatial, false},
                {Control::OutputChannel, true},
                {Control::Listener, false},
                {Control::Agc, true}};
  return r;
}

SupportedConfig const kBypassRules = MakeBypassRules();

}  // namespace

vrprocessor::IProcessor* BypassProcessor::Create() { return new BypassProcessor(); }

BypassProcessor::BypassProcessor() { SetSupportedConfig(kBypassRules); }

void BypassProcessor::Uninit() {
  inputTable.clear();
  sourceTable.clear();
  scratch = BufferArray<float>();
  Reset();
}

void BypassProcessor::SetInputBuffer(float const* const* input) {
  // Clearing first means a null input leaves null entries, which DoProcess answers with 1.
  std::fill(inputTable.begin(), inputTable.end(), nullptr);
  if (input) std::copy_n(input, inputTable.size(), inputTable.begin());
}

unsigned int BypassProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  inputTable.clear();
  sourceTable.clear();
  inputTable.assign(c.inputChannels, nullptr);
  sourceTable.assign(std::max(c.inputChannels, c.outputChannels), nullptr);
  lfeBuffer = BufferArray<float>(1, c.frameSize);  // the silence channel
  scratch = BufferArray<float>(c.inputChannels, c.frameSize);
  AgcLimiterData* limiter = nullptr;
  // Emptying the tables on failure makes DoProcess return 1 rather than run on a half-built state.
  if (!initAgcLimiter(&limiter, c.sampleRate, c.inputChannels)) {
    inputTable.clear();
    sourceTable.clear();
    return 1;
  }
  agcLimiter.reset(limiter);
  return 0;
}

unsigned int BypassProcessor::DoProcess() {
  int const inputs = config.inputChannels;
  int const outputs = config.outputChannels;
  int const frames = config.frameSize;
  if (inputTable.empty() || static_cast<int>(inputTable.size()) != inputs || !agcLimiter ||
      !outputConverter || !outputBuffers) {
    return 1;
  }
  for (float const* in : inputTable) {
    if (!in) return 1;
  }
  // Interleaved output uses just the first pointer, so 2 outputs need one buffer when interleaved
  // and two when planar.
  int const written = config.outputType == DataType::Planar ? outputs : 1;
  for (int j = 0; j < written; ++j) {
    if (!outputBuffers[j]) return 1;
  }

  float gain = innerGain;
  if (outputControl) gain = FrameOutputGain(gain * outputControl->GetGain(), outputControl->GetMute());
  // The limiter stays on when there is no AGC control to ask.
  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);

  // All inputs take part, even those without an output, because the limiter was created for the
  // input channel count.
  for (int k = 0; k < inputs; ++k) std::copy_n(inputTable[k], frames, scratch.pointers[k]);
  ProcessAgcLimiter(agcLimiter.get(), scratch.pointers.data(), frames, mode != vrprocessor::AGC_MODE::Off,
                    gain);

  // With 2 inputs and 4 outputs the table becomes scratch 0, scratch 1, silence, silence.
  for (int j = 0; j < outputs; ++j) {
    sourceTable[j] = j < inputs ? scratch.pointers[j] : lfeBuffer.pointers[0];
  }
  outputConverter->Process(sourceTable.data(), outputBuffers, frames);
  return 0;
}
