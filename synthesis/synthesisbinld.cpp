// Low-delay binaural synthesis core: covariance renderer, direct-part model and ear selector.
#include "synthesisbinld.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "allocation_note.h"
#include "bandtables.h"
#include "rotation.h"
#include "transforms.h"

// Renders two input spectra to two ear spectra by shaping, band by band, a smoothed input
// covariance into a target covariance, and picks two microphone channels to serve as such an
// input. Process builds the target from direction and energy-ratio metadata through
// getDirectPartEneAndCross, solves a 2 x 2 complex matrix per band and applies it smoothed across
// bins. selectNearestEars chooses a pair for the given rotation, and obtainTwoChannelsSTFT moves
// to it band by band in this order. Covariances and selector state carry over between calls, so
// blocks must come in order.
const int32_t EAR_SWITCH_BAND_ORDER[kSynthesisBinLDBands] = {18, 15, 2,  10, 9,  28, 23, 3,  6,  16, 11,
                                                             12, 0,  4,  13, 1,  24, 21, 29, 14, 27, 26,
                                                             22, 5,  7,  30, 31, 8,  20, 17, 19, 25};

namespace {

constexpr int kSampleRate = 48000;
constexpr float kFifteenDeg_rad = 0.2617994f;  // also the width of both front-weight ramps
constexpr float kSeventyDeg_rad = 1.2217306f;
constexpr float kTanFifteenDeg = 0.2679492f;
constexpr float kMaxResidualGain = 1.4f;
constexpr float kMaxRowGain = 4.0f;

float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

}  // namespace

SynthesisBinLD::SynthesisBinLD(int numBinsIn, const float* bandUpperLimitsHz)
    : numBins(numBinsIn),
      numBands(kSynthesisBinLDBands),
      binLow(),
      binHigh(),
      inCrossRe(),
      targetCrossRe(),
      inCrossIm(),
      targetCrossIm(),
      inEnergy(),
      targetEnergy(),
      interpolator(nullptr),
      centreFreqs(),
      diffuseCoherence(),
      eqGains(),
      alpha(0.0f),
      binKernel{0.281f, 0.2245f, 0.1095f, 0.0255f},
      workRe(),
      workIm(),
      coefRe(),
      coefIm(),
      bandMatrixRe(),
      bandMatrixIm() {
  // The bin kernel mirrors at most three bins at either end, so a spectrum needs four bins.
  if (numBinsIn < 4 || numBinsIn > kSynthesisBinLDMaxBins) {
    throw std::invalid_argument("SynthesisBinLD: bin count outside 4..1025");
  }
  if (bandUpperLimitsHz == nullptr) throw std::invalid_argument("SynthesisBinLD: no band limits");
  // The first centre stays at half the first edge, so band 0 takes its HRTF data above 0 Hz.
  determineStftBinLimitsAndCenterFrequenciesHz(bandUpperLimitsHz, kSampleRate, numBands, numBins, binLow, binHigh,
                                               centreFreqs);
  hrtfInterpolatorInit(&interpolator, numBands, centreFreqs);
  if (interpolator == nullptr) throw std::bad_alloc();
  hrtfInterpolatorGetDiffuseFieldCoherence(numBands, centreFreqs, diffuseCoherence);
  hrtfInterpolatorGetEqualizationGains(interpolator, numBands, centreFreqs, eqGains);
  // The same time constant, about 74 ms, at hops of 512 and 1024 samples (0.866025^2 = 0.75).
  alpha = numBins == 513 ? 0.866025f : 0.75f;
}

SynthesisBinLD::~SynthesisBinLD() { hrtfInterpolatorFree(interpolator); }

// The weight is a product of two linear ramps: 1 up to 15 degrees of azimuth and 70 of elevation,
// 0 from 30 and 85 on; azimuth 22.5 at elevation 0 gives 0.5. Azimuth must come in wrapped to
// -pi..pi.
float getStereoWidenFrontAmplitude(float az, float el) {
  float const a = clamp01(1.0f - (std::fabs(az) - kFifteenDeg_rad) / kFifteenDeg_rad);
  float const e = clamp01(1.0f - (std::fabs(el) - kSeventyDeg_rad) / kFifteenDeg_rad);
  return a * e;
}

// Mode0 takes the whole source from the HRTF data at the rotated direction. The other paths split
// it by amplitude, c for the front part and 1 - c for the remainder, using the unrotated
// direction, so the front part does not follow the rotation.
void getDirectPartEneAndCross(HrtfInterpolator* h, int band, float az, float el, float rotAz, float rotEl,
                              float* ene, float* crossRe, float* crossIm, vrprocessor::DecompositionMode mode) {
  if (mode == vrprocessor::DecompositionMode::Mode0) {
    hrtfInterpolatorGetEneAndCross(h, band, ene, crossRe, crossIm, rotAz, rotEl);
    return;
  }
  float const c = getStereoWidenFrontAmplitude(az, el);
  if (mode == vrprocessor::DecompositionMode::Mode1) {
    // Amplitude panning between virtual loudspeakers at +-15 degrees by the lateral angle
    // (tangent law), so a frontal source gives 0.7071 on both sides.
    float x, y, z;
    transforms::spherical2Cartesian(x, y, z, az, el);
    float const d = std::atan2(y, std::sqrt(std::max(1.0f - y * y, 0.0f)));
    float gL, gR;
    if (d >= kFifteenDeg_rad) {
      gL = 1.0f;
      gR = 0.0f;
    } else if (d <= -kFifteenDeg_rad) {
      gL = 0.0f;
      gR = 1.0f;
    } else {
      // The tangent law makes q equal -gR / gL, and v is gL squared when gL^2 + gR^2 = 1. At d =
      // 7.5 degrees t is 0.491, q -0.341 and v 0.896, giving 0.946 and 0.323.
      float const t = std::tan(d) / kTanFifteenDeg;
      float const q = (t - 1.0f) / std::max(t + 1.0f, 0.001f);
      float const v = 1.0f / (q * q + 1.0f);
      gL = std::sqrt(v);
      gR = std::sqrt(1.0f - v);
    }
    float const aL = 2.0f * c * gL, aR = 2.0f * c * gR;
    ene[0] = aL * aL;
    ene[1] = aR * aR;
    *crossRe = aL * aR;
    *crossIm = 0.0f;
    return;
  }
  // The remainder: everything outside the front region, at the unrotated direction.
  hrtfInterpolatorGetEneAndCross(h, band, ene, crossRe, crossIm, az, el);
  float const w = (1.0f - c) * (1.0f - c);
  ene[0] *= w;
  ene[1] *= w;
  *crossRe *= w;
  *crossIm *= w;
}

void SynthesisBinLD::Process(const DSPSplitComplex* in, DSPSplitComplex* out, const SpatialMetaData* meta, float m,
                             bool twoDirections, vrprocessor::DecompositionMode mode) {
  int const n = numBins;
  float const a1 = 1.0f - alpha;
  for (int b = 0; b < numBands; ++b) {
    // Input and target covariances decay, and are released below, by the same factors, so the
    // ratio between them that sets the gains is kept.
    inCrossRe[b] *= alpha;
    inCrossIm[b] *= alpha;
    targetCrossRe[b] *= alpha;
    targetCrossIm[b] *= alpha;
    for (int c = 0; c < 2; ++c) {
      inEnergy[c][b] *= alpha;
      targetEnergy[c][b] *= alpha;
    }
  }
  // in is not read after this copy, so out may be the same buffers.
  for (int c = 0; c < 2; ++c) {
    std::copy_n(in[c].real, n, workRe[c]);
    std::copy_n(in[c].imag, n, workIm[c]);
  }

  bool const diffuse = mode != vrprocessor::DecompositionMode::Mode1;
  float const mu = std::min(m, 1.0f);
  for (int b = 0; b < numBands; ++b) {
    float e0 = 0.0f, e1 = 0.0f, cRe = 0.0f, cIm = 0.0f;
    for (int k = binLow[b]; k < binHigh[b]; ++k) {
      float const xr0 = workRe[0][k], xi0 = workIm[0][k], xr1 = workRe[1][k], xi1 = workIm[1][k];
      e0 += xr0 * xr0 + xi0 * xi0;
      e1 += xr1 * xr1 + xi1 * xi1;
      cRe += xr0 * xr1 + xi0 * xi1;
      cIm += xi0 * xr1 - xr0 * xi1;
    }
    // Fast release: the smoothed covariance never holds more than four times this frame's energy.
    float const rel = std::min(4.0f * (e0 + e1) / std::max(inEnergy[0][b] + inEnergy[1][b], 1e-15f), 1.0f);
    // With 100 left after the decay and 5 in this frame, rel is 0.2 and 20 remain; a silent frame
    // gives 0 and wipes the band's history.
    inCrossRe[b] = inCrossRe[b] * rel + a1 * cRe;
    inCrossIm[b] = inCrossIm[b] * rel + a1 * cIm;
    inEnergy[0][b] = inEnergy[0][b] * rel + a1 * e0;
    inEnergy[1][b] = inEnergy[1][b] * rel + a1 * e1;
    targetCrossRe[b] *= rel;
    targetCrossIm[b] *= rel;
    targetEnergy[0][b] *= rel;
    targetEnergy[1][b] *= rel;

    // a1 gives the target the smoothing weight of the input covariance, 0.5 shares the frame's
    // energy between the ears, and the EQ gain is squared because it acts on energies.
    float const scale = 0.5f * a1 * (e0 + e1) * eqGains[b] * eqGains[b];
    float ene[2], dRe, dIm;
    float const r1 = meta->energyRatio[b];
    getDirectPartEneAndCross(interpolator, b, meta->azimuth[b], meta->elevation[b], meta->rotatedAzimuth[b],
                             meta->rotatedElevation[b], ene, &dRe, &dIm, mode);
    targetEnergy[0][b] += scale * r1 * ene[0];
    targetEnergy[1][b] += scale * r1 * ene[1];
    targetCrossRe[b] += scale * r1 * dRe;
    targetCrossIm[b] += scale * r1 * dIm;
    float r2 = 0.0f;
    if (twoDirections) {
      r2 = meta->energyRatio2[b];
      getDirectPartEneAndCross(interpolator, b, meta->azimuth2[b], meta->elevation2[b], meta->rotatedAzimuth2[b],
                               meta->rotatedElevation2[b], ene, &dRe, &dIm, mode);
      targetEnergy[0][b] += scale * r2 * ene[0];
      targetEnergy[1][b] += scale * r2 * ene[1];
      targetCrossRe[b] += scale * r2 * dRe;
      targetCrossIm[b] += scale * r2 * dIm;
    }
    if (diffuse) {
      // What the ratios leave over is diffuse energy, equal at both ears; the max covers ratios
      // adding up to more than 1. The coherence is real, so the imaginary cross term gets nothing.
      float const amb = scale * std::max(1.0f - r1 - r2, 0.0f);
      targetEnergy[0][b] += amb;
      targetEnergy[1][b] += amb;
      targetCrossRe[b] += amb * diffuseCoherence[b];
    }

    // Mono blend of this frame's target only; the stored target stays unblended.
    float tgt[2] = {targetEnergy[0][b], targetEnergy[1][b]};
    float tcRe = targetCrossRe[b], tcIm = targetCrossIm[b];
    if (m > 0.0f) {
      float const mean = 0.5f * (tgt[0] + tgt[1]);
      tgt[0] = (1.0f - mu) * tgt[0] + mu * mean;
      tgt[1] = (1.0f - mu) * tgt[1] + mu * mean;
      tcRe = (1.0f - mu) * tcRe + mu * mean;
      tcIm = (1.0f - mu) * tcIm;
    }

    // Normalise by the stronger input channel i (channel 0 on a tie); cross terms are taken as
    // channel j times the conjugate of channel i.
    int const i = inEnergy[1][b] > inEnergy[0][b] ? 1 : 0;
    int const j = 1 - i;
    float const eIn = std::max(inEnergy[i][b], 1e-12f);
    float const eOut = std::max(tgt[i], 1e-12f);
    // The stored cross terms are channel 0 times the conjugate of channel 1, which already fits i
    // = 1 and has to be conjugated for i = 0.
    float const sign = i == 1 ? 1.0f : -1.0f;
    float const a = inEnergy[j][b] / eIn;
    float const cxRe = inCrossRe[b] / eIn, cxIm = sign * inCrossIm[b] / eIn;
    float const t = tgt[j] / eOut;
    float cyRe = tcRe / eOut;
    float const cyIm = sign * tcIm / eOut;

    // Residual gain on input j supplies the part of output j that is incoherent with output i.
    float const rIn = std::max(a - (cxRe * cxRe + cxIm * cxIm), 0.0f);
    // Subtracting the squared cross term leaves what channel i cannot predict. Uncorrelated inputs
    // and a target coherence of 0.6, all energies equal, give rIn = 1, rOut = 0.64, g = 0.8 and a
    // row j of 0.6 and 0.8, whose energy is 1.
    float const rOut = std::max(t - (cyRe * cyRe + cyIm * cyIm), 0.0f);
    float const g = std::min(std::sqrt(rOut / (rIn + 1e-12f)), kMaxResidualGain);
    // When the cap bites, the missing incoherent energy goes to the coherent term: rIn = 0.1 and
    // rOut = 0.4 ask for g = 2, get 1.4, and cyRe grows by 0.4 - 0.196 = 0.204.
    cyRe += std::max(rOut - g * g * rIn, 0.0f);

    // Phase alignment u = (1 + cx conj(cy)) / |1 + cx conj(cy)|.
    float const p = 1.0f + cxRe * cyRe + cxIm * cyIm;
    float const q = cxIm * cyRe - cxRe * cyIm;
    float const nrm = std::sqrt(p * p + q * q) + 1e-20f;
    // u turns both outputs by the same angle, so the energies and the cross term stay as solved
    // while the outputs stay close in phase to the inputs.
    float const uRe = p / nrm, uIm = q / nrm;

    // Row j: cy u - g cx on input i, g on input j.
    float mjiRe = cyRe * uRe - cyIm * uIm - g * cxRe;
    float mjiIm = cyRe * uIm + cyIm * uRe - g * cxIm;
    float mjj = g;
    // Energy of row j: |Mji|^2 + a |Mjj|^2 + 2 Re(conj(cx) Mji conj(Mjj)), Mjj real.
    float const pj = mjiRe * mjiRe + mjiIm * mjiIm + a * mjj * mjj + 2.0f * mjj * (cxRe * mjiRe + cxIm * mjiIm);
    // h restores the energy t that the capped g and the raised cy may have upset; level then
    // undoes the normalisation by eIn and eOut.
    float const h = std::min(std::sqrt(t / (pj + 1e-20f)), kMaxRowGain);
    float const level = std::sqrt(eOut / eIn);
    mjiRe *= h * level;
    mjiIm *= h * level;
    mjj *= h * level;

    bandMatrixRe[b][i][i] = uRe * level;
    bandMatrixIm[b][i][i] = uIm * level;
    bandMatrixRe[b][i][j] = 0.0f;
    bandMatrixIm[b][i][j] = 0.0f;
    bandMatrixRe[b][j][i] = mjiRe;
    bandMatrixIm[b][j][i] = mjiIm;
    bandMatrixRe[b][j][j] = mjj;
    bandMatrixIm[b][j][j] = 0.0f;
  }

  for (int r = 0; r < 2; ++r) {
    std::fill_n(out[r].real, n, 0.0f);
    std::fill_n(out[r].imag, n, 0.0f);
  }
  for (int r = 0; r < 2; ++r) {
    for (int s = 0; s < 2; ++s) {
      // Bins outside the bands keep a coefficient of 0. The kernel weights add up to 1, so a flat
      // stretch is unchanged, while a step from 0 to 1 becomes 0.3595 on the last bin before it
      // and 0.6405 on the first after it.
      std::fill_n(coefRe, n, 0.0f);
      std::fill_n(coefIm, n, 0.0f);
      for (int b = 0; b < numBands; ++b) {
        std::fill(coefRe + binLow[b], coefRe + binHigh[b], bandMatrixRe[b][r][s]);
        std::fill(coefIm + binLow[b], coefIm + binHigh[b], bandMatrixIm[b][r][s]);
      }
      float* yRe = out[r].real;
      float* yIm = out[r].imag;
      const float* xRe = workRe[s];
      const float* xIm = workIm[s];
      for (int k = 0; k < n; ++k) {
        // 7-tap kernel; past either end the coefficients continue as their conjugate mirror image,
        // as the spectrum of a real signal does.
        float gRe = 0.0f, gIm = 0.0f;
        for (int d = -3; d <= 3; ++d) {
          int idx = k + d;
          float conj = 1.0f;
          if (idx < 0) {
            idx = -idx;
            conj = -1.0f;
          } else if (idx >= n) {
            idx = 2 * (n - 1) - idx;
            conj = -1.0f;
          }
          float const w = binKernel[d < 0 ? -d : d];
          gRe += w * coefRe[idx];
          gIm += w * conj * coefIm[idx];
        }
        yRe[k] += xRe[k] * gRe - xIm[k] * gIm;
        yIm[k] += xRe[k] * gIm + xIm[k] * gRe;
      }
    }
  }
}

void initNearestEarSelector(NearestEarSelector** out, int numChannels, const float* micAzimuths,
                            const float* micElevations) {
  if (out == nullptr) return;
  *out = nullptr;
  if (numChannels < 1 || micAzimuths == nullptr || micElevations == nullptr) return;
  NearestEarSelector* s = new (vrprocessor::noted) NearestEarSelector();
  if (s == nullptr) return;
  s->micVectors = new (vrprocessor::noted) float[static_cast<size_t>(numChannels)][3]();
  initSpatialMetaData(&s->micDirections, numChannels);
  if (s->micVectors == nullptr || s->micDirections == nullptr) {
    freeNearestEarSelector(s);
    return;
  }
  s->numChannels = numChannels;
  for (int c = 0; c < numChannels; ++c) {
    float const az = micAzimuths[c], el = micElevations[c];
    s->micDirections->azimuth[c] = az;
    s->micDirections->elevation[c] = el;
    s->micVectors[c][0] = std::cos(az) * std::cos(el);
    s->micVectors[c][1] = std::sin(az) * std::cos(el);
    s->micVectors[c][2] = std::sin(el);
  }
  // The starting pair is channels 0 and 1, or 0 twice for a single microphone; -1 means no pair
  // chosen and no change-over running.
  s->prevLeft = 0;
  s->prevRight = numChannels > 1 ? 1 : 0;
  s->left = s->right = s->switchStep = -1;
  *out = s;
}

NearestEarSelector* freeNearestEarSelector(NearestEarSelector* s) {
  if (s == nullptr) return nullptr;
  delete[] s->micVectors;
  freeSpatialMetaData(s->micDirections);
  delete s;
  return nullptr;
}

// This only records the wanted pair in left and right; prevLeft and prevRight stay in force until
// obtainTwoChannelsSTFT has moved over, so a new rotation takes effect there, gradually.
void selectNearestEars(NearestEarSelector* s, float yaw, float pitch, float roll) {
  int const n = s->numChannels;
  SpatialMetaData* dirs = s->micDirections;
  // The small offsets keep exact ties between symmetric microphones from flipping with rounding.
  rotateDirections(dirs, n, nullptr, 0, static_cast<double>(yaw) - 0.0001, static_cast<double>(pitch) + 0.0001,
                   static_cast<double>(roll) + 0.0001);
  int best = -1;
  float bestY = -2.0f;
  for (int c = 0; c < n; ++c) {
    if (dirs->rotatedY[c] > bestY) {
      bestY = dirs->rotatedY[c];
      best = c;
    }
  }
  if (best < 0) return;  // no finite direction
  // The -999.9 lets the first choice through. Later a microphone at 0.7 gives way only to one
  // above 0.95, and one at 0.75 or more stays, since a unit vector's component cannot exceed 1.
  float const cur = s->left >= 0 ? dirs->rotatedY[s->left] : -999.9f;
  if (!(bestY > cur + 0.25f)) return;  // hysteresis
  s->left = best;
  int opposite = 0;
  float minDot = 2.0f;
  // Right is the microphone pointing most nearly opposite to left, not the one with the lowest
  // rotated y. Unrotated vectors will do, as rotation keeps the angles between them.
  for (int c = 0; c < n; ++c) {
    float const dot = s->micVectors[c][0] * s->micVectors[best][0] + s->micVectors[c][1] * s->micVectors[best][1] +
                      s->micVectors[c][2] * s->micVectors[best][2];
    if (dot < minDot) {
      minDot = dot;
      opposite = c;
    }
  }
  s->right = opposite;
}

// out must not share buffers with in, because channel 0 is written before channel 1 is read.
void obtainTwoChannelsSTFT(NearestEarSelector* s, const SynthesisBinLD* ld, const DSPSplitComplex* in,
                           DSPSplitComplex* out) {
  int const n = ld->numBins;
  auto copyBins = [&](int dst, int src, int lo, int hi) {
    std::copy(in[src].real + lo, in[src].real + hi, out[dst].real + lo);
    std::copy(in[src].imag + lo, in[src].imag + hi, out[dst].imag + lo);
  };
  if (s->switchStep == -1) {
    // Until a pair has been chosen the pair in force is used as it is.
    if (s->left < 0 || (s->left == s->prevLeft && s->right == s->prevRight)) {
      copyBins(0, s->prevLeft, 0, n);
      copyBins(1, s->prevRight, 0, n);
      return;
    }
    s->switchStep = 0;
  }
  // The 32 listed bands take 32 calls at one band or 16 at two; with hops of 512 and 1024 both
  // come to 16384 samples, about 0.34 s at 48 kHz.
  int const steps = n == 513 ? 1 : 2;
  for (int k = 0; k < steps && s->switchStep < kSynthesisBinLDBands; ++k) {
    s->bandSwitched[EAR_SWITCH_BAND_ORDER[s->switchStep]] = 1;
    ++s->switchStep;
  }
  for (int b = 0; b < kSynthesisBinLDBands; ++b) {
    bool const sw = s->bandSwitched[b] != 0;
    copyBins(0, sw ? s->left : s->prevLeft, ld->binLow[b], ld->binHigh[b]);
    copyBins(1, sw ? s->right : s->prevRight, ld->binLow[b], ld->binHigh[b]);
  }
  // This call already gave out the new pair in every band, so making it the pair in force and
  // clearing the flags causes no jump.
  if (s->switchStep == kSynthesisBinLDBands) {
    std::fill_n(s->bandSwitched, kSynthesisBinLDBands, uint8_t{0});
    s->prevLeft = s->left;
    s->prevRight = s->right;
    s->switchStep = -1;
  }
}
