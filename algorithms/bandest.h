// Band estimator: per STFT frame, the energy of every channel in each frequency band with a
// smoothed copy, the weakest and strongest channel of each band, and for chosen channel pairs the
// band cross-spectrum A * conj(B) with its smoothed copy and a per-band target energy (the energy
// the microphones of the pairs share).
//
// Band b covers bins edges[b] to edges[b + 1] - 1, so n + 1 edges give n bands; a band whose
// edges are equal (or decrease) is empty. Energies and cross-spectra are multiplied by scale^2,
// scale being the amplitude scale of the incoming spectra (an STFT's forwardScale).
//
// Every smoothing is a leaky sum without a (1 - smoothing) factor: y = smoothing * y + x, so a
// steady input x settles at x / (1 - smoothing).
//
// Construction and SetChannelPairParameters allocate or check; the per-frame estimates allocate
// nothing. Owners read the public fields directly. Not thread-safe.
#pragma once

#include <vector>

#include "../engine/buffers.h"

struct FIO_GROUP;

namespace algorithm {

struct BandEstParameters {
  std::vector<int> bandEdges;  // bin indices, at least one entry, none negative
  float smoothing = 0.0f;      // smoothing factor of the leaky sums
  // Instantaneous target thresholds (dB): [0] the cross-magnitude share, [1] the target scale.
  std::vector<float> targetThresholds;
  // The same two thresholds for the smoothed target (dB).
  std::vector<float> smoothedTargetThresholds;
};

class BandEst {
 public:
  // Value of the targets after a reset (the largest float).
  static constexpr float kNoTarget = 3.4028235e38f;

  class BandPair {
   public:
    // Channels and band count -1, six vectors of `bands` zeros.
    explicit BandPair(int bands);

    // Zeroes the six vectors; channels and band count stay.
    void SetStateVariables();
    // Cross-spectrum of channel A against channel B in each band below bandCount:
    //   crossReal = scale^2 sum(Ar Br + Ai Bi), crossImag = scale^2 sum(Ai Br - Ar Bi),
    //   crossMagnitude = |cross|, smoothed* = smoothing * smoothed* + cross* (magnitude from the
    //   smoothed parts). Bands at or above bandCount are not touched. spectra[] must hold both
    //   channels with at least edges[bandCount] bins.
    void EstCorr(DSPSplitComplex const* spectra, std::vector<int> const& edges, float scale, float smoothing);

    int channelA = -1;
    int channelB = -1;
    int bandCount = -1;            // low bands this pair covers; -1 until set
    std::vector<float> crossReal;  // [estimator band count] each
    std::vector<float> crossImag;
    std::vector<float> crossMagnitude;
    std::vector<float> smoothedCrossReal;
    std::vector<float> smoothedCrossImag;
    std::vector<float> smoothedCrossMagnitude;
  };

  // Copies the edges and the smoothing factor, converts both threshold vectors to power ratios,
  // sizes every array and creates `pairs` unset pairs, then SetStateVariables. Raises
  // std::invalid_argument for negative counts, no edges, a negative edge, or (with pairs) a
  // threshold vector of fewer than 2 entries; without pairs the thresholds are never read.
  BandEst(int channels, int pairs, float scale, BandEstParameters const& parameters);
  BandEst(BandEst const&) = delete;
  BandEst& operator=(BandEst const&) = delete;
  virtual ~BandEst();

  // A copy with every element x replaced by 10^(x / 10).
  std::vector<float> dBToPw(std::vector<float> const& dB) const;

  // Zeroes energies, smoothed energies, channel ranks and every pair's vectors; both targets
  // become kNoTarget. Pair channels and band counts stay.
  void SetStateVariables();
  // Sets pair `pair` to cover the `bands` lowest bands of channels channelA and channelB and
  // raises maxPairBands to `bands` if higher. Raises std::out_of_range for a pair outside
  // 0..pairCount-1, a band count outside 0..bandCount or a channel outside 0..channelCount-1.
  void SetChannelPairParameters(int pair, int bands, int channelA, int channelB);

  // Band energies of each channel, their smoothed copies and each band's weakest and strongest
  // channel (strict comparisons, so ties keep the lower channel). spectra[channelCount], each of
  // at least bandEdges.back() bins.
  void EstEne(DSPSplitComplex const* spectra);
  // For each band below maxPairBands, over the pairs covering it:
  //   target = min T[1] max(crossReal, T[0] crossMagnitude), and the same for the smoothed target
  //   with the smoothed thresholds and cross-spectra. Other bands keep their values.
  void EstEneTarget();
  // EstCorr of every pair in order, then EstEne, then EstEneTarget.
  void EstEneAndCross(DSPSplitComplex const* spectra);

  int bandCount = 0;     // edges - 1
  int maxPairBands = 0;  // largest band count given to any pair; 0 until pairs are set
  int pairCount = 0;
  int channelCount = 0;
  float scale = 1.0f;
  std::vector<int> bandEdges;
  float smoothing = 0.0f;
  std::vector<float> targetThresholds;             // power ratios
  std::vector<float> smoothedTargetThresholds;     // power ratios
  std::vector<std::vector<float>> energy;          // [channel][band]
  std::vector<std::vector<float>> smoothedEnergy;  // [channel][band]
  std::vector<int> minEnergyChannel;               // [band]
  std::vector<int> maxEnergyChannel;               // [band]
  std::vector<BandPair> pairs;
  std::vector<float> targetEnergy;          // [band]
  std::vector<float> smoothedTargetEnergy;  // [band]
};

// Trace declaration of one estimator (the group's state): for each channel ".ene.wav" with its
// band energies, then ".minEneChannel.wav" and ".maxEneChannel.wav" with the channel ranks; band
// count values per frame at band count x the group's frame rate. Returns the OR of the results.
int BandEstTraceGroup(FIO_GROUP* group);

}  // namespace algorithm
