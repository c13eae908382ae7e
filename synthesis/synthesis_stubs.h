// The synthesis processors: transport audio plus spatial metadata to binaural, loudspeaker,
// decomposition or ambisonic output. Their processing is not built yet: each class is a stand-in
// (unbuiltprocessor.h) under its final name, bases and registry key.
#pragma once

#include "metadatacontrol.h"
#include "unbuiltprocessor.h"

// Type 31.
class SynthesisShProcessor : public BaseProcessor, public ISynthesisMetadataControlObserver {
  VEK_UNBUILT_PROCESSOR(SynthesisShProcessor)
  VEK_UNBUILT_SYNTHESIS_METADATA_OBSERVER
};
