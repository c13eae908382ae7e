// Spatial filter: the per-band gains of a focus beam.
#include "spatialfilter.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "../engine/bandtables.h"
#include "../engine/fio_trace.h"
#include "../engine/transforms.h"
#include "focuscheck.h"

namespace algorithm {

namespace {

// Computes one gain per frequency band that favours sound arriving from inside a focus sector.
// Process compares each band's direction with the sector, records the outcome in a ring of past
// frames, and forms a raw gain from two leaky energy sums. ApplyBandTemporalGain then scales it by
// that band's history, and once every band is visited ApplyAdditionalFocusGain shapes the whole
// curve. SetParams and SetInputBufferF store borrowed pointers, so they come before Process and
// their data must stay alive through it.
constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831853f;
constexpr float kPi = 3.14159265f;
// Bands the filter always visits: 3 .. 29.
constexpr int kFirstVisitedBand = 3;
constexpr int kVisitedBandsEnd = 30;
// Equals 30 - 3 and scales the in-focus count in ApplyAdditionalFocusGain, so it has to change
// together with the two bounds above.
constexpr float kVisitedBandCount = 27.0f;

float powerDb(float dB) { return std::pow(10.0f, dB / 10.0f); }

}  // namespace

SpatialFilter::SpatialFilter(SF_tunings const* tunings, int channels,
                             std::vector<int> const& bandHighBins) {
  // The null test comes first because the next check dereferences the pointer.
  if (!tunings) throw std::invalid_argument("spatial filter: no tunings");
  std::string reason;
  if (!checkSpatialFilterTunings(*tunings, &reason)) throw std::invalid_argument("spatial filter: " + reason);
  if (channels < 0) throw std::invalid_argument("spatial filter: negative channel count");
  if (bandHighBins.size() < static_cast<size_t>(kFreqBands)) {
    throw std::invalid_argument("spatial filter: fewer than 32 bands");
  }
  // The record is copied, so the caller's tunings need not outlive the constructor.
  tuning = *tunings;
  int const nb = static_cast<int>(bandHighBins.size());
  int const H = tuning.number_of_history_frames;
  int const hi = tuning.highest_filter_band;
  bandCount = nb;
  channelCount = channels;
  bandGains.assign(nb, 1.0f);
  totalEnergy.assign(nb, 0.0f);
  weightedEnergy.assign(nb, 0.0f);
  temporalGain.assign(nb, 1.0f);
  additionalGain.assign(nb, 1.0f);
  bandHighBin = bandHighBins;
  bandLowBin.assign(nb, 0);
  // Bands adjoin without gaps: high bins 3, 7, 12 give the ranges 0-3, 4-7 and 8-12.
  for (int b = 1; b < nb; ++b) bandLowBin[b] = bandHighBin[b - 1] + 1;
  mostlyOutOfFocus.assign(nb, 1);
  history.assign(nb, std::vector<char>(H, 1));
  // Half the ring starts in focus, so the temporal gain begins mid-range. With H = 8 that is four
  // zeros, and since 4 <= 8 / 2 counts as mostly out of focus, it agrees with the flag's initial
  // 1.
  for (auto& h : history) std::fill(h.begin(), h.begin() + H / 2, 0);
  // Makes the position x in ApplyAdditionalFocusGain reach 1 at the last band: with 32 bands and
  // hi = 20 the span is 11, and band 31 gives 11 / 11.
  highBandSpan = nb - 1 - hi;
  // Midpoint between hi and 30; hi = 20 gives 25. ApplyAdditionalFocusGain averages the temporal
  // gains around it.
  highBandCentre = 30 - (30 - hi) / 2;
  focusAmplification = powerDb(tuning.focus_amplification_dB);
  outOfFocusAmplification = powerDb(tuning.out_of_focus_amplification_dB);
  // The floor of 1 keeps the reciprocal taken in ApplyBandTemporalGain at or below 1.
  smoothingAmplification = std::max(powerDb(tuning.focus_smoothing_amplification_dB), 1.0f);
  // With a floor of 1, the factor a - 1 in the make-up gain cannot go negative, so more bands in
  // focus never lower that gain.
  additionalAmplification = std::max(powerDb(tuning.focus_additional_amplification_dB), 1.0f);
  compensator = powerDb(tuning.focus_compensator_dB);
  // Direction, gain and mode at FocusParams' defaults; a wide sector, switched off.
  focus.sectorWidth = 100.0f;
  focus.sectorHeight = 100.0f;
  focus.enable = vrprocessor::FocusEnable::Off;
}

std::unique_ptr<SpatialFilter> SpatialFilter::MakeSpatialFilter(SF_tunings const* tunings, int channels,
                                                                std::vector<int> const& bandHighBins) {
  try {
    return std::make_unique<SpatialFilter>(tunings, channels, bandHighBins);
  } catch (std::invalid_argument const&) {
    // Only refused arguments become null; other exceptions, such as a failed allocation, still
    // reach the caller.
    return nullptr;
  }
}

void SpatialFilter::SetParams(float const* az, float const* el, float const* r) {
  azimuth = az;
  elevation = el;
  ratio = r;
}

void SpatialFilter::SetInputBufferF(SplitComplexArray const& in) {
  input = &in;
  int lastBin = 0;
  // Only bands from lo up to hi - 1 have their energy measured, so only their bins must exist.
  // When the spectra are too small, Process takes the energy as 0 and the leaky sums just decay.
  for (int b = tuning.lowest_filter_band; b < tuning.highest_filter_band; ++b) {
    lastBin = std::max(lastBin, bandHighBin[b]);
  }
  inputUsable = in.channels >= channelCount && in.bins > lastBin;
}

void SpatialFilter::SetFocusAzimuth(float a) { focus.azimuth = transforms::wrap_m180_180(a); }

void SpatialFilter::SetFocusElevation(float e) { focus.elevation = std::min(std::max(e, -90.0f), 90.0f); }
void SpatialFilter::SetFocusSectorWidth(float w) { focus.sectorWidth = std::max(w, 0.0f); }
void SpatialFilter::SetFocusSectorHeight(float h) { focus.sectorHeight = std::max(h, 0.0f); }
void SpatialFilter::SetFocusGain(float g) { focus.gain = g; }
void SpatialFilter::SetFocusMode(vrprocessor::FocusMode m) { focus.mode = m; }
void SpatialFilter::SetFocusEnable(vrprocessor::FocusEnable e) { focus.enable = e; }
void SpatialFilter::SetFocusOutputMode(vrprocessor::OutputMode m) { focus.outputMode = m; }
void SpatialFilter::SetFocusParams(vrprocessor::FocusParams p) { focus = p; }

void SpatialFilter::Process() {
  // Gives the result for the switched-off case and the starting value for bands the loop below
  // does not visit.
  std::fill(bandGains.begin(), bandGains.end(), 1.0f);
  if (focus.enable == vrprocessor::FocusEnable::Off) return;

  int const lo = tuning.lowest_filter_band;
  int const hi = tuning.highest_filter_band;
  float const t = tuning.sector_transition_deg * kDegToRad;
  float const alpha = tuning.ene_estimation_IIR_factor;
  float const A = focusAmplification;
  float const O = outOfFocusAmplification;
  float const focusAz = focus.azimuth * kDegToRad;
  float const focusEl = focus.elevation * kDegToRad;
  float const halfWidth = focus.sectorWidth * kDegToRad / 2.0f;
  float const halfHeight = focus.sectorHeight * kDegToRad / 2.0f;

  // Counts afresh each frame; ApplyAdditionalFocusGain reads the total after the loop.
  inFocusBandCount = 0;
  int const end = std::max(hi, kVisitedBandsEnd);
  for (int b = std::min(lo, kFirstVisitedBand); b < end; ++b) {
    float d = std::fabs(azimuth[b] - focusAz);
    while (d > kTwoPi) d -= kTwoPi;
    // Takes the shorter way round the circle: azimuth 3.0 against focus -3.0 differs by 6.0, which
    // becomes about 0.28.
    if (d > kPi) d = kTwoPi - d;
    // The larger overshoot decides, so it is negative only when the direction lies inside both
    // width and height. Being 0.1 inside in elevation but 0.2 outside in azimuth gives 0.2.
    float const excess = std::max(std::fabs(elevation[b] - focusEl) - halfHeight, d - halfWidth);
    float h;
    if (excess < 0.0f) {
      h = A;
      history[b][historyPosition] = 0;
      ++inFocusBandCount;
    } else if (excess < t) {
      // Here 0 <= excess < t, so t is positive and the division is defined. A quarter of the way
      // out gives 0.75 A + 0.25 O, yet the history still records the frame as out of focus.
      float const x = excess / t;
      h = x * O + (1.0f - x) * A;
      history[b][historyPosition] = 1;
    } else {
      h = O;
      history[b][historyPosition] = 1;
    }
    float& G = bandGains[b];
    if (b >= lo && b < hi) {
      float E = 0.0f;
      if (inputUsable) {
        for (int ch = 0; ch < channelCount; ++ch) {
          float const* re = input->data[ch].real;
          float const* im = input->data[ch].imag;
          for (int k = bandLowBin[b]; k <= bandHighBin[b]; ++k) E += re[k] * re[k] + im[k] * im[k];
        }
      }
      // Both sums use the same leak, so a steady band's gain does not depend on alpha.
      totalEnergy[b] = alpha * totalEnergy[b] + E;
      weightedEnergy[b] = alpha * weightedEnergy[b] + (ratio[b] * h + (1.0f - ratio[b]) * O) * E;
      // The small constant avoids 0 / 0 in silence. The gain is then 0, which is replaced by 1
      // below.
      G = std::sqrt(weightedEnergy[b] / (totalEnergy[b] + 1e-12f));
    } else {
      G = 1.0f;
    }
    if (G == 0.0f) G = 1.0f;
    // Needs this frame's history entry, written above.
    ApplyBandTemporalGain(b);
  }
  // Runs after the loop because it reads the temporal gains of other bands and the complete
  // in-focus count.
  ApplyAdditionalFocusGain();

  // With s = 0.5 a gain of 3 becomes 2; s = 0 leaves every band at 1.
  float const s = std::min(focus.gain / 5.0f, tuning.filter_gain_limit);
  for (float& G : bandGains) G = s * G + (1.0f - s);
  int const H = tuning.number_of_history_frames;
  // Advances once per frame, after every visited band has written its slot, and wraps to overwrite
  // the oldest entry.
  historyPosition = historyPosition >= H - 1 ? 0 : historyPosition + 1;
}

void SpatialFilter::ApplyBandTemporalGain(int b) {
  int const lo = tuning.lowest_filter_band;
  int const hi = tuning.highest_filter_band;
  int const H = tuning.number_of_history_frames;
  int const inFocus = static_cast<int>(std::count(history[b].begin(), history[b].end(), 0));
  mostlyOutOfFocus[b] = inFocus <= H / 2 ? 1 : 0;
  // A band with no direct sound has no meaningful direction, so it borrows from its neighbours.
  // Bands are visited upwards, so b - 1 holds this frame's value and b + 1 still the previous one.
  // The limits keep both neighbours inside the filtered range.
  if (ratio[b] == 0.0f && lo + 1 < b && b < hi - 1) {
    temporalGain[b] = (temporalGain[b - 1] + temporalGain[b + 1]) / 2.0f;
  } else {
    float const sigma = smoothingAmplification;
    // With sigma = 2 and H = 8, zero, four or eight frames in focus give 0.5, 1.5 or 2.5.
    temporalGain[b] = 1.0f / sigma + sigma * (static_cast<float>(inFocus) / static_cast<float>(H));
  }
  // Bands outside the range only store their value, which ApplyAdditionalFocusGain uses for the
  // high bands.
  if (b >= lo && b < hi) bandGains[b] *= temporalGain[b];
}

void SpatialFilter::ApplyAdditionalFocusGain() {
  int const lo = tuning.lowest_filter_band;
  int const hi = tuning.highest_filter_band;
  float const* T = temporalGain.data();
  float const a = additionalAmplification;
  // With a = 4 and 9 bands in focus this is 0.25 + 3 * 9 / 27 = 1.25.
  float const g = 1.0f / a + (a - 1.0f) * (static_cast<float>(inFocusBandCount) / kVisitedBandCount);
  int const m = highBandCentre;
  for (int b = 0; b < bandCount; ++b) {
    float X;
    if (b < lo) {
      X = T[lo] * tuning.subband_gain_boost;
    } else if (b < hi) {
      X = mostlyOutOfFocus[b] == 1 ? 0.75f * g : g;
    } else {
      float const x = static_cast<float>(b - hi) / static_cast<float>(highBandSpan);
      // At x = 0 the average around the centre is scaled by the edge band's temporal gain; at x =
      // 1 that influence is gone.
      X = tuning.high_freq_suppression * ((T[m - 1] + T[m] + T[m + 1]) / 3.0f) *
          (x + T[hi - 1] * (1.0f - x));
      X = std::max(X, 1.0f);
      // Comes after the floor of 1, so an attenuated edge band can still pull the high bands below
      // 1.
      if (T[hi - 1] < 1.0f) X *= T[hi - 1];
    }
    additionalGain[b] = X;
    float& G = bandGains[b];
    G *= X;
    // The two curves meet at 1, so there is no jump: 0.5 becomes about 0.59 and 4 becomes 2. The
    // compensator follows the compression and is not compressed itself.
    G = G < 1.0f ? std::pow(G, 0.75f) : std::sqrt(G);
    G *= compensator;
  }
}

void SpatialFilter::AddTraces(FIO_TRACE* trace, int rate) {
  if (trace) trace->add(".sf", 'M', SpatialFilterTraceGroup, {this}, rate);
}

int SpatialFilterTraceGroup(FIO_GROUP* group) {
  // The state is the pointer AddTraces registered. The traces get pointers into the filter's own
  // vectors, which keep their size after construction, so the filter must outlive them.
  auto* f = static_cast<SpatialFilter*>(group->states[group->stateIndex]);
  unsigned long const nb = static_cast<unsigned long>(f->bandCount);
  int const rate = group->rate;
  int r = 0;
  r |= group->open('b', ".outOfSector.wav", f->mostlyOutOfFocus.data(), nb, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".eqGains.wav", f->bandGains.data(), nb, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".temporalGainingFactor.wav", f->temporalGain.data(), nb, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".addedGain.wav", f->additionalGain.data(), nb, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".frequencyBandHits.wav", &f->inFocusBandCount, 1, rate, FIO_MODE_WRITE);
  return r;
}

}  // namespace algorithm
