#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "aacdec_tools.h"

void CDrc::Init(_DRCINFO* info, int enabled, float cut, float boost) {
  *info = _DRCINFO{};
  info->cut_factor = cut;
  info->boost_factor = boost;
  info->enabled = enabled;
  info->num_bands = 1;
  info->drc_band_top[0] = 255;
  info->dyn_rng_sgn[0] = 1;
  info->dyn_rng_ctl[0] = 0;
}

void CDrc::Decode(_DRCINFO* info, float* spectrum) {
  if (!info->enabled) return;
  if (info->num_bands == 1) info->drc_band_top[0] = 255;
  int bottom = 0;
  for (int b = 0; b < info->num_bands && b < 17; ++b) {
    const int top = std::min(4 * (info->drc_band_top[b] + 1), 1024);
    const float g = info->dyn_rng_sgn[b] == 1 ? -(info->cut_factor * info->dyn_rng_ctl[b])
                                              : info->boost_factor * info->dyn_rng_ctl[b];
    const float gain = std::pow(2.0f, g / 24.0f) *
                       std::pow(2.0f, -(80 - info->prog_ref_level) / 24.0f);
    for (int k = bottom; k < top; ++k) spectrum[k] *= gain;
    bottom = std::max(bottom, top);
  }
}

int kub_output_sample_bytes(int type) { return type == kOutputInt16 ? 2 : 4; }

namespace {

// Round to nearest (halves to even) and saturate to int16 through the float representation of
// x + 2^24 - 2^15: its low 16 bits carry the rounded value while the upper bits stay those of
// the constant. Written without branches, so that the loops over it run in vector lanes.
inline int16_t ToInt16(float x) {
  constexpr float kBias = 16744448.0f;
  constexpr uint32_t kBiasBits = 0x4B7F8000u;  // the representation of kBias
  const float sum = x + kBias;
  uint32_t bits;
  std::memcpy(&bits, &sum, 4);
  // Unsigned, so that a value out of range (then not chosen) cannot overflow.
  const int16_t rounded = static_cast<int16_t>(static_cast<uint16_t>(bits - kBiasBits));
  const int16_t limit = x < 0.0f ? -32768 : 32767;
  return (bits >> 16) == (kBiasBits >> 16) ? rounded : limit;
}

int32_t SaturateInt32(double v) {
  if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
  if (v > 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

}  // namespace

void kub_output_to_PCM(const float* const* time, void* output, int channels, int type,
                       int samples) {
  for (int c = 0; c < channels; ++c) {
    const float* x = time[c];
    switch (type) {
      case kOutputInt16: {
        if (channels == 2) {
          // Both channels of a pair in one pass: whole output lines, no strided stores.
          const float* y = time[1];
          int16_t* out = static_cast<int16_t*>(output);
          for (int j = 0; j < samples; ++j) {
            out[2 * j] = ToInt16(x[j]);
            out[2 * j + 1] = ToInt16(y[j]);
          }
          return;
        }
        int16_t* out = static_cast<int16_t*>(output) + c;
        for (int j = 0; j < samples; ++j) out[j * channels] = ToInt16(x[j]);
        break;
      }
      case kOutputInt24: {
        int32_t* out = static_cast<int32_t*>(output) + c;
        for (int j = 0; j < samples; ++j) {
          const float scaled = x[j] * 256.0f;
          out[j * channels] = SaturateInt32(std::floor(static_cast<double>(scaled) + 0.5));
        }
        break;
      }
      case kOutputInt32: {
        int32_t* out = static_cast<int32_t*>(output) + c;
        for (int j = 0; j < samples; ++j) {
          out[j * channels] = SaturateInt32(std::nearbyint(static_cast<double>(x[j]) * 65536.0));
        }
        break;
      }
      case kOutputFloat: {
        float* out = static_cast<float*>(output) + c;
        for (int j = 0; j < samples; ++j) out[j * channels] = x[j] * (1.0f / 32768.0f);
        break;
      }
      default:
        return;
    }
  }
}
