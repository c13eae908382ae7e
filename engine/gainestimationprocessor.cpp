/*
 * Wraps the gain estimator as a processor that turns each input block into one gain value and
 * publishes it through the gain-estimation control. Init must precede SetInputBuffer, because the
 * pointer array filled there belongs to the estimator and starts out null. Processing reads the
 * samples through those pointers, so they must still be valid then.
 */
#include "gainestimationprocessor.h"

#include <algorithm>

using vrprocessor::DataType;
using Mode = vrprocessor::IGainEstimationControl::GAIN_ESTIMATOR_MODE;

namespace {

SupportedConfig MakeGainEstimationRules() {
  SupportedConfig r;
  r.frameSizes = {512};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNameCompare = ANY<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = GREATER<int>;
  r.outputChannelCounts = {0};
  r.outputChannelCompare = ANY<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Interleaved, DataType::Planar};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::None};
  r.innerGains = {1.0f};
  r.controls = {{Control::GainEstimation, true}};
  return r;
}

SupportedConfig const kGainEstimationRules = MakeGainEstimationRules();

}  // namespace

vrprocessor::IProcessor* GainEstimationProcessor::Create() { return new GainEstimationProcessor(); }

GainEstimationProcessor::GainEstimationProcessor() { SetSupportedConfig(kGainEstimationRules); }

void GainEstimationProcessor::Uninit() {
  estimator.reset();
  Reset();
}

void GainEstimationProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  if (!estimator) return;
  // Clearing first means a null input leaves no pointers from an earlier call, so DoProcess fails
  // instead of reading old buffers.
  std::fill_n(estimator->channelPointers, estimator->channels, nullptr);
  if (input) std::copy_n(input, estimator->channels, estimator->channelPointers);
}

unsigned int GainEstimationProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  // Releasing the old estimator first leaves none behind if allocation fails; a successful repeat
  // starts again with zeroed maxima.
  estimator.reset();
  GainEstimatorData* d = nullptr;
  if (!initGainEstimatorData(&d, c.frameSize, c.inputChannels)) return 1;
  estimator.reset(d);
  return 0;
}

unsigned int GainEstimationProcessor::DoProcess() {
  if (!estimator || !gainEstimationControl) return 1;
  // estimateGain takes a null channel for silence and could return too high a gain, so a missing
  // pointer fails the block before any state changes.
  for (int k = 0; k < estimator->channels; ++k) {
    if (!estimator->channelPointers[k]) return 1;
  }
  Mode m = Mode::TotalPower;
  gainEstimationControl->GetMode(m);
  setMode(estimator.get(), m == Mode::Mode2 ? 2 : m == Mode::LoudestChannel ? 1 : 0);
  gainEstimationControl->SetGain(estimateGain(estimator.get()));
  return 0;
}
