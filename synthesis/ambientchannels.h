// Ambient channel selection and microphone-loudspeaker matching.
//
// The parametric renderers that work from a capture device's microphones feed the ambient sound of
// one microphone into each decorrelator and add each decorrelator's output to one loudspeaker.
// This module makes both assignments.
//
// - Over the 36 virtual loudspeakers of the binaural renderer, 2n ambient channels sit at fixed
//   scene azimuths on two rings (n lower, n upper). AmbChData tracks, per channel, the virtual
//   loudspeaker nearest to its direction relative to the listener's head; a channel moves only
//   after the head has turned more than 10 degrees since its last move (hysteresis), and the
//   decorrelator cross-fades the move over one hop.
// - Over a real loudspeaker layout, matchMicLsForAmbient picks the decorrelators' loudspeakers
//   (reduced to a fixed set of reference directions when there are fewer decorrelators than
//   loudspeakers and microphones) and pairs them with microphones, once at set-up.
//
// Both rest on matchMicLs: a greedy one-to-one matching of two direction sets by largest cosine
// similarity, with a 1e-4 tolerance inside which the earlier entry (in azimuth order) wins, an
// elevation-similarity tie-break, a 0.01 preference for microphones below (or above) the horizon,
// and a correction that keeps mirrored targets on mirrored sources.
//
// Angles: RADIANS in AmbChData and at selectAmbientCh; DEGREES (float) at every matching interface.
// Degrees and radians convert with the single-precision pi 3.1415927. Unit vectors are
// (cos az cos el, sin az cos el, sin el), x front, y left, z up.
//
// Allocation: initAmbChData allocates (std::bad_alloc on failure); the matching functions allocate
// their work tables on each call and free them before returning (set-up only). selectAmbientCh
// allocates nothing and runs per frame.
//
//   AmbChData* amb = nullptr;
//   initAmbChData(&amb, 4, 9);
//   computeFixedAmbChData(amb, virtualLsAzimuths_rad);
//   selectAmbientCh(amb, target, previousTarget, moveFlags, 0.0f);   // first choice at yaw 0
//   selectMicsForAmbientInBinaural(amb, fixed, synthesis);   // synthesis: the SynthesisData
//   ... per hop: selectAmbientCh(amb, target, previousTarget, moveFlags, yaw_rad);
//   amb = freeAmbChData(amb);
#pragma once

#include <cstdint>

#include "binauralmodules.h"
#include "spacdata.h"
#include "spatialsynth.h"

// Virtual loudspeakers of the two rings: lower ring indices 3 .. 11, upper ring 24 .. 32.
constexpr int kAmbLowerRingFirst = 3;
constexpr int kAmbUpperRingFirst = 24;
constexpr int kAmbRingCandidates = 9;
// Elevation (degrees) at which the ambient channels are matched with microphones.
constexpr float kAmbMatchElevation_deg = 35.2644f;
// Reference directions of the loudspeaker reduction: at most this many loudspeakers are chosen.
constexpr int kAmbReferenceDirections = 12;

struct AmbChData {
  float* lowerCandidates;    // [candidateCount] azimuths (rad) of virtual loudspeakers 3 ..
  float* upperCandidates;    // [candidateCount] azimuths (rad) of virtual loudspeakers 24 ..
  float* lowerAzimuths;      // [channelsPerRing] fixed scene azimuth (rad) of each lower channel
  float* upperAzimuths;      // [channelsPerRing] the same for the upper channels
  float* lowerYaw;           // [channelsPerRing] yaw (rad) at the channel's last move; 100 at start
  float* upperYaw;           // [channelsPerRing]
  int32_t* lowerChoice;      // [channelsPerRing] chosen candidate 0 .. candidateCount-1; 0 at start
  int32_t* upperChoice;      // [channelsPerRing]
  int32_t channelsPerRing;   // n: 4 (8 decorrelators) or 3 (6 decorrelators)
  int32_t candidateCount;    // 9
};

// Allocates a record for n = channelsPerRing (3 or 4) channels per ring and candidateCount
// (1 .. 9) candidates per ring, with yaws 100 and choices 0, and stores it in *out. Other counts
// leave *out null. Returns *out. Throws std::bad_alloc (nothing leaked) when memory runs out.
AmbChData* initAmbChData(AmbChData** out, int channelsPerRing, int candidateCount);

// Frees the record; null accepted. Returns null.
AmbChData* freeAmbChData(AmbChData* record);

// Fills the candidates from azimuths_rad[36] (the virtual loudspeakers, RADIANS): lower candidate
// i = azimuths_rad[3 + i], upper candidate i = azimuths_rad[24 + i]. Fills the nominal scene
// azimuths (RADIANS, in (-pi, pi]):
//   n = 3: lower 0, 120, -120 degrees; upper 60, 180, -60;
//   n = 4: lower 67.5, 157.5, -112.5, -22.5; upper 22.5, 112.5, -157.5, -67.5.
void computeFixedAmbChData(AmbChData* record, const float* azimuths_rad);

// Per hop: moves the ambient channels with the listener's yaw (RADIANS) and rewrites the
// decorrelator's tables, each [2n] (decorrelator i < n is lower channel i, n + i upper channel i):
//   previousTarget = the old target; target = 3 + lower choice / 24 + upper choice;
//   moveFlags = 1 for a channel that moved in this call, else 0.
// A channel is re-examined only when the yaw differs by more than 10 degrees from the yaw of its
// last move; it then takes the candidate nearest to its direction relative to the head (ties to the
// lower candidate) and records the yaw if that candidate is new. A non-finite yaw moves nothing.
// Allocates nothing.
void selectAmbientCh(AmbChData* record, int32_t* target, int32_t* previousTarget, uint8_t* moveFlags,
                     float yaw_rad);

// Chooses the microphone of each ambient channel: matchMicLs of the microphones of `fixed`
// (directions from micX/Y/Z; components below 1e-5 in magnitude count as 0) against the ambient
// channels (lower ones at elevation -35.2644 degrees, upper ones at +35.2644), with
// synthesis->numDecorrelators pairs. synthesis->decorrelatorSource receives, for each paired
// ambient channel, its microphone. Only the first min(fixed->micCount, synthesis->numInputChannels)
// microphones take part, so every entry written indexes an input channel; entries of unpaired
// channels stay unchanged.
void selectMicsForAmbientInBinaural(const AmbChData* record, const FixedSpacData* fixed, SynthesisData* synthesis);

// Chooses the loudspeakers and microphones of K = synthesis->numDecorrelators decorrelators (at most
// decorr->count) over the layout of `fixed` (speakerAzimuth/Elevation, RADIANS, speakerCount L) with
// M = synthesis->numInputChannels microphones (positions of `fixed`, at most fixed->micCount of them).
// - When K < M and K < L, the loudspeakers that matchMicLs pairs with the first K reference
//   directions (azimuths 30, 90, 150, -150, -90, -30 at elevation 0, then 0, 60, 120, 180, -120,
//   -60 at 30 degrees) are the candidates, in ascending index order; otherwise all L loudspeakers.
// - The candidates are paired with the microphones: matchMicLs2mics for M = 2, else matchMicLs.
// - The pairs, in ascending candidate order, go to decorrelators 0, 1, ...: decorr->target[i] = the
//   pair's loudspeaker index, synthesis->decorrelatorSource[i] = its microphone. Decorrelators
//   without a pair (more than the matching can form) keep their entries.
void matchMicLsForAmbient(const FixedSpacData* fixed, DecorrData* decorr, SynthesisData* synthesis);

// Pairs directions of set A (aAzimuth_deg, aElevation_deg [nA]) with directions of set B [nB], one
// to one, greedily by largest cosine similarity. All angles DEGREES. Both azimuth arrays are
// wrapped IN PLACE into (-180, 180] (degModulo); a non-finite elevation counts as 0. The sets are
// scanned in ascending azimuth order (stable), so that order, not the callers', breaks ties.
// - nA < nB: each pass chooses, over the unpaired A entries, the one whose best unpaired B entry is
//   the most similar; A entries below the horizon get +0.01; inside 1e-4 of the best, the higher
//   elevation similarity cos(elB - elA) wins, then the earlier entry.
// - nA >= nB: each pass chooses the unpaired B entry whose best unpaired A entry is the most
//   similar; A entries above the horizon get +0.01; inside 1e-4 the earlier entry wins. Afterwards,
//   two pairs whose B directions mirror each other across the median plane but whose A directions
//   do not are corrected with an unpaired A entry that mirrors one of their A directions.
// outA[i], outB[i] receive the callers' indices of pair i, in formation order, for
// i < min(pairCount, nA, nB); further entries are not written.
void matchMicLs(float* aAzimuth_deg, const float* aElevation_deg, int nA, float* bAzimuth_deg,
                const float* bElevation_deg, int nB, int32_t* outA, int32_t* outB, int pairCount);

// Pairs two microphones (micAzimuth_deg/micElevation_deg [2]) with loudspeakers [lsCount], all
// DEGREES. pairCount is capped at lsCount. When pairCount < lsCount the loudspeakers are reduced:
// for reference direction r < pairCount (azimuths 30, -150, -30, 150, 90, -90 at elevation 0, then
// 60, -120, -60, 120, 0, 180 at 30 degrees; at most 12) the not yet chosen loudspeaker with the
// largest dot product, ties to the lower index; otherwise the loudspeakers in order.
// outLs[i] = the loudspeaker of pair i; outMic[i] = 1 when it is closer (larger dot product) to
// microphone 1 than to microphone 0, else 0. Non-finite angles count as 0.
void matchMicLs2mics(const float* micAzimuth_deg, const float* micElevation_deg, const float* lsAzimuth_deg,
                     const float* lsElevation_deg, int lsCount, int32_t* outMic, int32_t* outLs, int pairCount);

// x (DEGREES) wrapped into (-180, 180]; a non-finite x gives 0.
float degModulo(float x_deg);

// Stable ascending argsort of keys[n] (NaN keys last): order[i] = index of the i-th
// smallest key, sortedKeys[i] = keys[order[i]], sortedValues[i] = values[order[i]].
void sortRows(const float* keys, const int32_t* values, float* sortedKeys, int32_t* sortedValues, int32_t* order,
              int n);

// Stable ascending argsort of integer keys[n] into order[n].
void getIntSorter(const int32_t* keys, int32_t* order, int n);
