/*
 * Mixes in three stages: the gained inputs are summed into mixBuffer, the limiter stage works on
 * that buffer in place with the output gain, and the converter writes the result to the host's
 * buffers. DoInit sizes the channel states, input table and mix buffer that the other methods work
 * on, and resets gains, mutes and input pointers. Inputs and channel gains therefore have to be
 * set after each Init.
 */
#include "mixerprocessor.h"

#include <algorithm>

#include "agclimiter.h"

using vrprocessor::DataType;

namespace {

SupportedConfig MakeMixerRules() {
  SupportedConfig r;
  r.frameSizes = {256, 512, 1024};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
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
  r.controls = {{Control::InputChannel, true},
                {Control::InputSpatial, false},
                {Control::OutputChannel, true},
                {Control::Listener, false},
                {Control::Agc, true}};
  return r;
}

SupportedConfig const kMixerRules = MakeMixerRules();

}  // namespace

vrprocessor::IProcessor* MixerProcessor::Create() { return new MixerProcessor(); }

MixerProcessor::MixerProcessor() { SetSupportedConfig(kMixerRules); }

void MixerProcessor::Clear() {
  channelStates.clear();
  inputs.clear();
  mixBuffer = BufferArray<float>();
}

void MixerProcessor::Uninit() {
  Clear();
  Reset();
}

// Clears the table first, so a null argument leaves no old pointer behind. Only pointers are kept:
// the samples must stay valid until DoProcess has read them.
void MixerProcessor::SetInputBuffer(float const* const* input) {
  std::fill(inputs.begin(), inputs.end(), nullptr);
  if (input) std::copy_n(input, inputs.size(), inputs.begin());
}

void MixerProcessor::GetChannelGain(int channel, double& gain) const {
  if (Has(channel)) gain = channelStates[channel].gain;
}

void MixerProcessor::SetChannelGain(int channel, double gain) {
  // Stored in single precision, so a gain of 0.1 reads back as about 0.1000000015.
  if (Has(channel)) channelStates[channel].gain = static_cast<float>(gain);
}

void MixerProcessor::GetChannelMute(int channel, bool& mute) const {
  if (Has(channel)) mute = channelStates[channel].mute;
}

void MixerProcessor::SetChannelMute(int channel, bool mute) {
  if (Has(channel)) channelStates[channel].mute = mute;
}

unsigned int MixerProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Clear();
  // Six inputs on two outputs pass, five on two fail. Clear has already run, so after a failure
  // the input table is empty and DoProcess returns 1.
  if (c.inputChannels % c.outputChannels != 0) return 1;
  channelStates.assign(c.inputChannels, ChannelState());
  inputs.assign(c.inputChannels, nullptr);
  mixBuffer = BufferArray<float>(c.outputChannels, c.frameSize);
  // Attached once channelStates has its entries; before that, a per-channel call would find no
  // channel and be dropped.
  if (inputControl) inputControl->Attach(this);
  return 0;
}

unsigned int MixerProcessor::DoProcess() {
  int const n = static_cast<int>(inputs.size());
  int const m = static_cast<int>(mixBuffer.pointers.size());
  int const frames = config.frameSize;
  if (n == 0 || m == 0 || n != config.inputChannels || !inputControl || !outputControl || !outputConverter ||
      !agcLimiter || !outputBuffers) {
    return 1;
  }
  if (std::find(inputs.begin(), inputs.end(), nullptr) != inputs.end()) return 1;
  // Interleaved output goes to one buffer, so only the first pointer has to be present.
  int const written = config.outputType == DataType::Planar ? m : 1;
  for (int j = 0; j < written; ++j) {
    if (!outputBuffers[j]) return 1;
  }

  float const outputGain = FrameOutputGain(innerGain * outputControl->GetGain(), outputControl->GetMute());
  // Without an AGC control the limiter stays on.
  vrprocessor::AGC_MODE mode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  bool const inputMute = inputControl->GetMute();
  float const inputGain = inputControl->GetGain();

  for (int i = 0; i < n; ++i) {
    ChannelState const& s = channelStates[i];
    float const g = inputMute || s.mute ? 0.0f : inputGain * s.gain;
    float const* in = inputs[i];
    float* out = mixBuffer.pointers[i % m];
    // The first m inputs overwrite the previous frame and later ones add to it. With 4 inputs and
    // 2 outputs, 0 and 1 assign, then 2 and 3 add. A muted input must still run with gain 0:
    // skipping it here would leave old samples in the mix.
    if (i < m) {
      for (int k = 0; k < frames; ++k) out[k] = g * in[k];
    } else {
      for (int k = 0; k < frames; ++k) out[k] += g * in[k];
    }
  }
  ProcessAgcLimiter(agcLimiter.get(), mixBuffer.pointers.data(), frames, mode != vrprocessor::AGC_MODE::Off,
                    outputGain);
  outputConverter->Process(mixBuffer.pointers.data(), outputBuffers, frames);
  return 0;
}
