// Noise-microphone suppression on STFT spectra: per channel and each of 32 bands a stationary
// noise estimate seeded and capped by the device's NoiseMicParameters, a decision-directed a-priori
// SNR and a Wiener gain with a tuned floor, applied band by band through an algorithm::Eq.
//
// The per-band tracking is that of the capture front end's noise-microphone module
// (analysis/noisemic.h): the noise estimate only moves while the band power lies below it, never
// exceeds a ceiling that starts at pwNoise and falls to 1.26 times the lowest estimate reached,
// and the gain never falls below 10^(minGain / 20). A band whose minGain is 0 dB or more keeps a
// gain of 1.
//
// It works only in vrprocessor::NoiseSuppressionMode::On and while enabled; otherwise Process
// leaves the spectra and every estimate untouched. Input and output are usually the same spectra
// (gains applied in place).
//
// Construction allocates; Process allocates nothing. Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "../analysis/bandlimits.h"
#include "../analysis/frontend.h"
#include "../analysis/noisemic.h"
#include "../include/vrprocessor/controls.h"
#include "../tuning/kubcapturedevice.h"
#include "bandest.h"
#include "component.h"

class FIO_TRACE;
struct FIO_GROUP;

namespace algorithm {

class NoiseMicrophone : public Component<SplitComplexArray> {
 public:
  // The number of bands, fixed by the parameter record.
  static constexpr int kBands = 32;

  // State of one channel; every vector holds kBands values (fields as in NoiseMicChannel:
  // deviation, norm, minXi, ddFactor (alpha), noiseFactor (beta), noise, noiseCap (ceiling),
  // posterior (previous gamma), gain).
  struct NoiseMicrophoneData : NoiseMicChannel {
    // Advances band `band` by one frame from its band energy and stores the new gain.
    void NoiseMicrophoneGain(float energy, int band);
  };

  // `parameters` is borrowed and must outlive the object. `scale` is the amplitude scale of the
  // incoming spectra (the analysis STFT's forwardScale), `bins` their length (1025 for an FFT of
  // 2048 points). Raises std::invalid_argument for null parameters, a negative channel count,
  // bins outside 2 to 2^30, or limits that are not 32 non-decreasing bins from 0 to bins - 1 (a repeated
  // limit gives an empty band, which scales nothing).
  NoiseMicrophone(NoiseMicParameters const* parameters, int channels, float scale, int bins,
                  algorithmUtils::BandLimits const& limits);
  ~NoiseMicrophone() override;

  static std::unique_ptr<NoiseMicrophone> MakeNoiseMicrophone(NoiseMicParameters const* parameters,
                                                              int channels, float scale, int bins,
                                                              algorithmUtils::BandLimits const& limits);

  // Re-seeds every channel from the parameters: noise and ceiling 10^(pwNoise / 10) (at least the
  // smallest normal float), gains 1.
  void SetNoiseMicrophoneData();
  // Gains of 1 in the equaliser, band estimator reset, re-seed, then stores the mode. Every call
  // starts over, also with the mode already set.
  void SetNoiseSuppressionMode(vrprocessor::NoiseSuppressionMode mode);
  vrprocessor::NoiseSuppressionMode GetNoiseSuppressionMode() const { return mode; }

  // One frame: band energies of the input, new gains per channel and band, gains applied to the
  // output. Does nothing while disabled, outside mode On, or when a buffer is missing or holds
  // fewer channels or bins than the object was built for.
  void Process() override;

  // Registers ".noisemicrophone" (this object) and ".noisemicrophone.bandest" (its band
  // estimator), option letter 'M', frame rate `rate`. Nothing without a registry.
  void AddTraces(FIO_TRACE* trace, int rate);

  NoiseMicParameters const* parameters;  // borrowed
  int fftSize;                           // 2 * bins - 2
  int channelCount;
  int bandCount;  // always kBands
  int binCount;   // spectrum length given at construction
  Eq eq;
  BandEst bandEst;
  std::vector<NoiseMicrophoneData> channelData;  // [channel]
  vrprocessor::NoiseSuppressionMode mode = vrprocessor::NoiseSuppressionMode::Off;
};

// Trace declaration of one noise microphone (the group's state): for each channel ".pwNoise.wav"
// (noise estimates) and ".gain.wav" (band gains), 32 values per frame at 32 x the group's frame
// rate. Returns the OR of the results.
int NoiseMicrophoneTraceGroup(FIO_GROUP* group);

}  // namespace algorithm
