/*
 * Sets up a two-stage chain that turns microphone signals into two binaural channels. The rule set
 * built at start-up states which configurations the chain takes, and DoGetConfig turns such a
 * configuration into the wiring plan for the composite base. The frame size alone picks the
 * analysis stage and the format of the link, while the renderer stays the same.
 */
#include "micbinprocessor.h"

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
  r.frameSizes = {1024, 960, 512};
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE<std::string>;
  r.inputChannelCounts = {2, 3, 4, 5, 6, 8};
  r.outputChannelCounts = {2};
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {0.7f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, true},      {Control::Agc, true},           {Control::Focus, true},
                {Control::SourceOrientation, true}, {Control::SourceFlip, true}, {Control::HpFilter, true},
                {Control::WindNoise, true},     {Control::Custom, true}};
  return r;
}

// Built during static initialisation. A static object in another source file must not construct
// this class, since the order of initialisation between files is unspecified and the constructor
// reads this object.
SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicBinProcessor::Create() { return new MicBinProcessor(); }

MicBinProcessor::MicBinProcessor() { SetSupportedConfig(kRules); }

CompositeConfig MicBinProcessor::DoGetConfig(ProcessorConfig const& config) const {
  bool const camera = config.frameSize == kCameraFrame;
  CompositeConfig c;
  c.stage1Type = camera ? ProcessorType::MicAnalysisProcessorVek : ProcessorType::MicAnalysisProcessorMobile;
  c.stage2Type = ProcessorType::SynthesisBinProcessor;
  // Eight microphones give an eight-channel link at 512, but a two-channel link at 960 or 1024.
  c.linkChannels = camera ? config.inputChannels : 2;
  // Of the three listed sizes only 1024 falls through to split complex.
  c.linkDataType = config.frameSize == kCameraFrame || config.frameSize == 960 ? DataType::Planar
                                                                              : DataType::SplitComplex;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage1;
  c.orientationOwner = kStage2;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = !camera;
  return c;
}
