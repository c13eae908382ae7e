// The microphone processors. Type 9 is not built yet: it is a stand-in (unbuiltprocessor.h)
// under its final name, bases and registry key. Types 11 (MicAnalysisProcessorVek) and 17
// (MicEnhancementProcessor) are included here so that every microphone processor class is
// reachable from this header.
#pragma once

#include "controlobservers.h"
#include "micanalysisprocessorvek.h"
#include "micenhancementprocessor.h"
#include "unbuiltprocessor.h"

// Type 9: phone microphone analysis.
class MicAnalysisProcessorMobile : public BaseProcessor,
                                   public IHpFilterControlObserver,
                                   public IWindNoiseControlObserver,
                                   public ISourceLocalizationControlObserver {
  VEK_UNBUILT_PROCESSOR(MicAnalysisProcessorMobile)
  VEK_UNBUILT_HP_FILTER_OBSERVER
  VEK_UNBUILT_WIND_NOISE_OBSERVER
  VEK_UNBUILT_SOURCE_LOCALIZATION_OBSERVER
};
