// The processor chains: an analysis stage followed by a synthesis or rendering stage, registered
// as processor types of their own. Their stages are not built yet: each class is a stand-in
// (unbuiltprocessor.h) under its final name and registry key, derived from BaseProcessor until
// the two-stage base exists.
#pragma once

#include "unbuiltprocessor.h"

class MicAnalysisProcessorMobileBin : public BaseProcessor {  // type 10
  VEK_UNBUILT_PROCESSOR(MicAnalysisProcessorMobileBin)
};
class MicAnalysisProcessorVekBin : public BaseProcessor {  // type 12
  VEK_UNBUILT_PROCESSOR(MicAnalysisProcessorVekBin)
};
class MicAnalysisProcessorVekFocus : public BaseProcessor {  // type 13
  VEK_UNBUILT_PROCESSOR(MicAnalysisProcessorVekFocus)
};
class MicAnalysisProcessorVekFocusBin : public BaseProcessor {  // type 14
  VEK_UNBUILT_PROCESSOR(MicAnalysisProcessorVekFocusBin)
};
class MicBinProcessor : public BaseProcessor {  // type 15
  VEK_UNBUILT_PROCESSOR(MicBinProcessor)
};
class MicBinProcessorVek : public BaseProcessor {  // type 16
  VEK_UNBUILT_PROCESSOR(MicBinProcessorVek)
};
class MicLsProcessorHoa : public BaseProcessor {  // type 18
  VEK_UNBUILT_PROCESSOR(MicLsProcessorHoa)
};
class MicLsProcessorMobile : public BaseProcessor {  // type 19
  VEK_UNBUILT_PROCESSOR(MicLsProcessorMobile)
};
class MicLsProcessorVek : public BaseProcessor {  // type 20
  VEK_UNBUILT_PROCESSOR(MicLsProcessorVek)
};
class MicShProcessor : public BaseProcessor {  // type 21
  VEK_UNBUILT_PROCESSOR(MicShProcessor)
};
class ShAnalysisProcessorBin : public BaseProcessor {  // type 24
  VEK_UNBUILT_PROCESSOR(ShAnalysisProcessorBin)
};
