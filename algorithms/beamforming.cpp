// Beamforming per frame.
#include "beamforming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using cf = std::complex<float>;

// Bins of the static beam that take the plain microphone sum while the wind stage is off.
constexpr int kStaticPlainSumBins = 9;

// |c|^2, infinite when a component is infinite (also next to a NaN).
inline float powerOf(cf c) {
  // Infinity squared plus NaN would be NaN, and a comparison with NaN is false. Returning infinity
  // lets the wind stage replace such an output bin by a finite wind beam.
  if (std::isinf(c.real()) || std::isinf(c.imag())) return std::numeric_limits<float>::infinity();
  return c.real() * c.real() + c.imag() * c.imag();
}

void clearWindState(BeamformingData* data) {
  for (auto& beam : data->windBeams) std::fill(std::begin(beam), std::end(beam), cf(0.0f, 0.0f));
  // Clearing the marks lets each microphone's energy advance once in the new frame, so this must
  // run before the channel loop.
  std::fill(data->energyUpdated.begin(), data->energyUpdated.end(), 0);
}

// Diagonal loading: g = portion x the largest |Re A[p][p]|, added to every diagonal entry, whose
// imaginary parts become 0.
void loadDiagonal(cf*** A, int n, float portion, float* scratch, int low, int high) {
  for (int k = low; k < high; ++k) scratch[k] = 0.0f;
  for (int p = 0; p < n; ++p) {
    cf const* app = A[p][p];
    for (int k = low; k < high; ++k) scratch[k] = std::max(scratch[k], std::fabs(app[k].real()));
  }
  // The raise needs the largest entry first, hence a second pass. With diagonal 4 and 1 and
  // portion 0.01, both entries grow by 0.04, to 4.04 and 1.04.
  for (int p = 0; p < n; ++p) {
    cf* app = A[p][p];
    for (int k = low; k < high; ++k) app[k] = cf(app[k].real() + portion * scratch[k], 0.0f);
  }
}

void loadSpectrum(cf* dst, DSPSplitComplex const& src, int bins) {
  for (int k = 0; k < bins; ++k) dst[k] = cf(src.real[k], src.imag[k]);
}

// The tuned beam the static beamformer uses for channel i at beam index idx.
Beam const& staticBeam(BeamformingData const* data, int channel, int idx) {
  BF_tunings const& t = data->tunings;
  if (data->activeChannelCount == 2) {
    if (channel == 0 && !t.beams_left_channel.empty()) return t.beams_left_channel[idx];
    if (channel == 1 && !t.beams_right_channel.empty()) return t.beams_right_channel[idx];
  }
  return t.beams[idx];
}

}  // namespace

void staticBeamforming(std::vector<float*> const& re, std::vector<float*> const& im,
                       DSPSplitComplex const* input, BeamformingData* data, bool windOn) {
  BF_tunings const& t = data->tunings;
  int const K = t.focus_beam_fft_bin_count_applied;
  int const S = t.beamBinCount;
  clearWindState(data);
  for (int i = 0; i < data->activeChannelCount; ++i) {
    int const n = data->micCount[i];
    std::vector<int> const& list = data->inputChannels[i];
    float* outRe = re[i];
    float* outIm = im[i];
    std::fill(outRe, outRe + K, 0.0f);
    std::fill(outIm, outIm + K, 0.0f);

    int idx = 0;
    GetCurrentBeamIndex(data, &idx, i, beamformingChannelAzimuth(data, i), data->elevation);
    Beam const& beam = staticBeam(data, i, idx);
    // hf_channel is a position in the microphone list here: with list {2, 0, 1} and position 1,
    // the HF microphone is 0. It is stored in each frame because the beam can change with the
    // direction.
    data->hfChannel[i] = list[beam.hf_channel];

    bool const windStage = windOn && !beam.steering_vectors_re.empty();
    if (windStage) {
      for (int j = 0; j < n; ++j) {
        // Steering vectors are laid out by microphone number, the coefficients further down by
        // list position. With S = 257 and list {2, 0}, j = 0 starts at 514 here and at 0 there.
        size_t const base = static_cast<size_t>(list[j]) * S;
        cf* d = data->steeringVectors[i][j];
        for (int k = 0; k < K; ++k) {
          d[k] = cf(beam.steering_vectors_re[base + k], beam.steering_vectors_im[base + k]);
        }
        loadSpectrum(data->micSpectra[j], input[list[j]], K);
      }
    }

    // With the wind stage on, first stays 0 and the coefficients cover every bin below K.
    // Otherwise they start after the plain-sum bins, and the min keeps that range inside a K below
    // 9.
    int first = 0;
    if (!windStage) {
      first = std::min(kStaticPlainSumBins, K);
      for (int q = 0; q < n; ++q) {
        for (int k = 0; k < first; ++k) {
          outRe[k] += input[q].real[k];
          outIm[k] += input[q].imag[k];
        }
      }
      for (int k = 0; k < first; ++k) {
        outRe[k] *= 0.25f;
        outIm[k] *= 0.25f;
      }
    }
    for (int j = 0; j < n; ++j) {
      float const* cRe = beam.coeffs_re.data() + static_cast<size_t>(j) * S;
      float const* cIm = beam.coeffs_im.data() + static_cast<size_t>(j) * S;
      float const* xRe = input[list[j]].real;
      float const* xIm = input[list[j]].imag;
      for (int k = first; k < K; ++k) {
        // The two lines add conj(c) * x: c = i and x = i give 1 + 0i.
        outRe[k] += cRe[k] * xRe[k] + cIm[k] * xIm[k];
        outIm[k] += cRe[k] * xIm[k] - cIm[k] * xRe[k];
      }
    }

    if (windStage) {
      cf* cur = data->currentOutput.data();
      for (int k = 0; k < K; ++k) cur[k] = cf(outRe[k], outIm[k]);
      WindAdaptiveBeamforming(data, data->windBeams[i], i);
      for (int k = 0; k < K; ++k) {
        outRe[k] = cur[k].real();
        outIm[k] = cur[k].imag();
      }
    }
  }
  if (data->activeChannelCount == 2) HarmonizeWindBeams(data, re, im);
}

void beamforming(std::vector<float*> const& re, std::vector<float*> const& im,
                 DSPSplitComplex const* input, BeamformingData* data, bool windOn) {
  BF_tunings const& t = data->tunings;
  int const K = t.focus_beam_fft_bin_count_applied;
  int const L = t.lowest_beaming_bin;
  clearWindState(data);
  for (int i = 0; i < data->activeChannelCount; ++i) {
    int const n = data->micCount[i];
    std::vector<int> const& list = data->inputChannels[i];
    std::fill(re[i], re[i] + data->bins, 0.0f);
    std::fill(im[i], im[i] + data->bins, 0.0f);
    for (int j = 0; j < n; ++j) loadSpectrum(data->micSpectra[j], input[list[j]], K);

    cf* cur = data->currentOutput.data();
    for (int k = 0; k < L; ++k) cur[k] = cf(0.0f, 0.0f);
    for (int j = 0; j < n; ++j) {
      cf const* x = data->micSpectra[j];
      for (int k = 0; k < L; ++k) cur[k] += x[k];
    }
    float const invN = 1.0f / static_cast<float>(n);
    for (int k = 0; k < L; ++k) cur[k] *= invN;

    MVDRBeamforming(data, cur, data->micSpectra.rows(), L, K, i);
    if (windOn || t.robustBeamAlways) WindAdaptiveBeamforming(data, data->windBeams[i], i);
    for (int k = 0; k < K; ++k) {
      re[i][k] = cur[k].real();
      im[i][k] = cur[k].imag();
    }
  }
  if (data->activeChannelCount == 2) HarmonizeWindBeams(data, re, im);
}

// Updates the running microphone covariance, sums the noise covariances of the beam directions
// outside the channel's sector, and applies weights built from the inverse of that sum and the
// steering vectors. Channel 0 must be processed before channel 1, which may reuse its results.
void MVDRBeamforming(BeamformingData* data, cf* out, cf** X, int low, int high, int i) {
  BF_tunings const& t = data->tunings;
  int const n = data->micCount[i];
  float const v = t.cov_IIR_factor;
  float const delta = t.diag_max_value_portion;
  MatrixWorkMemData* work = data->work;
  float* scratch = work->floatScratch[1].data();
  cf*** R = data->channelCovariance[i].rows();
  cf*** Rn = data->noiseCovariance.rows();
  cf*** W = data->inverseMatrix.rows();

  for (int p = 0; p < n; ++p) {
    for (int q = 0; q < n; ++q) std::fill(Rn[p][q] + low, Rn[p][q] + high, cf(0.0f, 0.0f));
  }

  // With the same microphones on both channels the covariance would come out identical, so channel
  // 1 skips it and uses the direction covariances left by channel 0.
  bool const reuse = i == 1 && data->sameMics;
  if (!reuse) {
    for (int p = 0; p < n; ++p) {
      cf* rpp = R[p][p];
      cf const* xp = X[p];
      for (int k = low; k < high; ++k) {
        // The new power is added unweighted, so apart from the loading, a constant power of 1 with
        // v = 0.9 settles near 1 / (1 - 0.9) = 10.
        rpp[k] = v * rpp[k];
        rpp[k] = cf(rpp[k].real() + xp[k].real() * xp[k].real() + xp[k].imag() * xp[k].imag(),
                    rpp[k].imag());
      }
      for (int q = 0; q < p; ++q) {
        cf* rpq = R[p][q];
        cf const* xq = X[q];
        for (int k = low; k < high; ++k) {
          rpq[k] = cf(v * rpq[k].real() + xp[k].real() * xq[k].real() + xp[k].imag() * xq[k].imag(),
                      v * rpq[k].imag() + xp[k].imag() * xq[k].real() - xp[k].real() * xq[k].imag());
        }
      }
    }
    // The loading is written into the running covariance itself, so it carries over, scaled by v,
    // into the next frame.
    loadDiagonal(R, n, delta, scratch, low, high);
    invertMatrix_vec(work, R, W, n, low, high);
  }

  int const last = data->activeChannelCount - 1;
  std::vector<char> const& inSector = data->directionState[i];
  for (size_t b = 0; b < t.beams.size(); ++b) {
    bool const outside = !inSector[b];
    bool compute;
    if (i == 0) {
      // With shared microphones, channel 0 also computes directions that only the last channel
      // needs: one inside sector 0 but outside sector 1 is computed now and summed later. In mono,
      // last is 0 and the second test adds nothing.
      compute = outside || (data->sameMics && !data->directionState[last][b]);
    } else {
      compute = !data->sameMics && outside;
    }
    if (compute) computeNoiseCovForThisDirection(data, work, static_cast<int>(b), i, n, low, high);
    if (outside) {
      cf*** C = data->directionNoiseCovariance[b].rows();
      for (int p = 0; p < n; ++p) {
        for (int q = 0; q <= p; ++q) {
          cf* rn = Rn[p][q];
          cf const* c = C[p][q];
          for (int k = low; k < high; ++k) rn[k] += c[k];
        }
      }
    }
  }
  loadDiagonal(Rn, n, delta, scratch, low, high);
  invertMatrix_vec(work, Rn, W, n, low, high);
  MVDRCalculateAndApplyW_allBins(work, X, out, W, data->steeringVectors[i].rows(), n, low, high);
}

void WindAdaptiveBeamforming(BeamformingData* data, cf* windBeam, int i) {
  BF_tunings const& t = data->tunings;
  int const K = t.focus_beam_fft_bin_count_applied;
  int const n = data->micCount[i];
  std::vector<int> const& list = data->inputChannels[i];
  float const mu = t.mic_ene_IIR_factor;
  float const rho = t.mic_ene_regularization_limit;
  ComplexSpectrumList& X = data->micSpectra;
  ComplexSpectrumList& d = data->steeringVectors[i];

  for (int j = 0; j < n; ++j) {
    int const m = list[j];
    // A microphone in both channels' lists would otherwise be smoothed twice in one frame.
    if (data->energyUpdated[m]) continue;
    float* E = data->micEnergies[m].data();
    cf const* x = X[j];
    for (int k = 0; k < K; ++k) E[k] = mu * E[k] + x[k].real() * x[k].real() + x[k].imag() * x[k].imag();
    data->energyUpdated[m] = 1;
  }

  int* flags = data->windFlags[i].data();
  cf* cur = data->currentOutput.data();
  for (int k = 0; k < K; ++k) {
    flags[k] = 0;
    float e = 0.0f;
    for (int j = 0; j < n; ++j) e = std::max(e, data->micEnergies[list[j]][k]);
    float s = 0.0f;
    for (int j = 0; j < n; ++j) {
      // A microphone counts less the more energy it holds: energies 1 and 9 with unit steering and
      // rho = 0 give s = 1.11, g = 0.9 and weights 0.9 and 0.1. With rho = 0.5 the quiet one is
      // raised to 4.5, and the weights become 0.67 and 0.33. The 1e-12 floor keeps silent bins
      // from dividing by zero.
      float const r = std::max({rho * e, data->micEnergies[list[j]][k], 1e-12f});
      s += powerOf(d[j][k]) / r;
    }
    float const g = 1.0f / (s + 1e-12f);
    cf y(0.0f, 0.0f);
    for (int j = 0; j < n; ++j) {
      float const r = std::max({rho * e, data->micEnergies[list[j]][k], 1e-12f});
      // Scaling by g makes the products of weight and steering entry sum to about 1, so sound from
      // the steered direction passes unchanged.
      cf const w = (g / r) * std::conj(d[j][k]);
      cf const x = X[j][k];
      y += cf(w.real() * x.real() - w.imag() * x.imag(), w.real() * x.imag() + w.imag() * x.real());
    }
    // Stored even when it isn't chosen, because HarmonizeWindBeams may need it for this channel.
    windBeam[k] = y;
    // The weaker beam wins; a tie or a NaN keeps the current one.
    if (powerOf(y) < powerOf(cur[k])) {
      cur[k] = y;
      flags[k] = 1;
    }
  }
}

void HarmonizeWindBeams(BeamformingData* data, std::vector<float*> const& re, std::vector<float*> const& im) {
  cf const (*windBeams)[kMaxBeamformedBins] = data->windBeams;
  int const K = data->tunings.focus_beam_fft_bin_count_applied;
  int* f0 = data->windFlags[0].data();
  int* f1 = data->windFlags[1].data();
  for (int k = 0; k < K; ++k) {
    // When just one channel switched to its wind beam in a bin, the other follows, even though its
    // own wind beam wasn't the weaker choice. With flags 1 and 0, channel 1 takes windBeams[1][k],
    // so a bin doesn't mix the two kinds of beam. Afterwards both flags agree.
    if (f0[k] && !f1[k]) {
      re[1][k] = windBeams[1][k].real();
      im[1][k] = windBeams[1][k].imag();
      f1[k] = 1;
    } else if (!f0[k] && f1[k]) {
      re[0][k] = windBeams[0][k].real();
      im[0][k] = windBeams[0][k].imag();
      f0[k] = 1;
    }
  }
}
