// Spatial filter: the per-band gains of a focus beam.
//
// Once per frame the filter turns the direction analysis of the frame (per band an azimuth and
// elevation in RADIANS and a direct-to-total ratio) into one gain per band: bands whose dominant
// sound lies inside the focus sector get the focus amplification A, bands outside it the
// out-of-focus amplification O, with a linear transition over sector_transition_deg past the edge.
// The raw gain is sqrt of the leaky ratio of direction-weighted to total band energy, where a band
// weighs ratio * h + (1 - ratio) * O. A per-band history of the last H frames (in or out of focus)
// gives a temporal gain 1 / s + s * (frames in focus / H); a make-up gain grows with the number of
// bands in focus; bands below lowest_filter_band and from highest_filter_band up get gains derived
// from their neighbours. The result is compressed (x^0.75 below 1, x^0.5 above), scaled by the
// compensator and blended towards 1 by min(focus gain / 5, filter_gain_limit).
//
// dB values of SF_tunings are power decibels (10^(dB / 10)). Focus angles are DEGREES.
// Construction allocates; Process allocates nothing. Not thread-safe.
#pragma once

#include <memory>
#include <vector>

#include "../engine/buffers.h"
#include "../include/vrprocessor/controls.h"
#include "../tuning/kubcapturedevice.h"

class FIO_TRACE;
struct FIO_GROUP;

namespace algorithm {

class SpatialFilter {
 public:
  // channels: the input channels summed for band energy; bandHighBins: the last bin of each band
  // (at least 32 bands). Raises std::invalid_argument for tunings that fail
  // checkSpatialFilterTunings (focuscheck.h), a null record, a negative channel count or fewer
  // than 32 bands.
  SpatialFilter(SF_tunings const* tunings, int channels, std::vector<int> const& bandHighBins);
  SpatialFilter(SpatialFilter const&) = delete;
  SpatialFilter& operator=(SpatialFilter const&) = delete;

  // A new filter, or null when the constructor refuses the arguments.
  static std::unique_ptr<SpatialFilter> MakeSpatialFilter(SF_tunings const* tunings, int channels,
                                                          std::vector<int> const& bandHighBins);

  // Per-band azimuth, elevation (RADIANS) and ratio of the frame (at least 30 bands each);
  // borrowed until Process.
  void SetParams(float const* azimuth, float const* elevation, float const* ratio);
  // The spectra measured for band energy (borrowed). Spectra with fewer channels or bins than the
  // filter reads contribute no energy.
  void SetInputBufferF(SplitComplexArray const& in);

  void SetFocusAzimuth(float azimuth);          // wrapped into -180 .. 180
  void SetFocusElevation(float elevation);      // clamped to -90 .. 90
  void SetFocusSectorWidth(float width);        // at least 0
  void SetFocusSectorHeight(float height);      // at least 0
  void SetFocusGain(float gain);
  void SetFocusMode(vrprocessor::FocusMode mode);
  void SetFocusEnable(vrprocessor::FocusEnable enable);
  void SetFocusOutputMode(vrprocessor::OutputMode mode);
  // Stores the record unchanged (the focus control has validated it).
  void SetFocusParams(vrprocessor::FocusParams params);
  float GetFocusAzimuth() const { return focus.azimuth; }
  float GetFocusElevation() const { return focus.elevation; }
  float GetFocusSectorWidth() const { return focus.sectorWidth; }
  float GetFocusSectorHeight() const { return focus.sectorHeight; }
  float GetFocusGain() const { return focus.gain; }
  vrprocessor::FocusMode GetFocusMode() const { return focus.mode; }
  vrprocessor::FocusEnable GetFocusEnable() const { return focus.enable; }
  vrprocessor::OutputMode GetFocusOutputMode() const { return focus.outputMode; }
  vrprocessor::FocusParams GetFocusParams() const { return focus; }

  // A copy of the band gains of the last frame (allocates: off the audio path).
  std::vector<float> GetEqGains() const { return bandGains; }
  // The band gains of the last frame, without a copy (the beam reads them per frame).
  std::vector<float> const& EqGains() const { return bandGains; }

  // One frame. With focus enable 0 every gain is 1 and nothing else changes.
  void Process();
  void ApplyBandTemporalGain(int band);
  void ApplyAdditionalFocusGain();

  // Registers ".sf" (option letter 'M') with this filter; nothing without a registry.
  void AddTraces(FIO_TRACE* trace, int rate);

  SplitComplexArray const* input = nullptr;
  std::vector<float> bandGains;
  std::vector<float> totalEnergy;
  std::vector<float> weightedEnergy;
  std::vector<float> temporalGain;
  std::vector<float> additionalGain;
  std::vector<int> bandHighBin;
  std::vector<int> bandLowBin;
  std::vector<int> mostlyOutOfFocus;
  std::vector<std::vector<char>> history;  // [band][H]: 1 = out of focus in that frame
  float const* azimuth = nullptr;
  float const* elevation = nullptr;
  float const* ratio = nullptr;
  int channelCount = 0;
  int bandCount = 0;
  int highBandSpan = 0;
  int highBandCentre = 0;
  int inFocusBandCount = 0;
  int historyPosition = 0;
  float focusAmplification = 1.0f;
  float outOfFocusAmplification = 1.0f;
  float smoothingAmplification = 1.0f;
  float additionalAmplification = 1.0f;
  float compensator = 1.0f;
  vrprocessor::FocusParams focus;
  SF_tunings tuning;

 private:
  bool inputUsable = false;  // the input spectra hold every channel and bin the filter reads
};

// Trace declaration of one filter: ".outOfSector.wav", ".eqGains.wav",
// ".temporalGainingFactor.wav", ".addedGain.wav" (one value per band) and ".frequencyBandHits.wav"
// (the in-focus band count). Returns the OR of the results.
int SpatialFilterTraceGroup(FIO_GROUP* group);

}  // namespace algorithm
