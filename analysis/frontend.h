// Capture front end, spectral part: the input channel order of a microphone processor and the
// per-band and per-bin gains it applies to split-complex spectra.
//
// ChannelMapper and algorithm::Eq are small value classes; neither allocates after construction.
// Negative counts raise std::length_error.
#pragma once

#include <vector>

#include "../engine/buffers.h"

// Entry i is the host channel that the processor uses as its channel i.
class ChannelMapper {
 public:
  ChannelMapper() = default;
  // Entries 0, 1, ..., count - 1.
  explicit ChannelMapper(int count);
  // `count` entries 0, 1, ..., count - 1 with the first min(mapLength, count) replaced by map[].
  ChannelMapper(int count, int const* map, int mapLength);
  ChannelMapper(int count, std::vector<int> map);

  int size() const { return static_cast<int>(map.size()); }
  // Entry i; the caller keeps i in range.
  int operator[](int i) const { return map[i]; }
  // True when every entry indexes a channel of a host with hostChannels channels.
  bool IsValidFor(int hostChannels) const;

  std::vector<int> map;
};

namespace algorithm {

// Per-channel, per-band gains. Band b covers bins bandLimits[b - 1] + 1 to bandLimits[b] (band 0
// from bin 0); it is empty when its limit lies below its start.
class Eq {
 public:
  Eq() = default;
  // Copies the limits; every gain 1.0.
  Eq(int channels, int bands, std::vector<int> const& bandLimits);

  // Replaces the gains of one channel (a channel outside the set is ignored).
  void SetChannelEq(int channel, std::vector<float> const& gains);
  // Sets every gain of every channel.
  void SetChannelEq(float gain);
  // spectra[ch] over each band's bins *= gains[ch][b].
  void Process(DSPSplitComplex* spectra);
  // The same with the factor gains[ch][b] * bandGains[b] * channelBandGains[ch][b].
  void Process(DSPSplitComplex* spectra, float const* bandGains,
               float const* const* channelBandGains);

  std::vector<int> const& FreqBandLimitsBins() const { return bandLimits; }
  std::vector<std::vector<float>> const& EqGains() const { return gains; }

  int channelCount = 0;
  int bandCount = 0;
  std::vector<int> bandLimits;
  std::vector<std::vector<float>> gains;

 private:
  template <typename Factor>
  void apply(DSPSplitComplex* spectra, Factor factor);
};

// out = in * gains[ch][k] for every channel of `in` and bin k < bins.
void applyEQ(SplitComplexArray const& in, SplitComplexArray& out, std::vector<float*> const& gains,
             int bins);
// The same with channel ch reading the `bins` gains starting at gains[ch * bins].
void applyEQ(SplitComplexArray const& in, SplitComplexArray& out, std::vector<float> const& gains,
             int bins);

}  // namespace algorithm
