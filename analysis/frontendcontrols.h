// Control callbacks shared by the microphone processors for the front-end modules they own: the
// noise-suppression switch of the noise-mic module, the high-pass cutoff and the front-end traces.
#pragma once

#include "agc.h"
#include "vrprocessor/controls.h"
#include "hpfilter.h"
#include "noisemic.h"
#include "vrprocessor/processor_config.h"

class FIO_TRACE;

// Switches the module to the mode's internal value (re-seeding it) when that differs from its
// current one; bandLimits are the limits the module was built with. 1 without a module, else 0.
int ApplyNoiseSuppressionMode(NoiseMicData* noiseMic, int const* bandLimits, vrprocessor::NoiseSuppressionMode mode);
// On when the module suppresses (internal mode 0); off without a module.
vrprocessor::NoiseSuppressionMode ReadNoiseSuppressionMode(NoiseMicData const* noiseMic);

// Sets the filter's cutoff when it differs from the current one. 1 without a filter, else 0.
int ApplyHpFilterCutoff(HpFilterData* hpFilter, vrprocessor::HpFilterCutoff cutoff);
// The filter's cutoff; off without a filter.
vrprocessor::HpFilterCutoff ReadHpFilterCutoff(HpFilterData const* hpFilter);

// The AGC, limiter and noise-mic traces of a processor; nothing without both modules.
void AddCaptureFrontEndTraces(AgcData* agc, NoiseMicData* noiseMic, FIO_TRACE* trace,
                              vrprocessor::ProcessorConfig const& config);
