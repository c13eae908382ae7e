// Sound-source localisation and tracking for the phone capture road.
//
// Every frame SourceLocalization reads the direction analysis from the processor's
// analysis-metadata control (per band and direction an azimuth, an elevation and a direct-to-total
// ratio, per band an energy) and adds each direction, weighted by band weight x energy x ratio,
// to a decaying histogram over the sphere grid (sphedots.h). Once per analysis period of P frames
// it takes up to four histogram peaks and feeds them to the SourceTracker, which keeps tracked
// SoundSource objects with stable identifiers: a peak within a chord of 0.5 (about 29 degrees) of a
// source pulls it closer and adds to its strength, any other peak starts a new source, strengths
// halve every period, and sources at least four periods old merge into a stronger neighbour within
// the same chord. IsParamChanged reports the sector strengths and the strongest sources once per
// result, with strengths mapped from -40 .. +10 dB to 0 .. 100.
//
// The settings are the device's "soundsource" tuning record (SoundSourceParameters). Angles are
// RADIANS inside and in the metadata, whole DEGREES in the reported records. Construction
// allocates; Process and IsParamChanged allocate nothing once the caller's record has grown to its
// size.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../tuning/devconfig.h"
#include "sphedots.h"
#include "vector3d.h"
#include "vrprocessor/controls.h"
#include "vrprocessor/metadata.h"

namespace algorithm {

// Band weights a "soundsource" record must give: one per analysis band.
constexpr int kSoundSourceBandCount = 32;

// Checks a "soundsource" record before SourceLocalization is built from it. A record that enables
// nothing (source_num <= 0 and no sectors) always passes. An enabled record is refused when
// source_freq is not a positive finite number, when it gives fewer than 32 band_weights, or when
// their sum is not positive. On refusal returns false and, when reason is not null, stores a short
// text naming the field.
bool CheckSoundSourceParameters(SoundSourceParameters const& params, std::string* reason);

class SoundSource {
 public:
  // Normalises the direction, age 0, the next identifier, strength max(strength, 0).
  SoundSource(Vector3D const& direction, float strength);

  Vector3D const& Direction() const { return direction; }
  float Strength() const { return strength; }
  int Age() const { return age; }
  int Id() const { return id; }
  // RADIANS.
  float Azimuth() const { return direction.Azimuth(); }
  float Elevation() const { return direction.Elevation(); }
  // Whole DEGREES; a rounded azimuth of 180 is -180.
  int AzimuthDeg() const;
  int ElevationDeg() const;
  float DistanceTo(Vector3D const& v) const { return direction.DistanceTo(v); }
  float DistanceTo(SoundSource const& s) const { return direction.DistanceTo(s.direction); }
  // direction += rate (target - direction), normalised.
  void MoveTowards(Vector3D const& target, float rate);
  // Strength-weighted mean direction and summed strength; nothing when the sum is within 1e-10
  // of 0.
  void MergeWith(SoundSource const& other);
  // Stores max(value, 0); NaN stores 0.
  void SetStrength(float value);
  // Saturates at the largest int.
  void IncrementAge();
  static bool StrengthGreaterThan(SoundSource const& a, SoundSource const& b) { return a.strength > b.strength; }

  // Class-wide identifier source: 0 for the first source of the process, one more per source,
  // never reset. Atomic, so trackers on different threads never hand out the same identifier.
  static std::atomic<int> s_idCounter;

 private:
  Vector3D direction;
  float strength;
  int age;
  int id;
};

class SourceTracker {
 public:
  SourceTracker();

  // One analysis period: halve and age every source, add each peak at half its strength, merge,
  // then drop old sources beyond 16.
  void ProcessDirectionEstimates(std::vector<DirectionEstimate> const& peaks);
  // Updates the nearest source within a chord of 0.5 or starts a new one (strength > 5e-4).
  void AddDirectionEstimate(Vector3D const& direction, float strength);
  // Merges each source of age 4 or more into the first stronger-ranked source within a chord of
  // 0.5, then sorts by falling strength.
  void MergeSources();
  // While more than 16 sources remain, removes sources of age 4 or more from the weakest end;
  // younger sources stay even beyond 16.
  void RemoveWeakSources();
  // Strongest first after each period.
  std::vector<SoundSource> const& GetSoundSources() const { return sources; }
  void Reset() { sources.clear(); }

 private:
  void SortByStrength();

  std::vector<SoundSource> sources;
};

class SourceLocalization {
 public:
  // Reads the device's "soundsource" record. It is enabled when source_num > 0 or it has sectors
  // and the control's dynamic metadata holds at least one direction. An enabled record that
  // CheckSoundSourceParameters refuses, or a frame size or sample rate below 1, throws
  // std::invalid_argument. scale is the analysis STFT's forward scale; energies are multiplied by
  // its square. The control is borrowed and must outlive this object.
  SourceLocalization(devconfig::DeviceConfig const& config, vrprocessor::IAnalysisMetadataControl const& metadata,
                     int frameSize, int sampleRate, float scale);

  bool IsEnabled() const { return enabled; }
  // Frames per analysis period.
  int GetAnalysisPeriod() const { return period; }

  void SetIndicationMode(vrprocessor::SourceLocalizationIndicationMode mode) { indicationMode = mode; }
  vrprocessor::SourceLocalizationIndicationMode GetIndicationMode() const { return indicationMode; }
  // Switching from 0 to 1 starts from scratch (Reset); switching to 0 freezes the state.
  void SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode);
  vrprocessor::SourceLocalizationProcessingMode GetProcessingMode() const { return processingMode; }
  void Reset();

  // One frame of metadata into the histogram; every P-th frame a new result.
  void Process();
  // When a new result is ready and both modes are 1: fills out with the sectors (in tuning order),
  // then up to source_num tracked sources (strongest first, down to the first one too weak to
  // report), clears the ready flag and returns true when anything was written. Otherwise returns
  // false and leaves out alone.
  bool IsParamChanged(vrprocessor::SourceLocalizationParams& out);
  // 0 when s <= 1e-4, else clamp((10 log10 s + 40) / 50, 0, 1).
  float MapStrength(float s) const;

 private:
  bool enabled = false;
  vrprocessor::SourceLocalizationIndicationMode indicationMode = vrprocessor::SourceLocalizationIndicationMode::Off;
  vrprocessor::SourceLocalizationProcessingMode processingMode = vrprocessor::SourceLocalizationProcessingMode::Off;
  std::vector<float> bandWeights;
  int sourceCount = 0;
  int period = 1;
  int frameCounter = 0;
  bool resultReady = false;
  float weightNormaliser = 0.0f;
  vrprocessor::IAnalysisMetadataControl const* metadata;
  std::unique_ptr<SphedotsHistogram> histogram;
  std::unique_ptr<SourceTracker> tracker;
};

}  // namespace algorithm
