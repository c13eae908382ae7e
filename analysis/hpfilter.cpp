// Microphone high-pass filter.
#include "hpfilter.h"

#include <memory>

const double HP_FILTER_COEFFS[4][7] = {
    {-0.999991013589975, -0.993476340647236, -2.000008986410024, 1.000008986490782,
     -1.993433713325729, 0.993476410273035, 0.993476375460134},
    {-1.000005225332514, -0.983769957876598, -1.999994774667486, 0.999994774694789,
     -1.983505483617798, 0.983771035355542, 0.983770496616071},
    {-1.000006571943641, -0.967799088932025, -1.999993428056359, 0.999993428099549,
     -1.966753981742147, 0.967807570559527, 0.967803329745776},
    {-1.000005225332514, -0.936602207991972, -1.999994774667486, 0.999994774694789,
     -1.932521373898743, 0.9366679285952, 0.936635068293586},
};

namespace {

void resetChannels(HpFilterData* h) {
  for (int ch = 0; ch < h->channelCount; ++ch) {
    HpFilterChannel& c = h->channels[ch];
    // Reads the borrowed gain array again at every mode change, so that array has to stay alive as
    // long as the filter does.
    c.gain = h->micGains ? h->micGains[ch] : 1.0f;
    c.firstOrderState = 0.0;
    c.secondOrderState1 = 0.0;
    c.secondOrderState2 = 0.0;
  }
}

}  // namespace

HpFilterData* initHpFilter(HpFilterData** out, int frameSize, int channelCount,
                           float const* micGains) {
  if (out) *out = nullptr;
  // Holding the struct in a unique_ptr frees it if the channel allocation below throws.
  auto h = std::make_unique<HpFilterData>();
  h->frameSize = frameSize;
  h->channelCount = channelCount > 0 ? channelCount : 0;
  h->micGains = micGains;
  // At least one element is allocated, so channels is non-null even for a count of 0, while the
  // loops still run channelCount times.
  h->channels = new HpFilterChannel[h->channelCount > 0 ? h->channelCount : 1]();
  // Needs the channel array in place, because selecting the row also loads the gains and clears
  // the states.
  SetHpFilterCutoffMode(h.get(), 0);
  if (out) *out = h.get();
  return h.release();
}

void SetHpFilterCutoffMode(HpFilterData* h, int mode) {
  h->mode = mode;
  // An unknown mode is kept as given while its row falls back: mode 7 leaves mode at 7 and
  // tableIndex at 0.
  h->tableIndex = (mode >= 0 && mode <= 3) ? mode : 0;
  resetChannels(h);
}

void ProcessHpFilter(HpFilterData* h, float const* const* in, float* const* out) {
  double const* c = HP_FILTER_COEFFS[h->tableIndex];
  for (int ch = 0; ch < h->channelCount; ++ch) {
    HpFilterChannel& s = h->channels[ch];
    // The gain is applied only at the output, so the recursive states hold the signal without it.
    double const scale = c[6] * s.gain;
    float const* x = in[ch];
    float* y = out[ch];
    for (int n = 0; n < h->frameSize; ++n) {
      // Both sections run in direct form II: v is the first section's new state, and a is its
      // output less the second section's feedback.
      double const v = x[n] - c[1] * s.firstOrderState;
      double const a = v + c[0] * s.firstOrderState - c[4] * s.secondOrderState1 -
                       c[5] * s.secondOrderState2;
      y[n] = static_cast<float>(scale * (a + c[2] * s.secondOrderState1 + c[3] * s.secondOrderState2));
      s.firstOrderState = v;
      // The older state must be shifted before the newer one is overwritten, or both delays would
      // hold a.
      s.secondOrderState2 = s.secondOrderState1;
      s.secondOrderState1 = a;
    }
  }
}

void freeHpFilter(HpFilterData* h) {
  if (!h) return;
  delete[] h->channels;
  delete h;
}
