// Wind-noise indication and reduction on the microphone spectra of a phone.
//
// NoiseWind selects the device's active microphones, measures their band energies and pairwise
// cross-spectra with a band estimator and feeds the energies to its wind indicator (WindInd).
// When the indicator finds windy low bands and processing is on, it rebuilds two output channels:
// each windy band is scaled toward the energy the microphones share and partly replaced by a
// composite spectrum taken band by band from the weakest microphone; in strong wind everything
// above the windy bands fades toward that composite too. ModifyMetaData then lowers the frame's
// direct-to-total ratios in proportion to the suppression, and IsWindNoiseParamsChanged turns the
// indicator's state into a wind level 0..100 for the wind-noise observers. ASR mode builds both
// outputs from composite spectra with a fixed gain of 3.5.
//
// Spectra hold `bins` = fftSize / 2 + 1 complex values at `sampleRate` Hz; energies are multiplied
// by scale^2 (the analysis STFT's forwardScale). Thresholds are linear energies or ratios.
//
// All tuning comes from NoiseWindParameters. CheckNoiseWindParameters names the first value that
// would make the module read outside its tables; the constructor refuses the same values with
// std::invalid_argument. Construction and the buffer setters allocate; Process, ProcessAsr,
// ModifyMetaData and IsWindNoiseParamsChanged allocate nothing. Not thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../analysis/bandlimits.h"
#include "../engine/buffers.h"
#include "../include/vrprocessor/controls.h"
#include "../tuning/kubcapturedevice.h"

struct FIO_GROUP;
class FIO_TRACE;
struct SpatialMetaData;

namespace algorithm {

class BandEst;

// True when `parameters` can drive a wind module of `channels` input channels. Otherwise false,
// with the refused value named in *reason (when reason is not null). Refused: activeInputs
// shorter than the channel count; micPairDistances shorter than the channel pair count; fewer than
// two active inputs unless disableNoiseWindProcessing is set; bandEstBandLimitsHz of fewer than 2
// values; an empty eneMinTh or one longer than the band estimator's band count; eneDifTh,
// eneMinStrongTh or eneDifStrongTh shorter than eneMinTh; hangTh, hangStrongTh or hangUITh
// shorter than 4 and windLevelIncTh or windLevelDecTh shorter than 3; monoFactorEquation with
// fewer than max(eneMinTh length, 2) rows or a row shorter than 2; and, when active pairs exist,
// bandEstEneTargetEstTh or bandEstEneTargetSlowEstTh shorter than 2.
bool CheckNoiseWindParameters(NoiseWindParameters const& parameters, int channels,
                              std::string* reason);

class NoiseWind {
 public:
  // The internal mode.
  enum class WindNoiseControlModeLegacy : int {
    Off = 0,             // pass-through, no indications
    Processing = 1,      // suppression, metadata change, and indications when they are on
    IndicationOnly = 2,  // pass-through, the indicator runs
  };

  // Decides frame by frame whether and how widely wind is present, from the per-channel band
  // energies of the wind module's band estimator. Band b is windy when its weakest channel lo is
  // above eneMinTh[b] and lo < eneDifTh[b] x the strongest channel. Three hang counters per band
  // integrate that over time with the steps of hangTh, hangStrongTh and hangUITh ([0] windy,
  // [1] loud but not windy, [2] quiet (lo <= eneMinTh), [3] the counter's maximum). Fields are
  // public for the owner's traces.
  class WindInd {
   public:
    // Copies the thresholds, sizes the counters to the length of eneMinTh, then
    // SetStateVariables. Raises std::invalid_argument for the tables CheckNoiseWindParameters
    // refuses (threshold vectors shorter than eneMinTh, step tables shorter than 4, level
    // tables shorter than 3).
    void SetParameters(int channels, NoiseWindParameters const& parameters);
    // The refusal text of the first table SetParameters refuses; null when all are long enough.
    static char const* TableProblem(NoiseWindParameters const& parameters);
    // Zeroes the three counters, both flags and the mono-factor limit.
    void SetStateVariables();
    // One frame: energy[channel][band], one vector per active channel. Bands a channel's vector
    // does not reach do not count for it.
    void EstWindInd(std::vector<std::vector<float>> const& energy);
    // Low bands to treat as windy: the band count when flag 1 is set, else 2 when flag 0 is set,
    // else 0.
    int WindyBands() const;
    // The least amount of mono mixing, 0..1: the strong hang counters' sum over their maximum.
    float MonoFactorLimit() const { return monoFactorLimit; }
    // The next wind level 0..100 from the previous one, from the indication and ordinary hang
    // counters (decrease coefficients when 100 x m1 < previous, else increase coefficients).
    int WindLevel(int previous) const;

    int bandCount = 0;
    int channelCount = 0;
    std::vector<float> micPairDistances;  // kept, not read
    std::vector<float> eneMinTh;
    std::vector<float> eneDifTh;
    std::vector<float> eneMinStrongTh;
    std::vector<float> eneDifStrongTh;
    std::vector<float> hangTh;
    std::vector<float> hangStrongTh;
    std::vector<float> hangUITh;
    std::vector<float> windLevelIncTh;
    std::vector<float> windLevelDecTh;
    std::vector<float> hang;        // [bandCount]
    std::vector<bool> windy;        // [2]: 0 a windy low band, 1 wind beyond the low bands
    std::vector<float> hangStrong;  // [bandCount]
    std::vector<float> hangUI;      // [bandCount]
    float monoFactorLimit = 0.0f;
  };

  // The constructor below as an owning pointer.
  static std::unique_ptr<NoiseWind> MakeNoiseWind(int channels, int sampleRate, float scale,
                                                  int fftSize, int bins,
                                                  algorithmUtils::BandLimits const& limits,
                                                  NoiseWindParameters const& parameters);
  // `limits` must hold at least 32 bands (the spatial metadata bands). Raises
  // std::invalid_argument for parameters CheckNoiseWindParameters refuses, for channels < 1, a
  // non-positive sample rate, fftSize < 4, bins < fftSize / 2 + 1 or fewer than 32 limits.
  NoiseWind(int channels, int sampleRate, float scale, int fftSize, int bins,
            algorithmUtils::BandLimits const& limits, NoiseWindParameters const& parameters);
  NoiseWind(NoiseWind const&) = delete;
  NoiseWind& operator=(NoiseWind const&) = delete;
  virtual ~NoiseWind();

  // For each frequency (Hz) the bin min(int(f / sampleRate x fftSize + 0.5), fftSize / 2),
  // at least 0 (a NaN gives 0).
  std::vector<int> HzToBins(std::vector<float> const& hz) const;

  // The working spectra: input channel i when the disable flag is set or activeInputs[i] is
  // non-zero, in input order. Borrowed; `in` must outlive its use.
  void SetInputBufferF(SplitComplexArray& in);
  // Borrowed; Process writes channels 0 and 1 and does nothing while the array has fewer than 2
  // channels or fewer than `bins` bins.
  void SetOutputBufferF(SplitComplexArray& out);

  // Mode setters: the internal mode becomes 1 when processing is on, else 2 when indications are
  // on, else 0. A change of the internal mode resets the state (fully when it leaves or enters 0).
  void SetIndicationMode(vrprocessor::WindIndicationMode mode);
  vrprocessor::WindIndicationMode GetIndicationMode() const { return indicationMode; }
  void SetProcessingMode(vrprocessor::WindNoiseControlMode mode);
  vrprocessor::WindNoiseControlMode GetProcessingMode() const { return processingMode; }
  void SetMode(WindNoiseControlModeLegacy mode);
  WindNoiseControlModeLegacy GetMode() const { return mode; }

  // Resets: with `full` the band estimator, the indicator and the level (10); always the
  // full-band estimator, the gains (1), the mono factors and the per-bin wind measure (0).
  // Stores `mode` as the internal mode.
  void SetStateVariables(WindNoiseControlModeLegacy mode, bool full);

  // One frame from the working spectra into output channels 0 and 1. Pass-through (a copy of
  // working channels 0 and 1) in mode 0, with the disable flag, without wind, in indication-only
  // mode and while the working spectra are too few or too short for the estimators.
  void Process();
  // One frame of ASR mode: both outputs from the composite spectra, times 3.5.
  void ProcessAsr();
  // In processing mode scales each metadata band's direct-to-total ratio by
  // clamp(1 - mean per-bin wind measure over its bins, 0, 1).
  void ModifyMetaData(SpatialMetaData* meta);
  // Returns false with indications off. Otherwise computes the next level with
  // WindInd::WindLevel from the stored one, stores it, sets out.windy = level > 0 and
  // out.level = level, and returns whether the level changed.
  bool IsWindNoiseParamsChanged(vrprocessor::WindParams& out);

  // Registers ".noisewind", ".bandest" and ".fullBandEst" (option letter 'M') with `rate`.
  void AddTraces(FIO_TRACE* trace, int rate);

  // Read-only views for owners and tests.
  BandEst const& BandEstimator() const { return *bandEst; }
  BandEst const& FullBandEstimator() const { return *fullBandEst; }
  WindInd const& Indicator() const { return windInd; }
  std::vector<float> const& MonoFactors(int channel) const { return monoFactors[channel == 0 ? 0 : 1]; }
  std::vector<float> const& MinEnergyGains() const { return minEnergyGains; }
  std::vector<float> const& WindMeasure() const { return windMeasure; }
  std::vector<int> const& MetadataBandLimits() const { return bandLimits; }
  int ExtendedSuppressionBins() const { return extendedBins; }
  int StoredWindLevel() const { return windLevel; }

 private:
  friend int NoiseWindTraceGroup(FIO_GROUP* group);

  bool Usable() const;
  // Band energies and cross-spectra, then the indicator: the number of windy bands, at most the
  // band estimator's band count.
  int EstimateWindyBands();
  void PassThrough();
  // Builds the composite of each full band's weakest (or strongest) channel into re/im.
  void BuildComposite(std::vector<int> const& channelOfBand, DSPSplitComplex const* spectra,
                      float* re, float* im);
  // The suppression of the windy bands and the blend above them, with w0/w1 as the channels and
  // m as the composite; `asr` marks the full-band blend in the windy-band trace value.
  void Suppress(int windyBands, DSPSplitComplex w0, DSPSplitComplex w1, DSPSplitComplex m, bool asr);

  std::vector<DSPSplitComplex> spectra;  // the working spectra
  SplitComplexArray* output = nullptr;
  int channelCount = 0;
  int outputChannelCount = 2;
  int sampleRate = 0;
  int fftSize = 0;
  int bins = 0;
  int inputBins = 0;  // bins of the array the working spectra come from
  std::unique_ptr<BandEst> bandEst;
  std::unique_ptr<BandEst> fullBandEst;
  WindInd windInd;
  bool disable = false;
  int asrMode = 0;
  std::vector<int> activeInputs;
  std::vector<int> bandLimits;  // L[32]: metadata band b covers bins L[b-1] + 1 .. L[b]
  std::vector<std::vector<float>> monoFactorEquation;
  float fullBandThreshold = 0.0f;
  int extendedBins = 0;  // X0
  vrprocessor::WindIndicationMode indicationMode = vrprocessor::WindIndicationMode::Off;
  vrprocessor::WindNoiseControlMode processingMode = vrprocessor::WindNoiseControlMode::Off;
  WindNoiseControlModeLegacy mode = WindNoiseControlModeLegacy::Off;
  float windyBandTrace = 0.0f;
  std::vector<float> minEnergyGains;            // [band count]
  std::vector<std::vector<float>> monoFactors;  // [2][band count + 1]
  int windLevel = 10;
  std::vector<float> windMeasure;  // [bins]
  // Per-frame composites (bins each): M (weakest channel) and, in ASR mode, the strongest.
  std::vector<float> compositeRe, compositeIm, compositeMaxRe, compositeMaxIm;
};

// Trace declaration of a wind module (the group's state): mono factors per output channel,
// minimum-energy gains, the indicator's eneMinTh and hang counters, the mono-factor limit, the
// wind level and the windy-band value. Returns the OR of the results.
int NoiseWindTraceGroup(FIO_GROUP* group);

}  // namespace algorithm
