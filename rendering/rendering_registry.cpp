// Registers the loudspeaker and ambisonic input processors (called by VRProcessorInit).
#include "lateralprocessor.h"
#include "lsanalysisprocessor.h"
#include "lsanalysisprocessorbin.h"
#include "lsbinprocessor.h"
#include "lsbinprocessorvek.h"
#include "lslsprocessor.h"
#include "lsshprocessor.h"
#include "processorregistry.h"
#include "shanalysisprocessor.h"
#include "shbinprocessor.h"
#include "shlsprocessor.h"

namespace vrprocessor {

// Stores the address of each class's static Create under its type key, so no processor is
// constructed here. The compiler does not check that key and class match, so a swapped pair would
// yield the wrong processor for a requested type.
void RegisterRenderingProcessors() {
  RegisterProcessor(ProcessorType::LateralProcessor, &LateralProcessor::Create);
  RegisterProcessor(ProcessorType::LsAnalysisProcessor, &LsAnalysisProcessor::Create);
  // In rendering_stubs.h this class derives from LsAnalysisProcessor, so without a Create of its
  // own this line would still compile and register the base's factory.
  RegisterProcessor(ProcessorType::LsAnalysisProcessorBin, &LsAnalysisProcessorBin::Create);
  RegisterProcessor(ProcessorType::LsBinProcessor, &LsBinProcessor::Create);
  RegisterProcessor(ProcessorType::LsBinProcessorVek, &LsBinProcessorVek::Create);
  RegisterProcessor(ProcessorType::LsLsProcessor, &LsLsProcessor::Create);
  // Create takes no configuration; the new object's Process returns 1 until Init succeeds.
  RegisterProcessor(ProcessorType::LsShProcessor, &LsShProcessor::Create);
  RegisterProcessor(ProcessorType::ShAnalysisProcessor, &ShAnalysisProcessor::Create);
  RegisterProcessor(ProcessorType::ShBinProcessor, &ShBinProcessor::Create);
  RegisterProcessor(ProcessorType::ShLsProcessor, &ShLsProcessor::Create);
}

}  // namespace vrprocessor
