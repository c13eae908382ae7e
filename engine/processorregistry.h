// The process-wide processor registry behind vrprocessor::ProcessorFactory (internal).
//
// VRProcessorInit clears the registry, then each folder library registers its processor classes
// through RegisterProcessor: the engine its own, and the Register...Processors functions below,
// which are defined in the rendering, analysis, synthesis and chains libraries. A program that
// calls VRProcessorInit therefore links those libraries (the deliverables link every folder
// library); a missing one is a link error, not a silently smaller registry.
//
// Tests may register a processor of their own under any key; the next VRProcessorInit restores
// the standard set. Not thread-safe, like the registry itself.
#pragma once

#include <functional>
#include <vector>

#include "vrprocessor/processor_factory.h"

namespace vrprocessor {

using ProcessorCreator = std::function<IProcessor*()>;

// Stores the creator under the key, replacing an entry already there. Throws std::bad_alloc.
void RegisterProcessor(ProcessorType type, ProcessorCreator creator);
// Removes every entry.
void ClearProcessorRegistry();
// The registered keys in ascending order.
std::vector<ProcessorType> RegisteredProcessorTypes();

// The standard classes of each folder library.
void RegisterEngineProcessors();     // 0, 1, 22
void RegisterRenderingProcessors();  // 2 to 8, 23, 25, 26
void RegisterAnalysisProcessors();   // 9, 11, 17
void RegisterSynthesisProcessors();  // 27 to 31
void RegisterChainProcessors();      // 10, 12 to 16, 18 to 21, 24

}  // namespace vrprocessor
