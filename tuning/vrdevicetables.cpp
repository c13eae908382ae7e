/*
 * Defines the constant microphone, ratio-bias and equalisation tables that the device records
 * point to. All are initialised from constants, so they are ready before any dynamic initialiser
 * runs, which lets the derived tables and the records be built from them during start-up. The
 * header's extern declarations give these const arrays external linkage; without that include they
 * would be private to this file.
 */
#include "vrdevicetables.h"

// Read the three arrays by column: microphone 0 is (1, 1, -1) and microphone 6 is (-1, -1, 1), the
// opposite corner, so the midpoint of yr1's stereo pair {0, 6} is the origin.
const float PROCESSOR_MIC_DIRS_X_YR1[8] = {1, -1, -1, 1, 1, -1, -1, 1};
const float PROCESSOR_MIC_DIRS_Y_YR1[8] = {1, 1, -1, -1, 1, 1, -1, -1};
const float PROCESSOR_MIC_DIRS_Z_YR1[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
const int PROCESSOR_MIC_ORDER_YR1[8] = {0, 1, 2, 3, 4, 5, 6, 7};
// The positions must not all lie in one plane, because the derived tables invert a 3 x 3 matrix
// built from them.
const float PROCESSOR_MIC_DIRS_X_WEXOL_360_P1[4] = {0.0175f, 0.0175f, -0.0175f, -0.0175f};
const float PROCESSOR_MIC_DIRS_Y_WEXOL_360_P1[4] = {0.025f, -0.025f, 0.0f, 0.0f};
const float PROCESSOR_MIC_DIRS_Z_WEXOL_360_P1[4] = {0.017f, 0.017f, 0.03f, -0.03f};
const int PROCESSOR_MIC_ORDER_WEXOL_360_P1[4] = {0, 1, 2, 3};

// Raises bands 6 to 24, most strongly 13 to 17 at 0.1, and lowers bands 26 to 31 by 0.02.
const float RATIO_BIAS_YR1[32] = {0,     0,     0,      0,      0,      0,      0.05f,  0.05f,
                                  0.05f, 0.05f, 0.05f,  0.05f,  0.05f,  0.1f,   0.1f,   0.1f,
                                  0.1f,  0.1f,  0.05f,  0.05f,  0.05f,  0.05f,  0.05f,  0.05f,
                                  0.05f, 0,     -0.02f, -0.02f, -0.02f, -0.02f, -0.02f, -0.02f};
const float RATIO_BIAS_UNDEFINED[32] = {0,      -0.05f, -0.05f, -0.05f, -0.05f, -0.05f, -0.05f, -0.05f,
                                        -0.05f, -0.05f, -0.05f, -0.05f, -0.05f, -0.05f, -0.05f, -0.05f,
                                        -0.05f, 0.1f,   0.05f,  0.03f,  0,      0,      0,      0,
                                        0,      0,      0,      0,      0,      0,      0,      0};
const float RATIO_BIAS_ZERO[32] = {};

// Keep all 32 values when editing: a shorter list still compiles and leaves the last bands at gain
// 0.
const float PROCESSOR_EQ_MIC_YR1[32] = {
    1.4125f, 1.3094f, 1.1031f, 1.0f,    1.0f,    1.0f,    1.0f,    1.0f,    1.0f,    1.0f,    1.0f,
    1.0f,    0.988f,  0.9715f, 0.9446f, 0.9197f, 0.8842f, 0.854f,  0.8226f, 0.7972f, 0.7631f, 0.7358f,
    0.7034f, 0.6781f, 0.6468f, 0.6232f, 0.5949f, 0.5612f, 0.5152f, 0.4636f, 0.4185f, 0.3831f};
const float PROCESSOR_EQ_AMBIENT[32] = {
    1.0292f, 1.025f,  1.0208f, 1.0166f, 1.0124f, 1.0083f, 1.0041f, 0.9923f, 0.9846f, 0.977f,  0.9695f,
    0.962f,  0.9546f, 0.9472f, 0.9399f, 0.9326f, 0.9254f, 0.9183f, 0.9112f, 0.9042f, 0.9016f, 0.899f,
    0.8964f, 0.8938f, 0.8913f, 0.8887f, 0.8861f, 0.8836f, 0.881f,  0.8785f, 0.8785f, 0.8785f};
// Unity gain in every band, for records that need a table but no correction.
const float PROCESSOR_EQ_MIC_FLAT[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const float PROCESSOR_EQ_MIC_AMB_WEXOL_360_P1[32] = {
    1.1986f, 1.1986f, 1.1986f, 1.1333f, 1.1636f, 1.1976f, 1.3035f, 1.377f,  1.4001f, 1.4355f, 1.4783f,
    1.2194f, 1.1523f, 1.1509f, 1.0194f, 0.9393f, 0.9023f, 0.8919f, 0.8579f, 0.8049f, 0.7613f, 0.7724f,
    0.8362f, 0.834f,  0.7298f, 0.677f,  0.6392f, 0.559f,  0.4864f, 0.4035f, 0.2179f, 0.1778f};

const float WEXOL_AZI_CORRECTION_COEFFS_SIN[5 * 32] = {};
const float WEXOL_ELE_CORRECTION_COEFFS_COS[5 * 32] = {};
const float WEXOL_ENE_CORRECTION_COEFFS_DB_SPHERICAL_HARMONICS_8TH_ORDER[32 * 81] = {};
