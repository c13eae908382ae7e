/*
 * Describes a two-stage chain as data instead of signal code: a rule set states which
 * configurations are acceptable, and a composition record tells CompositeProcessor which stages to
 * join and which of them answers for each control. The constructor installs the rules before Init
 * can run, and DoInit finishes the published metadata and the output ceiling once the composite
 * has initialised.
 */
#include "micanalysisprocessormobilebin.h"

#include <string>

#include "chainrules.h"

using namespace chainrules;
using vrprocessor::AGC_MODE;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;

namespace {

// CommonChainRules leaves the device comparator and the value lists open, so they are filled here.
// Channel counts compare by equality: 6 and 8 inputs match an entry, 7 does not.
SupportedConfig MakeRules() {
  SupportedConfig r = CommonChainRules();
  r.frameSizes = {1024, 960};
  r.deviceNames = {""};
  r.deviceNameCompare = DEVICE_MOBILE<std::string>;
  r.inputChannelCounts = {2, 3, 4, 5, 6, 8, 11};
  r.outputChannelCounts = {2};
  r.outputDataTypes = {DataType::Interleaved, DataType::Planar};
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Off, AGC_MODE::Limiter, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false},    {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, false},        {Control::Agc, true},           {Control::AnalysisMetadata, true},
                {Control::Focus, true},            {Control::HpFilter, true},      {Control::WindNoise, true},
                {Control::Custom, true},           {Control::SourceLocalization, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicAnalysisProcessorMobileBin::Create() { return new MicAnalysisProcessorMobileBin(); }

MicAnalysisProcessorMobileBin::MicAnalysisProcessorMobileBin() { SetSupportedConfig(kRules); }

CompositeConfig MicAnalysisProcessorMobileBin::DoGetConfig(ProcessorConfig const& config) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicAnalysisProcessorMobile;
  c.stage2Type = ProcessorType::SynthesisBinProcessor;
  c.linkChannels = 2;
  // Relies on the rule set offering just 960 and 1024: any other size added there would take the
  // spectral branch.
  c.linkDataType = config.frameSize == 960 ? DataType::Planar : DataType::SplitComplex;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage1;
  // No stage takes source orientation, in line with the control list above, which has neither
  // SourceOrientation nor SourceFlip.
  c.orientationOwner = kNone;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  // The metadata leaves stage 1 while the audio still has to pass stage 2, so without this the
  // directions would run ahead of the sound.
  c.syncAudioAndMetadata = true;
  c.deviceToStage2 = true;
  return c;
}

unsigned int MicAnalysisProcessorMobileBin::DoInit(ProcessorConfig const& config) {
  // The stages and the published control exist once the composite's Init has run.
  unsigned int const status = CompositeProcessor::DoInit(config);
  return FinishBinauralAnalysisInit(status, analysisMetadataControl.get(), stage2.get());
}
