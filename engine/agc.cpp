// Automatic gain control: state, parameter conversion, level followers and the per-path
// functions.
#include "agc.h"
#include "allocation_note.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "fio_trace.h"
#include "logger_registry.h"

// Measures how strong each frequency band of a frame is and turns that into smoothed gains that
// steer the output towards a target level. initAgc builds one state and SetAgcMode restarts it. A
// measuring path then runs once per frame: it fills the band powers, starts the band gains from
// the user gain and the two level followers, and lowers them through a bass stage and three
// saturation groups. It also leaves a weighted frame power that drives the followers, in the same
// call or in ProcessAgc2, so their new gains count from the next frame. Nothing here locks the
// state, so calls on one state must be serialised.
const int AGC_LC_BAND_LIMITS_BINS[27] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 14, 16,
                                         19, 22, 25, 29, 33, 38, 44, 50, 58, 66, 76, 87, 128};

// Neighbouring edges are at least 47 Hz apart, just over the 46.875 Hz spacing of a 513-bin
// spectrum that ends at 24000 Hz, so no two of them truncate to the same bin and no band comes out
// empty.
const float AGC_BAND_LIMITS_HZ_513[32] = {
    70,   117,  164,  211,  258,  352,  445,  539,  633,  773,   914,   1055,  1242,  1477,  1711,  1992,
    2320, 2648, 3070, 3539, 4102, 4711, 5414, 6258, 7148, 8227, 9445, 10852, 12398, 14227, 16289, 24000};

const float AGC_BAND_LIMITS_HZ[32] = {
    20,   40,   60,   80,   100,  120,  150,  180,  210,  250,  350,   450,   570,   700,   840,  1000,
    1170, 1370, 1600, 1850, 2150, 2500, 2900, 3400, 4000, 4800, 5800, 7000, 8500, 10500, 13500, 24000};

namespace {

char const kLogTag[] = "AGC";
constexpr int kLcBands = 27;
constexpr float kPi = 3.14159265358979f;
constexpr int kSatGroups = 3;
constexpr int kFollowerBlock = 512;  // samples one follower update stands for
constexpr int kFastStartupUpdates = 28;  // start-up updates of the fast follower after its warm-up
constexpr int kSlowStartupUpdates = 20;  // start-up updates of the slow follower after its warm-up

// Converts decibels to a power ratio; dbAmplitude gives the amplitude ratio for the same decibels.
// Mixing them up doubles or halves every decibel: 20 dB is 100 in power but 10 in amplitude.
float dbPower(float dB) { return std::pow(10.0f, dB / 10.0f); }
float dbAmplitude(float dB) { return std::pow(10.0f, dB / 20.0f); }

// First bin of band b.
int bandStart(int const* limits, int b) { return b == 0 ? 0 : limits[b - 1] + 1; }

// Smoothed gain: follows a lower target at once and a higher one slowly.
float smoothGain(float current, float target, float release) {
  // The distance to a higher target shrinks by the factor release per call, so values near 1 are
  // slow: from 0.5 towards 1 with release 0.9 the gain becomes 0.55.
  return current < target ? target + (current - target) * release : target;
}

// Amplitude gain that brings a power down to the threshold, hence the square root: power 4 against
// threshold 1 gives 0.5, and 0.5 squared times 4 is 1 again. It never exceeds 1, and for a
// threshold of 0 or more a power of 0 takes the second branch, so there is no division by zero.
float targetGain(float power, float threshold) {
  return power > threshold ? std::sqrt(threshold / power) : 1.0f;
}

// The longest %g text of a float is about a dozen characters, so 32 is ample. Infinite and NaN
// values print as words, which the refusal messages rely on.
std::string formatValue(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
  return text;
}

// Why the values of a set would turn the converted state infinite or NaN, or an empty text: a
// value that is not a finite float (a JSON number beyond the float range), a knee point of 0 (the
// follower slopes divide by it), a slope that leaves the float range, a default fast gain whose
// squared amplitude is 0 or infinite (the start power divides by it) and a warm-up count whose
// start-up phase would overflow an int. Only the band entries the layout reads are looked at.
std::string checkFinite(AgcParameters const& p, int bands) {
  struct Named {
    char const* name;
    float value;
  };
  Named const scalars[] = {{"fastGainDefault", p.fastGainDefault}, {"fastGainIncrease", p.fastGainIncrease},
                           {"fastGainDecrease", p.fastGainDecrease}, {"fastHighPoint", p.fastHighPoint},
                           {"fastKneePoint", p.fastKneePoint},     {"fastGainMin", p.fastGainMin},
                           {"slowGainIncrease", p.slowGainIncrease}, {"slowGainDecrease", p.slowGainDecrease},
                           {"slowHighPoint", p.slowHighPoint},     {"slowKneePoint", p.slowKneePoint},
                           {"slowHysteresis", p.slowHysteresis},   {"slowGainMin", p.slowGainMin},
                           {"bassMargin", p.bassMargin},           {"bassRelease", p.bassRelease},
                           {"satRelease", p.satRelease}};
  // A loop over names keeps the refusal text tied to the field. A new scalar parameter has to be
  // added to the table above, or it reaches the conversion unchecked.
  for (Named const& v : scalars) {
    if (!std::isfinite(v.value)) return std::string(v.name) + " " + formatValue(v.value) + " is not a finite number";
  }
  for (int b = 0; b < bands; ++b) {
    if (!std::isfinite(p.pwBandFrequencyShape[b])) {
      return "pwBandFrequencyShape[" + std::to_string(b) + "] is not a finite number";
    }
  }
  for (int i = 0; i < kSatGroups; ++i) {
    if (!std::isfinite(p.satMargin[i])) return "satMargin[" + std::to_string(i) + "] is not a finite number";
    for (int k = 0; k < AgcSatMainBandData::kShapeCount; ++k) {
      if (!std::isfinite(p.satMarginDirShape[i][k])) {
        return "satMarginDirShape row " + std::to_string(i) + " holds a value that is not a finite number";
      }
    }
  }
  // The zero tests come before the slope calculations below, which divide by these two values.
  if (p.fastKneePoint == 0.0f) return "fastKneePoint 0: the fast slope divides by it";
  if (p.slowKneePoint == 0.0f) return "slowKneePoint 0: the slow slope divides by it";
  // These two expressions repeat the slope formulas of convertParameters and have to change
  // together with them.
  float const fastSlope = -(p.fastHighPoint - p.fastKneePoint - p.fastGainDefault) / p.fastKneePoint;
  float const slowSlope = -(p.slowHighPoint - p.slowKneePoint) / p.slowKneePoint;
  if (!std::isfinite(fastSlope)) return "fastKneePoint " + formatValue(p.fastKneePoint) + " gives no finite fast slope";
  if (!std::isfinite(slowSlope)) return "slowKneePoint " + formatValue(p.slowKneePoint) + " gives no finite slow slope";
  float const maxGain = dbAmplitude(p.fastGainDefault);
  float const maxPower = maxGain * maxGain;
  // Written as a negated comparison so that a NaN is refused as well. A default of 400 dB is a
  // finite parameter, but its amplitude 1e20 squares to more than a float holds.
  if (!(maxPower > 0.0f) || !std::isfinite(maxPower)) {
    return "fastGainDefault " + formatValue(p.fastGainDefault) + " dB gives no usable start power";
  }
  // Subtracting from the maximum avoids the very overflow being tested for. The slow follower adds
  // only 20 to the same warm-up count, so this test covers it too.
  if (p.frameCounterInit > std::numeric_limits<int>::max() - kFastStartupUpdates) {
    return "frameCounterInit " + std::to_string(p.frameCounterInit) + " overflows the start-up count";
  }
  return std::string();
}

// Why a parameter set cannot serve this band layout, or an empty text.
std::string checkParameters(AgcParameters const& p, int bands, std::vector<int> const& limits) {
  // Only a minimum is required; surplus entries are ignored because the later loops stop at the
  // band count.
  if (p.pwBandFrequencyShape.size() < static_cast<size_t>(bands)) {
    return "pwBandFrequencyShape has " + std::to_string(p.pwBandFrequencyShape.size()) +
           " values, " + std::to_string(bands) + " bands need as many";
  }
  // convertParameters reads the limit of band bassPowerBands - 1, so 0 would index before the
  // start of the table.
  if (p.bassPowerBands < 1 || p.bassPowerBands > bands) {
    return "bassPowerBands " + std::to_string(p.bassPowerBands) + " outside 1 to " +
           std::to_string(bands);
  }
  if (p.satBandLimit.size() < kSatGroups) {
    return "satBandLimit has " + std::to_string(p.satBandLimit.size()) + " entries, 3 needed";
  }
  // Starting both at -1 makes the first pass refuse a negative band number and a negative bin
  // limit without a special case.
  int previous = -1;
  int previousLimit = -1;
  for (int i = 0; i < kSatGroups; ++i) {
    int const s = p.satBandLimit[i];
    // This range test has to come before limits[s] is read below.
    if (s <= previous || s >= bands) {
      return "satBandLimit " + std::to_string(s) + " not increasing or not below " +
             std::to_string(bands);
    }
    // Increasing band numbers are not enough, because neighbouring bands can share the same last
    // bin. Such a group would hold no bins and its norm would divide by zero.
    if (limits[s] <= previousLimit) {
      return "satBandLimit " + std::to_string(s) + " gives an empty saturation band";
    }
    previous = s;
    previousLimit = limits[s];
  }
  if (p.satMargin.size() < kSatGroups) {
    return "satMargin has " + std::to_string(p.satMargin.size()) + " values, 3 needed";
  }
  if (p.satMarginDirShape.size() < kSatGroups) {
    return "satMarginDirShape has " + std::to_string(p.satMarginDirShape.size()) +
           " rows, 3 needed";
  }
  for (int i = 0; i < kSatGroups; ++i) {
    if (p.satMarginDirShape[i].size() < AgcSatMainBandData::kShapeCount) {
      return "satMarginDirShape row " + std::to_string(i) + " has " +
             std::to_string(p.satMarginDirShape[i].size()) + " values, 18 needed";
    }
  }
  // Comes last because checkFinite indexes the vectors without looking at their sizes.
  return checkFinite(p, bands);
}

// Picks the set for a mode in three steps: the set with exactly that mode, where modes above 4
// count as 4, then a set for mode 4, then the first set. With sets for modes 0 and 4, mode 1 gets
// the one for mode 4. The entries are dereferenced without a test, which works because initAgc
// refuses missing sets and an empty list.
AgcParameters const* selectParameters(AgcData const* agc, int mode) {
  int const wanted = std::min(mode, 4);
  for (AgcParameters const* p : agc->params) {
    if (p->AgcMode == wanted) return p;
  }
  for (AgcParameters const* p : agc->params) {
    if (p->AgcMode == 4) return p;
  }
  return agc->params.front();
}

// Every converted value of one parameter set.
void convertParameters(AgcData* agc, AgcParameters const& p) {
  // Scale that relates summed squared bins to the power the thresholds are written for; the band
  // weights, the bass norm and the saturation norms all divide by it. The layout fields of the
  // state have to be set before this function runs.
  float const n = static_cast<float>(agc->fftSize) * 0.125f / (agc->fftScale * agc->fftScale);
  // Seconds per follower update, which turns rates in dB per second into steps: at 48000 Hz it is
  // about 0.0107 s, so a fastGainIncrease of 6 means 0.064 dB per update, an increaseFactor of
  // about 1.0074.
  float const t = static_cast<float>(kFollowerBlock) / static_cast<float>(agc->sampleRate);
  float const bins = static_cast<float>(agc->fftSize / 2 + 1);
  for (int b = 0; b < agc->bands; ++b) {
    agc->bandWeights[b] = dbPower(p.pwBandFrequencyShape[b]) / n / bins;
  }

  AgcFastData& f = agc->fast;
  f.warmupFrames = p.frameCounterInit;
  f.maxGain = dbAmplitude(p.fastGainDefault);
  f.powerCoef = dbPower(-p.fastGainIncrease * t);
  f.increaseFactor = dbAmplitude(p.fastGainIncrease * t);
  f.powerClamp = dbPower(p.fastGainDecrease * t);
  f.highPoint = p.fastHighPoint;
  f.powerFloor = dbPower(p.fastKneePoint - 14.0f);
  // The target in dB is highPoint plus slope times the estimate in dB. At the knee point this
  // gives the knee point plus fastGainDefault, so the follower aims at its full default gain
  // there. With high point -20, knee point -50 and default 20 the slope is 0.2, and an estimate of
  // -50 dB gives a target of -30 dB. The cap at 1 keeps the target from rising faster than the
  // input.
  f.slope = std::min(-(p.fastHighPoint - p.fastKneePoint - p.fastGainDefault) / p.fastKneePoint,
                     1.0f);
  f.minGain = dbAmplitude(p.fastGainMin);

  AgcSlowData& s = agc->slow;
  s.warmupFrames = p.frameCounterInit;
  s.powerCoef = dbPower(-p.slowGainIncrease * t);
  s.powerClamp = dbPower(p.slowGainDecrease * t);
  s.highPoint = p.slowHighPoint;
  s.powerFloor = dbPower(p.slowKneePoint - 15.0f);
  // The same line without a default gain, so the target at the knee point equals the input and the
  // wanted gain is 1. With high point -20 and knee point -40 the slope is 0.5: an estimate of -40
  // dB maps to -40, and 0 dB maps to -20.
  s.slope = -(p.slowHighPoint - p.slowKneePoint) / p.slowKneePoint;
  s.hysteresis = dbPower(-p.slowHysteresis);
  s.minGain = dbAmplitude(p.slowGainMin);

  agc->bassBands = p.bassPowerBands;
  // Band limits are the last bin of a band, counted from 0, so the limit plus one is the number of
  // bins in the bass range.
  agc->bassNorm = 1.0f / n / static_cast<float>(agc->bandLimits[p.bassPowerBands - 1] + 1);
  agc->bassThreshold = dbPower(-p.bassMargin);
  agc->bassRelease = p.bassRelease;

  AgcSatMainBandData& sat = agc->sat;
  sat.count = kSatGroups;
  sat.shapeCount = AgcSatMainBandData::kShapeCount;
  sat.bandIndex[0] = 0;
  int previousLimit = -1;
  for (int i = 0; i < kSatGroups; ++i) {
    int const limit = agc->bandLimits[p.satBandLimit[i]];
    // satBandLimit names the last band of a group, while bandIndex holds half-open bounds. Limits
    // 4, 12 and 26 become 0, 5, 13 and 27; with the built-in table these groups hold 5, 10 and 114
    // bins, which is what the norm divides by. Bands after the last limit belong to no group and
    // get no saturation gain.
    sat.bandIndex[i + 1] = p.satBandLimit[i] + 1;
    sat.norm[i] = 1.0f / n / static_cast<float>(limit - previousLimit);
    previousLimit = limit;
    sat.margin[i] = p.satMargin[i];
    std::copy_n(p.satMarginDirShape[i].begin(), AgcSatMainBandData::kShapeCount, sat.dirShape[i]);
  }
  sat.release = p.satRelease;
}

// Puts every running value back to its start. It reads the maxGain that convertParameters has just
// written, and it resets the limiter, so both have to exist before it is called.
void resetState(AgcData* agc) {
  std::fill(agc->bandPowerData.begin(), agc->bandPowerData.end(), 0.0f);
  std::fill(agc->bandGains.begin(), agc->bandGains.end(), 1.0f);
  agc->framePower = 0.0f;
  agc->frameCount = 0;
  agc->outputGain = 1.0f;
  agc->fast.counter = 0;
  agc->fast.powerEst = 0.7134f / (agc->fast.maxGain * agc->fast.maxGain);
  agc->fast.targetPower = 0.0f;
  // A start at roughly -42 dB makes the output rise from near silence; the large start-up steps of
  // EstimateAgcFastGain then bring it up within a few updates.
  agc->fast.gain = 0.0078f;
  agc->slow.counter = 0;
  agc->slow.powerEst = 0.06f;
  agc->slow.targetPower = 0.0f;
  agc->slow.gain = 1.0f;
  agc->bassPower = 0.0f;
  agc->bassGain = 1.0f;
  std::fill_n(agc->sat.power, kSatGroups, 0.0f);
  std::fill_n(agc->sat.gain, kSatGroups, 1.0f);
  std::fill_n(agc->sat.threshold, kSatGroups, 1.0f);
  // Infinity marks a slot that no frame has filled yet; confirmedPower tests for it.
  std::fill_n(agc->recentPower, AgcData::kRecentFrames, std::numeric_limits<float>::infinity());
  agc->recentNext = 0;
  resetAgcLimiter(agc->limiter);
}

// True during the warm-up as well as the start-up that follows it. EstimateAgcSlowGain stops
// counting at this bound, so the state stays settled until the next reset.
bool slowStartingUp(AgcSlowData const* s) { return s->counter < s->warmupFrames + kSlowStartupUpdates; }

// Records this frame's power and returns the lesser of it and the power of the frame confirmLag
// frames before, or +inf while there is no such frame (see ProcessAgcMobileAnalysis in agc.h).
float confirmedPower(AgcData* agc, float power) {
  constexpr int n = AgcData::kRecentFrames;
  // The old power is read before the current one is stored. Because confirmLag is at most one less
  // than the ring size, the slot read is never the one about to be written, and adding n keeps the
  // index from going negative: with ring size 8, position 2 and lag 5 it is slot 5.
  float const earlier = agc->recentPower[(agc->recentNext + n - agc->confirmLag) % n];
  agc->recentPower[agc->recentNext] = power;
  agc->recentNext = (agc->recentNext + 1) % n;
  return earlier == std::numeric_limits<float>::infinity() ? earlier : std::min(power, earlier);
}

// Modes 2 and 3 apply the caller's gains only: no bass or saturation stage runs and the followers
// stand still.
bool idle(AgcData const* agc) { return agc->mode == 2 || agc->mode == 3; }
// A caller's gain that is not finite counts as 0, so no follower, power or output gain of the
// state takes a non-finite value from it.
float usableGain(float gain) { return std::isfinite(gain) ? gain : 0.0f; }
// Mode 0 ignores the user gain and lets the followers alone set the level. The idle branches of
// the paths use the user gain directly instead.
float effectiveUserGain(AgcData const* agc, float userGain) {
  return agc->mode == 0 ? 1.0f : userGain;
}
// The two followers work in series, which is why the fast one is fed the frame power multiplied by
// the square of the slow gain.
float followerGain(AgcData const* agc) { return agc->fast.gain * agc->slow.gain; }

// Sum of re^2 + im^2 over the bins of every band of every channel, times scale[ch] (or 1).
void spectrumBandPowers(AgcData* agc, DSPSplitComplex const* spectra, int const* limits,
                        std::vector<std::vector<float>> const* eq) {
  for (int ch = 0; ch < agc->channels; ++ch) {
    float const* re = spectra[ch].real;
    float const* im = spectra[ch].imag;
    for (int b = 0; b < agc->bands; ++b) {
      float sum = 0.0f;
      // Limits are inclusive. If two neighbouring limits are equal, the start lies beyond the end,
      // the loop does not run and the band power is 0.
      for (int k = bandStart(limits, b); k <= limits[b]; ++k) sum += re[k] * re[k] + im[k] * im[k];
      // The optional gains are amplitudes for each channel and band, so they are squared before
      // they scale a power. When given, they need a row for each channel with a value for each
      // band.
      float const g = eq ? (*eq)[ch][b] : 1.0f;
      agc->bandPower[ch][b] = g * g * sum;
    }
  }
}

// Largest over channels of sum over [first, last) of gains[b]^2 * power[ch][b].
float maxGainedPower(AgcData const* agc, float const* gains, int first, int last) {
  float best = 0.0f;
  for (int ch = 0; ch < agc->channels; ++ch) {
    float sum = 0.0f;
    for (int b = first; b < last; ++b) sum += gains[b] * gains[b] * agc->bandPower[ch][b];
    best = std::max(best, sum);
  }
  return best;
}

// Adds the channels up instead of taking the loudest, for the binaural path, where all channels
// end up in the same two outputs.
float sumGainedPower(AgcData const* agc, float const* gains, int first, int last) {
  float total = 0.0f;
  for (int ch = 0; ch < agc->channels; ++ch) {
    for (int b = first; b < last; ++b) total += gains[b] * gains[b] * agc->bandPower[ch][b];
  }
  return total;
}

// Uses the raw band powers without the band gains, so the level the followers see does not depend
// on their own output or on the bass and saturation stages.
float maxWeightedPower(AgcData const* agc) {
  float best = 0.0f;
  for (int ch = 0; ch < agc->channels; ++ch) {
    float sum = 0.0f;
    for (int b = 0; b < agc->bands; ++b) sum += agc->bandPower[ch][b] * agc->bandWeights[b];
    best = std::max(best, sum);
  }
  return best;
}

// Bass stage on bandGains from the bass power B.
void applyBass(AgcData* agc, float power, float release) {
  // The power was measured with the gains as they stood before this stage. Only the first
  // bassBands bands are lowered, and the saturation powers taken afterwards include that
  // reduction.
  agc->bassPower = power;
  float const t = targetGain(power, agc->bassThreshold);
  agc->bassGain = smoothGain(agc->bassGain, t, release);
  for (int b = 0; b < agc->bassBands; ++b) agc->bandGains[b] *= agc->bassGain;
}

// Saturation gain of group i from its power and threshold, applied to bandGains.
void applySatGroup(AgcData* agc, int i, float release) {
  AgcSatMainBandData& sat = agc->sat;
  // The caller has to write the power and threshold of the group for the current frame first.
  // Groups cover separate bands, so applying one does not alter the power of another.
  float const t = targetGain(sat.power[i], sat.threshold[i]);
  sat.gain[i] = smoothGain(sat.gain[i], t, release);
  for (int b = sat.bandIndex[i]; b < sat.bandIndex[i + 1]; ++b) agc->bandGains[b] *= sat.gain[i];
}

// Maps an azimuth in radians to 10 degree steps, rounded to the nearest and equal for both sides:
// -pi/2 gives -9 steps and index 9, as does pi/2. An azimuth of pi gives 18, which the cap turns
// into the last entry.
int directionIndex(float azimuth) {
  float const steps = 18.0f * azimuth / kPi;
  int const k = azimuth < 0.0f ? static_cast<int>(0.5f - steps) : static_cast<int>(steps + 0.5f);
  return std::min(k, AgcSatMainBandData::kShapeCount - 1);
}

// Shared body of the phone and camera analysis paths.
void analysisPath(AgcData* agc, DSPSplitComplex const* spectra, int const* limits,
                  std::vector<std::vector<float>> const* eq, bool powerWhenIdle, float innerGain,
                  float userGain, int updates) {
  innerGain = usableGain(innerGain);
  userGain = usableGain(userGain);
  if (idle(agc)) {
    std::fill(agc->bandGains.begin(), agc->bandGains.end(), innerGain * userGain);
    // Even with no control running, a caller may want the band powers of the frame, so they are
    // filled on request.
    if (powerWhenIdle) spectrumBandPowers(agc, spectra, limits, eq);
    return;
  }
  float const u = effectiveUserGain(agc, userGain);
  // Uses the follower gains left by the previous frame; the updates come at the end of this
  // function.
  std::fill(agc->bandGains.begin(), agc->bandGains.end(), u * innerGain * followerGain(agc));
  spectrumBandPowers(agc, spectra, limits, eq);
  applyBass(agc, agc->bassNorm * maxGainedPower(agc, agc->bandGains.data(), 0, agc->bassBands),
            agc->bassRelease);
  EstimateAgcMainBandSatGainMobileAnalysis(&agc->sat, agc->bandPower.data(), agc->channels,
                                           agc->bandGains.data());
  // Contains the user and inner gain but not the follower gains, so the followers measure their
  // input rather than their own effect.
  agc->framePower = u * u * innerGain * innerGain * maxWeightedPower(agc);
  // Called once per frame, outside the update loops; inside them a frame with two updates would be
  // recorded twice and shorten the lag.
  float const confirmed = confirmedPower(agc, agc->framePower);
  for (int i = 0; i < updates; ++i) {
    EstimateAgcFastGain(&agc->fast, agc->slow.gain * agc->slow.gain * agc->framePower);
  }
  for (int i = 0; i < updates; ++i) {
    // Tested anew for each update, because an update can be the one that ends the start-up. Until
    // then the slow follower gets the confirmed power, so a single loud frame cannot pull the gain
    // down with the large start-up steps. While there is no earlier frame to compare with, the
    // update is skipped and the warm-up count does not advance.
    if (!slowStartingUp(&agc->slow)) {
      EstimateAgcSlowGain(&agc->slow, agc->framePower);
    } else if (confirmed != std::numeric_limits<float>::infinity()) {
      EstimateAgcSlowGain(&agc->slow, confirmed);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

AgcData* initAgc(AgcData** out, int fftSize, int frameSize, int sampleRate, int channels,
                 int limiterChannels, int bands, int const* bandLimits, float fftScale,
                 std::vector<const AgcParameters*> const* params) {
  // Cleared before anything can fail, so the caller finds null after every failure, including the
  // exception below.
  if (out) *out = nullptr;
  if (!params || params->empty()) throw std::out_of_range("initAgc: no AGC parameter set");
  if (!out) return nullptr;
  AgcParameters const* first = params->front();
  if (!first) {
    VEKLOGTAG_INFO(kLogTag, "parameter set 0 is missing");
    return nullptr;
  }
  // Zero bands asks for the default of 27. The built-in table has no more entries than that, and
  // any other processor has to bring its own limits with one entry per band.
  if (bands == 0) bands = kLcBands;
  bool const builtIn = first->AgcProcessor == kAgcLsBinProcessor;
  if (fftSize < 2 || frameSize < 1 || sampleRate < 1 || channels < 1 || limiterChannels < 0 ||
      bands < 1 || (builtIn && bands > kLcBands) || (!builtIn && !bandLimits)) {
    VEKLOGTAG_INFO(kLogTag, "unusable layout: fft %d, frame %d, rate %d, %d channels, %d bands",
                   fftSize, frameSize, sampleRate, channels, bands);
    return nullptr;
  }
  AgcData* agc = nullptr;
  try {
    agc = new AgcData();
    int const* source = builtIn ? AGC_LC_BAND_LIMITS_BINS : bandLimits;
    agc->bandLimits.assign(source, source + bands);
    // All sets are checked here, not just the one in use, because SetAgcMode can later switch to
    // another and converts it without checking.
    for (size_t i = 0; i < params->size(); ++i) {
      AgcParameters const* p = (*params)[i];
      std::string const why = p ? checkParameters(*p, bands, agc->bandLimits) : "missing";
      if (!why.empty()) {
        VEKLOGTAG_INFO(kLogTag, "parameter set %zu refused: %s", i, why.c_str());
        return freeAgc(agc);
      }
    }
    agc->agcProcessor = first->AgcProcessor;
    agc->fftScale = fftScale;
    agc->fftSize = fftSize;
    agc->frameSize = frameSize;
    agc->sampleRate = sampleRate;
    agc->channels = channels;
    agc->bands = bands;
    agc->subFrameSize = SubFrameSize(frameSize);
    // Frames between the two powers that confirmedPower compares: the FFT length in frames,
    // rounded up, plus one, as far as the ring allows. An FFT of 1024 with frames of 256 gives 5.
    agc->confirmLag = std::min((fftSize + frameSize - 1) / frameSize + 1, AgcData::kRecentFrames - 1);
    agc->bandWeights.assign(bands, 0.0f);
    // The list holds pointers that SetAgcMode reads again on each mode change, so the parameter
    // sets have to outlive the state.
    agc->params = *params;
    agc->bandPowerData.assign(static_cast<size_t>(channels) * bands, 0.0f);
    agc->bandPower.resize(channels);
    for (int ch = 0; ch < channels; ++ch) {
      // Each row pointer refers into bandPowerData, so that vector must not be resized afterwards.
      // Band b of channel ch lies at ch * bands + b.
      agc->bandPower[ch] = agc->bandPowerData.data() + static_cast<size_t>(ch) * bands;
    }
    agc->bandGains.assign(bands, 1.0f);
  } catch (std::bad_alloc const&) {
    vrprocessor::NoteAllocationFailure();
    VEKLOGTAG_INFO(kLogTag, "out of memory");
    return freeAgc(agc);
  }
  if (!initAgcLimiter(&agc->limiter, sampleRate, limiterChannels)) {
    VEKLOGTAG_INFO(kLogTag, "out of memory");
    return freeAgc(agc);
  }
  // The state starts idle, so the caller has to select another mode to get level control. This has
  // to follow the limiter set-up, because the reset touches the limiter.
  SetAgcMode(agc, 2);
  *out = agc;
  return agc;
}

// Restarts the control completely, even when the mode does not change: the fast gain drops back to
// its low start value and the warm-up begins again. Call it on a change of mode, not once per
// frame.
void SetAgcMode(AgcData* agc, int mode) {
  agc->mode = mode;
  convertParameters(agc, *selectParameters(agc, mode));
  resetState(agc);
}

// Accepts null and always returns null, so a failure path can release the state and return in one
// statement. The limiter is released first, while the state still holds its pointer.
AgcData* freeAgc(AgcData* agc) {
  if (agc) {
    freeAgcLimiter(agc->limiter);
    delete agc;
  }
  return nullptr;
}

// Block size handed to the limiter: frames of 128 and multiples of 256 use 256, others use 240. So
// 512 and 1024 give 256, while 480 and 960 give 240.
int SubFrameSize(int frameSize) {
  return (frameSize % 256 == 0 || frameSize == 128) ? 256 : 240;
}

// Any bin count other than 513 gets the general table. Both tables have 32 entries, the length
// copied here.
std::vector<float> GetAgcFreqBandLimitsHz(int nBins) {
  float const* table = nBins == 513 ? AGC_BAND_LIMITS_HZ_513 : AGC_BAND_LIMITS_HZ;
  return std::vector<float>(table, table + 32);
}

std::vector<int> GetAgcFreqBandLimitsBins(int nBins) {
  std::vector<float> const hz = GetAgcFreqBandLimitsHz(nBins);
  std::vector<int> bins(hz.size());
  for (size_t i = 0; i < hz.size(); ++i) {
    // Maps 24000 Hz to the last bin, nBins - 1, and truncates, giving the inclusive limits the
    // band loops expect. For 513 bins 70 Hz is 1.49 and becomes 1. For 129 bins the first eight
    // edges, 20 to 180 Hz, all become 0, so bands 1 to 7 are empty.
    bins[i] = static_cast<int>(2.0 * hz[i] * (nBins - 1) / 48000.0);
  }
  return bins;
}

std::vector<float> GetAgcFreqBandCenterHz(int nBins) {
  std::vector<float> const hz = GetAgcFreqBandLimitsHz(nBins);
  std::vector<float> centre(hz.size());
  // The first band has no lower edge in the table and starts at 0 Hz, so with 513 bins its centre
  // is 35 Hz.
  for (size_t i = 0; i < hz.size(); ++i) centre[i] = ((i == 0 ? 0.0f : hz[i - 1]) + hz[i]) / 2.0f;
  return centre;
}

// ---------------------------------------------------------------------------------------------
// Level followers

void EstimateAgcFastGain(AgcFastData* f, float p) {
  // The warm-up only counts calls; estimate and gain keep their reset values.
  if (f->counter < f->warmupFrames) {
    ++f->counter;
    return;
  }
  // Kept from before the count goes up, so that the estimate and the gain step further down agree
  // on which phase this update belongs to.
  int const entry = f->counter;
  float const estimate = f->powerEst;
  float next;
  if (entry < f->warmupFrames + kFastStartupUpdates) {
    // The factor is the share of the old distance that remains, so the smaller one moves faster:
    // in the start-up the estimate falls quickly and rises slowly.
    float const k = estimate > p ? 0.5615f : 0.9578f;
    next = (estimate - p) * k + p;
    next = std::min(next, estimate * f->powerClamp);
    // The floor is applied after the growth limit and therefore wins. It also keeps the logarithm
    // below away from 0.
    next = std::max(next, 2.0f * f->powerFloor);
    ++f->counter;
  } else {
    float const k = estimate > p ? f->powerCoef : 0.9578f;
    // Once settled, the estimate falls at the configured rate. Its growth per update is capped at
    // powerClamp, with a small share of the floor added so a tiny estimate can still climb.
    next = std::min((estimate - p) * k + p, f->powerClamp * (estimate + 0.046f * f->powerFloor));
    next = std::max(next, f->powerFloor);
  }
  f->powerEst = next;
  f->targetPower = dbPower(f->highPoint + f->slope * 10.0f * std::log10(next));

  float g = f->gain;
  float const level = g * g * next;
  // Compares the power after the gain with the target. Between 0.912 of the target and the target
  // itself the gain is left alone, which stops it from hunting: with target 0.01 a level of 0.0095
  // changes nothing.
  if (level > f->targetPower) {
    g = std::max(0.9947f * g, f->minGain);
  } else if (level <= 0.912f * f->targetPower) {
    // The first seven updates after the warm-up take the largest step, which can lift the start
    // gain 0.0078 to about 2.96 if maxGain allows it. The rest of the start-up uses a smaller
    // step, and after that the configured rate applies.
    float const r = entry < f->warmupFrames + 7    ? 2.3356f
                    : entry < f->warmupFrames + kFastStartupUpdates ? 1.5936f
                                                   : f->increaseFactor;
    g = std::min(g * r, f->maxGain);
  }
  f->gain = g;
}

void EstimateAgcSlowGain(AgcSlowData* s, float p) {
  if (s->counter < s->warmupFrames) {
    ++s->counter;
    return;
  }
  float const estimate = s->powerEst;
  // Read before the counter goes up, so the last start-up update still uses the start-up steps for
  // the gain as well.
  bool const startup = slowStartingUp(s);
  float next;
  if (startup) {
    // The start-up follows the input raised by about 2 dB, so the estimate errs on the loud side
    // and the gain on the low side.
    float const boosted = 1.5849f * p;
    float const k = estimate > boosted ? 0.5146f : 0.8284f;
    next = boosted + (estimate - boosted) * k;
    next = std::min(next, 4.3873f * estimate);
    ++s->counter;
  } else {
    // Once settled, one coefficient serves both directions; only the rise has the extra growth
    // limit.
    next = std::min((estimate - p) * s->powerCoef + p,
                    s->powerClamp * (estimate + 0.005f * s->powerFloor));
  }
  next = std::max(next, s->powerFloor);
  s->powerEst = next;
  s->targetPower = dbPower(s->highPoint + s->slope * 10.0f * std::log10(next));

  float g = s->gain;
  float const level = g * g * next;
  if (level >= s->targetPower) {
    g = std::max(g * (startup ? 0.6104f : 0.9946f), s->minGain);
  } else {
    // The gain goes up only when the level is well below the target, by the hysteresis factor, and
    // never beyond 1, so this follower can only attenuate. Between that bound and the target the
    // gain holds.
    float const h = startup ? 0.25f : s->hysteresis;
    if (level < h * s->targetPower) g = std::min(g * (startup ? 1.3621f : 1.0873f), 1.0f);
  }
  s->gain = g;
}

// Lowers gains in place, group by group from the lowest bands up. Unlike ProcessAgc it uses the
// plain margins without the direction shapes.
void EstimateAgcMainBandSatGainMobileAnalysis(AgcSatMainBandData* sat, float** bandPower,
                                              int channels, float* gains) {
  for (int i = 0; i < kSatGroups; ++i) {
    float best = 0.0f;
    for (int ch = 0; ch < channels; ++ch) {
      float sum = 0.0f;
      for (int b = sat->bandIndex[i]; b < sat->bandIndex[i + 1]; ++b) {
        sum += gains[b] * gains[b] * bandPower[ch][b];
      }
      best = std::max(best, sum);
    }
    sat->power[i] = sat->norm[i] * best;
    sat->threshold[i] = dbPower(-sat->margin[i]);
  }
  float allowed = 1.0f;
  for (int i = 0; i < kSatGroups; ++i) {
    // The running minimum keeps the target of a higher group from exceeding that of the groups
    // below it: targets of 1, 0.5 and 0.8 become 1, 0.5 and 0.5. Each group still smooths towards
    // its target from its own last gain.
    allowed = std::min(allowed, targetGain(sat->power[i], sat->threshold[i]));
    sat->gain[i] = smoothGain(sat->gain[i], allowed, sat->release);
    for (int b = sat->bandIndex[i]; b < sat->bandIndex[i + 1]; ++b) gains[b] *= sat->gain[i];
  }
}

// ---------------------------------------------------------------------------------------------
// Paths

void ProcessAgc(AgcData* agc, float* const* bandEnergy, float const* bandScale,
                float const* bandAzimuth, float* gainsOut, float userGain, float innerGain) {
  // First half of a frame: it computes the band gains and leaves framePower for the followers,
  // which ProcessAgc2 updates afterwards. When idle it leaves framePower as it was.
  userGain = usableGain(userGain);
  innerGain = usableGain(innerGain);
  float const u = effectiveUserGain(agc, userGain);
  float const g0 = idle(agc) ? 1.0f : followerGain(agc);
  std::fill(agc->bandGains.begin(), agc->bandGains.end(), u * g0);
  if (!idle(agc)) {
    for (int ch = 0; ch < agc->channels; ++ch) {
      // bandScale multiplies energies directly, so it is a power factor and is not squared.
      for (int b = 0; b < agc->bands; ++b) agc->bandPower[ch][b] = bandEnergy[ch][b] * bandScale[b];
    }
    float const* gains = agc->bandGains.data();
    applyBass(agc, agc->bassNorm * maxGainedPower(agc, gains, 0, agc->bassBands), 0.9826f);

    AgcSatMainBandData& sat = agc->sat;
    for (int i = 0; i < kSatGroups; ++i) {
      int const first = sat.bandIndex[i];
      int const last = sat.bandIndex[i + 1];
      sat.power[i] = sat.norm[i] * maxGainedPower(agc, gains, first, last);
      float margin = sat.margin[i];
      // Very weak groups keep the plain margin, so their bands' directions have no say in the
      // threshold.
      if (sat.power[i] > 0.001f) {
        float left = 0.0f;
        float right = 0.0f;
        for (int b = first; b < last; ++b) {
          float const shape = sat.dirShape[i][directionIndex(bandAzimuth[b])];
          (bandAzimuth[b] < 0.0f ? left : right) += shape;
        }
        // The stronger side's shape sum, averaged over all bands of the group, is added to the
        // margin in dB. In a group of four bands with 3 dB on each of two left bands and 1 dB on
        // each of two right ones, the margin grows by 6 / 4 = 1.5 dB and the threshold drops
        // accordingly. An azimuth of 0 counts as right.
        margin += std::max(left, right) / static_cast<float>(last - first);
      }
      sat.threshold[i] = dbPower(-margin);
    }
    for (int i = 0; i < kSatGroups; ++i) applySatGroup(agc, i, 0.8884f);
    agc->framePower = u * u * maxWeightedPower(agc);
  }
  // The inner gain enters only here, so the bass and saturation stages and framePower of this path
  // do not include it.
  for (int b = 0; b < agc->bands; ++b) gainsOut[b] = agc->bandGains[b] * innerGain;
}

void ProcessAgc2(AgcData* agc, float* left, float* right, int frameLength, float gain) {
  float* const channels[2] = {left, right};
  // Only two channel pointers are available, so a limiter built for more channels must not run on
  // this array.
  if (agc->limiter->channels <= 2) {
    LimitAgcFrame(agc->limiter, channels, gain, frameLength, agc->subFrameSize);
  }
  // Other modes leave both followers unchanged. The fast follower goes first and so sees the slow
  // gain of the previous update.
  if (agc->mode == 0 || agc->mode == 1) {
    EstimateAgcFastGain(&agc->fast, agc->slow.gain * agc->slow.gain * agc->framePower);
    EstimateAgcSlowGain(&agc->slow, agc->framePower);
  }
}

void ProcessAgcBinaural(AgcData* agc, DSPSplitComplex const* spectra, int const* bandLimits,
                        float const* chWeightA, float const* chWeightB, float const* chAzimuth,
                        float userGain, float innerGain) {
  userGain = usableGain(userGain);
  innerGain = usableGain(innerGain);
  if (idle(agc)) {
    std::fill(agc->bandGains.begin(), agc->bandGains.end(), userGain * innerGain);
    return;
  }
  float const u = effectiveUserGain(agc, userGain);
  std::fill(agc->bandGains.begin(), agc->bandGains.end(), u * followerGain(agc));
  spectrumBandPowers(agc, spectra, bandLimits, nullptr);
  for (int ch = 0; ch < agc->channels; ++ch) {
    // Power weight of a channel over both outputs: amplitudes 0.6 and 0.8 give 0.36 + 0.64 = 1. It
    // goes into the band powers, so all later stages of this path see it.
    float const w = chWeightA[ch] * chWeightA[ch] + chWeightB[ch] * chWeightB[ch];
    for (int b = 0; b < agc->bands; ++b) agc->bandPower[ch][b] *= w;
  }
  float const* gains = agc->bandGains.data();
  applyBass(agc, agc->bassNorm * sumGainedPower(agc, gains, 0, agc->bassBands), 0.9826f);

  AgcSatMainBandData& sat = agc->sat;
  for (int i = 0; i < kSatGroups; ++i) {
    float total = 0.0f;
    for (int ch = 0; ch < agc->channels; ++ch) {
      float sum = 0.0f;
      for (int b = sat.bandIndex[i]; b < sat.bandIndex[i + 1]; ++b) {
        sum += gains[b] * gains[b] * agc->bandPower[ch][b];
      }
      // Here the direction shape, in dB, raises the measured power of the channel instead of the
      // margin. The absolute azimuth treats left and right alike.
      total += sum * dbPower(sat.dirShape[i][directionIndex(std::fabs(chAzimuth[ch]))]);
    }
    sat.power[i] = sat.norm[i] * total;
    sat.threshold[i] = dbPower(-sat.margin[i]);
    applySatGroup(agc, i, 0.8884f);
  }
  float weighted = 0.0f;
  for (int ch = 0; ch < agc->channels; ++ch) {
    for (int b = 0; b < agc->bands; ++b) weighted += agc->bandPower[ch][b] * agc->bandWeights[b];
  }
  agc->framePower = u * u * weighted;
  // Applied last, after framePower and all stages have been computed without it. The followers are
  // not updated here.
  for (float& g : agc->bandGains) g *= innerGain;
}

void ProcessAgcBinauralLc(AgcData* agc, DSPSplitComplex* spectra, float innerGain,
                          float userGain) {
  innerGain = usableGain(innerGain);
  userGain = usableGain(userGain);
  // The built-in table has 27 bands; a longer layout cannot use this path.
  if (idle(agc) || agc->bands > kLcBands) {
    // The spectra stay untouched, and the whole gain is left in outputGain for the output stage to
    // apply.
    agc->outputGain = innerGain * userGain;
    return;
  }
  float const u = effectiveUserGain(agc, userGain);
  float const broadband = u * innerGain * followerGain(agc);
  std::fill(agc->bandGains.begin(), agc->bandGains.end(), broadband);
  int const* limits = AGC_LC_BAND_LIMITS_BINS;
  spectrumBandPowers(agc, spectra, limits, nullptr);
  float const* gains = agc->bandGains.data();
  applyBass(agc, agc->bassNorm * maxGainedPower(agc, gains, 0, agc->bassBands), 0.9956f);
  AgcSatMainBandData& sat = agc->sat;
  for (int i = 0; i < kSatGroups; ++i) {
    sat.power[i] = sat.norm[i] * maxGainedPower(agc, gains, sat.bandIndex[i], sat.bandIndex[i + 1]);
    sat.threshold[i] = dbPower(-sat.margin[i]);
    applySatGroup(agc, i, 0.9709f);
  }

  // Here framePower is a running sum over several frames, not the power of one, so it must not be
  // cleared or overwritten between calls.
  agc->framePower += 0.3125f * u * u * innerGain * innerGain * maxWeightedPower(agc);
  ++agc->frameCount;
  // Collects about one follower block before updating: frames of 128 need 4 calls and frames of
  // 240 need 2. Frames longer than 512 give 0 in the division, which the maximum turns into an
  // update per call.
  if (agc->frameCount >= std::max(1, kFollowerBlock / agc->frameSize)) {
    EstimateAgcFastGain(&agc->fast, agc->slow.gain * agc->slow.gain * agc->framePower);
    EstimateAgcSlowGain(&agc->slow, agc->framePower);
    agc->framePower = 0.0f;
    agc->frameCount = 0;
  }

  // The broadband part goes to the output stage; the spectra carry the band shape.
  agc->outputGain = broadband;
  for (int ch = 0; ch < agc->channels; ++ch) {
    for (int b = 0; b < agc->bands; ++b) {
      // The band gains still contain the broadband gain, so it is divided out here; otherwise it
      // would be applied twice, in the spectra and at the output. A broadband gain of 0 mutes the
      // spectra instead of dividing by zero.
      float const g = broadband != 0.0f ? agc->bandGains[b] / broadband : 0.0f;
      for (int k = bandStart(limits, b); k <= limits[b]; ++k) {
        spectra[ch].real[k] *= g;
        spectra[ch].imag[k] *= g;
      }
    }
  }
}

void ProcessAgcMobileAnalysis(AgcData* agc, DSPSplitComplex const* spectra,
                              int const* bandLimits, std::vector<std::vector<float>> const* eq,
                              bool powerWhenIdle, float innerGain, float userGain) {
  // Two follower updates per call, which stand for 1024 samples.
  analysisPath(agc, spectra, bandLimits, eq, powerWhenIdle, innerGain, userGain, 2);
}

void ProcessAgcVekAnalysis(AgcData* agc, DSPSplitComplex const* spectra, int const* bandLimits,
                           bool powerWhenIdle, float innerGain, float userGain) {
  // One follower update per call, which stands for 512 samples, and no additional band gains.
  analysisPath(agc, spectra, bandLimits, nullptr, powerWhenIdle, innerGain, userGain, 1);
}

void ProcessAgcLsSpac(AgcData* agc, float* gainsOut, float userGain, float innerGain) {
  userGain = usableGain(userGain);
  innerGain = usableGain(innerGain);
  // One gain for all bands, taken from the current follower state. Nothing is measured or updated
  // here, so in a controlling mode the level moves only if another call drives the followers.
  // gainsOut needs room for all bands.
  float const g = idle(agc) ? userGain * innerGain
                            : effectiveUserGain(agc, userGain) * followerGain(agc) * innerGain;
  std::fill_n(gainsOut, agc->bands, g);
}

// ---------------------------------------------------------------------------------------------
// Traces

void AddAgcTraces(void* agc, FIO_TRACE* trace, bool triggered) {
  // The state travels as an untyped pointer that AgcTraceGroup casts back, so the caller has to
  // pass an AgcData.
  if (trace) trace->add_group(".agc", 'G', AgcTraceGroup, {agc}, 0, triggered);
}

int AgcTraceGroup(FIO_GROUP* group) {
  // Opens the traces with the addresses of the live fields, so the group needs the state to stay
  // in place.
  auto* agc = static_cast<AgcData*>(group->states[group->stateIndex]);
  int const rate = agc->sampleRate;
  auto ints = [&](char const* name, int const* v, int n) {
    return group->open('b', name, v, n, rate * n, FIO_MODE_WRITE);
  };
  auto floats = [&](char const* name, float const* v, int n) {
    return group->open('b', name, v, n, rate * n, FIO_MODE_WRITE);
  };
  // Return codes are combined with OR, so the remaining traces are still opened after a non-zero
  // result and that result is not lost.
  int r = 0;
  r |= ints(".processor.wav", &agc->agcProcessor, 1);
  r |= ints(".frameSize.wav", &agc->frameSize, 1);
  r |= ints(".nBands.wav", &agc->bands, 1);
  r |= floats(".pwFrameWeighted.wav", &agc->framePower, 1);
  r |= floats(".fast.pwEst.wav", &agc->fast.powerEst, 1);
  r |= floats(".fast.gain.wav", &agc->fast.gain, 1);
  r |= floats(".slow.pwEst.wav", &agc->slow.powerEst, 1);
  r |= floats(".slow.gain.wav", &agc->slow.gain, 1);
  r |= ints(".bass.nBands.wav", &agc->bassBands, 1);
  r |= floats(".bass.pwEstThreshold.wav", &agc->bassThreshold, 1);
  r |= floats(".bass.pwEst.wav", &agc->bassPower, 1);
  r |= floats(".bass.gain.wav", &agc->bassGain, 1);
  r |= floats(".sat.pwEstThreshold.wav", agc->sat.threshold, kSatGroups);
  r |= floats(".sat.pwEst.wav", agc->sat.power, kSatGroups);
  r |= floats(".sat.gain.wav", agc->sat.gain, kSatGroups);
  r |= ints(".sat.bandLimit.wav", agc->sat.bandIndex, kSatGroups + 1);
  for (int ch = 0; ch < agc->channels; ++ch) r |= floats(".pwBand.wav", agc->bandPower[ch], agc->bands);
  return r;
}
