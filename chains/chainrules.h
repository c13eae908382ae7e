// What the processor chains share: the owner selectors of their composition records, the part of
// the rule set that is the same for every chain type (48000 Hz only, planar input, comparison by
// equality unless a chain says otherwise), the binaural mark of the metadata the analysis chains
// publish and the ceiling of the binaural transport they write.
#pragma once

#include <string>

#include "agclimiter.h"
#include "baseprocessor.h"
#include "metadatacontrol.h"
#include "supportedconfig.h"
#include "vrprocessor/iprocessor.h"

namespace chainrules {

// CompositeConfig owner selectors and the synthesis-metadata link.
inline constexpr int kStage1 = 0;
inline constexpr int kStage2 = 1;
inline constexpr int kNone = 2;
inline constexpr int kLink = 1;
inline constexpr int kNoLink = 2;

// The frame size at which the microphone chains use the camera analysis (type 11); they use the
// phone analysis (type 9) at 960 and 1024.
inline constexpr int kCameraFrame = 512;
inline constexpr int kFirstOrderChannels = 4;
inline constexpr int kFourthOrderChannels = 25;

// Sample rate 48000, planar input, and EQUAL comparators for every list; the chain's own values
// (frame sizes, devices, channel counts, output types, layout rule, inner gain, AGC modes and
// controls) are filled in by its source file.
inline SupportedConfig CommonChainRules() {
  SupportedConfig r;
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.inputChannelCompare = EQUAL<int>;
  r.outputChannelCompare = EQUAL<int>;
  r.inputDataTypes = {vrprocessor::DataType::Planar};
  r.inputDataTypeCompare = EQUAL<vrprocessor::DataType>;
  r.outputDataTypeCompare = EQUAL<vrprocessor::DataType>;
  return r;
}

// Marks the static metadata a chain publishes through its own analysis-metadata control as
// binaural or not. The record is written in place: the control's public view of it is const.
// Called after every Init of an analysis chain, with false after a failed one, so that a failed
// Init never leaves a record marked binaural.
inline void SetPublishedBinauralMode(AnalysisMetadataControl* control, bool binaural) {
  if (!control) return;
  if (vrprocessor::metadatacontrol::StaticMetadata* record = control->MutableStaticMetadata()) {
    record->SetBinauralMode(binaural);
  }
}

// The end of Init of a chain whose second stage writes a binaural transport (types 10, 12, 14 and
// 24), given the composite's Init status: the metadata the chain publishes is marked binaural, and
// the stage's limiter holds the transport under full scale for the host codec (a chain as that
// stage, as in type 14, holds its own second stage's so itself). After a failed Init
// (status not 0) the record is marked not binaural. Returns the status.
inline unsigned int FinishBinauralAnalysisInit(unsigned int status, AnalysisMetadataControl* published,
                                               vrprocessor::IProcessor* transportStage) {
  SetPublishedBinauralMode(published, status == 0);
  if (auto* stage = dynamic_cast<BaseProcessor*>(transportStage); stage && status == 0) {
    stage->SetLimiterCeiling(kAgcTransportCeiling);
  }
  return status;
}

}  // namespace chainrules
