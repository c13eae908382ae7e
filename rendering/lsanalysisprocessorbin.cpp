/*
 * Swaps the inner analysis of the base class for the binaural chain, reports that chain's latency
 * and marks the static metadata as binaural.
 */
#include "lsanalysisprocessorbin.h"

namespace {

constexpr int kLatency_samples = 1115;

}  // namespace

vrprocessor::IProcessor* LsAnalysisProcessorBin::Create() { return new LsAnalysisProcessorBin(); }

LsAnalysisProcessorBin::LsAnalysisProcessorBin() = default;

LsAnalysisProcessorBin::~LsAnalysisProcessorBin() = default;

vrprocessor::ProcessorType LsAnalysisProcessorBin::GetVekAnalysisProcessorType() const {
  return vrprocessor::ProcessorType::MicAnalysisProcessorVekBin;
}

int LsAnalysisProcessorBin::DoGetLatency() const { return kLatency_samples; }

unsigned int LsAnalysisProcessorBin::DoInit(vrprocessor::ProcessorConfig const& config) {
  unsigned int const result = LsAnalysisProcessor::DoInit(config);
  if (result != 0) return result;
  vrprocessor::metadatacontrol::StaticMetadata* own =
      analysisMetadataControl ? analysisMetadataControl->MutableStaticMetadata() : nullptr;
  if (!own) {
    // The base set-up has already succeeded here, so its chain must be released before failure is
    // reported.
    Reset();
    return 1;
  }
  // Follows the base Init, which fills this record.
  own->SetBinauralMode(true);
  return 0;
}
