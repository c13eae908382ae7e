// MixerProcessor (processor type 22): sums the planar inputs of several engine streams onto the
// engine's output channels. Not built yet: a stand-in whose Init and Process return 1.
#pragma once

#include "controlobservers.h"
#include "unbuiltprocessor.h"

class MixerProcessor : public BaseProcessor, public IInputControlObserver {
  VEK_UNBUILT_PROCESSOR(MixerProcessor)
  VEK_UNBUILT_INPUT_CONTROL_OBSERVER
};
