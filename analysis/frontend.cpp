// Capture front end: channel mapping and spectral equalisation.
#include "frontend.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Both ChannelMapper constructors that build a map run this in their initialiser. The check must
// come before the vector is sized, because a negative int would convert to a huge unsigned size. A
// count of 0 gives an empty map.
std::vector<int> identityMap(int count) {
  if (count < 0) throw std::length_error("ChannelMapper: negative channel count");
  std::vector<int> map(count);
  for (int i = 0; i < count; ++i) map[i] = i;
  return map;
}

// Multiplies bins [first, last] of one spectrum by g.
void scaleBins(DSPSplitComplex const& s, int first, int last, float g) {
  // `last` is inclusive, and a range with last < first does nothing; Eq::apply relies on that for
  // empty bands.
  for (int k = first; k <= last; ++k) {
    s.real[k] *= g;
    s.imag[k] *= g;
  }
}

// The channel count comes from `in`, so `out` needs at least as many channels, each with `bins`
// entries. Each bin depends only on the same bin of `src`, so `out` may share its buffers with
// `in`.
template <typename GainOf>
void applyPerBin(SplitComplexArray const& in, SplitComplexArray& out, int bins, GainOf gainOf) {
  for (int ch = 0; ch < in.channels; ++ch) {
    DSPSplitComplex const& src = in.data[ch];
    DSPSplitComplex const& dst = out.data[ch];
    for (int k = 0; k < bins; ++k) {
      float const g = gainOf(ch, k);
      dst.real[k] = src.real[k] * g;
      dst.imag[k] = src.imag[k] * g;
    }
  }
}

}  // namespace

ChannelMapper::ChannelMapper(int count) : map(identityMap(count)) {}

ChannelMapper::ChannelMapper(int count, int const* source, int mapLength)
    : map(identityMap(count)) {
  // A null source or a negative length gives n = 0 and leaves the identity map. With count 4 and
  // source {2, 0} the map becomes 2, 0, 2, 3: the tail keeps its own indices, so a host channel
  // can appear twice.
  int const n = source ? std::min(std::max(mapLength, 0), count) : 0;
  std::copy_n(source, n, map.begin());
}

ChannelMapper::ChannelMapper(int count, std::vector<int> source)
    : ChannelMapper(count, source.data(), static_cast<int>(source.size())) {}

bool ChannelMapper::IsValidFor(int hostChannels) const {
  // Duplicates pass, and an empty map is valid for every host.
  return std::all_of(map.begin(), map.end(),
                     [hostChannels](int c) { return c >= 0 && c < hostChannels; });
}

namespace algorithm {

Eq::Eq(int channels, int bands, std::vector<int> const& limits)
    : channelCount(channels), bandCount(bands), bandLimits(limits) {
  if (channels < 0 || bands < 0) throw std::length_error("Eq: negative count");
  gains.assign(channels, std::vector<float>(bands, 1.0f));
}

void Eq::SetChannelEq(int channel, std::vector<float> const& channelGains) {
  // The length is not compared with bandCount; apply() stops at the shorter one, so bands without
  // a gain stay unscaled.
  if (channel >= 0 && channel < static_cast<int>(gains.size())) gains[channel] = channelGains;
}

void Eq::SetChannelEq(float gain) {
  for (auto& channel : gains) std::fill(channel.begin(), channel.end(), gain);
}

template <typename Factor>
void Eq::apply(DSPSplitComplex* spectra, Factor factor) {
  // Limits and gains may each be shorter than bandCount, so the loop runs to the shortest of the
  // three.
  int const limitCount = std::min(bandCount, static_cast<int>(bandLimits.size()));
  for (int ch = 0; ch < channelCount; ++ch) {
    int const bands = std::min(limitCount, static_cast<int>(gains[ch].size()));
    for (int b = 0; b < bands; ++b) {
      // Limits {3, 3, 7} give bins 0..3, then 4..3 (empty), then 4..7. Bins above the last limit
      // used are left unchanged.
      int const first = b == 0 ? 0 : bandLimits[b - 1] + 1;
      scaleBins(spectra[ch], first, bandLimits[b], factor(ch, b));
    }
  }
}

void Eq::Process(DSPSplitComplex* spectra) {
  apply(spectra, [this](int ch, int b) { return gains[ch][b]; });
}

void Eq::Process(DSPSplitComplex* spectra, float const* bandGains,
                 float const* const* channelBandGains) {
  apply(spectra, [&](int ch, int b) {
    return gains[ch][b] * bandGains[b] * channelBandGains[ch][b];
  });
}

void applyEQ(SplitComplexArray const& in, SplitComplexArray& out, std::vector<float*> const& gains,
             int bins) {
  applyPerBin(in, out, bins, [&gains](int ch, int k) { return gains[ch][k]; });
}

void applyEQ(SplitComplexArray const& in, SplitComplexArray& out, std::vector<float> const& gains,
             int bins) {
  applyPerBin(in, out, bins, [&gains, bins](int ch, int k) {
    // The cast makes the product size_t, so a large channel offset cannot overflow int. With bins
    // = 1025, channel 2 bin 5 reads gains[2055].
    return gains[static_cast<size_t>(ch) * bins + k];
  });
}

}  // namespace algorithm
