/*
 * Applies and reads back the noise suppression and high-pass settings of the capture stages, and
 * registers the traces of the gain control, its limiter and the noise stage. Requested settings
 * are mapped to internal modes, and a setter runs only when the mapped mode differs from the
 * stored one. The apply functions return 1 on a null argument and 0 otherwise, even when nothing
 * changed.
 */
#include "frontendcontrols.h"

#include "agclimiter.h"
#include "baseprocessor.h"
#include "fio_trace.h"

int ApplyNoiseSuppressionMode(NoiseMicData* noiseMic, int const* bandLimits, vrprocessor::NoiseSuppressionMode mode) {
  if (!noiseMic || !bandLimits) return 1;
  int const internal = MapNoiseSuppressionMode(mode);
  if (internal != noiseMic->mode) SetNoiseMicMode(noiseMic, bandLimits, internal);
  return 0;
}

vrprocessor::NoiseSuppressionMode ReadNoiseSuppressionMode(NoiseMicData const* noiseMic) {
  // Internal mode 0 is the one read as On; any other mode, or a null pointer, reads as Off.
  return noiseMic && noiseMic->mode == 0 ? vrprocessor::NoiseSuppressionMode::On
                                         : vrprocessor::NoiseSuppressionMode::Off;
}

int ApplyHpFilterCutoff(HpFilterData* hpFilter, vrprocessor::HpFilterCutoff cutoff) {
  if (!hpFilter) return 1;
  int const internal = MapHpFilterCutoff(cutoff);
  if (internal != hpFilter->mode) SetHpFilterCutoffMode(hpFilter, internal);
  return 0;
}

vrprocessor::HpFilterCutoff ReadHpFilterCutoff(HpFilterData const* hpFilter) {
  if (!hpFilter) return vrprocessor::HpFilterCutoff::Off;
  // The stored mode goes through the same mapping as in ApplyHpFilterCutoff, so reading back
  // relies on that mapping being its own inverse.
  return static_cast<vrprocessor::HpFilterCutoff>(
      MapHpFilterCutoff(static_cast<vrprocessor::HpFilterCutoff>(hpFilter->mode)));
}

void AddCaptureFrontEndTraces(AgcData* agc, NoiseMicData* noiseMic, FIO_TRACE* trace,
                              vrprocessor::ProcessorConfig const& config) {
  // If either pointer is null, no traces are added, not even those of the other stage.
  if (!agc || !noiseMic) return;
  AddAgcTraces(agc, trace, false);
  AddAgcLimiterTraces(agc->limiter, trace, fio_frame_rate(config.sampleRate, config.frameSize));
  AddNoiseMicTraces(noiseMic, trace, false);
}
