#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "aacdec_tools.h"
#include "kernelversions.h"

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
VEK_KERNEL_BODY int16_t ToInt16(float x) {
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

// Most channels the blocked 16-bit path interleaves (7.1); more go channel by channel.
constexpr int kMaxBlockedChannels = 8;

// Two int16 samples stored as one 32-bit word (first sample first in memory), where the byte order
// is known; 16-bit stores elsewhere.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kPairWords = true;
#else
constexpr bool kPairWords = false;
#endif
using PairWord = uint32_t __attribute__((may_alias, aligned(2)));

VEK_KERNEL_BODY uint32_t PackPair(int16_t first, int16_t second) {
  return uint32_t{static_cast<uint16_t>(first)} | uint32_t{static_cast<uint16_t>(second)} << 16;
}

// n samples (at most kInterleaveBlock) of C channels from sample `start` on, converted and
// interleaved into out: sample j of channel c at j * C + c. An even count goes as pairs of channels
// in 32-bit words (one converted word per pair and sample, then C / 2 words per output frame), an
// odd count as 16-bit samples; either way each channel is converted in a contiguous loop (in vector
// lanes) and the stores of an output frame are a fixed pattern.
template <int C>
VEK_KERNEL_BODY void Int16Block(const float* const* time, int start, int n, int16_t* out) {
  if constexpr (C % 2 == 0 && kPairWords) {
    constexpr int kPairs = C / 2;
    uint32_t block[kPairs][kInterleaveBlock];
    for (int p = 0; p < kPairs; ++p) {
      const float* x = time[2 * p] + start;
      const float* y = time[2 * p + 1] + start;
      for (int j = 0; j < n; ++j) block[p][j] = PackPair(ToInt16(x[j]), ToInt16(y[j]));
    }
    PairWord* words = reinterpret_cast<PairWord*>(out);
    for (int j = 0; j < n; ++j) {
      for (int p = 0; p < kPairs; ++p) words[j * kPairs + p] = block[p][j];
    }
  } else {
    int16_t block[C][kInterleaveBlock];
    for (int c = 0; c < C; ++c) {
      const float* x = time[c] + start;
      for (int j = 0; j < n; ++j) block[c][j] = ToInt16(x[j]);
    }
    for (int j = 0; j < n; ++j) {
      for (int c = 0; c < C; ++c) out[j * C + c] = block[c][j];
    }
  }
}

// 16-bit output: 1 to 8 channels block by block (Int16Block), more one channel at a time with
// strided stores.
VEK_KERNEL_BODY void toInt16InterleavedBody(const float* const* time, int16_t* out, int channels,
                                            int samples) {
  if (channels > kMaxBlockedChannels) {
    for (int c = 0; c < channels; ++c) {
      const float* x = time[c];
      for (int j = 0; j < samples; ++j) out[j * channels + c] = ToInt16(x[j]);
    }
    return;
  }
  for (int start = 0; start < samples; start += kInterleaveBlock) {
    const int n = std::min(kInterleaveBlock, samples - start);
    int16_t* o = out + static_cast<size_t>(start) * channels;
    switch (channels) {
      case 1: Int16Block<1>(time, start, n, o); break;
      case 2: Int16Block<2>(time, start, n, o); break;
      case 3: Int16Block<3>(time, start, n, o); break;
      case 4: Int16Block<4>(time, start, n, o); break;
      case 5: Int16Block<5>(time, start, n, o); break;
      case 6: Int16Block<6>(time, start, n, o); break;
      case 7: Int16Block<7>(time, start, n, o); break;
      case 8: Int16Block<8>(time, start, n, o); break;
      default: return;  // no channels
    }
  }
}

constexpr vekkernels::Wide<toInt16InterleavedBody> toInt16Interleaved{};

}  // namespace

VEK_KERNEL_VERSIONS(kub_output_int16, toInt16Interleaved)

void kub_output_to_PCM(const float* const* time, void* output, int channels, int type,
                       int samples) {
  if (type == kOutputInt16) {
    toInt16Interleaved(time, static_cast<int16_t*>(output), channels, samples);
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
