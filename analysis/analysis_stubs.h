// The microphone processors. Their processing is not built yet: each class is a stand-in
// (unbuiltprocessor.h) under its final name, bases and registry key.
#pragma once

#include "controlobservers.h"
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

// Type 11: camera-type device microphone analysis.
class MicAnalysisProcessorVek : public BaseProcessor, public IHpFilterControlObserver {
  VEK_UNBUILT_PROCESSOR(MicAnalysisProcessorVek)
  VEK_UNBUILT_HP_FILTER_OBSERVER
};

// Type 17: microphone enhancement.
class MicEnhancementProcessor : public BaseProcessor, public IHpFilterControlObserver {
  VEK_UNBUILT_PROCESSOR(MicEnhancementProcessor)
  VEK_UNBUILT_HP_FILTER_OBSERVER
};
