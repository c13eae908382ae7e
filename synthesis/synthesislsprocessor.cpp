/*
 * Renders microphone channels plus spatial metadata to a real loudspeaker layout. DoInit only
 * sizes the input table and attaches to the metadata control; the modules are built in
 * InitAlgorithms when static metadata arrives, because the band count and the microphone positions
 * come from that record. The ready flag is set as the last build step and cleared by
 * FreeAlgorithms, and DoProcess refuses frames without it. DoProcess takes in the metadata once
 * per host frame and then calls RenderBlock for each 512-sample block. The LFE functions move part
 * of the lowest three bins from the loudspeaker spectra into a channel of their own, with a gain
 * smoothed from call to call.
 */
#include "synthesislsprocessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "agc.h"
#include "agclimiter.h"
#include "binauralmodules.h"
#include "binmetaenecorrector.h"
#include "devconfig.h"
#include "directionanalysisdecoder.h"
#include "gainsmoothing.h"
#include "ambientchannels.h"
#include "logger_registry.h"
#include "processortables.h"
#include "rotation.h"
#include "spacdata.h"
#include "spatialmetadata.h"
#include "spatialsynth.h"
#include "stft.h"
#include "synthesismetadata.h"

using vrprocessor::DataType;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

constexpr char kLogTag[] = "Loudspeaker synthesis";
constexpr int kBlock = 512;            // processing block and STFT hop
constexpr int kFftSize = 1024;         // STFT length of every transform
constexpr int kBins = kFftSize / 2 + 1;
constexpr int kDecorrFftSize = 4096;
constexpr int kDecorrFilterBins = kDecorrFftSize / 2 + 1;
constexpr int kMinBands = 2;           // the delay re-analysis reads the band below each band
constexpr int kMaxBands = kSynthMaxBands;
constexpr int kMaxChannels = 8;        // microphones the built-in device's tables hold
constexpr int kMaxDecorrelators = 12;
constexpr int kTwoChannelDecorrelators = 8;
constexpr int kNormBands = 15;
// Turns band limits in Hz into bins: with the 1024-point transform one bin spans 48000 / 1024 =
// 46.875 Hz.
constexpr float kBinRate_Hz = 48000.0f;
constexpr char kDevice[] = "yr1";
constexpr unsigned int kNotReady = static_cast<unsigned int>(-1);

// The input count is left open here; InitAlgorithms checks it against the record and the range 1
// to kMaxChannels. The two frame sizes correspond to one or two processing blocks.
SupportedConfig MakeRules() {
  SupportedConfig r;
  r.frameSizes = {512, 1024};
  r.frameSizeCompare = EQUAL<int>;
  r.sampleRates = {48000};
  r.sampleRateCompare = EQUAL<int>;
  r.deviceNames = {""};
  r.deviceNameCompare = EQUAL<std::string>;
  r.inputChannelCounts = {0};
  r.inputChannelCompare = ANY<int>;
  r.outputChannelCounts = {0};
  r.outputChannelCompare = GREATER<int>;
  r.inputDataTypes = {DataType::Planar};
  r.inputDataTypeCompare = EQUAL<DataType>;
  r.outputDataTypes = {DataType::Planar, DataType::Interleaved};
  r.outputDataTypeCompare = EQUAL<DataType>;
  r.lsConfigTypes = {LsConfigType::Validated};
  r.innerGains = {0.7f};
  r.agcModes = {vrprocessor::AGC_MODE::Limiter, vrprocessor::AGC_MODE::Off};
  r.controls = {{Control::OutputChannel, true},   {Control::Agc, true},
                {Control::SynthesisMetadata, true}, {Control::InputChannel, false},
                {Control::InputSpatial, false},     {Control::Listener, false}};
  return r;
}

SupportedConfig const kRules = MakeRules();

template <class T>
void swapBand(T* a, T* b, int band) {
  std::swap(a[band], b[band]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LFE synthesis

LfeSynthData* initLfeSynthData(LfeSynthData** out, int fftSize, int frameLength) {
  // Gives null through both the result and the out pointer when the sizes are refused. The minimum
  // length of 4 yields 4 / 2 + 1 = 3 bins, just the number that lfeSynth works on.
  if (!out) return nullptr;
  *out = nullptr;
  if (fftSize < 4 || frameLength < 1) return nullptr;
  // The braces initialise the members, so pointers not yet allocated are null if the clean-up
  // below has to run after a failed allocation.
  LfeSynthData* lfe = new LfeSynthData{};
  lfe->numLfeBins = fftSize / 2 + 1;
  try {
    lfe->lfeSpectrum.real = new float[static_cast<size_t>(lfe->numLfeBins)]();
    lfe->lfeSpectrum.imag = new float[static_cast<size_t>(lfe->numLfeBins)]();
    lfe->lfeTime = new float[static_cast<size_t>(frameLength)]();
  } catch (...) {
    // Frees the arrays that did get allocated, then passes the exception on; the caller's pointer
    // is still null at that point.
    freeLfeSynthData(lfe);
    throw;
  }
  *out = lfe;
  return lfe;
}

// Returning null lets callers free and clear in one step, as in p = freeLfeSynthData(p).
LfeSynthData* freeLfeSynthData(LfeSynthData* lfe) {
  if (!lfe) return nullptr;
  delete[] lfe->lfeSpectrum.real;
  delete[] lfe->lfeSpectrum.imag;
  delete[] lfe->lfeTime;
  delete lfe;
  return nullptr;
}

// Splits bins 0 to 2 between the loudspeakers and the LFE. The LFE gets g times the sum over the
// loudspeakers and each loudspeaker keeps 1 - g of its own signal, so the total per bin is
// unchanged. Each call updates the stored energy and gain, so it must run once per block and in
// order.
void lfeSynth(LfeSynthData* lfe, SpatialMetaData const* meta, DSPSplitComplex* lsSpectra, int count,
              DSPSplitComplex* lfeOut) {
  if (!lfe || !meta || !lsSpectra || !lfeOut || count < 0 || lfe->numLfeBins < 3) return;
  // The fourth band's energy ratio steers the gain; with fewer bands it counts as 0, the fully
  // ambient case.
  float const r = meta->count > 3 ? meta->energyRatio[3] : 0.0f;
  float sumRe[3] = {0.0f, 0.0f, 0.0f};
  float sumIm[3] = {0.0f, 0.0f, 0.0f};
  float energy = 0.0f;
  for (int ch = 0; ch < count; ++ch) {
    for (int k = 0; k < 3; ++k) {
      float const re = lsSpectra[ch].real[k];
      float const im = lsSpectra[ch].imag[k];
      energy += re * re + im * im;
      sumRe[k] += re;
      sumIm[k] += im;
    }
  }
  // About a fifth of the new energy enters the running energy, whose old value keeps a weight of
  // 0.8.
  float const e = 0.19999999f * energy;
  float const p = lfe->lfeEnergy;
  float const pNew = 0.8f * p + e;
  // An energy-weighted mean of the old gain and a target between 0.5 (ratio 1) and 0.9 (ratio 0),
  // so loud blocks move it more than quiet ones. With old energy 1, old gain 0.5, ratio 0 and new
  // energy 1, e is 0.2 and g = (0.9 * 0.2 + 0.8 * 0.5) / 1 = 0.58. The tiny constant prevents 0 /
  // 0 when there has been only silence.
  float const g = ((0.5f + 0.4f * (1.0f - r)) * e + 0.8f * p * lfe->lfeGain) / (pNew + 1.17549435e-35f);
  lfe->lfeEnergy = pNew;
  lfe->lfeGain = g;
  // The third bin moves only half as much, which softens the upper edge. With 1024 points at 48000
  // Hz the three bins lie at 0, 46.875 and 93.75 Hz.
  float const binGain[3] = {g, g, 0.5f * g};
  for (int k = 0; k < 3; ++k) {
    lfeOut->real[k] = binGain[k] * sumRe[k];
    lfeOut->imag[k] = binGain[k] * sumIm[k];
  }
  // Clears the remaining bins, so lfeOut must have room for numLfeBins values although only three
  // carry signal.
  std::fill(lfeOut->real + 3, lfeOut->real + lfe->numLfeBins, 0.0f);
  std::fill(lfeOut->imag + 3, lfeOut->imag + lfe->numLfeBins, 0.0f);
  // Scales the loudspeakers only after the sums were taken; doing it earlier would lower the LFE
  // as well.
  for (int ch = 0; ch < count; ++ch) {
    for (int k = 0; k < 3; ++k) {
      lsSpectra[ch].real[k] *= 1.0f - binGain[k];
      lsSpectra[ch].imag[k] *= 1.0f - binGain[k];
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The processor

vrprocessor::IProcessor* SynthesisLsProcessor::Create() { return new SynthesisLsProcessor(); }

SynthesisLsProcessor::SynthesisLsProcessor() { SetSupportedConfig(kRules); }

// Stops metadata callbacks before the modules they would rebuild are released.
SynthesisLsProcessor::~SynthesisLsProcessor() {
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  FreeAlgorithms();
}

void SynthesisLsProcessor::Uninit() {
  if (synthesisMetadataControl) synthesisMetadataControl->Detach(this);
  FreeAlgorithms();
  inputPointers.clear();
  BaseProcessor::Reset();
}

void SynthesisLsProcessor::Reset() { FreeAlgorithms(); }

// Succeeds without building any module. Until an accepted static record arrives, DoProcess answers
// kNotReady.
unsigned int SynthesisLsProcessor::DoInit(vrprocessor::ProcessorConfig const& c) {
  FreeAlgorithms();
  inputPointers.assign(static_cast<size_t>(std::max(c.inputChannels, 0)), nullptr);
  synthesisMetadataControl->Attach(this);
  return 0;
}

static_assert(SynthesisLsProcessor::kLatency == kBlock, "the latency is one block");
int SynthesisLsProcessor::DoGetLatency() const { return kLatency; }

// Each stored pointer covers the whole host frame; RenderBlock adds the block offset itself. The
// samples are not copied, so they must stay valid until processing.
void SynthesisLsProcessor::SetInputBuffer(float const* const* input) {
  input = HostInput(input);
  for (size_t i = 0; i < inputPointers.size(); ++i) inputPointers[i] = input ? input[i] : nullptr;
}

// The AGC exists only after static metadata has been accepted, so even a valid mode returns 1
// before that.
int SynthesisLsProcessor::SetAgcMode(vrprocessor::AGC_MODE mode) {
  if (ValidateAgcMode(mode) != 0 || !agc) return 1;
  int const internal = MapAgcMode(mode);
  if (agc->mode != internal) ::SetAgcMode(agc.get(), internal);
  return 0;
}

// Hands over the build step and the clean-up step. Both are needed because InitAlgorithms returns
// in the middle on failure and leaves the modules built so far in place.
void SynthesisLsProcessor::StaticMetadataChanged(int bands, int channels) {
  rebuildOnStaticMetadata(
      kLogTag, [&] { return InitAlgorithms(bands, channels); }, [&] { FreeAlgorithms(); });
}

// Discards the previous set first, so every early return leaves ready false and frames are
// refused. True means that the whole chain exists for this record.
bool SynthesisLsProcessor::InitAlgorithms(int bands, int channels) {
  FreeAlgorithms();
  StaticMetadata const* record = synthesisMetadataControl ? synthesisMetadataControl->GetStaticMetadata() : nullptr;
  if (!record || record->bands != bands || record->mics != channels) return false;
  if (bands < kMinBands || bands > kMaxBands) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: %d bands refused (%d to %d)", bands, kMinBands, kMaxBands);
    return false;
  }
  if (channels != config.inputChannels || channels < 1 || channels > kMaxChannels) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: %d channels refused (%d configured, at most %d)", channels,
                   config.inputChannels, kMaxChannels);
    return false;
  }
  // The band limits are checked before anything is allocated.
  if (!checkStaticBandLimits(*record, bands, kLogTag)) return false;
  bandCount = bands;

  // Internal layout (LFE removed) and the decorrelator count.
  vrprocessor::LoudspeakerConfig internal;
  // From here on the speaker count excludes the LFE, so it can be smaller than the configured
  // output count.
  SetLFEIndexAndFormInternalLSConfig(internal, config);
  int const speakers = internal.ChannelCount();
  if (speakers < 1) return false;
  // Normally one decorrelator per microphone, but a two-channel input may use up to eight. Neither
  // the loudspeaker count nor 12 is exceeded: 2 microphones and 5 loudspeakers give min(5, 8, 12)
  // = 5, while 8 microphones and 11 loudspeakers give 8.
  int const decorrelators =
      std::min({speakers, channels == 2 ? kTwoChannelDecorrelators : channels, kMaxDecorrelators});
  lsChannels = speakers;
  decorrelatorChannels = decorrelators;

  // Whatever device the stream names, the built-in camera tables serve the analysis.
  device = devconfig::MakeDeviceConfig(kDevice);
  VrDeviceConfig const* vrDevice = device ? device->GetVrDeviceConfig() : nullptr;
  if (!vrDevice) return false;

  if (!initSTFT(&inputStft, kFftSize, kBlock, channels, 0) || !initSTFT(&lsStft, kFftSize, kBlock, speakers, 1) ||
      !initSTFT(&decorrStft, kFftSize, kBlock, decorrelators, 1) || !initSTFT(&monoStft, kFftSize, kBlock, 1, 1)) {
    return false;
  }
  if (!initCommonSpacData(&commonSpacData, channels, speakers, kFftSize, kBlock, decorrelators, bands)) return false;
  if (!initSpatialSynthData(&synthesisData, speakers, decorrelators, channels, bands, kNormBands, kBins, false)) {
    return false;
  }
  if (!initFixedSpatialData(&fixedSpacData, bands, channels, speakers, kFftSize, vrDevice, config.sampleRate)) {
    return false;
  }
  if (!initAnalysisData(&analysisData, fixedSpacData, channels, bands, kBins, vrDevice)) return false;
  // The flag is set when a host frame holds two blocks, in which case the smoothing runs twice on
  // the same metadata.
  initGainSmoothData(&gainSmoothData, bands, config.frameSize == 1024);
  if (!gainSmoothData) return false;

  // The AGC runs on its own band layout of the 513-bin spectra: on this path it only hands out
  // broadband gains, and a record's band layout (few bands, equal upper bins) may not carry its
  // saturation groups.
  std::vector<const AgcParameters*> const params = device->GetAgcParameters(0);
  std::vector<int> const agcLimits = GetAgcFreqBandLimitsBins(kBins);
  AgcData* agcState = nullptr;
  initAgc(&agcState, kFftSize, kBlock, config.sampleRate, channels, speakers, static_cast<int>(agcLimits.size()),
          agcLimits.data(), 1.0f, &params);
  if (!agcState) return false;
  agc.reset(agcState);
  // Sized by the AGC's own band count, which can differ from the record's; 1.0 is the neutral gain
  // until the first block.
  agcGains.assign(static_cast<size_t>(agcState->bands), 1.0f);

  initSpatialMetaData(&spatialMetaData, bands);
  if (!spatialMetaData) return false;
  initDecorrData(&decorrData, kBlock, kDecorrFftSize, decorrelators, 0);
  if (!decorrData) return false;
  initSpatialFilterParams(&spatialFilteringData, 0);
  if (!spatialFilteringData) return false;
  if (!initLfeSynthData(&lfeSynthData, kFftSize, kBlock)) return false;
  if (!ReadDecorrFilters(decorrData->filters, kDecorrFilterBins, decorrelators)) return false;
  updateDecorrFilters(decorrData);

  // The limits have room for kMaxBands, the bound checked above. This call fills EQs, positions
  // and upper bins, so it follows the allocations and precedes the energy corrector, the
  // microphone matching and the selector, which use them.
  float limits_Hz[kMaxBands] = {};
  GetAndParseStaticMetadata(fixedSpacData, synthesisData, limits_Hz);
  if (energyCorrection && channels != 2) {
    // The correction scales a binaural transport pair; a single channel is rendered as it is.
    VEKLOGTAG_DEBUG(kLogTag, "static metadata: binaural mode ignored on %d channel(s): no energy correction",
                    channels);
    energyCorrection = false;
  }
  if (energyCorrection) {
    initBinMetaEneCorrectorData(&eneCorrector, bands, limits_Hz, kBins);
    if (!eneCorrector) return false;
  }

  // The angles have to be in place before the ambient matching and the panning set-up below, which
  // work from fixedSpacData.
  for (int j = 0; j < speakers; ++j) {
    double azimuth = 0.0;
    double elevation = 0.0;
    internal.GetLoudspeakerPosition(j, azimuth, elevation);
    setSpeakerAngles(fixedSpacData, j, static_cast<float>(azimuth), static_cast<float>(elevation));
  }
  matchMicLsForAmbient(fixedSpacData, decorrData, synthesisData);

  lfeBuffer = BufferArray<float>(1, kBlock);
  outputPointerList = SetLsOutputBuffers(commonSpacData->speakerSignals, config.outputChannels);
  // Interleaved output needs a single write pointer, planar output one per channel.
  // HostBuffersPresent also takes the number of host pointers to check from this size.
  blockOutputPointers.assign(config.outputType == DataType::Planar ? static_cast<size_t>(config.outputChannels) : 1u,
                             nullptr);

  if (initVbapForSynth(synthesisData, fixedSpacData) != 0) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: the layout of %d loudspeakers cannot be panned", speakers);
    return false;
  }
  if (initMicSelectorForSpac(fixedSpacData) != 0) {
    VEKLOGTAG_INFO(kLogTag, "static metadata: no microphone selector for the %d positions", channels);
    return false;
  }
  // Set only when nothing above failed, since DoProcess relies on this flag instead of testing
  // each module.
  ready = true;
  return true;
}

// Copies the record into the module arrays and turns the band limits from Hz into upper bins. The
// result never decreases from band to band, and the last band ends at bin 512 whatever its limit
// says.
void SynthesisLsProcessor::GetAndParseStaticMetadata(FixedSpacData* fixed, SynthesisData* synth, float* limits) {
  StaticMetadata const* record = synthesisMetadataControl ? synthesisMetadataControl->GetStaticMetadata() : nullptr;
  if (!record || !fixed || !synth || !limits) return;
  record->GetDirectAndAmbientEq(synth->directEq, synth->ambientEq);
  record->GetMicPositionsCartesian(fixed->micX, fixed->micY, fixed->micZ);
  record->GetFreqBandHighLimits(limits);
  int const bands = std::min(fixed->bandCount, record->bands);
  int previous = 0;
  for (int b = 0; b < bands; ++b) {
    int bin = kBins - 1;
    if (b < bands - 1) {
      // Limit times 1024 / 48000, cut to a whole bin: 1000 Hz gives 21.33 and so bin 21.
      float const v = limits[b] * static_cast<float>(kBlock * 2) / kBinRate_Hz;
      // The range is tested before the cast because converting an oversized float to int is
      // undefined. An infinite limit becomes 512, and a NaN fails both comparisons and becomes 0.
      bin = v >= static_cast<float>(kBins - 1) ? kBins - 1 : (v > 0.0f ? static_cast<int>(v) : 0);
    }
    // Keeps the bins in order: a 400 Hz limit (bin 8) after a 1000 Hz one (bin 21) is raised to 21
    // and leaves that band empty.
    bin = std::max(bin, previous);
    fixed->bandUpperBin[b] = bin;
    previous = bin;
  }
  energyCorrection = record->GetBinauralMode();
}

// Also called when nothing is built, at the start of InitAlgorithms and on repeated shutdown. It
// keeps inputPointers, because the host's table must survive a rebuild triggered by metadata.
void SynthesisLsProcessor::FreeAlgorithms() {
  device.reset();
  inputStft = freeSTFT(inputStft);
  lsStft = freeSTFT(lsStft);
  decorrStft = freeSTFT(decorrStft);
  monoStft = freeSTFT(monoStft);
  // The panning data and the selector belong to synthesisData and fixedSpacData, so they go before
  // those structures are freed.
  unInitVbapForSynth(synthesisData);
  unInitMicSelectorForSpac(fixedSpacData);
  spatialMetaData = freeSpatialMetaData(spatialMetaData);
  synthesisData = freeSpatialSynthData(synthesisData);
  fixedSpacData = freeFixedSpatialData(fixedSpacData);
  decorrData = freeDecorrData(decorrData);
  analysisData = freeAnalysisData(analysisData);
  commonSpacData = freeCommonSpacData(commonSpacData);
  gainSmoothData = freeGainSmoothData(gainSmoothData);
  spatialFilteringData = freeSpatialFilterParams(spatialFilteringData);
  eneCorrector = freeBinMetaEneCorrectorData(eneCorrector);
  lfeSynthData = freeLfeSynthData(lfeSynthData);
  agc.reset();
  agcGains.clear();
  lfeBuffer = BufferArray<float>();
  ready = false;
  energyCorrection = false;
  bandCount = 0;
  // These entries point into the freed loudspeaker signals and into host memory, so none may be
  // left behind.
  outputPointerList.clear();
  blockOutputPointers.clear();
}

bool SynthesisLsProcessor::HostBuffersPresent() const {
  if (!outputBuffers) return false;
  for (size_t k = 0; k < blockOutputPointers.size(); ++k) {
    if (!outputBuffers[k]) return false;
  }
  return std::none_of(inputPointers.begin(), inputPointers.end(), [](float const* p) { return !p; });
}

// Everything that can refuse the frame is checked before the first block, so a refused frame
// writes no output and leaves the transform history alone.
unsigned int SynthesisLsProcessor::DoProcess() {
  if (!ready || !outputControl || !synthesisMetadataControl || !HostBuffersPresent()) return kNotReady;
  SpatialMetaData* meta = spatialMetaData;
  int const bands = bandCount;
  int const directions = copyDynamicMetadata(synthesisMetadataControl->GetDynamicMetadata(), bands, meta);
  if (directions == 0) return kNotReady;
  if (directions == 2) {
    // The stronger direction goes first; on a tie the second takes its place.
    for (int b = 0; b < bands; ++b) {
      // Decided separately for each band, moving both angles along with the ratio: ratios 0.3 and
      // 0.6 are exchanged, 0.6 and 0.3 stay.
      if (meta->energyRatio2[b] >= meta->energyRatio[b]) {
        swapBand(meta->azimuth, meta->azimuth2, b);
        swapBand(meta->elevation, meta->elevation2, b);
        swapBand(meta->energyRatio, meta->energyRatio2, b);
      }
    }
  }
  // No caller sets a focus sector: the playback focus stays off.
  spatialFilteringData->halfWidth = 0;
  spatialFilteringData->halfHeight = 0;

  // A host gain that is not finite mutes the frame and counts as 0.
  float const hostGain = outputControl->GetGain();
  bool const mute = outputControl->GetMute() || !std::isfinite(hostGain);
  float const gain = finiteOutputGain(hostGain);
  vrprocessor::AGC_MODE agcMode = vrprocessor::AGC_MODE::Limiter;
  if (agcControl) agcControl->GetMode(agcMode);
  // A 1024-sample frame gives two blocks, which share the metadata, gain and mute state read
  // above.
  int const blocks = config.frameSize / kBlock;
  for (int n = 0; n < blocks; ++n) RenderBlock(n, mute, gain, agcMode != vrprocessor::AGC_MODE::Off, directions == 2);
  return 0;
}

// Renders 512 samples, starting block * 512 samples into the host frame. Blocks must be rendered
// in ascending order, because the transforms, the smoothing and the limiter carry state from one
// to the next.
void SynthesisLsProcessor::RenderBlock(int block, bool mute, float gain, bool limiterOn, bool twoDirections) {
  CommonSpacData* common = commonSpacData;
  SynthesisData* synth = synthesisData;
  int const channels = static_cast<int>(inputPointers.size());
  int const speakers = lsChannels;
  int const decorrelators = decorrelatorChannels;
  size_t const offset = static_cast<size_t>(kBlock) * static_cast<size_t>(block);

  // The STFT only reads through its input table.
  for (int ch = 0; ch < channels; ++ch) inputStft->input[ch] = const_cast<float*>(inputPointers[ch] + offset);
  stft(inputStft, common->inputSpectra, channels, mute, nullptr);
  directionAnalysisDecoder(analysisData, spatialMetaData, fixedSpacData, common->inputSpectra);
  // The correction changes the input spectra in place, so it comes after the delay analysis has
  // seen the unaltered microphones and before the synthesis uses them.
  if (energyCorrection) {
    binMetaEneCorrector_determineEq(eneCorrector, spatialMetaData, twoDirections ? 1 : 0);
    binMetaEneCorrector_applyEq(eneCorrector, common->inputSpectra);
  }
  // This path has no listener control, so the directions go through unrotated where the binaural
  // renderer would rotate them.
  passThroughDirections(spatialMetaData, bandCount);
  setGainSmoothing(gainSmoothData, spatialMetaData, common->bandValuesA, common->bandValuesB, yaw_rad);
  ProcessAgcLsSpac(agc.get(), agcGains.data(), gain, innerGain);
  // The AGC and the record can have different band counts; taking the smaller keeps the copy
  // inside both arrays.
  std::copy_n(agcGains.data(), std::min(bandCount, static_cast<int>(agcGains.size())), synth->bandGain);
  spatialSynth(synth, spatialMetaData, fixedSpacData, spatialFilteringData, common->inputSpectra, common->bandValuesA,
               common->bandValuesB, common->speakerSpectra, common->decorrelatorSpectra, decorrData->target);
  int const outputs = config.outputChannels;
  // Works on the spectra, so it has to run before the inverse transforms.
  if (outputs == 2) {
    spatialSynthPostProcessStereoLS(synth, static_cast<float>(config.sampleRate), 2 * config.frameSize,
                                    common->speakerSpectra, common->decorrelatorSpectra);
  }
  istft(lsStft, common->speakerSpectra, common->speakerSignals, speakers);
  istft(decorrStft, common->decorrelatorSpectra, common->decorrelatorSignals, decorrelators);
  // With a single output channel the decorrelated ambience is not mixed in.
  if (outputs >= 2) decorrelateAndAdd(decorrData, common->speakerSignals, common->decorrelatorSignals);
  // Called even when the AGC is off, with the choice passed as a flag. It runs after the ambience
  // is added, so it sees the complete loudspeaker signals.
  ProcessAgcLimiter(agc->limiter, common->speakerSignals, kBlock, limiterOn, 1.0f);

  if (config.outputType == DataType::Planar) {
    for (int k = 0; k < outputs; ++k) blockOutputPointers[static_cast<size_t>(k)] = outputBuffers[k] + offset;
  } else {
    // Interleaved samples advance by the channel count: with 6 outputs the second block starts at
    // 512 * 6 = 3072.
    blockOutputPointers[0] = outputBuffers[0] + offset * static_cast<size_t>(outputs);
  }
  outputConverter->Process(outputPointerList.data(), blockOutputPointers.data(), kBlock);
}
