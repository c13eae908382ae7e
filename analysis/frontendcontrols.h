// Control callbacks shared by the microphone processors for the front-end modules they own: the
// noise-suppression switch of the noise-mic module, the high-pass cutoff and the front-end traces.
#pragma once

#include <exception>
#include <new>

#include "agc.h"
#include "logger_registry.h"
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

// The DoInit of a microphone processor: build() (0 on success), and reset() on any failure. An
// exception other than std::bad_alloc is logged under `tag` and gives 1; std::bad_alloc passes on
// to the base, which reports the failure.
template <class Build, class Reset>
unsigned int BuildOrReset(char const* tag, vrprocessor::ProcessorConfig const& config, Build build, Reset reset) {
  try {
    unsigned int const result = build();
    if (result != 0) reset();
    return result;
  } catch (std::bad_alloc const&) {
    reset();
    throw;
  } catch (std::exception const& e) {
    VEKLOGTAG_INFO(tag, "device \"%s\" not usable: %s", config.device.c_str(), e.what());
    reset();
    return 1;
  }
}
