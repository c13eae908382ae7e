// VRProcessorInit lives apart from the registry so that only programs that fill the registry
// need the folder libraries whose processors it registers.
#include <new>

#include "NE10.h"
#include "allocation_note.h"
#include "bypassprocessor.h"
#include "gainestimationprocessor.h"
#include "mixerprocessor.h"
#include "processorregistry.h"

namespace vrprocessor {

void RegisterEngineProcessors() {
  RegisterProcessor(ProcessorType::BypassProcessor, &BypassProcessor::Create);
  RegisterProcessor(ProcessorType::GainEstimationProcessor, &GainEstimationProcessor::Create);
  RegisterProcessor(ProcessorType::MixerProcessor, &MixerProcessor::Create);
}

bool VRProcessorInit() {
  ne10_init();
  try {
    ClearProcessorRegistry();
    RegisterEngineProcessors();
    RegisterRenderingProcessors();
    RegisterAnalysisProcessors();
    RegisterSynthesisProcessors();
    RegisterChainProcessors();
    return true;
  } catch (...) {
    vrprocessor::NoteCurrentException();
    ClearProcessorRegistry();
    return false;
  }
}

}  // namespace vrprocessor
