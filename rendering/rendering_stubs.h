// The loudspeaker and ambisonic input processors. Their processing is not built yet: each class
// is a stand-in (unbuiltprocessor.h) under its final name, bases and registry key.
#pragma once

#include "controlobservers.h"
#include "unbuiltprocessor.h"

// Type 2: lateralisation of loudspeaker input.
class LateralProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
  VEK_UNBUILT_PROCESSOR(LateralProcessor)
  VEK_UNBUILT_INPUT_CONTROL_OBSERVER
  VEK_UNBUILT_SPATIAL_CONTROL_OBSERVER
};

// Type 3: loudspeaker input analysed into spatial metadata.
class LsAnalysisProcessor : public BaseProcessor {
  VEK_UNBUILT_PROCESSOR(LsAnalysisProcessor)
};

// Type 4: the same, for binaural rendering.
class LsAnalysisProcessorBin : public LsAnalysisProcessor {
  VEK_UNBUILT_PROCESSOR(LsAnalysisProcessorBin)
};

// Type 5: loudspeaker input to binaural.
class LsBinProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
  VEK_UNBUILT_PROCESSOR(LsBinProcessor)
  VEK_UNBUILT_INPUT_CONTROL_OBSERVER
  VEK_UNBUILT_SPATIAL_CONTROL_OBSERVER
};

// Type 6: loudspeaker input to binaural, second variant.
class LsBinProcessorVek : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
  VEK_UNBUILT_PROCESSOR(LsBinProcessorVek)
  VEK_UNBUILT_INPUT_CONTROL_OBSERVER
  VEK_UNBUILT_SPATIAL_CONTROL_OBSERVER
};

// Type 7: loudspeaker input re-panned to another layout.
class LsLsProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
  VEK_UNBUILT_PROCESSOR(LsLsProcessor)
  VEK_UNBUILT_INPUT_CONTROL_OBSERVER
  VEK_UNBUILT_SPATIAL_CONTROL_OBSERVER
};

// Type 8: loudspeaker input encoded to spherical harmonics.
class LsShProcessor : public BaseProcessor, public IInputControlObserver, public ISpatialControlObserver {
  VEK_UNBUILT_PROCESSOR(LsShProcessor)
  VEK_UNBUILT_INPUT_CONTROL_OBSERVER
  VEK_UNBUILT_SPATIAL_CONTROL_OBSERVER
};

// Type 23: ambisonic input analysed into spatial metadata.
class ShAnalysisProcessor : public BaseProcessor {
  VEK_UNBUILT_PROCESSOR(ShAnalysisProcessor)
};

// Type 25: ambisonic input to binaural.
class ShBinProcessor : public BaseProcessor {
  VEK_UNBUILT_PROCESSOR(ShBinProcessor)
};

// Type 26: ambisonic input to a loudspeaker layout.
class ShLsProcessor : public BaseProcessor {
  VEK_UNBUILT_PROCESSOR(ShLsProcessor)
};
