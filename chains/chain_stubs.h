// The processor chains: an analysis stage followed by a synthesis or rendering stage, registered
// as processor types of their own. Each class is a CompositeProcessor under its final name and
// registry key. Their stages are not built yet: Init fails with 1 before any stage is made, and
// the chain record names no stages' controls (every owner selector is 2, none).
#pragma once

#include "compositeprocessor.h"
#include "unbuiltprocessor.h"

// The record of a chain whose stages are not chosen yet.
CompositeConfig UnbuiltChainConfig();

// Create, the default constructor and the failing hooks of a chain, inside the class body.
#define VEK_UNBUILT_CHAIN(Class)                                                    \
 public:                                                                            \
  static vrprocessor::IProcessor* Create() { return new Class(); }                  \
  Class() { SetSupportedConfig(UnbuiltProcessorRules()); }                          \
                                                                                    \
 protected:                                                                         \
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const&) const override { \
    return UnbuiltChainConfig();                                                    \
  }                                                                                 \
  unsigned int DoInit(vrprocessor::ProcessorConfig const&) override { return 1; }   \
                                                                                    \
 public:

class MicAnalysisProcessorMobileBin : public CompositeProcessor {  // type 10
  VEK_UNBUILT_CHAIN(MicAnalysisProcessorMobileBin)
};
class MicAnalysisProcessorVekBin : public CompositeProcessor {  // type 12
  VEK_UNBUILT_CHAIN(MicAnalysisProcessorVekBin)
};
class MicAnalysisProcessorVekFocus : public CompositeProcessor {  // type 13
  VEK_UNBUILT_CHAIN(MicAnalysisProcessorVekFocus)
};
class MicAnalysisProcessorVekFocusBin : public CompositeProcessor {  // type 14
  VEK_UNBUILT_CHAIN(MicAnalysisProcessorVekFocusBin)
};
class MicBinProcessor : public CompositeProcessor {  // type 15
  VEK_UNBUILT_CHAIN(MicBinProcessor)
};
class MicBinProcessorVek : public CompositeProcessor {  // type 16
  VEK_UNBUILT_CHAIN(MicBinProcessorVek)
};
class MicLsProcessorHoa : public CompositeProcessor {  // type 18
  VEK_UNBUILT_CHAIN(MicLsProcessorHoa)
};
class MicLsProcessorMobile : public CompositeProcessor {  // type 19
  VEK_UNBUILT_CHAIN(MicLsProcessorMobile)
};
class MicLsProcessorVek : public CompositeProcessor {  // type 20
  VEK_UNBUILT_CHAIN(MicLsProcessorVek)
};
class MicShProcessor : public CompositeProcessor {  // type 21
  VEK_UNBUILT_CHAIN(MicShProcessor)
};
class ShAnalysisProcessorBin : public CompositeProcessor {  // type 24
  VEK_UNBUILT_CHAIN(ShAnalysisProcessorBin)
};
