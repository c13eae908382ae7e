// MicBinProcessor (processor type 15).
//
// Microphones to two binaural channels through the binaural synthesis (type 27). At frame size
// 512 the camera analysis (type 11) passes all N microphones on, planar; at 960 and 1024 the phone
// analysis (type 9) hands over two transport channels, planar at 960 and as 1025-bin spectra at
// 1024, and the device name reaches the renderer too. The listener orientation goes to the
// renderer. The renderer has no source-orientation or flip control, so those controls of this
// chain change nothing; at 512 the camera analysis has no focus, so the focus control keeps its
// single beam and drives nothing.
#pragma once

#include "compositeprocessor.h"

class MicBinProcessor : public CompositeProcessor {
 public:
  static vrprocessor::IProcessor* Create();
  // Installs the type's rule set; the stages are built by Init.
  MicBinProcessor();

 protected:
  CompositeConfig DoGetConfig(vrprocessor::ProcessorConfig const& config) const override;
};
