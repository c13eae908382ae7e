/*
 * Builds and releases the plain records behind the spatial analysis, and picks the microphones
 * that serve a given direction. The fixed record comes first: initAnalysisData takes band edges
 * and frequencies from it, and initMicSelectorForSpac the microphone directions. The four record
 * builders clear *out, check their arguments, allocate, fill, and set *out last, so a caller never
 * receives a half-built record. When memory runs out, the fixed and common builders throw
 * std::bad_alloc, while the runtime and analysis builders return null. The free functions accept
 * null and return null, which lets a caller clear its pointer in the same statement.
 */
#include "spacdata.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "allocation_note.h"
#include "spacalloc.h"
#include "vbap.h"

// Upper band edges in Hz, ascending; the searches in initAnalysisData take the first band past a
// limit and depend on that order.
const float PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ[kSpacBandTableSize] = {
    70,   117,  164,  211,  258,  352,  445,  539,  633,  773,   914,   1055,  1242,  1477,  1711,  1992,
    2320, 2648, 3070, 3539, 4102, 4711, 5414, 6258, 7148, 8227, 9445, 10852, 12398, 14227, 16289, 24023};
// Entry b belongs to the same band as entry b of the table above, so both tables must change
// together. These frequencies feed the reference coherence.
const float PROCESSOR_FREQ_BANDS_HZ_FOR_REF_COH[kSpacBandTableSize] = {
    47,   94,   141,  188,  234,  328,  422,  516,  609,  750,   891,   1031,  1219,  1453,  1688,  1969,
    2297, 2625, 3047, 3516, 4078, 4688, 5391, 6234, 7125, 8203, 9422, 10828, 12375, 14203, 16266, 23953};

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kTwoPiF = 6.2831855f;
constexpr double kSpeedOfSound = 343.0;  // m/s

// Called with T = void, so pointers of different types fit in one list.
template <typename T>
bool AllSet(std::initializer_list<T const*> list) {
  for (T const* p : list)
    if (!p) return false;
  return true;
}

}  // namespace

// ---- FixedSpacData -------------------------------------------------------------------------

FixedSpacData* freeFixedSpatialData(FixedSpacData* f) {
  // The record comes zero-filled, so after a failed init the members not reached are null and can
  // be passed on as they are.
  if (!f) return nullptr;
  micSelectorFree(f->selector);
  std::free(f->bandUpperBin);
  std::free(f->referenceFrequency);
  std::free(f->bandCenterHz);
  std::free(f->micX);
  std::free(f->micY);
  std::free(f->micZ);
  std::free(f->speakerAzimuth);
  std::free(f->speakerElevation);
  spacalloc::FreeTable(f->delayCos, kSpacDelayCandidates);
  spacalloc::FreeTable(f->delaySin, kSpacDelayCandidates);
  std::free(f->micOrder);
  std::free(f->channelIndex);
  std::free(f);
  return nullptr;
}

FixedSpacData* initFixedSpatialData(FixedSpacData** out, int bandCount, int micCount, int speakerCount,
                                    int fftSize, VrDeviceConfig const* device, int sampleRate) {
  if (!out) return nullptr;
  *out = nullptr;
  // The microphone limit keeps the copies below inside the device arrays, and the band limit keeps
  // the lookups inside the two tables.
  if (!device || bandCount < 1 || bandCount > kSpacBandTableSize || micCount < 1 ||
      micCount > device->micCount || speakerCount < 0 || fftSize < 2 || fftSize % 2 != 0 || sampleRate <= 0 ||
      !device->micDirX || !device->micDirY || !device->micDirZ || !device->micOrder) {
    return nullptr;
  }
  auto* f = spacalloc::Zeros<FixedSpacData>(1);
  if (!f) throw std::bad_alloc();
  int const bins = fftSize / 2 + 1;
  f->bandCount = bandCount;
  f->binCount = bins;
  f->micCount = micCount;
  f->speakerCount = speakerCount;
  f->bandUpperBin = spacalloc::Zeros<int>(bandCount);
  f->referenceFrequency = spacalloc::Zeros<float>(bandCount);
  f->bandCenterHz = spacalloc::Zeros<float>(bandCount);
  f->micX = spacalloc::Zeros<float>(micCount);
  f->micY = spacalloc::Zeros<float>(micCount);
  f->micZ = spacalloc::Zeros<float>(micCount);
  f->micOrder = spacalloc::Zeros<int>(micCount);
  f->channelIndex = spacalloc::Zeros<int>(micCount);
  f->speakerAzimuth = spacalloc::Zeros<float>(speakerCount);
  f->speakerElevation = spacalloc::Zeros<float>(speakerCount);
  f->delayCos = spacalloc::Table<float>(kSpacDelayCandidates, bins);
  f->delaySin = spacalloc::Table<float>(kSpacDelayCandidates, bins);
  // One test after all the requests is enough: a failed one leaves null, and the others can still
  // be released.
  if (!AllSet<void>({f->bandUpperBin, f->referenceFrequency, f->bandCenterHz, f->micX, f->micY, f->micZ,
                     f->micOrder, f->channelIndex, f->speakerAzimuth, f->speakerElevation, f->delayCos,
                     f->delaySin})) {
    freeFixedSpatialData(f);
    throw std::bad_alloc();
  }
  f->sampleRate = static_cast<float>(sampleRate);
  for (int b = 0; b < bandCount; ++b) {
    float const upper = PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ[b];
    // Rounds down to an inclusive top bin: at 48000 Hz and 2048 points, 70 Hz is 2.99 and becomes
    // bin 2. The minimum matters at lower rates: at 16000 Hz, 8227 Hz would be bin 1053 and is
    // held at 1024, so the top bands can share one limit.
    int bin = static_cast<int>(upper / static_cast<float>(sampleRate) * static_cast<float>(fftSize));
    f->bandUpperBin[b] = std::min(bin, fftSize / 2);
    f->referenceFrequency[b] = PROCESSOR_FREQ_BANDS_HZ_FOR_REF_COH[b];
    // Midpoint of the band's edges, for example (70 + 117) / 2 = 93.5 Hz for band 1. Band 0 gets
    // 0.
    f->bandCenterHz[b] = b == 0 ? 0.0f : (upper + PROCESSOR_FREQ_BANDS_UPPER_LIMITS_HZ[b - 1]) * 0.5f;
  }
  for (int i = 0; i < micCount; ++i) {
    f->micX[i] = device->micDirX[i];
    f->micY[i] = device->micDirY[i];
    f->micZ[i] = device->micDirZ[i];
    f->micOrder[i] = device->micOrder[i];
    f->channelIndex[i] = i;
  }
  for (int d = 0; d < kSpacDelayCandidates; ++d) {
    for (int k = 0; k < bins; ++k) {
      // Candidate d stands for a shift of d - 4 samples, so d = 4 is no shift, with cosine 1 and
      // sine 0 in every bin. At 2048 points, d = 5 and k = 512 give a quarter turn, pi / 2.
      float const phi = (kTwoPiF / static_cast<float>(fftSize)) * static_cast<float>(d - 4) * static_cast<float>(k);
      f->delayCos[d][k] = std::cos(phi);
      f->delaySin[d][k] = std::sin(phi);
    }
  }
  f->delayCandidateCount = kSpacDelayCandidates;
  f->firstCoherenceBand = kSpacFirstCoherenceBand;
  f->azimuthOffset = 0.0f;
  // initMicSelectorForSpac builds the selector later, from the directions copied above.
  f->selector = nullptr;
  *out = f;
  return f;
}

// Angles come in degrees and are kept in radians, so 90 is stored as 1.5708. An index outside the
// speaker count changes nothing.
void setSpeakerAngles(FixedSpacData* f, int index, float azimuthDegrees, float elevationDegrees) {
  if (!f || index < 0 || index >= f->speakerCount) return;
  f->speakerAzimuth[index] = azimuthDegrees * kPiF / 180.0f;
  f->speakerElevation[index] = elevationDegrees * kPiF / 180.0f;
}

// ---- CommonSpacData ------------------------------------------------------------------------

CommonSpacData* freeCommonSpacData(CommonSpacData* c) {
  if (!c) return nullptr;
  spacalloc::FreeSpectra(c->inputSpectra, c->channelCount);
  std::free(c->bandValuesA);
  std::free(c->bandValuesB);
  spacalloc::FreeTable(c->speakerSignals, c->speakerCount);
  spacalloc::FreeTable(c->decorrelatorSignals, c->decorrelatorCount);
  std::free(c->scratchA);
  std::free(c->scratchB);
  spacalloc::FreeSpectra(c->speakerSpectra, c->speakerCount);
  spacalloc::FreeSpectra(c->decorrelatorSpectra, c->decorrelatorCount);
  std::free(c);
  return nullptr;
}

// Counts of zero are accepted: the helpers then still ask for one element, so null from them means
// a failed allocation.
CommonSpacData* initCommonSpacData(CommonSpacData** out, int channelCount, int speakerCount, int fftSize,
                                   int frameSize, int decorrelatorCount, int bandCount) {
  if (!out) return nullptr;
  *out = nullptr;
  if (channelCount < 0 || speakerCount < 0 || fftSize < 2 || fftSize % 2 != 0 || frameSize < 0 ||
      decorrelatorCount < 0 || bandCount < 0) {
    return nullptr;
  }
  auto* c = spacalloc::Zeros<CommonSpacData>(1);
  if (!c) throw std::bad_alloc();
  int const bins = fftSize / 2 + 1;
  // The counts go in before the tables, because freeCommonSpacData walks the tables by them if a
  // later request fails.
  c->channelCount = channelCount;
  c->speakerCount = speakerCount;
  c->decorrelatorCount = decorrelatorCount;
  c->bandCount = bandCount;
  c->inputSpectra = spacalloc::Spectra(channelCount, bins);
  c->bandValuesA = spacalloc::Zeros<float>(bandCount);
  c->bandValuesB = spacalloc::Zeros<float>(bandCount);
  c->speakerSignals = spacalloc::Table<float>(speakerCount, frameSize);
  c->decorrelatorSignals = spacalloc::Table<float>(decorrelatorCount, frameSize);
  c->scratchA = spacalloc::Zeros<float>(frameSize);
  c->scratchB = spacalloc::Zeros<float>(frameSize);
  c->speakerSpectra = spacalloc::Spectra(speakerCount, bins);
  c->decorrelatorSpectra = spacalloc::Spectra(decorrelatorCount, bins);
  if (!AllSet<void>({c->inputSpectra, c->bandValuesA, c->bandValuesB, c->speakerSignals, c->decorrelatorSignals,
                     c->scratchA, c->scratchB, c->speakerSpectra, c->decorrelatorSpectra})) {
    freeCommonSpacData(c);
    throw std::bad_alloc();
  }
  for (int b = 0; b < bandCount; ++b) {
    c->bandValuesA[b] = 0.5f;
    c->bandValuesB[b] = 0.5f;
  }
  c->level = 0.0f;
  *out = c;
  return c;
}

// ---- AnalysisRuntimeData -------------------------------------------------------------------

AnalysisRuntimeData* freeAnalysisRuntimeData(AnalysisRuntimeData* r) {
  if (!r) return nullptr;
  spacalloc::FreeTable(r->shReal, r->componentCount);
  spacalloc::FreeTable(r->shImag, r->componentCount);
  for (float* p : {r->productReal, r->productImag, r->intensityX, r->intensityY, r->intensityZ, r->bandX, r->bandY,
                   r->bandZ, r->unitX, r->unitY, r->unitZ, r->weightedX, r->weightedY, r->weightedZ, r->vectorRatio,
                   r->coherenceSquared, r->coherenceRatio, r->coherenceScale}) {
    std::free(p);
  }
  std::free(r);
  return nullptr;
}

AnalysisRuntimeData* initAnalysisRuntimeData(AnalysisRuntimeData** out, int componentCount, int filterLength,
                                             int bandCount) {
  if (!out) return nullptr;
  *out = nullptr;
  if (componentCount < 0 || filterLength < 0 || bandCount < 0) return nullptr;
  auto* r = spacalloc::Zeros<AnalysisRuntimeData>(1);
  if (!r) return nullptr;
  r->componentCount = componentCount;
  r->filterLength = filterLength;
  r->bandCount = bandCount;
  r->shReal = spacalloc::Table<float>(componentCount, filterLength);
  r->shImag = spacalloc::Table<float>(componentCount, filterLength);
  // ok only records a failure; the remaining requests still run, and one release at the end covers
  // them.
  bool ok = r->shReal && r->shImag;
  // These five run over filterLength bins, the next group over bandCount bands.
  for (float** p : {&r->productReal, &r->productImag, &r->intensityX, &r->intensityY, &r->intensityZ}) {
    *p = spacalloc::Zeros<float>(filterLength);
    ok = ok && *p;
  }
  for (float** p : {&r->bandX, &r->bandY, &r->bandZ, &r->unitX, &r->unitY, &r->unitZ, &r->weightedX, &r->weightedY,
                    &r->weightedZ, &r->vectorRatio, &r->coherenceSquared, &r->coherenceRatio, &r->coherenceScale}) {
    *p = spacalloc::Zeros<float>(bandCount);
    ok = ok && *p;
  }
  if (!ok) return freeAnalysisRuntimeData(r);
  *out = r;
  return r;
}

// ---- AnalysisData --------------------------------------------------------------------------

AnalysisData* freeAnalysisData(AnalysisData* a) {
  if (!a) return nullptr;
  for (float* p : {a->smoothX, a->smoothY, a->smoothZ, a->smoothVectorEnergy, a->smoothCoherenceRatio,
                   a->smoothCoherenceEnergy, a->totalBandEnergy, a->cross01Re, a->cross01Im, a->magProduct01,
                   a->cross02Re, a->cross02Im, a->magProduct02, a->referenceCoherence, a->ratioBias}) {
    std::free(p);
  }
  // These two and hookSpectra below are arrays of pointers to samples held elsewhere, so just the
  // arrays are released.
  std::free(a->micReal);
  std::free(a->micImag);
  spacalloc::FreeTable(a->binEnergy, a->channelCount);
  spacalloc::FreeTable(a->bandEnergy, a->channelCount);
  // The outer array can exist with some components still null, when the building loop stopped
  // early; the table and spectra helpers accept those.
  if (a->directionWeights) {
    for (int p = 0; p < a->componentCount; ++p) spacalloc::FreeTable(a->directionWeights[p], a->channelCount);
    std::free(a->directionWeights);
  }
  if (a->shFilters) {
    for (int p = 0; p < a->componentCount; ++p) spacalloc::FreeSpectra(a->shFilters[p], a->channelCount);
    std::free(a->shFilters);
  }
  std::free(a->hookSpectra);
  freeDelayCorrelationAnalysis(a->delayCorrelation);
  freeAnalysisRuntimeData(a->runtime);
  // Pairs with the new in initAnalysisData; the other records here go back through std::free.
  delete a;
  return nullptr;
}

// Works out how far the low range reaches, then copies the device's weights, filters and biases
// into tables of its own. The range is settled and the pairs are checked before anything is
// allocated, so those failures need no clean-up.
AnalysisData* initAnalysisData(AnalysisData** out, FixedSpacData const* f, int channelCount, int bandCount,
                               int binCount, VrDeviceConfig const* device) {
  if (!out) return nullptr;
  *out = nullptr;
  if (!f || !device || channelCount < 1 || channelCount > f->micCount || channelCount > device->micCount ||
      bandCount < 1 || bandCount > f->bandCount || binCount != f->binCount || device->componentCount < 4 ||
      device->filterLength < 2 || !device->shtCoeffsReal || !device->shtCoeffsImag || !device->directionWeights ||
      !device->ratioBias) {
    return nullptr;
  }
  int const M = channelCount, B = bandCount, K = binCount, F = device->filterLength;
  int const C = device->componentCount;

  // Low range: up to the crossover frequency and within the encoding filters' length.
  int d = 1;
  // With a 1000 Hz crossover and the table above, band 11 is centred at 984.5 Hz and band 12 at
  // 1148.5 Hz, so d = 12 and bands 0 to 11 lie below it.
  for (int b = 0; b < B; ++b) {
    if (f->bandCenterHz[b] > device->lowBandCrossoverHz) {
      d = b;
      break;
    }
  }
  int e = -1;
  // e is the first band whose bins reach the end of the filters; the bands before it satisfy
  // bandUpperBin + 2 <= F. When no band reaches that far, the device data is refused.
  for (int b = 0; b < B; ++b) {
    if (f->bandUpperBin[b] + 1 >= F) {
      e = b;
      break;
    }
  }
  if (e < 0) return nullptr;
  int const L = std::max(std::min(d, e), 1);
  // One bin past the top of the last low band is included: at 48000 Hz and 2048 points, L = 12 has
  // bandUpperBin[11] = 45, which gives bins 0 to 46 and N = 47.
  int const N = f->bandUpperBin[L - 1] + 2;
  // Catches e = 0, where L is still raised to 1 although band 0 already runs past the filters.
  if (N > F || N > K) return nullptr;
  if (device->pairCount < 0 || (device->pairCount > 0 && (static_cast<int>(device->pairs.size()) < device->pairCount ||
                                                           static_cast<int>(device->pairDistances.size()) < device->pairCount))) {
    return nullptr;
  }
  for (int i = 0; i < device->pairCount; ++i) {
    auto const& pair = device->pairs[i];
    if (pair.size() < 2 || pair[0] < 0 || pair[1] < 0 || pair[0] >= M || pair[1] >= M) return nullptr;
  }

  AnalysisData* a = new (vrprocessor::noted) AnalysisData();
  if (!a) return nullptr;
  a->channelCount = M;
  a->bandCount = B;
  a->binCount = K;
  a->componentCount = C;
  a->lowBandCount = L;
  a->lowBinCount = N;
  bool ok = true;
  for (float** p : {&a->smoothX, &a->smoothY, &a->smoothZ, &a->smoothVectorEnergy, &a->smoothCoherenceRatio,
                    &a->smoothCoherenceEnergy, &a->totalBandEnergy, &a->referenceCoherence, &a->ratioBias}) {
    *p = spacalloc::Zeros<float>(B);
    ok = ok && *p;
  }
  for (float** p : {&a->cross01Re, &a->cross01Im, &a->magProduct01, &a->cross02Re, &a->cross02Im, &a->magProduct02}) {
    *p = spacalloc::Zeros<float>(K);
    ok = ok && *p;
  }
  a->micReal = spacalloc::Zeros<float const*>(M);
  a->micImag = spacalloc::Zeros<float const*>(M);
  a->hookSpectra = spacalloc::Zeros<DSPSplitComplex>(M);
  a->binEnergy = spacalloc::Table<float>(M, K);
  a->bandEnergy = spacalloc::Table<float>(M, B);
  a->directionWeights = spacalloc::Zeros<float**>(C);
  a->shFilters = spacalloc::Zeros<DSPSplitComplex*>(C);
  ok = ok && a->micReal && a->micImag && a->hookSpectra && a->binEnergy && a->bandEnergy && a->directionWeights &&
       a->shFilters;
  // Testing ok first keeps the loop from writing through directionWeights or shFilters when one of
  // them is null.
  for (int p = 0; ok && p < C; ++p) {
    a->directionWeights[p] = spacalloc::Table<float>(M, B);
    a->shFilters[p] = spacalloc::Spectra(M, N);
    ok = a->directionWeights[p] && a->shFilters[p];
  }
  if (!ok) return freeAnalysisData(a);

  for (int p = 0; p < C; ++p) {
    for (int i = 0; i < M; ++i) {
      // The device table is ordered component, microphone, band, with this call's counts as
      // strides: for M = 8 and B = 32, component 1 and microphone 2 start at (8 + 2) * 32 = 320.
      float const* w = device->directionWeights + static_cast<long>(p * M + i) * B;
      std::copy(w, w + B, a->directionWeights[p][i]);
      // Stored filters are F bins long, but just the first N are copied, which is the space
      // allotted above; N <= F was checked earlier.
      long const at = static_cast<long>(p * M + i) * F;
      std::copy(device->shtCoeffsReal + at, device->shtCoeffsReal + at + N, a->shFilters[p][i].real);
      std::copy(device->shtCoeffsImag + at, device->shtCoeffsImag + at + N, a->shFilters[p][i].imag);
    }
  }
  a->highBandMethod = device->highBandMethod;
  if (device->pairCount > 0) {
    // At most 64 pairs are passed on; further ones are left out.
    int const* pairs[64];
    int const count = std::min(device->pairCount, 64);
    for (int i = 0; i < count; ++i) pairs[i] = device->pairs[i].data();
    if (!initDelayCorrelationAnalysis(&a->delayCorrelation, K - 1, count, pairs, device->pairDistances.data(), B,
                                      f->bandUpperBin, f->sampleRate)) {
      return freeAnalysisData(a);
    }
  }
  // The assignment may throw; the exception is noted and turned into the null return that the
  // other failures give.
  try {
    a->hfDoaAnalysis = device->hfDoaAnalysis;
  } catch (...) {
    vrprocessor::NoteCurrentException();
    return freeAnalysisData(a);
  }
  std::copy(device->ratioBias, device->ratioBias + B, a->ratioBias);
  a->micSpacing = device->micSpacing;
  // The coherence of two points in a diffuse field is sin(x) / x with x = 2 pi f d / c. For a
  // spacing of 0.1 m and 1031 Hz, x = 1.889 and the quotient is 0.503, so 0.493 is stored.
  // Negative results become 0, and bands from refCoherenceBandCount on stay at 0.
  for (int b = 0; b < B; ++b) {
    float value = 0.0f;
    if (b < device->refCoherenceBandCount) {
      double const x = f->referenceFrequency[b] * 2.0 * 3.14159265358979323846 * a->micSpacing / kSpeedOfSound;
      // A spacing of 0 would divide 0 by 0; the limit there is 1.
      double const sinc = x == 0.0 ? 1.0 : std::sin(x) / x;
      value = std::max(static_cast<float>(sinc - 0.01), 0.0f);
    }
    a->referenceCoherence[b] = value;
  }
  if (!initAnalysisRuntimeData(&a->runtime, C, F, B)) return freeAnalysisData(a);
  *out = a;
  return a;
}

// ---- Microphone selector -------------------------------------------------------------------

MicSelector* micSelectorFree(MicSelector* s) {
  if (!s) return nullptr;
  std::free(s->gains);
  VBAPfree(s->vbap);
  std::free(s->micDirections);
  std::free(s->table);
  std::free(s);
  return nullptr;
}

void unInitMicSelectorForSpac(FixedSpacData* f) {
  if (!f) return;
  f->selector = micSelectorFree(f->selector);
}

// Turns the microphone directions into angles and rebuilds the selector from them, dropping the
// earlier one first. micSelectorInit returns nothing, so success is read from f->selector: 0 when
// it is set, -1 when it is null.
int initMicSelectorForSpac(FixedSpacData* f) {
  if (!f) return -1;
  unInitMicSelectorForSpac(f);
  int const n = f->micCount;
  float* azimuths = spacalloc::Zeros<float>(n);
  float* elevations = spacalloc::Zeros<float>(n);
  if (azimuths && elevations) {
    for (int i = 0; i < n; ++i) {
      // Rounding noise around zero can flip an angle: y = -1e-7 with x = -1 gives -180 degrees,
      // while y = 0 gives 180.
      auto clean = [](float v) { return std::fabs(v) < 1e-5f ? 0.0f : v; };
      float const x = clean(f->micX[i]), y = clean(f->micY[i]), z = clean(f->micZ[i]);
      azimuths[i] = std::atan2(y, x) * 180.0f / kPiF;
      elevations[i] = std::atan2(z, std::sqrt(x * x + y * y)) * 180.0f / kPiF;
    }
    micSelectorInit(f, azimuths, elevations, n);
  }
  std::free(azimuths);
  std::free(elevations);
  return f->selector ? 0 : -1;
}

namespace {

// Azimuth turns from x towards y and elevation rises towards z, the convention of the atan2 calls
// in initMicSelectorForSpac. Zero for both gives (1, 0, 0).
void UnitVector(float azimuthRad, float elevationRad, float v[3]) {
  v[0] = std::cos(azimuthRad) * std::cos(elevationRad);
  v[1] = std::sin(azimuthRad) * std::cos(elevationRad);
  v[2] = std::sin(elevationRad);
}

float Dot(float const a[3], float const b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The triplet of one grid direction from the VBAP gains (gains is scratch and gets overwritten).
// The three largest gains, each microphone once. Gains below 1 % of the largest count as zero, and
// among equal gains (the microphones a direction on a triplet's edge leaves at or near zero, as on
// the horizontal plane between the upper and lower microphones) the microphone better aligned with
// the direction wins.
void FillTriplet(MicSelector const* s, float* gains, float const dir[3], int slots[3]) {
  float largest = 0.0f;
  // Starting from 0 means negative gains end up as 0 too, and when no gain is positive the
  // microphones tie and alignment alone decides.
  for (int m = 0; m < s->micCount; ++m) largest = std::max(largest, gains[m]);
  for (int m = 0; m < s->micCount; ++m)
    if (gains[m] < 0.01f * largest) gains[m] = 0.0f;
  int chosen[3];
  float chosenGain[3];
  float D[3];
  // Needs at least three microphones, or best would stay -1; micSelectorInit gets here only with
  // eight or more.
  for (int t = 0; t < 3; ++t) {
    int best = -1;
    float bestGain = -1.0f;
    float bestD = 0.0f;
    for (int m = 0; m < s->micCount; ++m) {
      bool taken = false;
      for (int q = 0; q < t; ++q) taken = taken || chosen[q] == m;
      if (taken) continue;
      float const d = Dot(dir, &s->micDirections[3 * m]);
      float const g = gains[m];
      if (best < 0 || g > bestGain || (g == bestGain && d > bestD)) {
        best = m;
        bestGain = g;
        bestD = d;
      }
    }
    chosen[t] = best;
    chosenGain[t] = bestGain;
    D[t] = bestD;
  }
  bool placed[3] = {false, false, false};
  // Reorders the three by alignment, best first. They arrive by falling gain, so within 0.001 of
  // alignment the higher gain keeps its place: 0.9000 with gain 0.6 stays ahead of 0.9005 with
  // gain 0.4.
  for (int slot = 0; slot < 3; ++slot) {
    int choice = -1;
    for (int t = 0; t < 3; ++t) {
      if (placed[t]) continue;
      if (choice < 0 || D[t] > D[choice] + 0.001f || (D[t] >= D[choice] && chosenGain[t] > chosenGain[choice])) {
        choice = t;
      }
    }
    placed[choice] = true;
    slots[slot] = chosen[choice];
  }
}

}  // namespace

// Replaces the selector of f. Fewer than eight microphones get mode 1, which needs just their unit
// vectors; from eight on, mode 0 tabulates triplets over a grid of whole degrees. f->selector is
// set last, so after a failure it is null and the old selector is gone.
void micSelectorInit(FixedSpacData* f, float const* azimuthDegrees, float const* elevationDegrees, int micCount) {
  if (!f) return;
  f->selector = micSelectorFree(f->selector);
  if (micCount < 0 || (micCount > 0 && (!azimuthDegrees || !elevationDegrees))) return;
  auto* s = spacalloc::Zeros<MicSelector>(1);
  if (!s) return;
  s->micCount = micCount;
  s->gains = spacalloc::Zeros<float>(micCount);
  s->micDirections = spacalloc::Zeros<float>(3 * micCount);
  if (!s->gains || !s->micDirections) {
    micSelectorFree(s);
    return;
  }
  for (int i = 0; i < micCount; ++i) {
    // The i * 1e-20 term shows up only where the angle is 0; added to an angle of ordinary size it
    // vanishes in float rounding.
    float const a = static_cast<float>(i) * 1e-20f + azimuthDegrees[i] * kPiF / 180.0f;
    float const e = static_cast<float>(i) * 1e-20f + elevationDegrees[i] * kPiF / 180.0f;
    UnitVector(a, e, &s->micDirections[3 * i]);
  }
  if (micCount < 8) {
    s->mode = 1;
    f->selector = s;
    return;
  }
  s->mode = 0;
  if (!VBAPinitMicSelectMode(&s->vbap, azimuthDegrees, elevationDegrees, micCount)) {
    micSelectorFree(s);
    return;
  }
  s->table = spacalloc::Zeros<int>(kMicSelectorAzimuths * kMicSelectorElevations * 3);
  if (!s->table) {
    micSelectorFree(s);
    return;
  }
  for (int A = 0; A < kMicSelectorAzimuths; ++A) {
    // Elevations take 181 columns, from 0 for -90 to 180 for 90. The gains are recomputed for
    // every direction, so FillTriplet may overwrite them.
    for (int E = -90; E <= 90; ++E) {
      VBAPgetAll(s->vbap, s->gains, static_cast<float>(A), static_cast<float>(E));
      float dir[3];
      UnitVector(static_cast<float>(A) * kPiF / 180.0f, static_cast<float>(E) * kPiF / 180.0f, dir);
      FillTriplet(s, s->gains, dir, &s->table[(A * kMicSelectorElevations + (E + 90)) * 3]);
    }
  }
  f->selector = s;
}

// Mode 1 returns the two best aligned microphones at equal weight. Mode 0 mixes two sources: the
// microphones come from the table at the nearest whole degree, the gains from VBAP at the exact
// direction, so a listed microphone may have a gain of 0. The selector's own gains array serves as
// scratch although s is const, so two calls on one selector must not overlap.
void micSelectorGetTriplet(MicSelector const* s, float azimuthDegrees, float elevationDegrees, float gains[3],
                           int indices[3]) {
  indices[0] = indices[1] = indices[2] = 0;
  gains[0] = gains[1] = gains[2] = 0.0f;
  if (!s) return;
  // NaN or infinity would reach the conversion to int below, which is undefined for them, so such
  // a direction counts as azimuth 0 and elevation 0.
  if (!std::isfinite(azimuthDegrees) || !std::isfinite(elevationDegrees)) {
    azimuthDegrees = 0.0f;
    elevationDegrees = 0.0f;
  }
  if (s->mode == 1) {
    float dir[3];
    UnitVector(azimuthDegrees * kPiF / 180.0f, elevationDegrees * kPiF / 180.0f, dir);
    // Lower than the -1 that a dot product of unit vectors can reach, so the first microphone
    // takes the lead whatever its direction.
    float best = -99.9f, second = -99.9f;
    int bestIndex = 0, secondIndex = 0;
    for (int m = 0; m < s->micCount; ++m) {
      float const v = Dot(dir, &s->micDirections[3 * m]);
      if (v > best) {
        // The former leader moves to second place before it is overwritten.
        second = best;
        secondIndex = bestIndex;
        best = v;
        bestIndex = m;
      } else if (v > second) {
        second = v;
        secondIndex = m;
      }
    }
    indices[0] = bestIndex;
    indices[1] = secondIndex;
    indices[2] = 0;
    if (s->micCount > 0) {
      // Two squares of 0.7071 add up to 1, so the pair keeps unit power. The third slot stays at
      // index 0 with gain 0.
      gains[0] = 0.70710677f;
      gains[1] = 0.70710677f;
    }
    return;
  }
  float* scratch = s->gains;
  VBAPgetAll(s->vbap, scratch, azimuthDegrees, elevationDegrees);
  // Directions beyond +-360 degrees wrap like any other; a row is always 0 .. 359.
  double const shifted = std::fmod(static_cast<double>(azimuthDegrees), 360.0) + 360.5;
  // The added 360.5 makes the value positive and rounds to the nearest degree: -30 gives 330.5 and
  // row 330, 359.6 gives 720.1 and wraps to row 0.
  int const row = static_cast<int>(std::trunc(shifted)) % kMicSelectorAzimuths;
  float const el = std::min(90.0f, std::max(-90.0f, elevationDegrees));
  // 12.6 degrees gives 103.1 and column 103, the entry for 13; the clamp keeps the result within 0
  // to 180.
  int const column = static_cast<int>(std::trunc(el + 90.5f));
  int const* t = &s->table[(row * kMicSelectorElevations + column) * 3];
  for (int k = 0; k < 3; ++k) {
    indices[k] = t[k];
    gains[k] = scratch[t[k]];
  }
}
