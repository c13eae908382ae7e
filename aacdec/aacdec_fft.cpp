#include "aacdec_fft.h"

#include <cmath>

#include "aac_transform.h"

namespace {

constexpr int kMaxGroups = 16;

// The order and twiddles of FFT2 with direction +1 (its own twiddle recurrence).
void BuildPlan(FftPlan* plan, int n) {
  plan->n = n;
  for (int i = 0, j = 0; i < n; ++i) {
    plan->reverse[i] = static_cast<uint16_t>(j);
    int m = n >> 1;
    while (m >= 1 && j >= m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  FFT2Twiddles(n, 1, [plan](int h, int m, float wr, float wi) {
    plan->wr[h - 1 + m] = wr;
    plan->wi[h - 1 + m] = wi;
  });
}

struct Plans {
  FftPlan p64, p512;
  Plans() {
    BuildPlan(&p64, 64);
    BuildPlan(&p512, 512);
  }
};

// One butterfly of FFT2: b rotated by the twiddle, then a +- b.
inline void Butterfly(float fr, float fi, float* ar, float* ai, float* br, float* bi) {
  const float tr = fr * *br - fi * *bi;
  const float ti = fr * *bi + fi * *br;
  *br = *ar - tr;
  *bi = *ai - ti;
  *ar += tr;
  *ai += ti;
}

// Four butterflies of one stage over contiguous lines (the four do not overlap).
inline void Butterflies4(const float* __restrict wr, const float* __restrict wi,
                         float* __restrict ar, float* __restrict ai, float* __restrict br,
                         float* __restrict bi) {
  for (int q = 0; q < 4; ++q) {
    const float tr = wr[q] * br[q] - wi[q] * bi[q];
    const float ti = wr[q] * bi[q] + wi[q] * br[q];
    br[q] = ar[q] - tr;
    bi[q] = ai[q] - ti;
    ar[q] += tr;
    ai[q] += ti;
  }
}

}  // namespace

const FftPlan* kub_fft_plan(int n) {
  static const Plans plans;
  if (n == 64) return &plans.p64;
  if (n == 512) return &plans.p512;
  return nullptr;
}

void kub_fft_split(const FftPlan* plan, float* re, float* im) {
  const int n = plan->n;
  // Half spans 1 and 2 (twiddles 1, and 1 and j) as in FFT2, four lines at a time in registers,
  // with their multiplications kept so that every product rounds (and treats signed zeros and
  // non-finite lines) the same way.
  const float w1r = plan->wr[0], w1i = plan->wi[0];
  const float w2r0 = plan->wr[1], w2i0 = plan->wi[1], w2r1 = plan->wr[2], w2i1 = plan->wi[2];
  for (int b = 0; b + 4 <= n; b += 4) {
    float r0 = re[b], r1 = re[b + 1], r2 = re[b + 2], r3 = re[b + 3];
    float i0 = im[b], i1 = im[b + 1], i2 = im[b + 2], i3 = im[b + 3];
    Butterfly(w1r, w1i, &r0, &i0, &r1, &i1);
    Butterfly(w1r, w1i, &r2, &i2, &r3, &i3);
    Butterfly(w2r0, w2i0, &r0, &i0, &r2, &i2);
    Butterfly(w2r1, w2i1, &r1, &i1, &r3, &i3);
    re[b] = r0, re[b + 1] = r1, re[b + 2] = r2, re[b + 3] = r3;
    im[b] = i0, im[b + 1] = i1, im[b + 2] = i2, im[b + 3] = i3;
  }
  // From half span 4 on, blocks of four butterflies over contiguous lines.
  for (int span = 8; span <= n; span <<= 1) {
    const int h = span >> 1;
    const float* wr = plan->wr + h - 1;
    const float* wi = plan->wi + h - 1;
    for (int b = 0; b < n; b += span) {
      for (int m = 0; m < h; m += 4) {
        Butterflies4(wr + m, wi + m, re + b + m, im + b + m, re + b + h + m, im + b + h + m);
      }
    }
  }
}

void IComp(float* data, float* work, int count, int groups, int points, double cos_step,
           double sin_step) {
  if (points < 1 || (points & (points - 1)) || groups < 1 || groups > kMaxGroups ||
      count != groups * points) {
    return;
  }
  if (groups == 1) {
    const FftPlan* plan = kub_fft_plan(points);
    if (!plan) {
      FFT2(data, points, 1);
      return;
    }
    float re[kFftMaxPoints], im[kFftMaxPoints];
    for (int k = 0; k < points; ++k) {
      re[plan->reverse[k]] = data[2 * k];
      im[plan->reverse[k]] = data[2 * k + 1];
    }
    kub_fft_split(plan, re, im);
    for (int k = 0; k < points; ++k) {
      data[2 * k] = re[k];
      data[2 * k + 1] = im[k];
    }
    return;
  }
  FFTGroupsStep(data, work, groups, points, 1, cos_step, sin_step);
}
