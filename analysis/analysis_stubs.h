// The microphone processors. Types 9 and 17 are not built yet: each is a stand-in
// (unbuiltprocessor.h) under its final name, bases and registry key. Type 11 is
// MicAnalysisProcessorVek (micanalysisprocessorvek.h), included here so that every microphone
// processor class is reachable from this header.
#pragma once

#include "controlobservers.h"
#include "micanalysisprocessorvek.h"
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

// Type 17: microphone enhancement.
class MicEnhancementProcessor : public BaseProcessor, public IHpFilterControlObserver {
  VEK_UNBUILT_PROCESSOR(MicEnhancementProcessor)
  VEK_UNBUILT_HP_FILTER_OBSERVER
};
