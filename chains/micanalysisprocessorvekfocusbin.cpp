/*
 * Chains two composites: microphones are rendered to first-order ambisonics, and a second chain
 * analyses that field and writes a two-channel binaural transport with metadata. Only the
 * composition record and the rules are defined here; running the stages is left to
 * CompositeProcessor. DoInit adds the last step, which depends on the composite's status.
 */
#include "micanalysisprocessorvekfocusbin.h"

#include <string>

#include "chainrules.h"

using namespace chainrules;
using vrprocessor::AGC_MODE;
using vrprocessor::DataType;
using vrprocessor::ProcessorConfig;
using vrprocessor::ProcessorType;

namespace {

// The output list holds 2 alone because the transport is binaural; with equality as the
// comparison, a request for 4 or 8 outputs matches nothing.
SupportedConfig MakeRules() {
  SupportedConfig r = CommonChainRules();
  r.frameSizes = {512};
  r.deviceNames = {"", "yr1ExtStereoMics"};
  r.deviceNameCompare = DEVICE_VR<std::string>;
  r.inputChannelCounts = {4, 8, 10};
  r.outputChannelCounts = {2};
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

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicAnalysisProcessorVekFocusBin::Create() { return new MicAnalysisProcessorVekFocusBin(); }

MicAnalysisProcessorVekFocusBin::MicAnalysisProcessorVekFocusBin() { SetSupportedConfig(kRules); }

CompositeConfig MicAnalysisProcessorVekFocusBin::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicShProcessor;
  // This stage is a chain too, so it looks after the limiter of its own inner synthesis, while the
  // ceiling set in DoInit applies to the stage object itself.
  c.stage2Type = ProcessorType::ShAnalysisProcessorBin;
  c.linkChannels = kFirstOrderChannels;
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage2;
  // Yaw and flip belong to the stage before the link, so the field is already turned when stage 2
  // applies focus and estimates directions.
  c.orientationOwner = kStage1;
  c.analysisMetadataOwner = kStage2;
  c.synthesisMetadataLink = kNoLink;
  c.syncAudioAndMetadata = false;
  // Stage 2 receives ambisonic channels rather than microphone signals, so the device name stops
  // at stage 1.
  c.deviceToStage2 = false;
  return c;
}

unsigned int MicAnalysisProcessorVekFocusBin::DoInit(ProcessorConfig const& config) {
  // The stages and the published control exist once the composite's Init has run.
  unsigned int const status = CompositeProcessor::DoInit(config);
  // With status 0 the record is marked binaural and stage 2 gets the transport ceiling. With
  // status 1, say, the record is marked not binaural, the ceiling is left alone and 1 is returned.
  return FinishBinauralAnalysisInit(status, analysisMetadataControl.get(), stage2.get());
}
