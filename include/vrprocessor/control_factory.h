// Control lookup: a processor's control by interface type, without knowing the processor's class.
//
//   vrprocessor::IFocusControl* focus =
//       vrprocessor::ControlFactory::GetControl<vrprocessor::IFocusControl>(processor);
//
// I is one of the control interfaces of controls.h and metadata.h (IInputChannelControl,
// IOutputChannelControl, IInputSpatialControl, ISourceOrientationControl, ISourceFlipControl,
// IDecompositionControl, IListenerControl, IAgcControl, IAnalysisMetadataControl,
// ISynthesisMetadataControl, IFocusControl, IVbapControl, IGainEstimationControl,
// IHpFilterControl, IWindNoiseControl, ICustomControl, ISourceLocalizationControl); H is the
// holder type. A null holder, a processor that does not offer the control, or one whose Init has
// not created it yet, gives false or null. Lookups create nothing and never throw.
#pragma once

#include "vekaudiocodec/export.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/iprocessor.h"
#include "vrprocessor/metadata.h"

namespace vrprocessor {

class VEK_API ControlFactory {
 public:
  ControlFactory() = default;
  ~ControlFactory() = default;

  // Whether the holder's processor offers control I.
  template <class I, class H>
  static bool SupportControl(H const* holder);
  // The holder's control I (not owned), or null.
  template <class I, class H>
  static I* GetControl(H const* holder);
};

}  // namespace vrprocessor
