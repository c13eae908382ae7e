// Registers the loudspeaker and ambisonic input processors (called by VRProcessorInit).
#include "processorregistry.h"
#include "rendering_stubs.h"

namespace vrprocessor {

void RegisterRenderingProcessors() {
  RegisterProcessor(ProcessorType::LateralProcessor, &LateralProcessor::Create);
  RegisterProcessor(ProcessorType::LsAnalysisProcessor, &LsAnalysisProcessor::Create);
  RegisterProcessor(ProcessorType::LsAnalysisProcessorBin, &LsAnalysisProcessorBin::Create);
  RegisterProcessor(ProcessorType::LsBinProcessor, &LsBinProcessor::Create);
  RegisterProcessor(ProcessorType::LsBinProcessorVek, &LsBinProcessorVek::Create);
  RegisterProcessor(ProcessorType::LsLsProcessor, &LsLsProcessor::Create);
  RegisterProcessor(ProcessorType::LsShProcessor, &LsShProcessor::Create);
  RegisterProcessor(ProcessorType::ShAnalysisProcessor, &ShAnalysisProcessor::Create);
  RegisterProcessor(ProcessorType::ShBinProcessor, &ShBinProcessor::Create);
  RegisterProcessor(ProcessorType::ShLsProcessor, &ShLsProcessor::Create);
}

}  // namespace vrprocessor
