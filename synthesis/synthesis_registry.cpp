// Registers the synthesis processors (called by VRProcessorInit).
#include "processorregistry.h"
#include "synthesisshprocessor.h"
#include "synthesisbinprocessor.h"
#include "synthesisbinprocessorvek.h"
#include "synthesislsprocessor.h"
#include "synthesislsprocessordec.h"

namespace vrprocessor {

// Ties each synthesis processor type to the Create function of its class, so that a processor can
// be made from its type value alone. The registrations do not depend on one another, and no
// processor is created here.
void RegisterSynthesisProcessors() {
  RegisterProcessor(ProcessorType::SynthesisBinProcessor, &SynthesisBinProcessor::Create);
  RegisterProcessor(ProcessorType::SynthesisBinProcessorVek, &SynthesisBinProcessorVek::Create);
  RegisterProcessor(ProcessorType::SynthesisLsProcessor, &SynthesisLsProcessor::Create);
  RegisterProcessor(ProcessorType::SynthesisLsProcessorDec, &SynthesisLsProcessorDec::Create);
  RegisterProcessor(ProcessorType::SynthesisShProcessor, &SynthesisShProcessor::Create);
}

}  // namespace vrprocessor
