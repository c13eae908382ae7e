// Gain smoothing and playback focus of the parametric loudspeaker synthesis.
//
// GainSmoothData decides, once per 512-sample block, how fast the panning gains of the synthesis
// core follow the metadata. Per band b the core applies
//   smoothed = gain x coefIn[b] + coefFb[b] x smoothed,
// with coefIn[b] = k x w[b], coefFb[b] = 1 - k, w[b] = energy[b] x sqrt(energyRatio[b]), so that
// loud, strongly directional blocks weigh more. k is a per-band slow constant while the listener
// keeps still and grows with the yaw change between blocks (head tracking), so the panning keeps
// up with the head. Optionally the direct-to-total ratio is re-estimated from the stability of
// the band's direction: the energy-weighted direction vector is smoothed over time, and the
// length of its mean (1 for a steady direction, less for a wandering one) moves energy from the
// direct to the diffuse share.
//
// SpatialFilteringData is a playback focus: a sector (azimuth, elevation, width, height, DEGREES)
// and a gain 0..4. Bands whose direction lies in the sector get their direct gain raised, bands
// outside lose part of it; directions just outside an edge are tapered over 15 % of the
// half-size. A ring of the last 30 in/out flags per band gives each band a persistence offset
// and a majority flag, and the balance of in-sector bands against the sector's share of the
// circle adds a further emphasis. The record always covers 32 bands.
//
//   GainSmoothData* g;
//   initGainSmoothData(&g, 32, false);                   // allocates; null on failure
//   setGainSmoothing(g, meta, coefIn, coefFb, yaw_rad);  // per block, no allocation
//   g = freeGainSmoothData(g);
//
//   SpatialFilteringData* f;
//   initSpatialFilterParams(&f, 0);                      // zero sector: focus inactive
//   setSpatialFilterParams(f, 30, 0, 60, 60, 2);         // optional, DEGREES
//   for (b = 6; b <= 28; ++b) modifyDirectGain(f, meta, &directGain[b], b);
//   spatialFilteringLs(f, meta, directGain, ambientGain);
//   f = freeSpatialFilterParams(f);
//
// Nothing here allocates after init. A record belongs to one processor and is used from its
// processing thread only.
#pragma once

#include <cstdint>

#include "spatialmetadata.h"

// Bands covered by the coefficient tables and by the focus record.
constexpr int kGainSmoothMaxBands = 32;
constexpr int kFocusBands = 32;
// Blocks remembered per band by the focus.
constexpr int kFocusHistoryLength = 30;

// Per-band smoothing constants k for a yaw change up to 1.5 degrees (slow) and above 1.5 up to
// 2.5 degrees (fast).
extern const float SYNTH_SMOOTHING_SLOW[kGainSmoothMaxBands];
extern const float SYNTH_SMOOTHING_FAST[kGainSmoothMaxBands];

struct GainSmoothData {
  float previousYaw;         // listener yaw of the previous block, RADIANS; 0 at creation
  float* smoothingSlow;      // [numBands] copy of SYNTH_SMOOTHING_SLOW
  float* smoothingFast;      // [numBands] copy of SYNTH_SMOOTHING_FAST
  int32_t numBands;          // 1..32
  bool estimateRatio;        // the direction-stability ratio estimate is on
  float* directEnergy;       // [numBands] smoothed stable direct energy (estimateRatio only, else null)
  float* diffuseEnergy;      // [numBands] smoothed diffuse energy (ditto)
  float (*directionSum)[3];  // [numBands][3] smoothed energy-weighted direction x, y, z (ditto)
  float* weightSum;          // [numBands] smoothed weight of directionSum (ditto)
};

// *out = a new record for numBands bands, or null for numBands outside 1..32, a null `out` aside,
// and on any allocation failure (nothing is leaked then). The estimate arrays start at 0.
void initGainSmoothData(GainSmoothData** out, int numBands, bool estimateRatio);

// Frees the record and its arrays; null accepted. Returns null.
GainSmoothData* freeGainSmoothData(GainSmoothData* data);

// One block. meta->count >= numBands. Reads `energy`, `energyRatio` and, with estimateRatio,
// `rotatedAzimuth`/`rotatedElevation` (RADIANS) of bands 0..numBands-1; with estimateRatio it
// rewrites `energyRatio` with the estimate. yaw_rad: listener yaw of this block (RADIANS); the
// change from the previous block, wrapped to 0..180 degrees, selects the coefficient row:
//   above 3.5 degrees        coefIn = 0.99 w,            coefFb = 0.01
//   above 2.5, up to 3.5     coefIn = 0.9 w,             coefFb = 0.1
//   above 1.5, up to 2.5     coefIn = fast[b] w,         coefFb = 1 - fast[b]
//   up to 1.5                coefIn = slow[b] w,         coefFb = 1 - slow[b]
// where w is formed from the ratio as it was on entry. coefIn, coefFb: [numBands] out.
void setGainSmoothing(GainSmoothData* data, SpatialMetaData* meta, float* coefIn, float* coefFb, float yaw_rad);

struct SpatialFilteringData {
  float gainFactors[4];        // inside boost f0, outside cut f1, persistence weight f2, emphasis weight f3
  float persistenceGain;       // offset from the in-sector history of the band processed last
  float ratioSum;              // sum of the direct-to-total ratios of the bands focused this block
  int32_t sectorAzimuth;       // DEGREES, 0..359
  int32_t sectorElevation;     // DEGREES
  int32_t halfWidth;           // DEGREES, at least 20 once a sector is set; 0 = focus inactive
  int32_t halfHeight;          // DEGREES, at least 30 once a sector is set; 0 = focus inactive
  int32_t sectorEdges[4];      // az + halfWidth, az - halfWidth (0..359), el - halfHeight, el + halfHeight (-180..180)
  int32_t edgeZone[2];         // taper widths at the azimuth and elevation edges: floor(0.15 x half-size)
  int32_t sectorCenter[2];     // focus azimuth and elevation, DEGREES
  int32_t sectorCorners[4];    // the edges in the order az+, el-, az-, el+
  float focusGain;             // 0..4
  uint8_t outsideFlags[kFocusBands];                        // per band: 1 = counts as outside
  uint8_t outsideHistory[kFocusBands][kFocusHistoryLength];  // per band: ring of the last 30 flags
  int32_t insideCount;         // bands of this block whose direction lies fully inside the sector
  int32_t historyIndex;        // ring position, 0..29
  bool ambientFocus;           // also scale the ambient gains; clear at creation
  bool creationFlag;           // the flag given to initSpatialFilterParams
};

// *out = a new zero-filled record (zero sector, focus inactive) with gainFactors 0.9, 0.3, 0.6, 0.7;
// null when the allocation fails.
void initSpatialFilterParams(SpatialFilteringData** out, int flag);

// Frees the record; null accepted. Returns null.
SpatialFilteringData* freeSpatialFilterParams(SpatialFilteringData* data);

// Sets a sector: azimuth_deg (negative values count from 360), elevation_deg, width_deg and
// height_deg (full sizes; below 40 and 60 degrees they give the minimum half-sizes 20 and 30) and
// gain (clamped to at most 4). A side sector (azimuth 46..134 or 226..314) gets 0.7 x the gain
// factors. Restarts the per-block counters; the per-band flags and histories are kept. Does
// nothing when parametersChanged() gives 0.
void setSpatialFilterParams(SpatialFilteringData* data, float azimuth_deg, float elevation_deg, float width_deg,
                            float height_deg, float gain);

// 0 when the stored sector equals these values (azimuth wrapped to 0..359, half-sizes width/2 and
// height/2 truncated, integer part of the stored gain equal to min(gain, 4)), else 1.
int parametersChanged(const SpatialFilteringData* data, float azimuth_deg, float elevation_deg, float width_deg,
                      float height_deg, float gain);

// Raises halfSizes[0] (half-width) below 20 to 20 and halfSizes[1] (half-height) below 30 to 30.
void verifyFocusSector(int32_t halfSizes[2]);

// Recomputes gainFactors from focusGain and sectorAzimuth: F = focusGain x 2 / 5 (x 0.7 for a
// side sector), factors 0.9 F, 0.3 F, 0.6 F, 0.7 F.
void defineGainFactor(SpatialFilteringData* data);

// Focus of band `band`'s direct gain, in place: *gain x= scale x (persistenceGain + 1), from the
// band's unrotated `azimuth`/`elevation` (RADIANS) and `energyRatio`; adds the ratio to ratioSum,
// updates the band's flag and history. Bands outside 0..31 or 0..meta->count-1 are left alone.
void modifyDirectGain(SpatialFilteringData* data, const SpatialMetaData* meta, float* gain, int band);

// Once per block after the bands: directGains[0..31] x= level x e[i], and with ambientFocus
// ambientGains[0..29] x= e[i]^2, where level is 0.85 up to focusGain 2, 1.15 above 3 and linear
// between, and e[i] comes from computeFocusAdditionalGain (1 outside bands 5..27). Bands at or
// beyond meta->count count with ratio 0. Then restarts the block counters and advances the
// history ring. directGains, ambientGains: [32] in/out.
void spatialFilteringLs(SpatialFilteringData* data, const SpatialMetaData* meta, float* directGains,
                        float* ambientGains);

// Classifies a direction (DEGREES; azimuth 0..360, elevation -90..90) for band `band` (0..31):
// writes outsideFlags[band] (0 inside or tapered, 1 outside), counts a fully inside direction in
// insideCount, and gives near[0]/near[1] = 1 when the direction is to be tapered at an azimuth or
// elevation edge, with dist[0]/dist[1] its angular distance to that edge (DEGREES). Returns the
// flag.
int defineFocusAction(SpatialFilteringData* data, int band, float azimuth_deg, float elevation_deg, int32_t near[2],
                      float dist[2]);

// Scale of a band's direct gain: 1 - outside for flag 1; otherwise 1 + inside, moved linearly
// towards 1 - outside by dist/edgeZone at a near azimuth edge and then at a near elevation edge.
float focusScaling(const SpatialFilteringData* data, int flag, const int32_t near[2], const float dist[2],
                   float inside, float outside);

// Pushes outsideFlags[band] into the band's ring at historyIndex, then sets outsideFlags[band] to
// the majority (1 when fewer than 16 of the 30 entries are 0) and
// persistenceGain = (zeros / 30 - 0.5) x f2. band: 0..31.
void computeBandGainSmoothingFactor(SpatialFilteringData* data, int band);

// out[5..27] = 1 + c x ratio[i] where c > 0 and band i counts as inside, or c < 0 and it counts as
// outside, else 1; other entries of out are not written. With m = ratioSum / (frames x 23) and
// insideCount first replaced by round(insideCount / frames),
//   c = f3 x m^2 x (persistenceGain + 1) x (insideCount / 23 - halfWidth / 180)
// in float arithmetic. frames below 1 count as 1. out, ratio: [32].
void computeFocusAdditionalGain(SpatialFilteringData* data, float* out, const float* ratio, int frames);

// 1 when angle_deg lies within `zone` degrees of edges[0] or edges[1] (angular distance, wrapped
// to 0..180); *dist then gets the distance to edges[1] when that one is within the zone, else to
// edges[0]. Returns 0 and leaves *dist alone otherwise.
int checkEdge(const int32_t edges[2], int32_t zone, float* dist, float angle_deg);
