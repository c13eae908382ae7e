/*
 * Encodes positioned input channels into spherical-harmonic channels. DoInit builds the position
 * record, the gain record and the transform from the same directions. Each setter then changes its
 * record and re-encodes just that input through updateShtCoefficients, so DoProcess only has to
 * run the transform with its stored coefficients. The result is scaled and limited in outputBuffer
 * and converted to the host's format. SetChannelPosition takes DEGREES, whereas the position
 * record holds RADIANS.
 */
#include "lsshprocessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string>

#include "agclimiter.h"
#include "allocation_note.h"
#include "channelgain.h"
#include "lsinputobservers.h"
#include "shencoding.h"
#include "spatialmetadata.h"

using vrprocessor::AGC_MODE;
using vrprocessor::ChannelMetadata;
using vrprocessor::DataType;

namespace {

SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {0};
  r.frameSizeCompare = GREATER<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = GREATER<int>;
  // The channel counts of complete sets of orders 0 to 4, (order + 1) squared: order 3 needs 16.
  // DoInit turns the count back into the order with getShOrder.
  r.outputChannelCounts = {1, 4, 9, 16, 25};
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::EmptyOrInput};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::ProcessorSpecific};
  r.controls = {{Control::InputChannel, true}, {Control::InputSpatial, true}, {Control::OutputChannel, true},
                {Control::Agc, true},          {Control::Listener, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// Inner gain of AGC mode 4.
constexpr float kFixedInnerGain = 0.5f;

}  // namespace

vrprocessor::IProcessor* LsShProcessor::Create() { return new LsShProcessor(); }

LsShProcessor::LsShProcessor() { SetSupportedConfig(kRules); }

// Reset also detaches the object, so the controls keep no pointer to a destroyed observer.
LsShProcessor::~LsShProcessor() { Reset(); }

// The processor's own Reset needs the base's control pointers to detach, so it runs before the
// base is reset.
void LsShProcessor::Uninit() {
  Reset();
  BaseProcessor::Reset();
}

// Detaches first, so that no setter call arrives while the records are being freed. The emptied
// buffers and null records then make DoProcess return 1.
void LsShProcessor::Reset() {
  if (inputControl) inputControl->Detach(this);
  if (inputSpatialControl) inputSpatialControl->Detach(this);
  channelGains = freeChannelGainData(channelGains);
  positions = freeSpatialMetaData(positions);
  sht = freeShtData(sht);
  inputPointers.clear();
  outputBuffer = BufferArray<float>();
}

// Eight inputs give 1 / (2.828 * 1.414) = 0.25. Needs config.inputChannels above 0, and DoInit
// relies on config already holding the new count.
float LsShProcessor::InputCountGain() const {
  // 1 / (sqrt(N) sqrt(2)): the sum of N uncorrelated unit inputs keeps the level of one input,
  // with 3 dB of headroom.
  return static_cast<float>(1.0 / (std::sqrt(static_cast<double>(config.inputChannels)) *
                                   static_cast<double>(1.4142135f)));
}

unsigned int LsShProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  int const inputs = c.inputChannels;
  // An empty layout is replaced by the default one for the input count, so each input has a
  // direction to start from.
  vrprocessor::LoudspeakerConfig const layout =
      c.lsConfig.ChannelCount() == 0 ? vrprocessor::LoudspeakerConfig(inputs) : c.lsConfig;
  // Can return directly on failure, since Reset has just run and nothing else has been built.
  initSpatialMetaData(&positions, inputs);
  if (!positions) return 1;
  // The record and the transform start from the same directions, so a later control change of one
  // input re-encodes it where it already is.
  for (int i = 0; i < inputs; ++i) {
    double az = 0.0, el = 0.0;
    layout.GetLoudspeakerPosition(i, az, el);
    // Converts to RADIANS, so 90 degrees is stored as about 1.5708. initShtData below reads these
    // arrays, so they must be filled first.
    positions->azimuth[i] = static_cast<float>(az) * 3.1415927f / 180.0f;
    positions->elevation[i] = static_cast<float>(el) * 3.1415927f / 180.0f;
  }
  try {
    initChannelGainData(&channelGains, inputs);
    // Throwing here sends a null or invalid record down the same path as a failed vector
    // allocation: noted, Reset, return 1.
    if (!channelGainDataIsValid(channelGains)) throw std::bad_alloc();
    initShtData(&sht, inputs, getShOrder(c.outputChannels), c.frameSize, positions->azimuth, positions->elevation);
    if (!sht) throw std::bad_alloc();
    // The entries start null, so DoProcess returns 1 until the host has set its input.
    inputPointers.assign(static_cast<size_t>(inputs), nullptr);
    outputBuffer = BufferArray<float>(static_cast<size_t>(c.outputChannels), static_cast<size_t>(c.frameSize));
  } catch (std::exception const&) {
    vrprocessor::NoteCurrentException();
    Reset();
    return 1;
  }
  SetInnerGain(InputCountGain());
  // Attached last, when the records and the transform that host calls change are complete.
  if (inputControl) inputControl->Attach(this);
  if (inputSpatialControl) inputSpatialControl->Attach(this);
  return 0;
}

void LsShProcessor::SetInputBuffer(float const* const* inputs) {
  inputs = HostInput(inputs);
  // Before Init the table is empty and nothing is stored. Only pointers are kept, so the host's
  // samples must stay valid until DoProcess has read them.
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = inputs ? inputs[i] : nullptr;
}

// A refused mode leaves the inner gain alone. With eight inputs, choosing ProcessorSpecific raises
// it from 0.25 to 0.5, and choosing Limiter or Off brings it back. ProcessorSpecific still limits,
// as DoProcess skips the limiter for Off only.
int LsShProcessor::SetAgcMode(AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0) return 1;
  if (mode == AGC_MODE::ProcessorSpecific) {
    SetInnerGain(kFixedInnerGain);
  } else if (config.inputChannels > 0) {
    SetInnerGain(InputCountGain());
  }
  return 0;
}

// Checks the index against all three records, because a setter writes one of them and the
// re-encoding that follows uses them all.
bool LsShProcessor::ValidInput(int channel) const {
  return sht && positions && channelGainDataIsValid(channelGains) && channel >= 0 && channel < sht->count &&
         channel < positions->count && channel < channelGains->count;
}

// Re-encodes input i from its stored position, gain and mute. processSht is not given the gain
// record, so a setter that left out this call would have no effect on the sound.
void LsShProcessor::updateShtCoefficients(int i) {
  if (!ValidInput(i)) return;
  float az = 0.0f, el = 0.0f, distance = 0.0f;
  getChannelPosition(positions, i, &az, &el, &distance);
  setShtChannelPosition(sht, channelGains, i, az, el, distance);
}

void LsShProcessor::GetChannelGain(int channel, double& gain) const {
  // For a bad index, or before Init, the caller's variable is left untouched.
  if (ValidInput(channel)) gain = getChannelGain(channelGains, channel);
}

void LsShProcessor::SetChannelGain(int channel, double gain) {
  if (!ValidInput(channel) || !lsinput::isUsableHostValue(gain)) return;
  // The record must change before the update, which reads the new gain from it.
  setChannelGain(channelGains, channel, gain);
  updateShtCoefficients(channel);
}

void LsShProcessor::GetChannelMute(int channel, bool& mute) const {
  if (ValidInput(channel)) mute = getChannelMute(channelGains, channel) == 1;
}

void LsShProcessor::SetChannelMute(int channel, bool mute) {
  if (!ValidInput(channel)) return;
  setChannelMute(channelGains, channel, mute ? 1 : 0);
  updateShtCoefficients(channel);
}

void LsShProcessor::GetChannelPosition(int channel, double& azimuth, double& elevation, double& distance) {
  if (!ValidInput(channel)) return;
  float az = 0.0f, el = 0.0f, d = 0.0f;
  getChannelPosition(positions, channel, &az, &el, &d);
  azimuth = az;
  elevation = el;
  distance = d;
}

int LsShProcessor::SetChannelPosition(int channel, double azimuth, double elevation, double distance) {
  // ValidInput is evaluated first, so setPosition runs only with a live record. Refused values
  // return 1 with the old direction and its coefficients still in place.
  if (!ValidInput(channel) || lsinput::setPosition(positions, channel, azimuth, elevation, distance) != 0) return 1;
  updateShtCoefficients(channel);
  return 0;
}

void LsShProcessor::SetChannelMetadata(int channel, ChannelMetadata kind) {
  if (!ValidInput(channel)) return;
  // The flag is kept in the transform, not in the position record; re-encoding applies it to the
  // distance already stored.
  sht->objectFlags[channel] = kind == ChannelMetadata::Object ? 1 : 0;
  updateShtCoefficients(channel);
}

unsigned int LsShProcessor::DoProcess() {
  // processSht receives bare pointer tables without lengths, so both tables must match the
  // transform's counts or it would run past their ends.
  if (!sht || !positions || !channelGainDataIsValid(channelGains) || !outputConverter || !agcLimiter ||
      !outputBuffers || static_cast<int>(inputPointers.size()) != sht->count ||
      static_cast<int>(outputBuffer.pointers.size()) != sht->numSh) {
    return 1;
  }
  for (float const* p : inputPointers)
    if (!p) return 1;
  int const written = config.outputType == DataType::Planar ? config.outputChannels : 1;
  for (int i = 0; i < written; ++i)
    if (!outputBuffers[i]) return 1;

  // Stays 0, and the frame silent, when there is no output control.
  float g = 0.0f;
  if (outputControl) g = FrameOutputGain(innerGain * outputControl->GetGain(), outputControl->GetMute());

  processSht(sht, inputPointers.data(), outputBuffer.pointers.data());
  // The limiter is on unless an AGC control reports Off.
  AGC_MODE mode = AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(mode);
  // A zero gain (output mute) is exact silence from the first sample, not a limiter ramp down.
  ProcessAgcLimiterOutput(agcLimiter.get(), outputBuffer.pointers.data(), sht->frameSize, mode != AGC_MODE::Off, g);
  outputConverter->Process(outputBuffer.pointers.data(), outputBuffers, sht->frameSize);
  return 0;
}
