// Sound-source localisation: histogram accumulation, source tracking and reporting.
#include "sourcelocalization.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

namespace algorithm {

namespace {

// Turns per-band direction metadata into a ranked list of sound sources with lasting identifiers.
// Process adds weighted directions to the histogram each frame; after period frames the
// histogram's peaks go to the tracker, and the result waits behind resultReady until
// IsParamChanged reads it. The tracker re-sorts its list by falling strength after every step that
// can disturb the order, because merging, removal and reporting rely on it. The histogram and
// tracker exist only when enabled is true, so Reset, Process and IsParamChanged test that flag
// first.
constexpr float kRadToDeg = 180.0f / 3.14159265358979f;
// Chord between unit vectors below which a peak belongs to a source (about 29 degrees).
constexpr float kSameSourceDistance = 0.5f;
constexpr int kMaxSources = 16;
// Counted in analysis periods. New sources are added after the ageing pass, so a source ends its
// first period at age 0 and reaches 4 four periods later.
constexpr int kMatureAge = 4;
constexpr int kMaxPeaks = 4;

// NaN gives 0: the comparison 0 < NaN is false, so std::max keeps its first argument.
float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

}  // namespace

bool CheckSoundSourceParameters(SoundSourceParameters const& params, std::string* reason) {
  auto refuse = [reason](const char* text) {
    if (reason != nullptr) *reason = text;
    return false;
  };
  if (params.source_num <= 0 && params.sectors.empty()) return true;
  if (!std::isfinite(params.source_freq) || !(params.source_freq > 0.0f)) {
    return refuse("soundsource: source_freq must be a positive number");
  }
  if (params.band_weights.size() < static_cast<std::size_t>(kSoundSourceBandCount)) {
    return refuse("soundsource: band_weights needs 32 values");
  }
  float sum = 0.0f;
  for (float w : params.band_weights) sum += w;
  // The negated test also refuses a NaN sum, which sum <= 0 would let through. The constructor
  // divides by this sum.
  if (!(sum > 0.0f)) return refuse("soundsource: band_weights must have a positive sum");
  return true;
}

// ---- SoundSource

std::atomic<int> SoundSource::s_idCounter{0};

// Only this constructor draws an identifier, so copies and moves inside the tracker's vector keep
// theirs. Relaxed order is enough because the counter has to be unique but does not publish other
// data.
SoundSource::SoundSource(Vector3D const& direction, float strength)
    : direction(direction), strength(0.0f), age(0), id(s_idCounter.fetch_add(1, std::memory_order_relaxed)) {
  this->direction.Normalize();
  SetStrength(strength);
}

int SoundSource::AzimuthDeg() const {
  int const a = RoundHalfAway(Azimuth() * kRadToDeg);
  return a < 180 ? a : -180;
}

int SoundSource::ElevationDeg() const { return RoundHalfAway(Elevation() * kRadToDeg); }

// The straight-line blend falls inside the unit sphere, hence the renormalising. Rate 0 keeps the
// direction and rate 1 lands on the target.
void SoundSource::MoveTowards(Vector3D const& target, float rate) {
  direction += rate * (target - direction);
  direction.Normalize();
}

void SoundSource::MergeWith(SoundSource const& other) {
  float const sum = strength + other.strength;
  if (std::fabs(sum) <= 1e-10f) return;
  direction = (strength * direction + other.strength * other.direction) / sum;
  direction.Normalize();
  SetStrength(sum);
}

void SoundSource::SetStrength(float value) { strength = value > 0.0f ? value : 0.0f; }

void SoundSource::IncrementAge() {
  if (age < INT_MAX) ++age;
}

// ---- SourceTracker

SourceTracker::SourceTracker() {
  // At most 16 mature sources stay, plus those born in the last four periods (four peaks each),
  // plus one period's new peaks: room for all of them without growing per period.
  sources.reserve(kMaxSources + (kMatureAge + 1) * kMaxPeaks);
}

void SourceTracker::SortByStrength() {
  // Insertion sort: stable and allocation-free for these short lists.
  for (std::size_t i = 1; i < sources.size(); ++i) {
    // The strict comparison stops at equal strengths, so ties keep their order.
    for (std::size_t j = i; j > 0 && SoundSource::StrengthGreaterThan(sources[j], sources[j - 1]); --j) {
      std::swap(sources[j], sources[j - 1]);
    }
  }
}

void SourceTracker::ProcessDirectionEstimates(std::vector<DirectionEstimate> const& peaks) {
  for (SoundSource& s : sources) {
    // Decay and ageing come before the new peaks, which therefore enter undecayed at age 0. With
    // the halved peaks below, a steady peak of 0.8 gives 0.4, 0.6, 0.7 and so on towards 0.8.
    s.SetStrength(s.Strength() * 0.5f);
    s.IncrementAge();
  }
  for (DirectionEstimate const& peak : peaks) AddDirectionEstimate(peak.direction, 0.5f * peak.strength);
  SortByStrength();
  MergeSources();
  RemoveWeakSources();
}

// Peaks are handled one after another, so a source started by one peak can absorb a later peak of
// the same period.
void SourceTracker::AddDirectionEstimate(Vector3D const& direction, float strength) {
  if (!sources.empty()) {
    std::size_t nearest = 0;
    float best = sources[0].DistanceTo(direction);
    for (std::size_t i = 1; i < sources.size(); ++i) {
      float const d = sources[i].DistanceTo(direction);
      if (d < best) {
        best = d;
        nearest = i;
      }
    }
    if (best < kSameSourceDistance) {
      if (strength > 1e-6f) {
        SoundSource& s = sources[nearest];
        // The rate grows with level: strength 0.001 is -30 dB, giving 30 / 50 = 0.6 and a rate of
        // 0.3; from 0.1 upwards it stays at 0.5. The test above keeps the logarithm's argument
        // positive.
        s.MoveTowards(direction, 0.5f * Clamp01((10.0f * std::log10(strength) + 60.0f) / 50.0f));
        s.SetStrength(s.Strength() + strength);
      }
      // A peak near a source ends here even when too weak to update it, so it cannot start a
      // duplicate.
      return;
    }
  }
  if (strength > 5e-4f) sources.emplace_back(direction, strength);
}

// Needs the list sorted, so that a lower index means a stronger source. Walking from the weak end
// means an erase shifts only entries already visited. Young sources are not merged away but can
// absorb older ones.
void SourceTracker::MergeSources() {
  for (std::size_t i = sources.size(); i-- > 0;) {
    if (sources[i].Age() < kMatureAge) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (sources[j].DistanceTo(sources[i]) < kSameSourceDistance) {
        sources[j].MergeWith(sources[i]);
        sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  // Merged strengths have grown, so the earlier order may no longer hold.
  SortByStrength();
}

void SourceTracker::RemoveWeakSources() {
  // The size is read again after each removal. With 18 sources of which the weakest is young, that
  // one is skipped and the next two mature ones go.
  for (std::size_t i = sources.size(); i-- > 0 && sources.size() > static_cast<std::size_t>(kMaxSources);) {
    if (sources[i].Age() >= kMatureAge) sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// ---- SourceLocalization

SourceLocalization::SourceLocalization(devconfig::DeviceConfig const& config,
                                       vrprocessor::IAnalysisMetadataControl const& metadata, int frameSize,
                                       int sampleRate, float scale)
    : metadata(&metadata) {
  SoundSourceParameters const* params = config.GetSoundSourceParameters();
  // A record that enables nothing returns before the checks below, so it does not throw even for a
  // bad frame size.
  if (params == nullptr || (params->source_num <= 0 && params->sectors.empty())) return;
  std::string reason;
  if (!CheckSoundSourceParameters(*params, &reason)) throw std::invalid_argument(reason);
  if (frameSize < 1 || sampleRate < 1) throw std::invalid_argument("source localisation: bad frame size or rate");
  auto const* dynamic = metadata.GetDynamicMetadata();
  int const directions = dynamic != nullptr ? dynamic->Directions() : 0;
  if (directions < 1) return;

  bandWeights = params->band_weights;
  sourceCount = params->source_num;
  // At 48000 Hz, 480 samples per frame and source_freq 10 this gives 48000 / 4800 = 10 frames. The
  // clamp below works in double because converting an out-of-range value to int is undefined.
  double const frames = std::round(sampleRate / (static_cast<double>(params->source_freq) * frameSize));
  period = static_cast<int>(std::min(std::max(frames, 1.0), static_cast<double>(INT_MAX)));
  float weightSum = 0.0f;
  for (float w : bandWeights) weightSum += w;
  // Divides out the band-weight sum, the directions and the frames of a period, so strengths do
  // not scale with those counts. The scale is squared because it applies to energies.
  weightNormaliser = scale * scale / weightSum / static_cast<float>(directions) / static_cast<float>(period);
  // The power shrinks by 10^6 per second of period: 0.1 s gives 1 - 10^-0.6, about 0.75.
  float const gain = static_cast<float>(1.0 - std::pow(10.0, -6.0 * period * frameSize / sampleRate));
  histogram = std::make_unique<SphedotsHistogram>(gain, kMaxPeaks);
  tracker = std::make_unique<SourceTracker>();
  for (SectorParameters const& s : params->sectors) {
    histogram->InitializeSector(s.id, s.azimuth, s.elevation, s.width, s.height);
  }
  enabled = true;
}

void SourceLocalization::SetProcessingMode(vrprocessor::SourceLocalizationProcessingMode mode) {
  // Compares with the old mode, so it must run before the assignment; setting On again while
  // already On keeps the state.
  if (mode == vrprocessor::SourceLocalizationProcessingMode::On &&
      processingMode == vrprocessor::SourceLocalizationProcessingMode::Off && enabled) {
    Reset();
  }
  processingMode = mode;
}

void SourceLocalization::Reset() {
  if (!enabled) return;
  histogram->Reset();
  tracker->Reset();
  frameCounter = 0;
  resultReady = false;
}

void SourceLocalization::Process() {
  if (!enabled || processingMode != vrprocessor::SourceLocalizationProcessingMode::On) return;
  auto const* dynamic = metadata->GetDynamicMetadata();
  if (dynamic != nullptr) {
    std::vector<float> const& energy = dynamic->GetEnergyBands();
    // The smallest size bounds every index used below. A negative band count is raised to 0 first,
    // since the cast would turn it into a huge value.
    std::size_t const bandLimit = std::min({static_cast<std::size_t>(std::max(dynamic->Bands(), 0)),
                                            bandWeights.size(), energy.size()});
    for (int d = 0; d < dynamic->Directions(); ++d) {
      auto const* dir = dynamic->GetDirectionMetadata(d);
      if (dir == nullptr) continue;
      std::size_t const bands =
          std::min({bandLimit, dir->azimuth.size(), dir->elevation.size(), dir->ratio.size()});
      for (std::size_t b = 0; b < bands; ++b) {
        float const w = weightNormaliser * bandWeights[b] * energy[b] * dir->ratio[b];
        // Skips zero weights and also NaN, which fails the comparison.
        if (w > 0.0f) histogram->AddEstimate(dir->azimuth[b], dir->elevation[b], w);
      }
    }
  }
  // Frames without metadata count too, so a period keeps its length.
  if (++frameCounter >= period) {
    histogram->ProcessEstimates();
    tracker->ProcessDirectionEstimates(histogram->GetPeaks());
    frameCounter = 0;
    resultReady = true;
  }
}

bool SourceLocalization::IsParamChanged(vrprocessor::SourceLocalizationParams& out) {
  if (!enabled || !resultReady || indicationMode != vrprocessor::SourceLocalizationIndicationMode::On ||
      processingMode != vrprocessor::SourceLocalizationProcessingMode::On) {
    return false;
  }
  // From here the result is consumed, even when it yields no records.
  out.clear();
  for (SectorStrength const& s : histogram->GetSectorStrengths()) {
    out.push_back({s.id, s.azimuth, s.elevation, RoundHalfAway(100.0f * MapStrength(s.strength))});
  }
  std::vector<SoundSource> const& sources = tracker->GetSoundSources();
  // The signed comparison lets a source count of 0 or less report sectors alone.
  for (std::size_t i = 0; i < sources.size() && static_cast<long long>(i) < sourceCount; ++i) {
    float const m = MapStrength(sources[i].Strength());
    // The list falls in strength, so every later source would map to 0 as well.
    if (!(m > 0.0f)) break;
    out.push_back({sources[i].Id(), sources[i].AzimuthDeg(), sources[i].ElevationDeg(), RoundHalfAway(100.0f * m)});
  }
  resultReady = false;
  return !out.empty();
}

float SourceLocalization::MapStrength(float s) const {
  // The negated test also sends NaN to 0 and keeps the logarithm away from zero and negative
  // input. For example, 0.01 is -20 dB and maps to 20 / 50 = 0.4, reported as 40.
  if (!(s > 1e-4f)) return 0.0f;
  return Clamp01((10.0f * std::log10(s) + 40.0f) / 50.0f);
}

}  // namespace algorithm
