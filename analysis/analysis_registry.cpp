// Registers the microphone processors (called by VRProcessorInit).
#include "analysis_stubs.h"
#include "micanalysisprocessorvek.h"
#include "processorregistry.h"

namespace vrprocessor {

// Passes the Create functions by address and calls none of them here. A further microphone
// processor becomes known to the registry only through a line of its own.
void RegisterAnalysisProcessors() {
  RegisterProcessor(ProcessorType::MicAnalysisProcessorMobile, &MicAnalysisProcessorMobile::Create);
  RegisterProcessor(ProcessorType::MicAnalysisProcessorVek, &MicAnalysisProcessorVek::Create);
  RegisterProcessor(ProcessorType::MicEnhancementProcessor, &MicEnhancementProcessor::Create);
}

}  // namespace vrprocessor
