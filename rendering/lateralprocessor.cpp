// LateralProcessor: tangent-law lateralisation of positioned inputs to two channels.
#include "lateralprocessor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "agclimiter.h"
#include "allocation_note.h"
#include "channelgain.h"
#include "lsinputobservers.h"
#include "spatialmetadata.h"


namespace {

constexpr int kOutputChannels = 2;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
// The limit stays below the 30 degree base angle on purpose: at 30 degrees t in lateralGains would
// be 1 and its divisor 1 - t would be 0.
constexpr float kSideLimit_rad = 0.50614554f;  // 29 degrees
constexpr float kTanBase = 0.57735026f;        // tan(30 degrees)

SupportedConfig MakeRules() {
  // Starts from the rules LsBinProcessor also builds on. Each assignment below replaces a whole
  // field, so none of the shared values remain in those fields.
  SupportedConfig r = lsinput::twoChannelRendererRules();
  r.frameSizes = {512, 1024};
  r.innerGains = {0.5f};
  r.agcModes = {vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::InputChannel, true}, {Control::InputSpatial, true},
                {Control::OutputChannel, true}, {Control::Listener, false},
                {Control::Agc, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

// Zero filling matters: a record whose set-up stops half way holds null in each pointer not yet
// set, and freeLateralData relies on that. count must not be negative, since the cast to size_t
// would make it huge.
template <typename T>
T* allocZeroed(int count) {
  return static_cast<T*>(vrprocessor::NotedCalloc(static_cast<size_t>(count), sizeof(T)));
}

// Left and right gains of one azimuth (RADIANS), single wrap into -pi .. pi.
void lateralGains(float phi, float* gL, float* gR) {
  // At most one turn is added or taken off, so phi must lie within -3 pi .. 3 pi to end in range.
  // For example, 3.5 becomes about -2.783 and goes entirely to the right.
  if (phi < -kPi) {
    phi += kTwoPi;
  } else if (phi > kPi) {
    phi -= kTwoPi;
  }
  if (phi < -kSideLimit_rad) {
    *gL = 0.0f;
    *gR = 1.0f;
  } else if (phi > kSideLimit_rad) {
    *gL = 1.0f;
    *gR = 0.0f;
  } else {
    // r is the ratio of left to right gain, positive because t stays between -1 and 1 here. At 15
    // degrees t = 0.268 / 0.577 = 0.464 and r = 1.464 / 0.536 = 2.73, so gL = 0.939 and gR =
    // 0.344. Straight ahead r = 1 and both gains are 0.707.
    float const t = std::tan(phi) / kTanBase;
    float const r = (1.0f + t) / (1.0f - t);
    // The right gain is taken from what gL leaves of the unit energy; the max keeps a rounding
    // error from putting a negative number under the root.
    float const r2 = r * r;
    *gL = std::sqrt(r2 / (r2 + 1.0f));
    *gR = std::sqrt(std::max(1.0f - *gL * *gL, 0.0f));
  }
}

}  // namespace

void initLateralData(LateralData** out, int inputCount, int frameSize) {
  if (!out) return;
  *out = nullptr;
  if (inputCount < 1 || frameSize < 1) return;
  auto* d = allocZeroed<LateralData>(1);
  if (!d) return;
  d->inputCount = inputCount;
  d->channelCount = kOutputChannels;
  d->frameSize = frameSize;
  d->firstFrame = 1;
  d->inputs = allocZeroed<const float*>(inputCount);
  d->outputs = allocZeroed<float*>(kOutputChannels);
  d->previousGains = allocZeroed<float*>(kOutputChannels);
  d->fadeIn = allocZeroed<float>(frameSize);
  d->fadeOut = allocZeroed<float>(frameSize);
  d->scratch = allocZeroed<float>(frameSize);
  bool ok = d->inputs && d->outputs && d->previousGains && d->fadeIn && d->fadeOut && d->scratch;
  // The rows are stored through the two tables, so the loop runs only if the earlier allocations
  // all succeeded, and it stops at the first row that fails.
  for (int c = 0; ok && c < kOutputChannels; ++c) {
    d->outputs[c] = allocZeroed<float>(frameSize);
    d->previousGains[c] = allocZeroed<float>(inputCount);
    ok = d->outputs[c] && d->previousGains[c];
  }
  if (!ok) {
    // *out is still null at this point, so the caller never sees a half-built record.
    freeLateralData(d);
    return;
  }
  for (int k = 0; k < frameSize; ++k) {
    // With 512 samples the ramp starts at 1/512 and reaches exactly 1 at k = 511, where fadeOut is
    // 0. A frame therefore ends on its new gains, which is where the next frame's fade starts.
    d->fadeIn[k] = static_cast<float>(k + 1) / static_cast<float>(frameSize);
    d->fadeOut[k] = 1.0f - d->fadeIn[k];
  }
  *out = d;
}

LateralData* freeLateralData(LateralData* data) {
  if (!data) return nullptr;
  for (int c = 0; c < kOutputChannels; ++c) {
    // The rows go before the tables that hold their pointers. The table checks are needed because
    // initLateralData also passes records whose tables could not be allocated.
    if (data->outputs) std::free(data->outputs[c]);
    if (data->previousGains) std::free(data->previousGains[c]);
  }
  std::free(data->outputs);
  std::free(data->previousGains);
  std::free(data->inputs);
  std::free(data->fadeIn);
  std::free(data->fadeOut);
  std::free(data->scratch);
  std::free(data);
  return nullptr;
}

// Each input is added to both outputs twice, once with the new gains under the rising ramp and
// once with the previous gains under the falling one. data and every entry of data->inputs must be
// non-null and hold frameSize samples; nothing is checked here.
void lateralize(LateralData* data, const float* azimuths, const float* channelGains) {
  int const n = data->frameSize;
  float* const left = data->outputs[0];
  float* const right = data->outputs[1];
  std::fill_n(left, n, 0.0f);
  std::fill_n(right, n, 0.0f);
  // Read before the flag is cleared and kept in a local, so that every input of the first frame
  // sees the same value.
  bool const first = data->firstFrame != 0;
  data->firstFrame = 0;
  float* const scratch = data->scratch;
  for (int i = 0; i < data->inputCount; ++i) {
    float gL = 0.0f, gR = 0.0f;
    lateralGains(azimuths[i], &gL, &gR);
    if (channelGains) {
      // The input gain is multiplied in before the gains are remembered, so a change of gain or
      // mute is faded in the same way as a move.
      gL *= channelGains[i];
      gR *= channelGains[i];
    }
    // With previous equal to new gains the two ramps add up to 1, so the first frame has a
    // constant gain instead of rising from the zero-filled table.
    if (first) {
      data->previousGains[0][i] = gL;
      data->previousGains[1][i] = gR;
    }
    const float* const in = data->inputs[i];
    for (int k = 0; k < n; ++k) scratch[k] = in[k] * data->fadeIn[k];
    for (int k = 0; k < n; ++k) {
      left[k] += gL * scratch[k];
      right[k] += gR * scratch[k];
    }
    // Must be read before the new gains are stored below. A gain going from 0.2 to 1.0 passes 0.6
    // at k = 255 of a 512-sample frame, where both ramps are 0.5.
    float const pL = data->previousGains[0][i];
    float const pR = data->previousGains[1][i];
    for (int k = 0; k < n; ++k) scratch[k] = in[k] * data->fadeOut[k];
    for (int k = 0; k < n; ++k) {
      left[k] += pL * scratch[k];
      right[k] += pR * scratch[k];
    }
    data->previousGains[0][i] = gL;
    data->previousGains[1][i] = gR;
  }
}

vrprocessor::IProcessor* LateralProcessor::Create() { return new LateralProcessor(); }

LateralProcessor::LateralProcessor() { SetSupportedConfig(kRules); }

LateralProcessor::~LateralProcessor() {
  // Detaching comes before the records are freed, since the observer methods work on those
  // records.
  lsinput::detachObservers(inputControl.get(), inputSpatialControl.get(), this);
  Reset();
}

void LateralProcessor::Uninit() {
  lsinput::detachObservers(inputControl.get(), inputSpatialControl.get(), this);
  Reset();
  inputPointers.clear();
  // The qualified name is needed: a plain Reset() means this class's own method, which leaves the
  // base state alone.
  BaseProcessor::Reset();
}

// The returned pointers replace the members. freeLateralData returns null, so a repeated call
// frees no work record twice and DoProcess refuses to run until the next Init.
void LateralProcessor::Reset() {
  spatialMetaData = freeSpatialMetaData(spatialMetaData);
  channelGainData = freeChannelGainData(channelGainData);
  lateralData = freeLateralData(lateralData);
}

unsigned int LateralProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  Reset();
  inputPointers.clear();
  auto fail = [this]() -> unsigned int {
    Reset();
    return 1;
  };
  initSpatialMetaData(&spatialMetaData, c.inputChannels);
  if (!spatialMetaData) return fail();
  initChannelGainData(&channelGainData, c.inputChannels);
  if (!channelGainDataIsValid(channelGainData)) return fail();
  initLateralData(&lateralData, c.inputChannels, c.frameSize);
  if (!lateralData) return fail();
  // A configured layout of one channel per input gives the input positions.
  lsinput::seedFromLayout(spatialMetaData, nullptr, c.lsConfig);
  // One null entry per input; the size also tells DoProcess how many host pointers to check and
  // copy.
  inputPointers.assign(static_cast<size_t>(c.inputChannels), nullptr);
  // Attached last, when the records that the observer methods pass on exist.
  lsinput::attachObservers(inputControl.get(), inputSpatialControl.get(), this);
  return 0;
}

int LateralProcessor::DoGetLatency() const { return 0; }

void LateralProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  lsinput::storeInputPointers(inputPointers, input);
}

unsigned int LateralProcessor::DoProcess() {
  if (!lateralData || !spatialMetaData || !channelGainData || !outputConverter) return 1;
  if (!lsinput::hostBuffersPresent(outputBuffers, config.outputType, kOutputChannels,
                                  inputPointers.data(), static_cast<int>(inputPointers.size()))) {
    return 1;
  }
  float outputGain = 1.0f;
  bool mute = false;
  // The output control is optional here; without one the frame is rendered unmuted at gain 1.
  if (outputControl) {
    outputGain = outputControl->GetGain();
    mute = outputControl->GetMute();
  }
  float const g = innerGain * FrameOutputGain(outputGain, mute);
  // Fits because the vector and the record's table were both sized from the same input count in
  // DoInit.
  std::copy(inputPointers.begin(), inputPointers.end(), lateralData->inputs);
  lateralize(lateralData, spatialMetaData->azimuth, getChannelGains(channelGainData));
  int const n = lateralData->frameSize;
  for (int ch = 0; ch < kOutputChannels; ++ch) {
    float* const out = lateralData->outputs[ch];
    // Scaling in place does not build up over frames, because lateralize clears the outputs at its
    // start. Unlike the input gains, g is constant over the frame.
    for (int k = 0; k < n; ++k) out[k] *= g;
  }
  outputConverter->Process(lateralData->outputs, outputBuffers, n);
  return 0;
}

void LateralProcessor::GetChannelGain(int channel, double& gain) const {
  lsinput::getGain(channelGainData, channel, gain);
}

void LateralProcessor::SetChannelGain(int channel, double gain) {
  lsinput::setGain(channelGainData, channel, gain);
}

void LateralProcessor::GetChannelMute(int channel, bool& mute) const {
  lsinput::getMute(channelGainData, channel, mute);
}

// Takes effect at the next DoProcess, where lateralize fades the input out or in over that frame.
void LateralProcessor::SetChannelMute(int channel, bool mute) {
  lsinput::setMute(channelGainData, channel, mute);
}

void LateralProcessor::GetChannelPosition(int channel, double& azimuth, double& elevation,
                                          double& distance) {
  lsinput::getPosition(spatialMetaData, channel, azimuth, elevation, distance);
}

// The panning gains are worked out anew from the stored azimuth in each frame. An input moved from
// 0 to 90 degrees goes from 0.707 to 1 on the left and from 0.707 to 0 on the right within the
// next frame.
int LateralProcessor::SetChannelPosition(int channel, double azimuth, double elevation,
                                         double distance) {
  return lsinput::setPosition(spatialMetaData, channel, azimuth, elevation, distance);
}

void LateralProcessor::SetChannelMetadata(int, vrprocessor::ChannelMetadata) {}
