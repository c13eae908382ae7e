/*
 * Reduces an ambisonic signal to two transport channels, renders them binaurally, and publishes
 * the result with the metadata of the analysis. Unlike the plain rendering chains, metadata is an
 * output here as well as an input to the renderer, so it has to stay in step with the audio, and
 * Init has an extra step that labels it.
 */
#include "shanalysisprocessorbin.h"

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
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {4, 9, 16, 25};
  r.outputChannelCounts = {2};
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {1.0f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false},      {Control::OutputChannel, true},
                {Control::Listener, false},     {Control::Focus, true},              {Control::Agc, true},
                {Control::AnalysisMetadata, true}, {Control::SourceOrientation, false}, {Control::SourceFlip, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* ShAnalysisProcessorBin::Create() { return new ShAnalysisProcessorBin(); }

ShAnalysisProcessorBin::ShAnalysisProcessorBin() { SetSupportedConfig(kRules); }

CompositeConfig ShAnalysisProcessorBin::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::ShAnalysisProcessor;
  c.stage2Type = ProcessorType::SynthesisBinProcessor;
  c.linkChannels = 2;
  c.linkDataType = DataType::Planar;
  c.agcOwner = kStage1;
  c.outputOwner = kStage1;
  c.focusOwner = kStage1;
  c.orientationOwner = kNone;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  // The renderer delays the audio, so the published metadata must be held back equally; without
  // this it would describe a later frame than the one heard.
  c.syncAudioAndMetadata = true;
  c.deviceToStage2 = false;
  return c;
}

unsigned int ShAnalysisProcessorBin::DoInit(ProcessorConfig const& config) {
  // The stages and the published control exist once the composite's Init has run.
  unsigned int const status = CompositeProcessor::DoInit(config);
  // Kept apart from the call above on purpose: as arguments of one call, the pointers could be
  // read before the stages exist, because C++ leaves the order of argument evaluation open.
  return FinishBinauralAnalysisInit(status, analysisMetadataControl.get(), stage2.get());
}
