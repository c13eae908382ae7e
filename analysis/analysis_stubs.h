// The microphone processors: type 9 (MicAnalysisProcessorMobile), type 11
// (MicAnalysisProcessorVek) and type 17 (MicEnhancementProcessor), all reachable from this header.
#pragma once

#include "micanalysisprocessormobile.h"
#include "micanalysisprocessorvek.h"
#include "micenhancementprocessor.h"
