/*
 * Produces ambisonics from microphones by pairing one of two analyses with a common synthesis. The
 * frame size decides which analysis runs and how wide the link is; the rest of the plan is the
 * same in both cases. The fourth-order loudspeaker chain uses this class as its first stage, so a
 * change to the rules or owners here also reaches that chain.
 */
#include "micshprocessor.h"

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
  r.frameSizes = {512, 1024};
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE<std::string>;
  r.inputChannelCounts = {2, 3, 4, 5, 6, 8};
  // The list must keep 25, the channel count that MicLsProcessorHoa asks of this chain.
  r.outputChannelCounts = {1, 4, 9, 16, 25};
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {0.7f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, false},     {Control::Agc, true},           {Control::SourceOrientation, true},
                {Control::SourceFlip, true},    {Control::HpFilter, true},      {Control::WindNoise, true},
                {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicShProcessor::Create() { return new MicShProcessor(); }

MicShProcessor::MicShProcessor() { SetSupportedConfig(kRules); }

CompositeConfig MicShProcessor::DoGetConfig(ProcessorConfig const& config) const {
  bool const camera = config.frameSize == kCameraFrame;
  CompositeConfig c;
  c.stage1Type = camera ? ProcessorType::MicAnalysisProcessorVek : ProcessorType::MicAnalysisProcessorMobile;
  c.stage2Type = ProcessorType::SynthesisShProcessor;
  // With five microphones the link has five channels at 512 and two at 1024.
  c.linkChannels = camera ? config.inputChannels : 2;
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage1;
  // Rotation belongs to the synthesis because the analysis still works on microphone signals,
  // before there is an ambisonic field to turn.
  c.orientationOwner = kStage2;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = true;
  return c;
}
