/*
 * Builds the fixed set of device records once and answers lookups by name. Each base record
 * combines scalars, position indexes computed from the microphone coordinates, and pointers into
 * static tables, while the variants start as copies of the yr1 record and change a few fields.
 * Table() owns the result and both lookup functions return pointers into it, so its entries must
 * not be moved or changed once built.
 */
#include "vrdeviceconfig.h"

#include <utility>

#include "devconfig.h"
#include "transforms.h"
#include "vrdevicetables.h"
#include "wexolhook.h"

void fSetShMicEnergyWeightsDefault(float* weights, int count) {
  // Returning early also avoids a division by zero. The weights sum to 1: a count of 8 gives 0.125
  // each.
  if (weights == nullptr || count < 1) return;
  float w = 1.0f / static_cast<float>(count);
  for (int i = 0; i < count; ++i) weights[i] = w;
}

// The pair indexes are not range-checked, so both must lie within the coordinate arrays. For
// wexol360p1's pair {0, 1} the midpoint is (0.0175, 0, 0.017), which puts microphone 0 at (0,
// 0.025, 0) relative to it.
std::vector<uint8_t> MicPosIndexes2ch(const float* x, const float* y, const float* z, const int pair[2]) {
  int a = pair[0], b = pair[1];
  float qx = (x[a] + x[b]) * 0.5f, qy = (y[a] + y[b]) * 0.5f, qz = (z[a] + z[b]) * 0.5f;
  uint8_t i = transforms::nearestMicPosIndex2chCartesian(x[0] - qx, y[0] - qy, z[0] - qz);
  return {i, i};
}

std::vector<uint8_t> MicPosIndexesNch(const float* x, const float* y, const float* z, int count) {
  // Besides avoiding a division by zero, this keeps a negative count from turning into a huge
  // vector size in the cast below.
  if (count < 1) return {};
  float qx = 0, qy = 0, qz = 0;
  // The centroid needs a full pass of its own, because every offset below is measured from it. For
  // wexol360p1 it comes to (0, 0, 0.0085).
  for (int k = 0; k < count; ++k) {
    qx += x[k];
    qy += y[k];
    qz += z[k];
  }
  qx /= static_cast<float>(count);
  qy /= static_cast<float>(count);
  qz /= static_cast<float>(count);
  std::vector<uint8_t> list(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k)
    list[k] = transforms::nearestMicPosIndexNchCartesian(x[k] - qx, y[k] - qy, z[k] - qz);
  return list;
}

namespace {

VrDeviceConfig MakeYr1() {
  VrDeviceConfig c;
  c.name = "yr1";
  c.highBandMethod = 0;
  c.micCount = 8;
  c.micDirX = PROCESSOR_MIC_DIRS_X_YR1;
  c.micDirY = PROCESSOR_MIC_DIRS_Y_YR1;
  c.micDirZ = PROCESSOR_MIC_DIRS_Z_YR1;
  c.micOrder = PROCESSOR_MIC_ORDER_YR1;
  c.stereoMicPair[0] = 0;
  c.stereoMicPair[1] = 6;
  c.micPosIndexes2ch = MicPosIndexes2ch(c.micDirX, c.micDirY, c.micDirZ, c.stereoMicPair);
  c.micPosIndexesNch = MicPosIndexesNch(c.micDirX, c.micDirY, c.micDirZ, 8);
  c.freqBandIndex = 16;
  c.shRangeEnabled = true;
  c.shCoeffsBinCount = kVekShBins;
  c.shRangeHighHz = 1600.0f;
  c.shRangeLowHz = 100.0f;
  c.shCoeffsReal = VEK_SH_COEFFS_REAL;
  c.shCoeffsImag = VEK_SH_COEFFS_IMAG;
  c.setShMicEnergyWeights = fSetShMicEnergyWeightsDefault;
  c.componentCount = 4;
  // Filter bins are 46.875 Hz apart, so the last of the 28, k = 27, lies at 1265.625 Hz, just
  // above lowBandCrossoverHz.
  c.filterLength = kShtFilterLength;
  c.shtCoeffsReal = SHT_COEFFS_RE_YR1_BIT_EXACT;
  c.shtCoeffsImag = SHT_COEFFS_IM_YR1_BIT_EXACT;
  c.directionWeights = SHT_COEFFS_HF_BANDS_YR1;
  c.ratioBias = RATIO_BIAS_YR1;
  c.lowBandCrossoverHz = 1254.0f;
  c.refCoherenceBandCount = 15;
  c.micSpacing = 0.1f;
  c.pairCount = 0;
  c.micEq = PROCESSOR_EQ_MIC_YR1;
  c.ambientEq = PROCESSOR_EQ_AMBIENT;
  c.noiseMicDefaults = &devconfig::noiseMicDefaultParameters;
  c.hpTuneMicGains = devconfig::hpTuneMicGainDefault;
  return c;
}

VrDeviceConfig MakeWexol() {
  VrDeviceConfig c;
  c.name = "wexol360p1";
  c.highBandMethod = 0;
  c.micCount = 4;
  c.micDirX = PROCESSOR_MIC_DIRS_X_WEXOL_360_P1;
  c.micDirY = PROCESSOR_MIC_DIRS_Y_WEXOL_360_P1;
  c.micDirZ = PROCESSOR_MIC_DIRS_Z_WEXOL_360_P1;
  c.micOrder = PROCESSOR_MIC_ORDER_WEXOL_360_P1;
  c.stereoMicPair[0] = 0;
  c.stereoMicPair[1] = 1;
  c.micPosIndexes2ch = MicPosIndexes2ch(c.micDirX, c.micDirY, c.micDirZ, c.stereoMicPair);
  c.micPosIndexesNch = MicPosIndexesNch(c.micDirX, c.micDirY, c.micDirZ, 4);
  c.freqBandIndex = 16;
  c.shRangeEnabled = true;
  // Also the row stride of both coefficient tables, so it must equal the bin count they were
  // filled with. The last bin, k = 16, lies at 24000 * 12 / 128 = 2250 Hz, above shRangeHighHz.
  c.shCoeffsBinCount = kWexolShBins;
  c.shRangeHighHz = 1800.0f;
  c.shRangeLowHz = 300.0f;
  c.shCoeffsReal = WEXOL_360_P1_SH_COEFFS_REAL;
  c.shCoeffsImag = WEXOL_360_P1_SH_COEFFS_IMAG;
  c.setShMicEnergyWeights = fSetShMicEnergyWeightsDefault;
  c.componentCount = 4;
  c.filterLength = kShtFilterLength;
  c.shtCoeffsReal = SHT_COEFFS_RE_WEXOL_360_P1;
  c.shtCoeffsImag = SHT_COEFFS_IM_WEXOL_360_P1;
  c.directionWeights = SHT_COEFFS_HF_BANDS_YR1;
  c.ratioBias = RATIO_BIAS_ZERO;
  c.lowBandCrossoverHz = 1254.0f;
  c.refCoherenceBandCount = 15;
  c.micSpacing = 0.06f;
  c.pairCount = 6;
  c.pairDistances = {0.0625f, 0.0625f, 0.079625f, 0.0625f, 0.079625f, 0.075f};
  // Lists each unordered pair of the four microphones once, 4 * 3 / 2 = 6, lower index first. Keep
  // pairCount and the length of pairDistances in step with it.
  c.pairs = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  c.hfDoaAnalysis = fDoaHfAnalysisWexol360p1;
  c.micEq = PROCESSOR_EQ_MIC_AMB_WEXOL_360_P1;
  c.ambientEq = PROCESSOR_EQ_MIC_FLAT;
  c.noiseMicDefaults = &devconfig::noiseMicDefaultParameters;
  c.hpTuneMicGains = devconfig::hpTuneMicGainDefault;
  return c;
}

VrDeviceConfig MakeUndefined(const VrDeviceConfig& yr1) {
  // Fields not overridden below, including the geometry and the table pointers, stay those of yr1.
  VrDeviceConfig c = yr1;
  c.name = "undefinedDevice";
  c.highBandMethod = 2;
  c.shRangeEnabled = false;
  c.shRangeHighHz = 0.0f;
  c.shRangeLowHz = 0.0f;
  c.ratioBias = RATIO_BIAS_UNDEFINED;
  c.refCoherenceBandCount = 18;
  c.micSpacing = 0.064f;
  return c;
}

struct BuiltinTable {
  VrDeviceConfig fallback;
  std::vector<std::pair<std::string, VrDeviceConfig>> entries;
};

BuiltinTable Build() {
  // The records hold bare pointers into the derived tables, so filling those first means no record
  // can be fetched while its coefficients are still zero.
  BuildDerivedVrDeviceTables();
  BuiltinTable t;
  VrDeviceConfig yr1 = MakeYr1();
  VrDeviceConfig wexol = MakeWexol();
  t.fallback = MakeUndefined(yr1);
  // The variants keep the copied name field, so the record found under "yr1AnalysisMicEq" still
  // calls itself "yr1".
  VrDeviceConfig micEq = yr1;
  micEq.micEq = PROCESSOR_EQ_MIC_FLAT;
  micEq.micEqIirEnabled = true;
  VrDeviceConfig extStereo = yr1;
  extStereo.micEq = PROCESSOR_EQ_MIC_FLAT;
  extStereo.ambientEq = PROCESSOR_EQ_MIC_FLAT;
  extStereo.externalStereoMics = true;
  t.entries.emplace_back("yr1", yr1);
  t.entries.emplace_back("yr1AnalysisMicEq", micEq);
  t.entries.emplace_back("yr1ExtStereoMics", extStereo);
  t.entries.emplace_back("wexol360p1", wexol);
  t.entries.emplace_back("", t.fallback);
  return t;
}

const BuiltinTable& Table() {
  // A function-local static is initialised on first call, even from another file's static
  // initialiser, and concurrent first callers wait for Build() to finish.
  static const BuiltinTable table = Build();
  return table;
}

// Built during static initialisation; Table() also works before that.
const BuiltinTable& kTableAtLoad = Table();

}  // namespace

const VrDeviceConfig* FetchVrDeviceConfig(std::string name) {
  const BuiltinTable& t = Table();
  // Matches the table key, not the record's own name field, and the first equal key wins.
  for (const auto& e : t.entries) {
    if (e.first == name) return &e.second;
  }
  return &t.fallback;
}

const VrDeviceConfig* FallbackVrDeviceConfig() { return &Table().fallback; }
