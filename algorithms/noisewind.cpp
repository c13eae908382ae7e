// Wind-noise indication and reduction: tuning check, construction, modes, the per-frame
// suppression, the metadata change, the level update and the traces.
#include "noisewind.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "../engine/fio_trace.h"
#include "../rendering/spatialmetadata.h"
#include "bandest.h"

namespace algorithm {

namespace {

// Added to band energies in the denominators of Suppress, so a silent channel gives a finite ratio
// instead of a division by zero.
constexpr float kEps = 1e-12f;
constexpr float kAsrGain = 3.5f;
constexpr int kMetadataBands = 32;
// A microphone pair covers the low bands whose upper frequency (Hz) times the pair's distance (m)
// stays below this product: there the pair still sees the wind-free field coherently.
constexpr float kPairCoherenceLimit = 0.5f * 62.23f;

using Mode = NoiseWind::WindNoiseControlModeLegacy;

// The loop stops at the shorter of the channel count and the table, so entries beyond the input
// channels are not counted.
int ActiveCount(NoiseWindParameters const& p, int channels) {
  int count = 0;
  for (int i = 0; i < channels && i < static_cast<int>(p.activeInputs.size()); ++i) {
    if (p.activeInputs[i] != 0) ++count;
  }
  return count;
}

// Processing wins when both settings are on. Indications still work in that mode, because Process
// runs the indicator before it looks at the mode.
Mode InternalMode(vrprocessor::WindNoiseControlMode processing,
                  vrprocessor::WindIndicationMode indication) {
  if (processing != vrprocessor::WindNoiseControlMode::Off) return Mode::Processing;
  if (indication != vrprocessor::WindIndicationMode::Off) return Mode::IndicationOnly;
  return Mode::Off;
}

// int(value + 0.5) limited to 0..limit; the float is clamped first, so no value outside the int
// range (or a NaN) reaches the cast.
int RoundedBin(float value, float limit) {
  float const bin = value + 0.5f;
  // A NaN fails the comparison and takes the 0 branch, as a negative value does. For example 2.13
  // becomes 2.63 and is cut to bin 2.
  return bin >= 0.0f ? static_cast<int>(std::min(bin, limit)) : 0;
}

bool Refuse(std::string* reason, std::string const& text) {
  if (reason) *reason = text;
  return false;
}

}  // namespace

// The tests run in an order that lets later ones rely on earlier ones: the channel count is known
// to be positive before it is cast to size_t, and the band limits are counted before eneMinTh is
// compared with them. The first failure ends the check, so only one problem is reported.
bool CheckNoiseWindParameters(NoiseWindParameters const& p, int channels, std::string* reason) {
  if (channels < 1) return Refuse(reason, "noisewind: no input channels");
  size_t const ch = static_cast<size_t>(channels);
  if (p.activeInputs.size() < ch) {
    return Refuse(reason, "noisewind: activeInputs has fewer entries than input channels");
  }
  // One distance for each unordered pair of input channels, active or not: 4 channels need 4 * 3 /
  // 2 = 6 entries.
  if (p.micPairDistances.size() < ch * (ch - 1) / 2) {
    return Refuse(reason, "noisewind: micPairDistances has fewer entries than channel pairs");
  }
  // A disabled module counts as having no active inputs, which also waives the target threshold
  // tables tested further down.
  int const active = p.disableNoiseWindProcessing ? 0 : ActiveCount(p, channels);
  if (!p.disableNoiseWindProcessing && active < 2) {
    return Refuse(reason, "noisewind: fewer than two active inputs");
  }
  if (p.bandEstBandLimitsHz.size() < 2) {
    return Refuse(reason, "noisewind: bandEstBandLimitsHz has fewer than 2 values");
  }
  // The limits are band edges, so n + 1 values bound n bands. The indicator may use fewer bands
  // than the estimator, but not more.
  size_t const bands = p.bandEstBandLimitsHz.size() - 1;
  size_t const indicatorBands = p.eneMinTh.size();
  if (indicatorBands == 0) return Refuse(reason, "noisewind: eneMinTh is empty");
  if (indicatorBands > bands) {
    return Refuse(reason, "noisewind: eneMinTh has more bands than bandEstBandLimitsHz");
  }
  if (char const* problem = NoiseWind::WindInd::TableProblem(p)) return Refuse(reason, problem);
  // Suppress reads one row per windy band. The indicator can report 2 windy bands even when
  // eneMinTh has a single entry, hence the minimum of 2 rows.
  if (p.monoFactorEquation.size() < std::max<size_t>(indicatorBands, 2)) {
    return Refuse(reason, "noisewind: monoFactorEquation has fewer rows than windy bands");
  }
  // Suppress uses value 0 of a row as the slope and value 1 as the offset of the mixing line.
  for (std::vector<float> const& row : p.monoFactorEquation) {
    if (row.size() < 2) return Refuse(reason, "noisewind: a monoFactorEquation row has fewer than 2 values");
  }
  if (active >= 2 && (p.bandEstEneTargetEstTh.size() < 2 || p.bandEstEneTargetSlowEstTh.size() < 2)) {
    return Refuse(reason, "noisewind: bandEstEneTargetEstTh or bandEstEneTargetSlowEstTh has fewer than 2 values");
  }
  if (reason) reason->clear();
  return true;
}

std::unique_ptr<NoiseWind> NoiseWind::MakeNoiseWind(int channels, int sampleRate, float scale,
                                                    int fftSize, int bins,
                                                    algorithmUtils::BandLimits const& limits,
                                                    NoiseWindParameters const& parameters) {
  return std::make_unique<NoiseWind>(channels, sampleRate, scale, fftSize, bins, limits, parameters);
}

NoiseWind::NoiseWind(int channels, int rate, float scale, int size, int binCount,
                     algorithmUtils::BandLimits const& limits, NoiseWindParameters const& p)
    : channelCount(channels), sampleRate(rate), fftSize(size), bins(binCount) {
  std::string reason;
  // This has to come before any table is indexed, since the code below reads activeInputs,
  // micPairDistances and the band limits without further size tests.
  if (!CheckNoiseWindParameters(p, channels, &reason)) throw std::invalid_argument(reason);
  if (rate <= 0 || size < 4 || binCount < size / 2 + 1) {
    throw std::invalid_argument("noisewind: unusable sample rate, FFT size or bin count");
  }
  std::vector<int> const high = limits.HighLimitsBins();
  if (high.size() < static_cast<size_t>(kMetadataBands)) {
    throw std::invalid_argument("noisewind: fewer than 32 band limits");
  }
  // L: upper limits + 1, the last one bins - 2; kept inside the spectrum.
  bandLimits.resize(kMetadataBands);
  for (int b = 0; b < kMetadataBands; ++b) {
    int const l = b == kMetadataBands - 1 ? bins - 2 : high[b] + 1;
    // Clamping can make neighbouring limits equal or even falling, which leaves a metadata band
    // without bins. ModifyMetaData skips such a band.
    bandLimits[b] = std::clamp(l, 0, bins - 1);
  }

  // Active pairs in the order (0,1), (0,2), ..., (1,2), ...
  std::vector<float> distances;
  int active = 0;
  if (!p.disableNoiseWindProcessing) {
    int k = 0;
    for (int i = 0; i < channels; ++i) {
      // k advances for every pair, including those with an inactive channel, because
      // micPairDistances is laid out over all input channels. With 3 channels of which 0 and 2 are
      // active, only pair (0,2) is kept, and it reads entry 1.
      for (int j = i + 1; j < channels; ++j, ++k) {
        if (p.activeInputs[i] != 0 && p.activeInputs[j] != 0) distances.push_back(p.micPairDistances[k]);
      }
    }
    active = ActiveCount(p, channels);
  }

  BandEstParameters bandParameters;
  bandParameters.bandEdges = HzToBins(p.bandEstBandLimitsHz);
  bandParameters.smoothing = p.bandEstSlowEstIIRfactor;
  bandParameters.targetThresholds = p.bandEstEneTargetEstTh;
  bandParameters.smoothedTargetThresholds = p.bandEstEneTargetSlowEstTh;
  bandEst = std::make_unique<BandEst>(active, static_cast<int>(distances.size()), scale, bandParameters);
  std::vector<int> const& edge = bandEst->bandEdges;
  int const n = bandEst->bandCount;

  // Each pair covers the low bands whose upper frequency times its distance stays below the
  // coherence limit (at least one band).
  int pair = 0;
  // Here i and j number the active channels after packing, not the device inputs. The loops visit
  // pairs in the order in which distances was filled, and SetInputBufferF packs the spectra in the
  // same order, so all three must change together.
  for (int i = 0; i + 1 < active; ++i) {
    for (int j = i + 1; j < active; ++j, ++pair) {
      float const d = distances[pair];
      int covered = 1;
      for (int x = 2; x <= n; ++x) {
        // Edge x is exclusive, so the top bin of the first x bands is edge[x] - 1. With d = 0.1 m
        // the limit is 31.115 / 0.1 = 311 Hz; at 48000 Hz and an FFT size of 1024 a bin is 46.875
        // Hz wide, so top bin 6 (281 Hz) is covered and bin 7 (328 Hz) is not.
        float const hz = static_cast<float>(edge[x] - 1) * static_cast<float>(sampleRate) / static_cast<float>(fftSize);
        // A top bin of 0 would divide by zero, so it is counted as coherent directly. A negative
        // frequency, from an edge at bin 0, is not.
        bool const coherent = hz > 0.0f ? d < kPairCoherenceLimit / hz : hz == 0.0f;
        if (coherent) covered = x;
      }
      bandEst->SetChannelPairParameters(pair, covered, i, j);
    }
  }

  // The full-band edges are 0, metadata limits 1 to 30 and bins: 32 edges, so 31 bands. Ending at
  // bins rather than at the last metadata limit lets the composites reach the top of the spectrum.
  BandEstParameters fullParameters;
  fullParameters.bandEdges.push_back(0);
  for (int b = 1; b <= kMetadataBands - 2; ++b) fullParameters.bandEdges.push_back(bandLimits[b]);
  fullParameters.bandEdges.push_back(bins);
  fullParameters.smoothing = p.fullBandEstSlowEstIIRfactor;
  fullParameters.targetThresholds = p.fullBandEstEneTargetEstTh;
  fullParameters.smoothedTargetThresholds = p.fullBandEstEneTargetSlowEstTh;
  // No channel pairs are requested, because this estimator serves only to name the weakest and
  // strongest channel of each band.
  fullBandEst = std::make_unique<BandEst>(active, 0, scale, fullParameters);

  windInd.SetParameters(active, p);

  disable = p.disableNoiseWindProcessing;
  asrMode = p.asrMode;
  activeInputs = p.activeInputs;
  monoFactorEquation = p.monoFactorEquation;
  fullBandThreshold = p.monoFactorLimitFullBandProcessingTh;
  extendedBins = RoundedBin(p.extendedSuppressionBandwidthHz / static_cast<float>(sampleRate) * static_cast<float>(fftSize),
                            static_cast<float>(bins));
  minEnergyGains.assign(n, 1.0f);
  // One entry more than there are bands: the last one belongs to the region above them and
  // receives the full-band blend factor in Suppress.
  monoFactors.assign(2, std::vector<float>(n + 1, 0.0f));
  windMeasure.assign(bins, 0.0f);
  compositeRe.assign(bins, 0.0f);
  compositeIm.assign(bins, 0.0f);
  compositeMaxRe.assign(bins, 0.0f);
  compositeMaxIm.assign(bins, 0.0f);
  // Room for every channel up front, so the push_back calls in SetInputBufferF never have to
  // reallocate.
  spectra.reserve(channels);
  // Must stay last: it resets both estimators and fills the vectors sized above.
  SetStateVariables(Mode::Off, true);
}

NoiseWind::~NoiseWind() = default;

std::vector<int> NoiseWind::HzToBins(std::vector<float> const& hz) const {
  std::vector<int> out;
  out.reserve(hz.size());
  // The cap at fftSize / 2 is below bins, since the constructor demands bins >= fftSize / 2 + 1.
  // Loops that run up to an edge returned here therefore stay inside the spectrum.
  float const limit = static_cast<float>(fftSize / 2);
  for (float f : hz) out.push_back(RoundedBin(f / static_cast<float>(sampleRate) * static_cast<float>(fftSize), limit));
  return out;
}

// Active channels are packed together: with inputs 0 and 2 active, they become working spectra 0
// and 1. An array with too few channels simply yields fewer spectra, which Usable then detects.
void NoiseWind::SetInputBufferF(SplitComplexArray& in) {
  spectra.clear();
  int const count = std::min(in.channels, channelCount);
  for (int i = 0; i < count; ++i) {
    if (disable || activeInputs[i] != 0) spectra.push_back(in.data[i]);
  }
  inputBins = in.bins;
}

void NoiseWind::SetOutputBufferF(SplitComplexArray& out) { output = &out; }

void NoiseWind::SetIndicationMode(vrprocessor::WindIndicationMode value) {
  // The new value is combined with the stored value of the other setting, so the two setters can
  // be called in either order.
  SetMode(InternalMode(processingMode, value));
  indicationMode = value;
}

void NoiseWind::SetProcessingMode(vrprocessor::WindNoiseControlMode value) {
  SetMode(InternalMode(value, indicationMode));
  processingMode = value;
}

void NoiseWind::SetMode(WindNoiseControlModeLegacy next) {
  // An unchanged internal mode resets nothing, so switching indications on while processing runs
  // keeps all state. A switch between Processing and IndicationOnly is a partial reset that keeps
  // the indicator's history and the wind level.
  if (next != mode) SetStateVariables(next, mode == Mode::Off || next == Mode::Off);
}

void NoiseWind::SetStateVariables(WindNoiseControlModeLegacy next, bool full) {
  if (full) {
    bandEst->SetStateVariables();
    windInd.SetStateVariables();
    windLevel = 10;
  }
  fullBandEst->SetStateVariables();
  std::fill(minEnergyGains.begin(), minEnergyGains.end(), 1.0f);
  for (std::vector<float>& m : monoFactors) std::fill(m.begin(), m.end(), 0.0f);
  std::fill(windMeasure.begin(), windMeasure.end(), 0.0f);
  mode = next;
}

bool NoiseWind::Usable() const {
  // The band estimator needs one spectrum per active channel, and Suppress reads working channels
  // 0 and 1, hence the minimum of two.
  return static_cast<int>(spectra.size()) >= std::max(bandEst->channelCount, 2) && inputBins >= bins;
}

void NoiseWind::PassThrough() {
  // The input may be shorter or longer than this module's spectrum; only the bins both have are
  // copied, and the rest is zeroed below.
  int const copied = std::clamp(inputBins, 0, bins);
  for (int j = 0; j < 2; ++j) {
    DSPSplitComplex const& o = output->data[j];
    int from = 0;
    if (static_cast<size_t>(j) < spectra.size()) {
      // memmove keeps the copy defined when the output shares memory with the input.
      std::memmove(o.real, spectra[j].real, sizeof(float) * static_cast<size_t>(copied));
      std::memmove(o.imag, spectra[j].imag, sizeof(float) * static_cast<size_t>(copied));
      from = copied;
    }
    // A channel or bins the input does not have come out silent.
    std::fill(o.real + from, o.real + bins, 0.0f);
    std::fill(o.imag + from, o.imag + bins, 0.0f);
  }
}

// Each band is taken whole from one channel, real and imaginary parts together, so the phase
// within a band stays that of a single microphone. Bins outside the bands stay zero from the
// initial fill.
void NoiseWind::BuildComposite(std::vector<int> const& channelOfBand, DSPSplitComplex const* in,
                               float* re, float* im) {
  std::fill(re, re + bins, 0.0f);
  std::fill(im, im + bins, 0.0f);
  std::vector<int> const& edge = fullBandEst->bandEdges;
  for (int b = 0; b < fullBandEst->bandCount; ++b) {
    DSPSplitComplex const& s = in[channelOfBand[b]];
    for (int k = std::max(edge[b], 0); k < edge[b + 1] && k < bins; ++k) {
      re[k] = s.real[k];
      im[k] = s.imag[k];
    }
  }
}

// The indicator reads the energies the estimator has just written, so the first two calls cannot
// be swapped. The final minimum matters when the estimator has one band, as the indicator may
// still answer 2.
int NoiseWind::EstimateWindyBands() {
  bandEst->EstEneAndCross(spectra.data());
  windInd.EstWindInd(bandEst->energy);
  return std::min(windInd.WindyBands(), bandEst->bandCount);
}

void NoiseWind::Process() {
  if (!output || output->channels < outputChannelCount || output->bins < bins) return;
  if (mode == Mode::Off || disable || !Usable()) {
    PassThrough();
    return;
  }
  if (asrMode != 0) {
    ProcessAsr();
    return;
  }
  int const windyBands = EstimateWindyBands();
  // The mode is tested only after the estimate, so the hang counters behind the wind level keep
  // advancing in indication-only mode.
  if (windyBands == 0 || mode == Mode::IndicationOnly) {
    PassThrough();
    return;
  }
  fullBandEst->EstEneAndCross(spectra.data());
  // The composite goes to a buffer of its own before Suppress writes any output. Were the output
  // to share memory with the input, bins already written would otherwise leak into it.
  BuildComposite(fullBandEst->minEnergyChannel, spectra.data(), compositeRe.data(), compositeIm.data());
  Suppress(windyBands, spectra[0], spectra[1], {compositeRe.data(), compositeIm.data()}, false);
}

void NoiseWind::ProcessAsr() {
  // The output test is repeated because this method is public and can be called without going
  // through Process.
  if (!output || output->channels < outputChannelCount || output->bins < bins) return;
  if (disable || !Usable()) {
    PassThrough();
    return;
  }
  int const windyBands = EstimateWindyBands();
  windyBandTrace = static_cast<float>(windyBands) / 32768.0f;
  fullBandEst->EstEneAndCross(spectra.data());
  // The strongest channel of each band supplies the signal for both outputs, while the
  // weakest-channel composite further down is what Suppress mixes in against the wind.
  BuildComposite(fullBandEst->maxEnergyChannel, spectra.data(), compositeMaxRe.data(), compositeMaxIm.data());
  DSPSplitComplex const loud{compositeMaxRe.data(), compositeMaxIm.data()};
  if (windyBands == 0 || mode == Mode::IndicationOnly) {
    for (int j = 0; j < 2; ++j) {
      std::memcpy(output->data[j].real, loud.real, sizeof(float) * bins);
      std::memcpy(output->data[j].imag, loud.imag, sizeof(float) * bins);
    }
  } else {
    BuildComposite(fullBandEst->minEnergyChannel, spectra.data(), compositeRe.data(), compositeIm.data());
    Suppress(windyBands, loud, loud, {compositeRe.data(), compositeIm.data()}, true);
  }
  // The gain is applied in place to whichever branch filled the output. Frames passed through
  // above have already returned and keep their level.
  for (int j = 0; j < 2; ++j) {
    for (int k = 0; k < bins; ++k) {
      output->data[j].real[k] *= kAsrGain;
      output->data[j].imag[k] *= kAsrGain;
    }
  }
}

// In each windy band an output is the channel times g * (1 - mono) plus the composite times q *
// mono. Both composite buffers must be filled for this frame, and the output must hold two
// channels of at least bins values.
void NoiseWind::Suppress(int windyBands, DSPSplitComplex w0, DSPSplitComplex w1, DSPSplitComplex m, bool asr) {
  BandEst const& est = *bandEst;
  std::vector<int> const& edge = est.bandEdges;
  DSPSplitComplex const w[2] = {w0, w1};
  DSPSplitComplex const o[2] = {output->data[0], output->data[1]};
  float const limit = windInd.MonoFactorLimit();

  // Bins below the first band edge belong to no band: they pass unchanged.
  for (int j = 0; j < 2; ++j) {
    for (int k = 0; k < std::min(edge[0], bins); ++k) {
      o[j].real[k] = w[j].real[k];
      o[j].imag[k] = w[j].imag[k];
    }
  }

  // Only the bins below the first band edge need clearing: the windy bands and the fill after
  // the loop write every bin from edge[0] on.
  std::fill(windMeasure.begin(), windMeasure.begin() + std::min(edge[0], bins), 0.0f);
  float c[2] = {1.0f, 1.0f};
  for (int b = 0; b < windyBands; ++b) {
    float const target = est.targetEnergy[b];
    int const weakest = est.minEnergyChannel[b];
    // Amplitude gains that would bring each channel's band down to the target energy: energy 4
    // with target 1 gives 0.5. Values above 1 can occur here and are capped where they are used.
    float const r[2] = {std::sqrt(target / (est.energy[0][b] + kEps)), std::sqrt(target / (est.energy[1][b] + kEps))};
    // The same ratio from the smoothed energies of the weakest channel. It is shared by both
    // outputs and limits their gain even when the current frame alone would allow more.
    float const rs = std::sqrt(est.smoothedTargetEnergy[b] / (est.smoothedEnergy[weakest][b] + kEps));
    // The composite's own gain, capped at 1 so that the weakest channel is never amplified.
    float const q = std::min(std::sqrt(target / (est.energy[weakest][b] + kEps)), 1.0f);
    minEnergyGains[b] = q;
    std::vector<float> const& equation = monoFactorEquation[b];
    float mono[2];
    for (int j = 0; j < 2; ++j) {
      float const g = std::min({rs, r[j], 1.0f});
      // The more a channel must be attenuated, the more composite replaces it. The limit sets a
      // floor, so strong wind forces mixing even at g = 1, and the cap at 1 keeps the direct
      // weight from going negative. With energy 4, target 1, rs 0.8, equation {1, 0} and limit
      // 0.2, g and mono are both 0.5; direct is then 0.25, and mixed is 0.5 when q is 1.
      mono[j] = std::min(std::max(limit, equation[1] + equation[0] * (1.0f - g)), 1.0f);
      monoFactors[j][b] = mono[j];
      float const direct = g * (1.0f - mono[j]);
      float const mixed = q * mono[j];
      for (int k = edge[b]; k < edge[b + 1]; ++k) {
        o[j].real[k] = direct * w[j].real[k] + mixed * m.real[k];
        o[j].imag[k] = direct * w[j].imag[k] + mixed * m.imag[k];
      }
      // Overwritten for every band, so after the loop it holds the gain of the topmost windy band,
      // where the fade below begins.
      c[j] = std::min(r[j], 1.0f);
    }
    float const measure = std::max(mono[0], mono[1]);
    // The larger factor of the two outputs stands for the band, and ModifyMetaData later averages
    // these values per metadata band.
    for (int k = edge[b]; k < edge[b + 1]; ++k) windMeasure[k] = measure;
  }

  // Above the windy bands: a fade from the last windy band's coherence gain to 1 over the
  // transition (only when every pair band is windy), then a blend toward the composite in strong
  // wind (e from 0 at the full-band threshold to 1 at 0.05 above it).
  float const e = std::clamp((limit - fullBandThreshold) / 0.05f, 0.0f, 1.0f);
  // The trace value then no longer carries the windy band count: 10 marks the full-band blend.
  if (e > 0.0f && asr) windyBandTrace = 10.0f / 32768.0f;
  int const first = edge[windyBands];
  // The fade is cut short at the top of the spectrum. When it is 0 the loop below does not run, so
  // the division by transition is never reached with zero.
  int const transition = windyBands == est.maxPairBands ? std::min(extendedBins, bins - first) : 0;
  for (int j = 0; j < 2; ++j) {
    for (int k = 0; k < transition; ++k) {
      float const t = static_cast<float>(k) / static_cast<float>(transition);
      // For a transition of 4 bins, c = 0.6 and e = 0, the gains are 0.6, 0.7, 0.8 and 0.9, and
      // the next loop continues at 1.
      float const gain = (1.0f - e) * (t + (1.0f - t) * c[j]);
      o[j].real[first + k] = gain * w[j].real[first + k];
      o[j].imag[first + k] = gain * w[j].imag[first + k];
    }
    for (int k = first + transition; k < bins; ++k) {
      o[j].real[k] = (1.0f - e) * w[j].real[k];
      o[j].imag[k] = (1.0f - e) * w[j].imag[k];
    }
    // Adds the composite's share to bins the two loops above have already set, so it must come
    // after them.
    for (int k = first; k < bins; ++k) {
      o[j].real[k] += e * m.real[k];
      o[j].imag[k] += e * m.imag[k];
    }
    // Covers the bands that were not windy and the extra last entry, replacing values left from
    // earlier frames.
    std::fill(monoFactors[j].begin() + windyBands, monoFactors[j].end(), e);
  }
  std::fill(windMeasure.begin() + first, windMeasure.end(), e);
}

// Reads the per-bin measure that Suppress writes, so call it after Process for the same frame.
void NoiseWind::ModifyMetaData(SpatialMetaData* meta) {
  if (mode != Mode::Processing || !meta || !meta->energyRatio) return;
  int const bands = std::min(kMetadataBands, static_cast<int>(meta->count));
  for (int b = 0; b < bands; ++b) {
    int const lo = b == 0 ? 0 : bandLimits[b - 1] + 1;
    int const hi = bandLimits[b];
    // An empty band keeps its ratio; with hi = lo - 1 the mean would divide by zero.
    if (hi < lo) continue;
    float sum = 0.0f;
    for (int k = lo; k <= hi; ++k) sum += windMeasure[k];
    float const mean = sum / static_cast<float>(hi - lo + 1);
    // A mean measure of 0.3 leaves 70 percent of the ratio. The clamp keeps the factor within 0 to
    // 1.
    meta->energyRatio[b] *= std::clamp(1.0f - mean, 0.0f, 1.0f);
  }
}

bool NoiseWind::IsWindNoiseParamsChanged(vrprocessor::WindParams& out) {
  if (indicationMode == vrprocessor::WindIndicationMode::Off) return false;
  // The next level depends on the stored one, so each call can move it further; an extra call in a
  // frame is not a harmless query. With indications off, out is left untouched.
  int const level = windInd.WindLevel(windLevel);
  bool const changed = level != windLevel;
  windLevel = level;
  out.windy = level > 0;
  out.level = level;
  return changed;
}

void NoiseWind::AddTraces(FIO_TRACE* trace, int rate) {
  if (!trace) return;
  // The groups receive plain pointers to this object and its two estimators; ownership stays here.
  trace->add(".noisewind", 'M', NoiseWindTraceGroup, {this}, rate);
  trace->add(".bandest", 'M', BandEstTraceGroup, {bandEst.get()}, rate);
  trace->add(".fullBandEst", 'M', BandEstTraceGroup, {fullBandEst.get()}, rate);
}

int NoiseWindTraceGroup(FIO_GROUP* group) {
  auto* nw = static_cast<NoiseWind*>(group->states[group->stateIndex]);
  int const rate = group->rate;
  NoiseWind::WindInd const& ind = nw->windInd;
  // The estimator and the indicator can have different band counts, so each vector is opened with
  // the count it was sized by; the larger one would read past the end of the indicator's vectors.
  unsigned long const bands = static_cast<unsigned long>(nw->bandEst->bandCount);
  unsigned long const indicatorBands = static_cast<unsigned long>(ind.bandCount);
  int const bandRate = static_cast<int>(bands) * rate;
  int const indicatorRate = static_cast<int>(indicatorBands) * rate;
  int r = 0;
  for (std::vector<float> const& m : nw->monoFactors) {
    r |= group->open('b', ".monoFactor.wav", &m, bands + 1, static_cast<int>(bands + 1) * rate);
  }
  r |= group->open('b', ".minEneEQ.wav", &nw->minEnergyGains, bands, bandRate);
  r |= group->open('b', ".windInd.eneMinTh.wav", &ind.eneMinTh, indicatorBands, indicatorRate);
  r |= group->open('b', ".windInd.hang.wav", &ind.hang, indicatorBands, indicatorRate);
  r |= group->open('b', ".windInd.hangStrong.wav", &ind.hangStrong, indicatorBands, indicatorRate);
  r |= group->open('b', ".windInd.monoFactorLimit.wav", &ind.monoFactorLimit, 1, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".windInd.windlevel.wav", &nw->windLevel, 1, rate, FIO_MODE_WRITE);
  r |= group->open('b', ".windyBands.wav", &nw->windyBandTrace, 1, rate, FIO_MODE_WRITE);
  return r;
}

}  // namespace algorithm
