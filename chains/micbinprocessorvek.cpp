/*
 * Describes a camera-only chain with a single accepted frame size and microphone count, so its
 * wiring is fixed apart from the link width. Audio and per-frame metadata leave the analysis
 * together over the link, and the renderer does the rest of the work.
 */
#include "micbinprocessorvek.h"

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
  // With 8 as the only entry, the link width read in DoGetConfig comes out as 8. Another count
  // added here would widen or narrow the link with no change there.
  r.inputChannelCounts = {8};
  r.outputChannelCounts = {2};
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.lsConfigTypes = {LsConfigType::Empty};
  r.innerGains = {0.7f};
  r.agcModes = {AGC_MODE::Limiter, AGC_MODE::Off, AGC_MODE::User, AGC_MODE::Auto};
  r.controls = {{Control::InputChannel, false}, {Control::InputSpatial, false}, {Control::OutputChannel, true},
                {Control::Listener, true},      {Control::Agc, true},           {Control::SourceOrientation, true},
                {Control::SourceFlip, true},    {Control::HpFilter, true},      {Control::Custom, true}};
  return r;
}

SupportedConfig const kRules = MakeRules();

}  // namespace

vrprocessor::IProcessor* MicBinProcessorVek::Create() { return new MicBinProcessorVek(); }

MicBinProcessorVek::MicBinProcessorVek() { SetSupportedConfig(kRules); }

CompositeConfig MicBinProcessorVek::DoGetConfig(ProcessorConfig const&) const {
  CompositeConfig c;
  c.stage1Type = ProcessorType::MicAnalysisProcessorVek;
  c.stage2Type = ProcessorType::SynthesisBinProcessorVek;
  // The parameter is unnamed and unused, so this depends on the stored configuration and must not
  // run before Init has stored it.
  c.linkChannels = GetConfig().inputChannels;  // stored by Init before the stages are built
  c.linkDataType = DataType::Planar;
  // Gain control sits behind the rendering here, whereas MicBinProcessor gives it to the analysis.
  c.agcOwner = kStage2;
  c.outputOwner = kStage2;
  c.focusOwner = kStage1;
  c.orientationOwner = kStage2;
  c.analysisMetadataOwner = kStage1;
  c.synthesisMetadataLink = kLink;
  c.syncAudioAndMetadata = false;
  c.deviceToStage2 = false;
  return c;
}
