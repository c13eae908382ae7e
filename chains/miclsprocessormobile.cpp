/*
 * Wires the phone analysis to the loudspeaker renderer. The plan is the same for each accepted
 * configuration: the link carries two planar channels whatever the microphone count, and the
 * metadata of the analysis travels beside them to steer the rendering.
 */
#include "miclsprocessormobile.h"

#include <string>

#include "chainrules.h"

using namespace chainrules;
using vrprocessor::AGC_MODE;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;

namespace {

SupportedConfig MakeRules() {
  SupportedConfig r = CommonChainRules();
  r.frameSizes = {1024};
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE_MOBILE<std::string>;
  r.inputChannelCounts = {2, 3, 4, 5, 6, 8};
  r.outputChannelCounts = {0};
  // The entry 0 is a strict lower bound, so a mono layout passes here, while the ambisonic
  // loudspeaker chain with its bound of 1 starts at two channels.
  r.outputChannelCompare = GREATER<int>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Off, AGC_MODE::Limiter, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, false},     {Control::Agc, true},           {Control::Focus, true},
                {Control::HpFilter, true},      {Control::WindNoise, true},     {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicLsProcessorMobile::Create() { return new MicLsProcessorMobile(); }

MicLsProcessorMobile::MicLsProcessorMobile() { SetSupportedConfig(kRules); }

CompositeConfig MicLsProcessorMobile::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicAnalysisProcessorMobile;
  c.stage2Type = ProcessorType::SynthesisLsProcessor;
  // Six microphones still give two link channels, as the analysis reduces them to its transport
  // pair.
  c.linkChannels = 2;
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage1;
  // No stage takes source orientation, which matches its absence from the control list above.
  c.orientationOwner = kNone;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = false;
  return c;
}
