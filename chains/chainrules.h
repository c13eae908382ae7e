// What the processor chains share: the owner selectors of their composition records, the part of
// the rule set that is the same for every chain type (48000 Hz only, planar input, comparison by
// equality unless a chain says otherwise) and the binaural mark of the metadata the analysis
// chains publish.
#pragma once

#include <string>

#include "metadatacontrol.h"
#include "supportedconfig.h"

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

}  // namespace chainrules
