#include "aacdec_recon.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "kernelversions.h"

namespace {

constexpr int kTableSize = 200;

// The process-wide decimal seed of the noise generator (0 .. 10^8 - 1), shared by all decoder
// objects: each open sets it and each draw advances it in one atomic step, so decoders on other
// threads may open and draw at the same time (lock-free wherever 32-bit atomics are).
std::atomic<int32_t> g_pns_seed{0};

// 2^((index - 100) / 4), from the table where it holds the value.
float Gain(int index, const float* sf_table) {
  if (index >= 0 && index < kTableSize) return sf_table[index];
  return static_cast<float>(std::pow(2.0, 0.25 * (index - 100)));
}

// Calls fn(start, end) with the absolute line range of every band below max_sfb of every
// window, window by window; fn also receives the group and band.
template <typename Fn>
void ForEachWindowBand(const _INDIVIDUALCHANNELSTREAM* ics, Fn fn) {
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int w = 0; w < ics->window_group_length[g]; ++w, ++window) {
      const int base = 128 * window;
      for (int sfb = 0; sfb < ics->max_sfb; ++sfb) {
        fn(g, sfb, base + ics->swb_offset[sfb], base + ics->swb_offset[sfb + 1]);
      }
    }
  }
}

// Decimal linear congruence x <- (x m + 1) mod 10^8, m = 31415821, exact in 64 bits by the
// split into four-digit halves.
int64_t NextSeed(int64_t x) {
  constexpr int64_t kM1 = 3141;
  constexpr int64_t kM0 = 5821;
  const int64_t x1 = x / 10000;
  const int64_t x0 = x % 10000;
  const int64_t product = (((x0 * kM1 + x1 * kM0) % 10000) * 10000 + x0 * kM0) % 100000000;
  return (product + 1) % 100000000;
}

}  // namespace

void build_tables(float* iq_table, float* sf_table) {
  for (int i = 0; i < kTableSize; ++i) {
    iq_table[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    sf_table[i] = static_cast<float>(std::pow(2.0, 0.25 * (i - 100)));
  }
}

void inverse_quantization(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum,
                          const int16_t* quantised, const float* iq_table) {
  int group_start = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int group_lines = 128 * ics->window_group_length[g];
    const int coded_end = ics->sect_sfb_offset[g][ics->max_sfb];
    for (int k = 0; k < coded_end; ++k) {
      const int q = quantised[group_start + k];
      const int a = q < 0 ? -q : q;
      const float v = a < kTableSize ? iq_table[a]
                                     : static_cast<float>(std::pow(static_cast<double>(a), 4.0 / 3.0));
      spectrum[group_start + k] = q < 0 ? -v : v;
    }
    const int group_end = ics->window_sequence == EIGHT_SHORT_SEQUENCE ? group_lines : kFrameLines;
    std::fill(spectrum + group_start + coded_end, spectrum + group_start + group_end, 0.0f);
    group_start += group_lines;
  }
}

void apply_scalefactors(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum,
                        const float* sf_table) {
  int group_start = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    for (int sfb = 0; sfb < ics->max_sfb; ++sfb) {
      const float gain = Gain(ics->scale_factors[g][sfb], sf_table);
      float* line = spectrum + group_start + ics->sect_sfb_offset[g][sfb];
      const int n = ics->sect_sfb_offset[g][sfb + 1] - ics->sect_sfb_offset[g][sfb];
      for (int k = 0; k < n; ++k) line[k] *= gain;
    }
    group_start += 128 * ics->window_group_length[g];
  }
}

namespace {

VEK_KERNEL_BODY void DequantiseBody(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum,
                                    const int16_t* quantised, const float* iq_table,
                                    const float* sf_table) {
  // sign(q) |q|^(4/3) of the values the books below 11 carry (|q| <= 12) at q & 31, so that a
  // band of such a book takes one load per line and no index can leave the table.
  constexpr int kSmallMask = 31;
  float small_iq[kSmallMask + 1];
  for (int i = 0; i <= kSmallMask; ++i) small_iq[i] = i < 16 ? iq_table[i] : -iq_table[32 - i];
  int group_start = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int group_lines = 128 * ics->window_group_length[g];
    const int32_t* offsets = ics->sect_sfb_offset[g];
    for (int sfb = 0; sfb < ics->max_sfb; ++sfb) {
      const float gain = Gain(ics->scale_factors[g][sfb], sf_table);
      const int first = group_start + offsets[sfb], last = group_start + offsets[sfb + 1];
      // Without pulses a band holds only what its codebook carries: nothing for the zero, noise and
      // intensity books, magnitudes up to 1 for books 1 and 2 and up to 12 below book 11. With a
      // finite gain the lines are then those of the forms below (for |q| <= 1, |q|^(4/3) = |q|).
      const int cb = ics->sfb_cb[g][sfb];
      if (!ics->pulse_data_present && gain <= std::numeric_limits<float>::max()) {
        if (cb == ZERO_HCB || cb > ESC_HCB) {
          std::fill(spectrum + first, spectrum + last, 0.0f);
          continue;
        }
        if (cb <= 2) {
          for (int k = first; k < last; ++k) spectrum[k] = static_cast<float>(quantised[k]) * gain;
          continue;
        }
        if (cb < ESC_HCB) {
          for (int k = first; k < last; ++k) {
            spectrum[k] = small_iq[quantised[k] & kSmallMask] * gain;
          }
          continue;
        }
      }
      int peak = 0;
      for (int k = first; k < last; ++k) peak = std::max(peak, std::abs(int{quantised[k]}));
      if (peak == 0 && gain <= std::numeric_limits<float>::max()) {
        // +0 times a finite gain: the lines the loops below would give.
        std::fill(spectrum + first, spectrum + last, 0.0f);
        continue;
      }
      if (peak < kTableSize) {
        for (int k = first; k < last; ++k) {
          const int q = quantised[k];
          spectrum[k] = std::copysign(iq_table[std::abs(q)], static_cast<float>(q)) * gain;
        }
        continue;
      }
      for (int k = first; k < last; ++k) {
        const int q = quantised[k];
        const int a = q < 0 ? -q : q;
        const float v = a < kTableSize ? iq_table[a]
                                       : static_cast<float>(std::pow(static_cast<double>(a), 4.0 / 3.0));
        // v >= 0: the sign of q without a branch (q = 0 keeps +0).
        spectrum[k] = std::copysign(v, static_cast<float>(q)) * gain;
      }
    }
    const int coded_end = offsets[ics->max_sfb];
    const int group_end = ics->window_sequence == EIGHT_SHORT_SEQUENCE ? group_lines : kFrameLines;
    std::fill(spectrum + group_start + coded_end, spectrum + group_start + group_end, 0.0f);
    group_start += group_lines;
  }
}

// In an AVX2 version where the CPU has it (the same floats).
constexpr vekkernels::Wide<DequantiseBody> dequantise{};

}  // namespace

VEK_KERNEL_VERSIONS(kub_dequantise, dequantise)

void kub_dequantise(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum, const int16_t* quantised,
                    const float* iq_table, const float* sf_table) {
  dequantise(ics, spectrum, quantised, iq_table, sf_table);
}

void quant_to_spec(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum) {
  float windows[kFrameLines] = {};
  const float* in = spectrum;
  int window = 0;
  for (int g = 0; g < ics->num_window_groups; ++g) {
    const int length = ics->window_group_length[g];
    // Within a group, band b holds its lines for all `length` windows in window order.
    for (int sfb = 0; sfb < ics->max_sfb; ++sfb) {
      const int width = ics->swb_offset[sfb + 1] - ics->swb_offset[sfb];
      for (int w = 0; w < length; ++w) {
        std::copy_n(in, width, windows + 128 * (window + w) + ics->swb_offset[sfb]);
        in += width;
      }
    }
    in = spectrum + 128 * (window + length);
    window += length;
  }
  std::copy_n(windows, kFrameLines, spectrum);
}

void map_mask(_INDIVIDUALCHANNELSTREAM* left, _INDIVIDUALCHANNELSTREAM* right) {
  for (int g = 0; g < left->num_window_groups; ++g) {
    for (int sfb = 0; sfb < left->max_sfb; ++sfb) {
      if (left->ms_mask_present == 2) left->ms_used[g][sfb] = 1;
      if (!(right->noise_used || right->is_used) || !left->ms_used[g][sfb]) continue;
      int& cb = right->sfb_cb[g][sfb];
      if (cb == NOISE_HCB) {
        cb = NOISE_HCB_SHARED;
        left->ms_used[g][sfb] = 0;
      } else if (cb == INTENSITY_HCB || cb == INTENSITY_HCB2) {
        left->ms_used[g][sfb] = 0;
        if (left->ms_mask_present == 1) cb = cb == INTENSITY_HCB ? INTENSITY_HCB2 : INTENSITY_HCB;
      }
    }
  }
}

void kub_ms_decode(const _INDIVIDUALCHANNELSTREAM* left, float* left_spectrum,
                   float* right_spectrum) {
  ForEachWindowBand(left, [&](int g, int sfb, int start, int end) {
    if (!left->ms_used[g][sfb] || left->sfb_cb[g][sfb] == NOISE_HCB) return;
    for (int k = start; k < end; ++k) {
      const float l = left_spectrum[k];
      const float r = right_spectrum[k];
      left_spectrum[k] = l + r;
      right_spectrum[k] = l - r;
    }
  });
}

void kub_is_decode(const _INDIVIDUALCHANNELSTREAM* right, const float* left_spectrum,
                   float* right_spectrum, const float* sf_table) {
  ForEachWindowBand(right, [&](int g, int sfb, int start, int end) {
    const int cb = right->sfb_cb[g][sfb];
    if (cb != INTENSITY_HCB && cb != INTENSITY_HCB2) return;
    float gain = Gain(100 - right->scale_factors[g][sfb], sf_table);
    if (cb == INTENSITY_HCB2) gain = -gain;
    for (int k = start; k < end; ++k) right_spectrum[k] = left_spectrum[k] * gain;
  });
}

void kub_pns_decode(const _INDIVIDUALCHANNELSTREAM* ics, float* spectrum, int64_t* pns_state,
                    int64_t* pns_band_state, const float* sf_table) {
  ForEachWindowBand(ics, [&](int g, int sfb, int start, int end) {
    const int cb = ics->sfb_cb[g][sfb];
    if (cb != NOISE_HCB && cb != NOISE_HCB_SHARED) return;
    int64_t* state = pns_state;
    if (cb == NOISE_HCB) {
      pns_band_state[sfb] = *pns_state;
    } else {
      state = &pns_band_state[sfb];
    }
    const int n = end - start;
    const float norm = 1.0f / std::sqrt(static_cast<float>(n) * 1.537228e18f);
    uint64_t s = static_cast<uint64_t>(*state);
    float energy = 0.0f;
    for (int k = start; k < end; ++k) {
      s = s * 1664525u + 1013904223u;  // wraps in 64 bits
      const float v = static_cast<float>(static_cast<int64_t>(s)) * norm;
      spectrum[k] = v;
      energy += v * v;
    }
    *state = static_cast<int64_t>(s);
    // A band without generated energy stays silent.
    const float scale = energy > 0.0f
                            ? Gain(ics->scale_factors[g][sfb] + 100, sf_table) / std::sqrt(energy)
                            : 0.0f;
    for (int k = start; k < end; ++k) spectrum[k] *= scale;
  });
  PNS_Init(pns_state);
}

void PNS_InitNumberGenerator() {
  int64_t seed = static_cast<int64_t>(std::time(nullptr)) % 100000000;
  if (seed < 0) seed += 100000000;
  g_pns_seed.store(static_cast<int32_t>(seed), std::memory_order_relaxed);
}

void PNS_Init(int64_t* state) {
  // Two steps from the seed as one update: a draw on another thread in between starts again from
  // the seed it left, so no two draws take the same step.
  int32_t seed = g_pns_seed.load(std::memory_order_relaxed);
  int64_t y = 0, z = 0;
  do {
    y = NextSeed(seed);
    z = NextSeed(y);
  } while (!g_pns_seed.compare_exchange_weak(seed, static_cast<int32_t>(z), std::memory_order_relaxed));
  const float value = 32768.0f * (static_cast<float>(y) / 1e8f) *
                      (2.0f * static_cast<float>(z) / 1e8f - 1.0f);
  *state = static_cast<int64_t>(value);
}
