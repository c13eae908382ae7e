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

// Samples per channel that the multichannel 16-bit path converts at a time: the converted block of
// every channel stays in L1 while it is interleaved.
constexpr int kInterleaveBlock = 256;

// Interleaves n samples of C channels, converted already, into out: sample j of channel c at
// j * C + c. The channel count is a constant, so the stores of one output frame are a fixed pattern.
template <int C>
void Interleave(const int16_t (*block)[kInterleaveBlock], int16_t* out, int n) {
  for (int j = 0; j < n; ++j) {
    for (int c = 0; c < C; ++c) out[j * C + c] = block[c][j];
  }
}

// Most channels the blocked 16-bit path interleaves (7.1); more go channel by channel.
constexpr int kMaxBlockedChannels = 8;

// 16-bit output of one channel or a pair in one pass; of 3 to 8 channels block by block: each
// channel's block converted on its own (contiguous, so in vector lanes), then interleaved; of
// more channels one channel at a time with strided stores.
void ToInt16Interleaved(const float* const* time, int16_t* out, int channels, int samples) {
  if (channels == 1) {
    const float* x = time[0];
    for (int j = 0; j < samples; ++j) out[j] = ToInt16(x[j]);
    return;
  }
  if (channels == 2) {
    const float* x = time[0];
    const float* y = time[1];
    for (int j = 0; j < samples; ++j) {
      out[2 * j] = ToInt16(x[j]);
      out[2 * j + 1] = ToInt16(y[j]);
    }
    return;
  }
  if (channels > kMaxBlockedChannels) {
    for (int c = 0; c < channels; ++c) {
      const float* x = time[c];
      for (int j = 0; j < samples; ++j) out[j * channels + c] = ToInt16(x[j]);
    }
    return;
  }
  int16_t block[kMaxBlockedChannels][kInterleaveBlock];
  for (int start = 0; start < samples; start += kInterleaveBlock) {
    const int n = std::min(kInterleaveBlock, samples - start);
    for (int c = 0; c < channels; ++c) {
      const float* x = time[c] + start;
      for (int j = 0; j < n; ++j) block[c][j] = ToInt16(x[j]);
    }
    int16_t* o = out + static_cast<size_t>(start) * channels;
    switch (channels) {
      case 3: Interleave<3>(block, o, n); break;
      case 4: Interleave<4>(block, o, n); break;
      case 5: Interleave<5>(block, o, n); break;
      case 6: Interleave<6>(block, o, n); break;
      case 7: Interleave<7>(block, o, n); break;
      default: Interleave<8>(block, o, n); break;
    }
  }
}

}  // namespace

void kub_output_to_PCM(const float* const* time, void* output, int channels, int type,
                       int samples) {
  if (type == kOutputInt16) {
    ToInt16Interleaved(time, static_cast<int16_t*>(output), channels, samples);
    return;
  }
  for (int c = 0; c < channels; ++c) {
    const float* x = time[c];
    switch (type) {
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
