// Data tables of the built-in camera-type devices (vrdeviceconfig.h).
//
// The microphone and per-band tables are constants. The long coefficient tables are derived from
// each device's microphone geometry once, at start-up, before the built-in table is built (see
// vrdevicetables_derived.cpp for the formulas); read them through the VrDeviceConfig records, or
// after static initialisation. Read-only afterwards.
#pragma once

#include <cstdint>

// Microphone tables. yr1: directions of a cube's corners (unitless, +-1); wexol360p1: metres.
extern const float PROCESSOR_MIC_DIRS_X_YR1[8];
extern const float PROCESSOR_MIC_DIRS_Y_YR1[8];
extern const float PROCESSOR_MIC_DIRS_Z_YR1[8];
extern const int PROCESSOR_MIC_ORDER_YR1[8];
extern const float PROCESSOR_MIC_DIRS_X_WEXOL_360_P1[4];
extern const float PROCESSOR_MIC_DIRS_Y_WEXOL_360_P1[4];
extern const float PROCESSOR_MIC_DIRS_Z_WEXOL_360_P1[4];
extern const int PROCESSOR_MIC_ORDER_WEXOL_360_P1[4];

// Per-band tables, 32 values, band 0 first.
extern const float RATIO_BIAS_YR1[32];        // "bias 1"
extern const float RATIO_BIAS_UNDEFINED[32];  // "bias 2"
extern const float RATIO_BIAS_ZERO[32];       // 32 zeros (wexol360p1)
extern const float PROCESSOR_EQ_MIC_YR1[32];
extern const float PROCESSOR_EQ_AMBIENT[32];
extern const float PROCESSOR_EQ_MIC_FLAT[32];
extern const float PROCESSOR_EQ_MIC_AMB_WEXOL_360_P1[32];

// SH synthesis coefficients: rows q * M + i (q the ACN channel W, Y, Z, X; i the microphone),
// each row one value per bin of the 133-bin synthesis grid.
constexpr int kVekShBins = 133;
constexpr int kWexolShBins = 17;
extern float VEK_SH_COEFFS_REAL[4 * 8 * kVekShBins];
extern float VEK_SH_COEFFS_IMAG[4 * 8 * kVekShBins];
extern float WEXOL_360_P1_SH_COEFFS_REAL[4 * 4 * kWexolShBins];
extern float WEXOL_360_P1_SH_COEFFS_IMAG[4 * 4 * kWexolShBins];

// SH encoding filters: [p][i][k], p = 0 omni, 1 x, 2 y, 3 z; k = 0..27 at k * 46.875 Hz.
constexpr int kShtFilterLength = 28;
extern float SHT_COEFFS_RE_YR1_BIT_EXACT[4 * 8 * kShtFilterLength];
extern float SHT_COEFFS_IM_YR1_BIT_EXACT[4 * 8 * kShtFilterLength];
extern float SHT_COEFFS_RE_WEXOL_360_P1[4 * 4 * kShtFilterLength];
extern float SHT_COEFFS_IM_WEXOL_360_P1[4 * 4 * kShtFilterLength];

// Direction weights: [p][i][b] over 8 microphones and 32 bands.
extern float SHT_COEFFS_HF_BANDS_YR1[4 * 8 * 32];

// The wexol360p1 hook's correction tables (harmonic-major 5 x 32, and 32 bands x 81 SH
// coefficients). All zero: an exact identity (no azimuth or elevation correction; s = 0, so g = 1
// and the band gain G = 1).
extern const float WEXOL_AZI_CORRECTION_COEFFS_SIN[5 * 32];
extern const float WEXOL_ELE_CORRECTION_COEFFS_COS[5 * 32];
extern const float WEXOL_ENE_CORRECTION_COEFFS_DB_SPHERICAL_HARMONICS_8TH_ORDER[32 * 81];

// Fills the derived tables above (idempotent; the built-in table calls it before it is built).
void BuildDerivedVrDeviceTables();

// The centre frequency (Hz) of bin k of the 133-bin SH synthesis grid at 48000 Hz.
double ShSynthesisBinHz(int k);
