// Registers the processor chains (called by VRProcessorInit).
#include "chains.h"
#include "processorregistry.h"

namespace vrprocessor {

// Binds processor type keys to the addresses of the chain classes' static Create functions, so
// registering constructs no chain and costs no stage setup; an object appears when a Create runs,
// and the caller then owns the raw pointer. The class names come from chains.h, so a new chain
// needs its header there as well as a line here.
void RegisterChainProcessors() {
  RegisterProcessor(ProcessorType::MicAnalysisProcessorMobileBin, &MicAnalysisProcessorMobileBin::Create);
  RegisterProcessor(ProcessorType::MicAnalysisProcessorVekBin, &MicAnalysisProcessorVekBin::Create);
  RegisterProcessor(ProcessorType::MicAnalysisProcessorVekFocus, &MicAnalysisProcessorVekFocus::Create);
  RegisterProcessor(ProcessorType::MicAnalysisProcessorVekFocusBin, &MicAnalysisProcessorVekFocusBin::Create);
  RegisterProcessor(ProcessorType::MicBinProcessor, &MicBinProcessor::Create);
  RegisterProcessor(ProcessorType::MicBinProcessorVek, &MicBinProcessorVek::Create);
  RegisterProcessor(ProcessorType::MicLsProcessorHoa, &MicLsProcessorHoa::Create);
  RegisterProcessor(ProcessorType::MicLsProcessorMobile, &MicLsProcessorMobile::Create);
  RegisterProcessor(ProcessorType::MicLsProcessorVek, &MicLsProcessorVek::Create);
  RegisterProcessor(ProcessorType::MicShProcessor, &MicShProcessor::Create);
  RegisterProcessor(ProcessorType::ShAnalysisProcessorBin, &ShAnalysisProcessorBin::Create);
}

}  // namespace vrprocessor
