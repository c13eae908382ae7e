/*
 * Joins a microphone-to-ambisonics chain to an ambisonic analysis, so the first stage is itself a
 * composite with stages of its own. The rules and the composition record carry the whole
 * definition, and the inherited CompositeProcessor acts on them. Controls are split by where they
 * must take effect: source orientation before the ambisonic link, focus and metadata after it.
 */
#include "micanalysisprocessorvekfocus.h"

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
  r.deviceNames = {"", "yr1ExtStereoMics"};
  r.deviceNameCompare = DEVICE_VR<std::string>;
  r.inputChannelCounts = {4, 8, 10};
  r.outputChannelCounts = {2, 4, 8};
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false},     {Control::OutputChannel, true},
                {Control::Listener, false},     {Control::Agc, true},               {Control::SourceOrientation, true},
                {Control::SourceFlip, true},    {Control::AnalysisMetadata, true},  {Control::Focus, true},
                {Control::HpFilter, true},      {Control::Custom, true}};
  return r;
}

// Built once during static initialisation and passed to every instance's constructor, so no
// instance may be created before this file's globals are initialised.
SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicAnalysisProcessorVekFocus::Create() { return new MicAnalysisProcessorVekFocus(); }

MicAnalysisProcessorVekFocus::MicAnalysisProcessorVekFocus() { SetSupportedConfig(kRules); }

CompositeConfig MicAnalysisProcessorVekFocus::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicShProcessor;
  c.stage2Type = ProcessorType::ShAnalysisProcessor;
  // Four channels are a full first-order set, (1 + 1)^2 = 4.
  c.linkChannels = kFirstOrderChannels;
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage2;
  c.orientationOwner = kStage1;
  c.analysisMetadataOwner = kStage2;
  // The second stage derives its own directions from the ambisonic channels, so no metadata
  // crosses the link.
  c.synthesisMetadataLink = kNoLink;
  // Audio and metadata both come from stage 2, so this level has no lag between them to make up.
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = false;
  return c;
}

// The mark is cleared whether or not Init succeeded, and a missing control is skipped; the
// composite's status is returned unchanged.
unsigned int MicAnalysisProcessorVekFocus::DoInit(ProcessorConfig const& config) {
  unsigned int const status = CompositeProcessor::DoInit(config);
  chainrules::SetPublishedBinauralMode(analysisMetadataControl.get(), false);
  return status;
}
