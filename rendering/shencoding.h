// Real spherical-harmonic encoding of single directions, and the transform module that encodes
// positioned input channels (ShtData).
//
// Convention: ACN channel order, Schmidt semi-normalisation (SN3D), no Condon-Shortley phase.
// Azimuth counts counter-clockwise from the front (+pi/2 is left), elevation upwards; both in
// RADIANS. First order is W, Y, Z, X = 1, sin(az)cos(el), sin(el), cos(az)cos(el).
//
// The associated Legendre functions come from a table sampled at 1001 elevations from -pi/2 to
// +pi/2 (0.18 degree steps) and are interpolated linearly, so encoding costs no recurrence per
// call. Encoding is cheap but not meant for per-sample use; processors encode when a direction
// changes.
#pragma once

#include <cstdint>

// Highest degree held by the Legendre and factorial tables.
constexpr int kShMaxOrder = 8;
// Rows of the Legendre table: one per degree n = 0..8 and order 0 <= m <= n.
constexpr int kLegendreRows = (kShMaxOrder + 1) * (kShMaxOrder + 2) / 2;
// Elevation sampling points of the Legendre table.
constexpr int kLegendreColumns = 1001;

using LegendreCoeffsTable = float[kLegendreRows][kLegendreColumns];

// LEGENDRE_COEFFS()[n(n+1)/2 + m][t] = P_n^m(sin el_t), Condon-Shortley phase (-1)^m included,
// for el_t = (t / 1000 - 0.5) * pi. Computed in double precision while the program loads (or on
// an earlier first use; thread-safe) and read-only afterwards.
const LegendreCoeffsTable& LEGENDRE_COEFFS();

// 0! .. 16!, the factorials the SN3D normalisation of degrees up to 8 needs.
inline constexpr float factorial[2 * kShMaxOrder + 1] = {
    1.0f,           1.0f,            2.0f,             6.0f,              24.0f,
    120.0f,         720.0f,          5040.0f,          40320.0f,          362880.0f,
    3628800.0f,     39916800.0f,     479001600.0f,     6227020800.0f,     87178291200.0f,
    1307674368000.0f, 20922789888000.0f};

// Writes the (order + 1)^2 SN3D gains of one direction into out[(order + 1)^2], ACN order.
// order: 0..8; a negative order or one above 8 writes nothing.
// azimuth, elevation: radians. The elevation's table position is clamped to the table, so an
// elevation beyond +-pi/2 reads the pole; a non-finite elevation is taken as 0.
void getShEncodingCoeffs(float* out, int order, float azimuth, float elevation);

// Ambisonic order of a channel count: (int)(sqrtf(channels) - 0.5). 1 -> 0, 4 -> 1, 9 -> 2,
// 16 -> 3, 25 -> 4 (and 2 -> 0, 8 -> 2).
int getShOrder(int channels);

struct ChannelGainData;

// Highest ambisonic order of the transform module.
constexpr int kShtMaxOrder = 4;

// Spherical-harmonic transform of positioned input channels: encodes `count` sources into numSh
// ambisonic channels and cross-fades linearly over one frame to new gains whenever a source's
// position, gain, mute or kind changes. Created at initialisation; processSht allocates nothing.
struct ShtData {
  int32_t count;          // input channels (sources)
  int32_t order;          // ambisonic order 0..4
  int32_t numSh;          // (order + 1)^2 output channels
  int32_t frameSize;      // samples per frame
  float** currentCoeffs;  // [count][numSh] gains in force at the start of the frame
  float** targetCoeffs;   // [count][numSh] gains reached at the end of the frame
  float** oldMix;         // [numSh][frameSize] work: the frame at the current gains
  float** newMix;         // [numSh][frameSize] work: the frame at the target gains
  float* fadeIn;          // [frameSize] (k + 1) / frameSize
  float* fadeOut;         // [frameSize] 1 - fadeIn[k]
  int32_t* objectFlags;   // [count] > 0: the source's gain falls with its distance; default 0
};

// Creates the module; every source starts at the unit-gain encoding of its direction
// (azimuths[count], elevations[count], RADIANS). *out is null for an order outside 0..4, a
// negative count, a frame size below 1, missing angle lists (count > 0) and on any allocation
// failure, with nothing left allocated.
void initShtData(ShtData** out, int count, int order, int frameSize, const float* azimuths,
                 const float* elevations);

// Frees every array and the record; null accepted. Returns null.
ShtData* freeShtData(ShtData* sht);

// Sets the target gains of source `index` to the encoding of (azimuthDegrees, elevationDegrees)
// (DEGREES) times its weight: 0 when muted, the user gain g of `gains`, or g / max(distance, 0.25)
// for a positive object flag. The current gains stay, so the next frame fades to the new ones.
// The caller guarantees that both records exist and 0 <= index < count.
void setShtChannelPosition(ShtData* sht, const ChannelGainData* gains, int index, float azimuthDegrees,
                           float elevationDegrees, float distance);

// Encodes one frame: inputs[count][frameSize] into outputs[numSh][frameSize], fading from the
// current to the target gains (fadeOut/fadeIn), then makes the targets current. Allocates nothing.
void processSht(ShtData* sht, const float* const* inputs, float* const* outputs);
