// The wind indicator of the wind-noise module: hang counters per band, windy bands, mono-factor
// limit and wind level.
#include <algorithm>
#include <stdexcept>

#include "noisewind.h"

namespace algorithm {

namespace {

// Steps a hang counter by the rule shared by the three counters and keeps it within
// 0..steps[3].
void StepCounter(float& counter, float lo, float hi, float minTh, float difTh,
                 std::vector<float> const& steps) {
  float step;
  if (lo > minTh) {
    // The weakest channel decides whether there is enough energy, and the gap to the strongest
    // picks the step. With minTh 1 and difTh 0.5, lo = 4 and hi = 10 give 4 < 5 and so steps[0];
    // lo = 6 gives steps[1].
    step = lo < hi * difTh ? steps[0] : steps[1];
  } else {
    step = steps[2];
  }
  counter = std::min(counter + step, steps[3]);
  counter = std::max(counter, 0.0f);
}

// Sum of a counter vector over (maximum x count); 0 when that product is not positive.
float CounterShare(std::vector<float> const& counters, float maximum) {
  // The product is the sum that all counters at their maximum would reach: counters 10 and 5 with
  // maximum 10 give 15 / 20 = 0.75. An empty vector gives 0.
  float const denominator = maximum * static_cast<float>(counters.size());
  if (!(denominator > 0.0f)) return 0.0f;
  float sum = 0.0f;
  for (float c : counters) sum += c;
  return sum / denominator;
}

}  // namespace

// Returns the first problem found, or null when the tables are usable. The length of eneMinTh sets
// the band count, so the other threshold tables may be longer but not shorter.
char const* NoiseWind::WindInd::TableProblem(NoiseWindParameters const& p) {
  size_t const n = p.eneMinTh.size();
  if (p.eneDifTh.size() < n || p.eneMinStrongTh.size() < n || p.eneDifStrongTh.size() < n) {
    return "noisewind: eneDifTh, eneMinStrongTh or eneDifStrongTh is shorter than eneMinTh";
  }
  if (p.hangTh.size() < 4 || p.hangStrongTh.size() < 4 || p.hangUITh.size() < 4) {
    return "noisewind: hangTh, hangStrongTh or hangUITh has fewer than 4 values";
  }
  if (p.windLevelIncTh.size() < 3 || p.windLevelDecTh.size() < 3) {
    return "noisewind: windLevelIncTh or windLevelDecTh has fewer than 3 values";
  }
  return nullptr;
}

void NoiseWind::WindInd::SetParameters(int channels, NoiseWindParameters const& p) {
  // Checked before the first member is written, so a throw leaves the earlier setup intact.
  if (char const* problem = TableProblem(p)) throw std::invalid_argument(problem);
  size_t const n = p.eneMinTh.size();
  channelCount = channels;
  micPairDistances = p.micPairDistances;
  eneMinTh = p.eneMinTh;
  eneDifTh = p.eneDifTh;
  eneMinStrongTh = p.eneMinStrongTh;
  eneDifStrongTh = p.eneDifStrongTh;
  hangTh = p.hangTh;
  hangStrongTh = p.hangStrongTh;
  hangUITh = p.hangUITh;
  windLevelIncTh = p.windLevelIncTh;
  windLevelDecTh = p.windLevelDecTh;
  bandCount = static_cast<int>(n);
  // The counters get their new size here, since SetStateVariables only refills what exists.
  hang.assign(n, 0.0f);
  hangStrong.assign(n, 0.0f);
  hangUI.assign(n, 0.0f);
  windy.assign(2, false);
  SetStateVariables();
}

void NoiseWind::WindInd::SetStateVariables() {
  std::fill(hang.begin(), hang.end(), 0.0f);
  std::fill(hangStrong.begin(), hangStrong.end(), 0.0f);
  std::fill(hangUI.begin(), hangUI.end(), 0.0f);
  windy.assign(2, false);
  monoFactorLimit = 0.0f;
}

// Compares the channels band by band and lets the counters carry the memory between calls; the
// windy flags are rebuilt from them here. SetParameters has to come first, as it sizes the tables.
void NoiseWind::WindInd::EstWindInd(std::vector<std::vector<float>> const& energy) {
  windy[0] = false;
  windy[1] = false;
  for (int b = 0; b < bandCount; ++b) {
    float lo = 3.4028235e38f;
    float hi = 0.0f;
    for (std::vector<float> const& e : energy) {
      // Channels with fewer bands are passed over instead of being read past their end.
      if (static_cast<size_t>(b) >= e.size()) continue;
      lo = std::min(lo, e[b]);
      hi = std::max(hi, e[b]);
    }
    StepCounter(hang[b], lo, hi, eneMinTh[b], eneDifTh[b], hangTh);
    // The counter is capped at hangTh[3], so a band can only be flagged when that cap is above 5.
    if (hang[b] > 5.0f) {
      if (b < 2) {
        windy[0] = true;
      } else {
        // Higher bands count only if band 0 or 1 was flagged in this same call, which relies on b
        // running upwards.
        windy[1] = windy[0];
      }
    }
    StepCounter(hangStrong[b], lo, hi, eneMinStrongTh[b], eneDifStrongTh[b], hangStrongTh);
    // Shares the energy thresholds of the first counter but has its own steps, so the level shown
    // by WindLevel can rise and fall at a different pace.
    StepCounter(hangUI[b], lo, hi, eneMinTh[b], eneDifTh[b], hangUITh);
  }
  monoFactorLimit = std::clamp(CounterShare(hangStrong, hangStrongTh.empty() ? 0.0f : hangStrongTh[3]),
                               0.0f, 1.0f);
}

int NoiseWind::WindInd::WindyBands() const {
  if (windy.size() < 2) return 0;
  // Tested first because the upper flag is set only together with the lower one.
  if (windy[1]) return bandCount;
  return windy[0] ? 2 : 0;
}

int NoiseWind::WindInd::WindLevel(int previous) const {
  if (hangUITh.size() < 4 || hangTh.size() < 4 || windLevelIncTh.size() < 3 || windLevelDecTh.size() < 3) {
    return 0;  // not set up
  }
  float const m1 = CounterShare(hangUI, hangUITh[3]);
  float const m2 = CounterShare(hang, hangTh[3]);
  float const prev = static_cast<float>(previous);
  // A share below the previous level selects the falling table. With previous 50, m1 = 0.3 and
  // falling factors 0.9, 10 and 0, the level is 45 + 3 = 48.
  std::vector<float> const& k = 100.0f * m1 < prev ? windLevelDecTh : windLevelIncTh;
  float level = k[0] * prev + k[1] * m1 + k[2] * m2;
  level = level > 100.0f ? 100.0f : level;
  level = level >= 0.0f ? level : 0.0f;  // also a NaN from the tuning
  // The level is not negative here, so adding 0.5 before truncation rounds to nearest: 47.6 gives
  // 48.
  return static_cast<int>(level + 0.5f);
}

}  // namespace algorithm
