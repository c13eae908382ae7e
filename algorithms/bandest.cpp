// Band estimator.
#include "bandest.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "../engine/fio_trace.h"

namespace algorithm {

namespace {

// Measures band energies and pairwise cross-spectra of multichannel spectra and derives from them
// a target energy per band. This check runs first in the BandEst constructor, so bad parameters
// raise before any array is sized. Pairs start unset and contribute nothing until
// SetChannelPairParameters gives them channels and a band count. Each frame, EstEneAndCross
// updates the pairs, then the channel energies, then the targets, which read the pairs' fresh
// results. The smoothed values carry over between frames until SetStateVariables clears them.
int checkedBandCount(int channels, int pairs, BandEstParameters const& p) {
  if (channels < 0 || pairs < 0) {
    throw std::invalid_argument("BandEst: negative channel or pair count");
  }
  if (p.bandEdges.empty()) throw std::invalid_argument("BandEst: no band edges");
  for (int edge : p.bandEdges) {
    if (edge < 0) throw std::invalid_argument("BandEst: negative band edge");
  }
  // Every pair's target reads threshold elements 0 and 1.
  if (pairs > 0 && (p.targetThresholds.size() < 2 || p.smoothedTargetThresholds.size() < 2)) {
    throw std::invalid_argument("BandEst: a target threshold vector has fewer than 2 entries");
  }
  return static_cast<int>(p.bandEdges.size()) - 1;
}

}  // namespace

BandEst::BandPair::BandPair(int bands)
    : crossReal(bands, 0.0f),
      crossImag(bands, 0.0f),
      crossMagnitude(bands, 0.0f),
      smoothedCrossReal(bands, 0.0f),
      smoothedCrossImag(bands, 0.0f),
      smoothedCrossMagnitude(bands, 0.0f) {}

void BandEst::BandPair::SetStateVariables() {
  for (auto* v : {&crossReal, &crossImag, &crossMagnitude, &smoothedCrossReal, &smoothedCrossImag,
                  &smoothedCrossMagnitude}) {
    std::fill(v->begin(), v->end(), 0.0f);
  }
}

void BandEst::BandPair::EstCorr(DSPSplitComplex const* spectra, std::vector<int> const& edges, float scale,
                                float smoothing) {
  // An unset pair has band count -1 and returns here, before its channel index of -1 could be used
  // on spectra.
  if (bandCount <= 0) return;
  DSPSplitComplex const a = spectra[channelA];
  DSPSplitComplex const b = spectra[channelB];
  float const scale2 = scale * scale;
  for (int band = 0; band < bandCount; ++band) {
    float re = 0.0f;
    float im = 0.0f;
    for (int k = edges[band]; k < edges[band + 1]; ++k) {
      re += a.real[k] * b.real[k] + a.imag[k] * b.imag[k];
      im += a.imag[k] * b.real[k] - a.real[k] * b.imag[k];
    }
    re *= scale2;
    im *= scale2;
    crossReal[band] = re;
    crossImag[band] = im;
    // The magnitude is taken after summing over the band, so bins with opposing phases cancel:
    // contributions of 1 and -1 give 0, not 2.
    crossMagnitude[band] = std::sqrt(re * re + im * im);
    // With smoothing 0.9 and a steady input of 1 the sum runs 1, 1.9, 2.71 and approaches 10, so
    // smoothed values are on a larger scale than instantaneous ones.
    float const sre = smoothing * smoothedCrossReal[band] + re;
    float const sim = smoothing * smoothedCrossImag[band] + im;
    smoothedCrossReal[band] = sre;
    smoothedCrossImag[band] = sim;
    // Computed from the smoothed parts rather than by smoothing magnitudes, so it drops when the
    // phase between the channels varies from frame to frame.
    smoothedCrossMagnitude[band] = std::sqrt(sre * sre + sim * sim);
  }
}

// The initializers run in the order the class declares its members. bandCount must stay ahead of
// the vectors, both because they are sized from it and because its initializer validates the
// counts.
BandEst::BandEst(int channels, int pairTotal, float spectralScale, BandEstParameters const& parameters)
    : bandCount(checkedBandCount(channels, pairTotal, parameters)),
      pairCount(pairTotal),
      channelCount(channels),
      scale(spectralScale),
      bandEdges(parameters.bandEdges),
      smoothing(parameters.smoothing),
      targetThresholds(dBToPw(parameters.targetThresholds)),
      smoothedTargetThresholds(dBToPw(parameters.smoothedTargetThresholds)),
      energy(channels, std::vector<float>(bandCount, 0.0f)),
      smoothedEnergy(channels, std::vector<float>(bandCount, 0.0f)),
      minEnergyChannel(bandCount, 0),
      maxEnergyChannel(bandCount, 0),
      pairs(pairTotal, BandPair(bandCount)),
      targetEnergy(bandCount, 0.0f),
      smoothedTargetEnergy(bandCount, 0.0f) {
  // Needed although the vectors are already zero: the targets must start at kNoTarget.
  SetStateVariables();
}

BandEst::~BandEst() = default;

std::vector<float> BandEst::dBToPw(std::vector<float> const& dB) const {
  std::vector<float> pw(dB);
  // The divisor is 10 because the thresholds multiply cross-spectra, which are power quantities: 0
  // dB gives 1 and -3 dB about 0.5.
  for (float& x : pw) x = std::pow(10.0f, x / 10.0f);
  return pw;
}

void BandEst::SetStateVariables() {
  for (auto* rows : {&energy, &smoothedEnergy}) {
    for (auto& row : *rows) std::fill(row.begin(), row.end(), 0.0f);
  }
  std::fill(minEnergyChannel.begin(), minEnergyChannel.end(), 0);
  std::fill(maxEnergyChannel.begin(), maxEnergyChannel.end(), 0);
  for (BandPair& pair : pairs) pair.SetStateVariables();
  std::fill(targetEnergy.begin(), targetEnergy.end(), kNoTarget);
  std::fill(smoothedTargetEnergy.begin(), smoothedTargetEnergy.end(), kNoTarget);
}

void BandEst::SetChannelPairParameters(int pair, int bands, int channelA, int channelB) {
  if (pair < 0 || pair >= pairCount) {
    throw std::out_of_range("BandEst::SetChannelPairParameters: pair index out of range");
  }
  if (bands < 0 || bands > bandCount) {
    throw std::out_of_range("BandEst::SetChannelPairParameters: band count out of range");
  }
  if (channelA < 0 || channelA >= channelCount || channelB < 0 || channelB >= channelCount) {
    throw std::out_of_range("BandEst::SetChannelPairParameters: channel out of range");
  }
  // All arguments are checked before this point, so a rejected call leaves the pair unchanged. The
  // pair's accumulated cross-spectra are not cleared.
  BandPair& p = pairs[pair];
  p.channelA = channelA;
  p.channelB = channelB;
  p.bandCount = bands;
  // This only ever rises. If a pair is later given fewer bands, EstEneTarget still visits the
  // upper ones and writes kNoTarget where no pair covers them.
  maxPairBands = std::max(maxPairBands, bands);
}

void BandEst::EstEne(DSPSplitComplex const* spectra) {
  // The ranks must restart at channel 0, whose energy is the first to be renewed. Starting from
  // last frame's rank could compare against a channel whose energy is still the old one.
  std::fill(minEnergyChannel.begin(), minEnergyChannel.end(), 0);
  std::fill(maxEnergyChannel.begin(), maxEnergyChannel.end(), 0);
  float const scale2 = scale * scale;
  for (int ch = 0; ch < channelCount; ++ch) {
    DSPSplitComplex const s = spectra[ch];
    std::vector<float>& e = energy[ch];
    std::vector<float>& se = smoothedEnergy[ch];
    for (int b = 0; b < bandCount; ++b) {
      float sum = 0.0f;
      for (int k = bandEdges[b]; k < bandEdges[b + 1]; ++k) {
        sum += s.real[k] * s.real[k] + s.imag[k] * s.imag[k];
      }
      e[b] = scale2 * sum;
      se[b] = smoothing * se[b] + e[b];
      // The new energy is stored before the comparison, so channel 0 compares with itself and
      // keeps both ranks. Energies 4, 1 and 9 end with channel 1 weakest and channel 2 strongest.
      if (e[b] < energy[minEnergyChannel[b]][b]) minEnergyChannel[b] = ch;
      if (e[b] > energy[maxEnergyChannel[b]][b]) maxEnergyChannel[b] = ch;
    }
  }
}

void BandEst::EstEneTarget() {
  // Besides saving work, this return protects the reads below, as an estimator without pairs may
  // have empty threshold vectors.
  if (maxPairBands <= 0) return;
  float const t0 = targetThresholds[0];
  float const t1 = targetThresholds[1];
  float const s0 = smoothedTargetThresholds[0];
  float const s1 = smoothedTargetThresholds[1];
  for (int b = 0; b < maxPairBands; ++b) {
    float target = kNoTarget;
    float smoothedTarget = kNoTarget;
    for (BandPair const& p : pairs) {
      if (p.bandCount <= b) continue;
      // The share of the magnitude acts as a floor when the channels are out of phase. With
      // crossReal -0.8, magnitude 1, t0 0.1 and t1 1 the pair yields 0.1 instead of a negative
      // energy. The minimum then keeps the lowest value among the covering pairs.
      target = std::min(target, t1 * std::max(p.crossReal[b], t0 * p.crossMagnitude[b]));
      smoothedTarget =
          std::min(smoothedTarget, s1 * std::max(p.smoothedCrossReal[b], s0 * p.smoothedCrossMagnitude[b]));
    }
    targetEnergy[b] = target;
    smoothedTargetEnergy[b] = smoothedTarget;
  }
}

void BandEst::EstEneAndCross(DSPSplitComplex const* spectra) {
  // The cross-spectra must be updated before EstEneTarget; EstEne depends on neither of the other
  // two steps.
  for (BandPair& p : pairs) p.EstCorr(spectra, bandEdges, scale, smoothing);
  EstEne(spectra);
  EstEneTarget();
}

int BandEstTraceGroup(FIO_GROUP* group) {
  auto* e = static_cast<BandEst*>(group->states[group->stateIndex]);
  unsigned long const values = static_cast<unsigned long>(e->bandCount);
  // Each frame writes one value per band, so 20 bands at 100 frames per second make a rate of
  // 2000.
  int const rate = e->bandCount * group->rate;
  int r = 0;
  for (std::vector<float> const& channel : e->energy) {
    // The trace is given the address of the vector's storage. The estimates and resets overwrite
    // these vectors in place, so the address holds as long as the estimator lives and nobody
    // resizes them.
    r |= group->open('b', ".ene.wav", channel.data(), values, rate, FIO_MODE_WRITE);
  }
  r |= group->open('b', ".minEneChannel.wav", e->minEnergyChannel.data(), values, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".maxEneChannel.wav", e->maxEnergyChannel.data(), values, rate, FIO_MODE_WRITE);
  return r;
}

}  // namespace algorithm
