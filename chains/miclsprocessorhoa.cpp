/*
 * Nests one complete chain inside another: the first stage is itself a composite that ends in
 * ambisonics, and the second only decodes. Because of this, the owners named in DoGetConfig are
 * reached in two hops, through the inner chain and then through the stage that owns the control
 * there.
 */
#include "miclsprocessorhoa.h"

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
  // The inner MicShProcessor lists the same two sizes, so a size added here must be added there as
  // well.
  r.frameSizes = {512, 1024};
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE<std::string>;
  r.inputChannelCounts = {2, 3, 4, 5, 8};
  r.outputChannelCounts = {1};
  // Makes the single entry above a lower bound instead of a list: with 1, a layout of 2 channels
  // passes and 1 does not.
  r.outputChannelCompare = GREATER<int>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, false},     {Control::Agc, true},           {Control::SourceOrientation, true},
                {Control::SourceFlip, true},    {Control::HpFilter, true},      {Control::WindNoise, true},
                {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicLsProcessorHoa::Create() { return new MicLsProcessorHoa(); }

MicLsProcessorHoa::MicLsProcessorHoa() { SetSupportedConfig(kRules); }

CompositeConfig MicLsProcessorHoa::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicShProcessor;
  c.stage2Type = ProcessorType::ShLsProcessor;
  c.linkChannels = kFourthOrderChannels;
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kNone;
  // The inner chain hands orientation on to its own second stage, the ambisonic synthesis.
  c.orientationOwner = kStage1;
  c.analysisMetadataOwner = kNone;
  c.synthesisMetadataLink = kNoLink;
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = false;
  return c;
}
