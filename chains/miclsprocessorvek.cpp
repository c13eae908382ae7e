/*
 * Connects the camera analysis to the loudspeaker renderer that the phone chain also uses. The
 * difference lies in the link: here it is as wide as the microphone input, so the renderer works
 * from all the microphone channels and not from a transport pair.
 */
#include "miclsprocessorvek.h"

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
  r.frameSizes = {512};
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE_VR<std::string>;
  // These counts carry straight over to the link: four microphones give four link channels, eight
  // give eight.
  r.inputChannelCounts = {4, 8};
  r.outputChannelCounts = {0};
  // Turns the 0 above into a strict lower bound, so one output channel is the smallest layout
  // accepted.
  r.outputChannelCompare = GREATER<int>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {0.7f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, false},     {Control::Agc, true},           {Control::Focus, false},
                {Control::HpFilter, true},      {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicLsProcessorVek::Create() { return new MicLsProcessorVek(); }

MicLsProcessorVek::MicLsProcessorVek() { SetSupportedConfig(kRules); }

CompositeConfig MicLsProcessorVek::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicAnalysisProcessorVek;
  c.stage2Type = ProcessorType::SynthesisLsProcessor;
  // Reads the base's stored configuration, not the unnamed parameter, so a call ahead of Init
  // would not see the requested count.
  c.linkChannels = GetConfig().inputChannels;  // stored by Init before the stages are built
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage1;
  c.orientationOwner = kNone;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = false;
  return c;
}
