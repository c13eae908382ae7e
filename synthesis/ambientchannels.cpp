// Ambient channel selection and microphone-loudspeaker matching; see ambientchannels.h.
#include "ambientchannels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kMoveThreshold_rad = 0.17453294f;  // 10 degrees of head turn before a channel may move
constexpr float kStartYaw_rad = 100.0f;            // far from every yaw, so the first call chooses
constexpr float kTolerance = 0.0001f;              // similarities closer than this count as equal
// Added to a similarity before pairing. At a hundred times kTolerance it decides more than ties: a
// cosine of 0.950 raised to 0.960 beats an unbiased 0.955.
constexpr float kHemisphereBias = 0.01f;
constexpr float kUnpaired = -2.0f;                 // below every cosine similarity
constexpr float kMicComponentFloor = 1e-5f;

// Reference directions (degrees) of the loudspeaker reduction in matchMicLsForAmbient.
constexpr float kAmbientRefAzimuth_deg[kAmbReferenceDirections] = {30, 90, 150, -150, -90, -30,
                                                                   0,  60, 120, 180,  -120, -60};
// The same for two microphones: alternating sides first, so each microphone gets its share.
constexpr float kTwoMicRefAzimuth_deg[kAmbReferenceDirections] = {30, -150, -30, 150, 90, -90,
                                                                  60, -120, -60, 120, 0,  180};
// Shared by both azimuth lists. A caller using only the first K references stays on the horizon up
// to K = 6 and reaches the 30 degree ring from the seventh on.
constexpr float kRefElevation_deg[kAmbReferenceDirections] = {0, 0, 0, 0, 0, 0, 30, 30, 30, 30, 30, 30};

// Keeps NaN out of the similarities, where every comparison with it would be false and the entry
// could not be chosen.
float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Wraps once into [-pi, pi]: one turn added below -pi or taken off above pi.
float wrapOnce(float a) {
  // One turn is enough for the sums formed here: three angles each within [-pi, pi] add up to at
  // most 3 pi in magnitude, which one turn brings back into range.
  if (a < -kPi) return a + kTwoPi;
  if (a > kPi) return a - kTwoPi;
  return a;
}

struct Vec3 {
  float x, y, z;
};

Vec3 unitVector_deg(float azimuth_deg, float elevation_deg) {
  const float az = azimuth_deg / 180.0f * kPi;
  const float el = elevation_deg / 180.0f * kPi;
  return {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
}

// For unit vectors this is the cosine of the angle between them, so a larger value means closer
// directions.
float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Direction (degrees) of a microphone position; near-zero components count as 0, a non-finite
// elevation as 0 (the azimuth is wrapped by the matching).
void micDirection_deg(float x, float y, float z, float* azimuth_deg, float* elevation_deg) {
  // Rounding residue in x and y would give a microphone straight above or below the centre an
  // arbitrary azimuth; with both at 0, atan2 returns 0.
  if (std::fabs(x) < kMicComponentFloor) x = 0.0f;
  if (std::fabs(y) < kMicComponentFloor) y = 0.0f;
  // An exact 0 elevation matters later: the hemisphere preference tests the sign and isMirror
  // compares elevations for equality.
  if (std::fabs(z) < kMicComponentFloor) z = 0.0f;
  *azimuth_deg = std::atan2(y, x) * 180.0f / kPi;
  *elevation_deg = finiteOrZero(std::atan2(z, std::sqrt(x * x + y * y)) * 180.0f / kPi);
}

// Limits microphones to those that have both a position and an input channel, so a matched index
// is valid for either. Missing geometry gives 0, on which both callers return without writing.
int usableMicCount(const FixedSpacData* fixed, int inputCount) {
  if (!fixed || !fixed->micX || !fixed->micY || !fixed->micZ) return 0;
  return std::max(0, std::min(fixed->micCount, inputCount));
}

void micDirections_deg(const FixedSpacData* fixed, int count, std::vector<float>& az, std::vector<float>& el) {
  az.resize(count);
  el.resize(count);
  for (int m = 0; m < count; ++m) {
    micDirection_deg(fixed->micX[m], fixed->micY[m], fixed->micZ[m], &az[m], &el[m]);
  }
}

// delete[] ignores null, so this also serves a record whose allocations stopped halfway.
void freeArrays(AmbChData* r) {
  delete[] r->lowerCandidates;
  delete[] r->upperCandidates;
  delete[] r->lowerAzimuths;
  delete[] r->upperAzimuths;
  delete[] r->lowerYaw;
  delete[] r->upperYaw;
  delete[] r->lowerChoice;
  delete[] r->upperChoice;
}

// One ring of selectAmbientCh: channel i of the ring has decorrelator index `offset` + i.
void selectRing(int n, int candidateCount, const float* azimuths, const float* candidates, float* yaws,
                int32_t* choices, uint8_t* moveFlags, int offset, float yaw) {
  for (int i = 0; i < n; ++i) {
    // Cleared on every call, so a flag of 1 marks only the call in which the channel changed its
    // candidate.
    moveFlags[offset + i] = 0;
    // Compares with the yaw stored at the channel's last change, not with the previous hop, so
    // slow turning adds up. With 0 stored, a yaw of 0.1 is skipped and 0.2 starts a search.
    if (std::fabs(wrapOnce(yaws[i] - yaw)) <= kMoveThreshold_rad) continue;
    int best = choices[i];
    // Above pi, the largest wrapped distance, so the first candidate is taken for finite angles.
    // With a NaN yaw no distance passes the test and the present choice stays.
    float bestDistance = 10.0f;
    for (int c = 0; c < candidateCount; ++c) {
      const float d = std::fabs(wrapOnce(azimuths[i] - yaw - candidates[c]));
      // The strict comparison leaves the lower candidate index in place when two are equally near.
      if (d < bestDistance) {
        bestDistance = d;
        best = c;
      }
    }
    if (best == choices[i]) continue;  // the yaw is kept, so the test repeats next hop
    choices[i] = best;
    moveFlags[offset + i] = 1;
    // The new reference is stored only on a real change, which gives the hysteresis: the head must
    // turn another 10 degrees before this channel is searched again.
    yaws[i] = yaw;
  }
}

// Exact comparison, meant for azimuths already reduced by degModulo. Two directions at 0 mirror
// each other, but two at 180 do not, since 180 differs from -180.
bool isMirror(float azA, float elA, float azB, float elB) { return azA == -azB && elA == elB; }

}  // namespace

// Allocates the record and hands it over through both *out and the return value; the caller
// releases it with freeAmbChData. Azimuths and candidates are zero until computeFixedAmbChData
// fills them, which must happen before a selection means anything.
AmbChData* initAmbChData(AmbChData** out, int channelsPerRing, int candidateCount) {
  if (!out) return nullptr;
  *out = nullptr;
  if ((channelsPerRing != 3 && channelsPerRing != 4) || candidateCount < 1 ||
      candidateCount > kAmbRingCandidates) {
    return nullptr;
  }
  // Value initialisation nulls the array pointers, which the cleanup in the catch block relies on.
  AmbChData* r = new AmbChData{};
  try {
    const int n = channelsPerRing;
    r->lowerCandidates = new float[candidateCount]();
    r->upperCandidates = new float[candidateCount]();
    r->lowerAzimuths = new float[n]();
    r->upperAzimuths = new float[n]();
    r->lowerYaw = new float[n];
    r->upperYaw = new float[n];
    r->lowerChoice = new int32_t[n]();
    r->upperChoice = new int32_t[n]();
    std::fill_n(r->lowerYaw, n, kStartYaw_rad);
    std::fill_n(r->upperYaw, n, kStartYaw_rad);
  } catch (...) {
    // Allocation failure still reaches the caller as an exception, with nothing leaked and *out
    // left null.
    freeAmbChData(r);
    throw;
  }
  r->channelsPerRing = channelsPerRing;
  r->candidateCount = candidateCount;
  *out = r;
  return r;
}

// Returns null so that a caller can release a record and clear its pointer in one assignment.
AmbChData* freeAmbChData(AmbChData* record) {
  if (!record) return nullptr;
  freeArrays(record);
  delete record;
  return nullptr;
}

// Fills the fixed geometry that both selection functions read. azimuths_rad is indexed by
// loudspeaker number and must cover candidateCount entries from the first index of each ring.
void computeFixedAmbChData(AmbChData* record, const float* azimuths_rad) {
  if (!record || !azimuths_rad) return;
  for (int i = 0; i < record->candidateCount; ++i) {
    record->lowerCandidates[i] = azimuths_rad[kAmbLowerRingFirst + i];
    record->upperCandidates[i] = azimuths_rad[kAmbUpperRingFirst + i];
  }
  const int n = record->channelsPerRing;
  for (int i = 0; i < n; ++i) {
    // Three channels per ring sit 120 degrees apart, the upper ring turned by 60; four sit 90 apart,
    // the lower ring at 67.5 + 90 i and the upper one 45 degrees from it.
    const float lower_deg = n == 3 ? 120.0f * i : 90.0f * i + 67.5f;
    // With four channels the upper ring comes to 22.5, 112.5, -157.5 and -67.5 degrees after
    // wrapping, the lower one to 67.5, 157.5, -112.5 and -22.5.
    const float upper_deg = n == 3 ? 120.0f * i + 60.0f : 90.0f * i + 22.5f;
    float lower = lower_deg / 180.0f * kPi;
    float upper = upper_deg / 180.0f * kPi;
    // Compared with the single-precision pi, so 180 degrees stays +pi.
    if (lower > kPi) lower -= kTwoPi;
    if (upper > kPi) upper -= kTwoPi;
    record->lowerAzimuths[i] = lower;
    record->upperAzimuths[i] = upper;
  }
}

// Runs once per hop. The output arrays hold two entries per ring position: the lower ring in
// 0..n-1, the upper ring in n..2n-1.
void selectAmbientCh(AmbChData* record, int32_t* target, int32_t* previousTarget, uint8_t* moveFlags,
                     float yaw_rad) {
  if (!record || !target || !previousTarget || !moveFlags) return;
  const int n = record->channelsPerRing;
  const int cc = record->candidateCount;
  selectRing(n, cc, record->lowerAzimuths, record->lowerCandidates, record->lowerYaw, record->lowerChoice,
             moveFlags, 0, yaw_rad);
  selectRing(n, cc, record->upperAzimuths, record->upperCandidates, record->upperYaw, record->upperChoice,
             moveFlags, n, yaw_rad);
  // The old target is saved whether or not the channel moved, so after a hop without a change both
  // arrays agree.
  for (int i = 0; i < n; ++i) {
    previousTarget[i] = target[i];
    previousTarget[n + i] = target[n + i];
    // Choices count within a ring; adding the ring's first index turns them into loudspeaker
    // numbers of the table given to computeFixedAmbChData.
    target[i] = record->lowerChoice[i] + kAmbLowerRingFirst;
    target[n + i] = record->upperChoice[i] + kAmbUpperRingFirst;
  }
}

// Gives ambient channels their source microphones by matching the channel directions with the
// microphone directions. It uses the fixed ring azimuths, not the current choices, so head yaw has
// no influence on the result.
void selectMicsForAmbientInBinaural(const AmbChData* record, const FixedSpacData* fixed, SynthesisData* synthesis) {
  if (!record || !synthesis || !synthesis->decorrelatorSource) return;
  const int decorrelatorCount = synthesis->numDecorrelators;
  const int inputCount = synthesis->numInputChannels;
  int32_t* decorrelatorSource = synthesis->decorrelatorSource;
  if (decorrelatorCount < 1) return;
  const int micCount = usableMicCount(fixed, inputCount);
  if (micCount < 1) return;
  std::vector<float> micAz, micEl;
  micDirections_deg(fixed, micCount, micAz, micEl);

  const int n = record->channelsPerRing;
  std::vector<float> ambAz(2 * n), ambEl(2 * n);
  for (int i = 0; i < n; ++i) {
    ambAz[i] = record->lowerAzimuths[i] * 180.0f / kPi;
    ambEl[i] = -kAmbMatchElevation_deg;
    ambAz[n + i] = record->upperAzimuths[i] * 180.0f / kPi;
    ambEl[n + i] = kAmbMatchElevation_deg;
  }
  // With fewer microphones than channels only some channels are matched: 4 microphones and two
  // rings of 4 give 4 pairs, and the other decorrelatorSource entries keep their values.
  const int pairs = std::min({decorrelatorCount, micCount, 2 * n});
  std::vector<int32_t> mic(pairs), amb(pairs);
  matchMicLs(micAz.data(), micEl.data(), micCount, ambAz.data(), ambEl.data(), 2 * n, mic.data(), amb.data(),
             pairs);
  for (int p = 0; p < pairs; ++p) {
    // The matching picks from all 2n channels, so a channel beyond the available decorrelators can
    // turn up in a pair and has to be skipped.
    if (amb[p] < decorrelatorCount) decorrelatorSource[amb[p]] = mic[p];
  }
}

// For loudspeaker output: chooses which loudspeakers receive ambience and which microphone feeds
// each, and writes both into the first entries of decorrelatorSource and target. Entries past the
// number of pairs are left as they were.
void matchMicLsForAmbient(const FixedSpacData* fixed, DecorrData* decorr, SynthesisData* synthesis) {
  if (!fixed || !decorr || !decorr->target || !synthesis || !synthesis->decorrelatorSource) return;
  const int decorrelatorCount = synthesis->numDecorrelators;
  const int inputCount = synthesis->numInputChannels;
  int32_t* decorrelatorSource = synthesis->decorrelatorSource;
  // Every index written below stays under K, which bounds both destination arrays.
  const int K = std::min(decorrelatorCount, static_cast<int>(decorr->count));
  if (K < 1) return;
  int32_t* target = decorr->target;
  const int M = usableMicCount(fixed, inputCount);
  const int L = (fixed->speakerAzimuth && fixed->speakerElevation) ? std::max(0, fixed->speakerCount) : 0;
  if (M < 1 || L < 1) return;

  std::vector<float> lsAz(L), lsEl(L);
  for (int j = 0; j < L; ++j) {
    lsAz[j] = fixed->speakerAzimuth[j] * 180.0f / kPi;
    lsEl[j] = fixed->speakerElevation[j] * 180.0f / kPi;
  }

  // Candidate loudspeakers, ascending by index.
  const bool reduce = K < M && K < L;
  std::vector<int32_t> candidates;
  // Decorrelators are the scarcest resource here, so the loudspeakers are first thinned to those
  // nearest the leading reference directions. With K = 4, M = 6 and L = 11, four loudspeakers
  // remain, matched to 30, 90, 150 and -150 degrees.
  if (reduce) {
    const int refs = std::min(K, kAmbReferenceDirections);
    std::vector<float> refAz(kAmbientRefAzimuth_deg, kAmbientRefAzimuth_deg + refs);
    std::vector<float> refEl(kRefElevation_deg, kRefElevation_deg + refs);
    // matchMicLs rewrites the azimuths it is given, and lsAz is still needed unchanged for the
    // candidates below.
    std::vector<float> lsAzWork(lsAz);
    std::vector<int32_t> refIndex(refs), lsIndex(refs);
    matchMicLs(refAz.data(), refEl.data(), refs, lsAzWork.data(), lsEl.data(), L, refIndex.data(), lsIndex.data(),
               refs);
    candidates.assign(lsIndex.begin(), lsIndex.end());
    // Ascending order lets the later sort by candidate position also order the loudspeaker
    // numbers.
    std::sort(candidates.begin(), candidates.end());
  } else {
    candidates.resize(L);
    for (int j = 0; j < L; ++j) candidates[j] = j;
  }
  const int d = static_cast<int>(candidates.size());
  std::vector<float> candAz(d), candEl(d);
  for (int c = 0; c < d; ++c) {
    candAz[c] = lsAz[candidates[c]];
    candEl[c] = lsEl[candidates[c]];
  }

  std::vector<float> micAz, micEl;
  micDirections_deg(fixed, M, micAz, micEl);

  // Pairs of (microphone, candidate index).
  int pairs = 0;
  std::vector<int32_t> pairMic(K), pairCand(K);
  // One-to-one matching would stop at two pairs with two microphones, so this case uses a matching
  // in which many loudspeakers share a microphone.
  if (M == 2) {
    // All candidates in order when there are enough decorrelators, else at most the reference list.
    pairs = K >= d ? d : std::min(K, kAmbReferenceDirections);
    matchMicLs2mics(micAz.data(), micEl.data(), candAz.data(), candEl.data(), d, pairMic.data(), pairCand.data(),
                    pairs);
  } else {
    pairs = std::min({K, M, d});
    matchMicLs(micAz.data(), micEl.data(), M, candAz.data(), candEl.data(), d, pairMic.data(), pairCand.data(),
               pairs);
  }

  std::vector<int32_t> order(pairs);
  // Pairs arrive in the order the matching found them. Sorting by candidate ties decorrelator
  // order to loudspeaker order: pairCand {5, 0, 3} gives order {1, 2, 0}, so decorrelator 0 takes
  // pair 1.
  getIntSorter(pairCand.data(), order.data(), pairs);
  for (int i = 0; i < pairs; ++i) {
    const int p = order[i];
    decorrelatorSource[i] = pairMic[p];
    target[i] = candidates[pairCand[p]];
  }
}

// Greedy matching of two direction sets: each round takes the most similar remaining pair and
// removes both partners. Results are indices into the caller's arrays, which need room for
// min(pairCount, nA, nB) entries. Both azimuth arrays are normalised in place; invalid arguments
// leave the outputs untouched.
void matchMicLs(float* aAzimuth_deg, const float* aElevation_deg, int nA, float* bAzimuth_deg,
                const float* bElevation_deg, int nB, int32_t* outA, int32_t* outB, int pairCount) {
  if (!aAzimuth_deg || !aElevation_deg || !bAzimuth_deg || !bElevation_deg || !outA || !outB || nA < 1 ||
      nB < 1) {
    return;
  }
  for (int a = 0; a < nA; ++a) aAzimuth_deg[a] = degModulo(aAzimuth_deg[a]);
  for (int b = 0; b < nB; ++b) bAzimuth_deg[b] = degModulo(bAzimuth_deg[b]);

  // Both sets in ascending azimuth order; every index below is a sorted position.
  std::vector<int32_t> orderA(nA), orderB(nB), scratchValues(std::max(nA, nB));
  std::vector<float> scratchKeys(std::max(nA, nB));
  std::vector<int32_t> identity(std::max(nA, nB));
  for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<int32_t>(i);
  // Working in azimuth order makes near ties depend on direction rather than on the caller's
  // numbering; only equal azimuths keep the input order.
  sortRows(aAzimuth_deg, identity.data(), scratchKeys.data(), scratchValues.data(), orderA.data(), nA);
  sortRows(bAzimuth_deg, identity.data(), scratchKeys.data(), scratchValues.data(), orderB.data(), nB);
  std::vector<float> azA(nA), elA(nA), azB(nB), elB(nB);
  for (int a = 0; a < nA; ++a) {
    azA[a] = aAzimuth_deg[orderA[a]];
    elA[a] = finiteOrZero(aElevation_deg[orderA[a]]);
  }
  for (int b = 0; b < nB; ++b) {
    azB[b] = bAzimuth_deg[orderB[b]];
    elB[b] = finiteOrZero(bElevation_deg[orderB[b]]);
  }

  // Similarity S[b][a] and elevation similarity E[b][a], row-major by b.
  std::vector<float> S(static_cast<size_t>(nA) * nB), E(S.size());
  {
    std::vector<Vec3> vA(nA);
    for (int a = 0; a < nA; ++a) vA[a] = unitVector_deg(azA[a], elA[a]);
    for (int b = 0; b < nB; ++b) {
      const Vec3 vB = unitVector_deg(azB[b], elB[b]);
      for (int a = 0; a < nA; ++a) {
        S[static_cast<size_t>(b) * nA + a] = dot(vB, vA[a]);
        // Reaches 1 at equal elevation. Only the branch with fewer A than B reads it, to settle
        // ties.
        E[static_cast<size_t>(b) * nA + a] = std::cos((elB[b] - elA[a]) / 180.0f * kPi);
      }
    }
  }
  auto s = [&](int b, int a) -> float& { return S[static_cast<size_t>(b) * nA + a]; };
  // Removes a matched pair by setting its row and column to the value the searches start from, so
  // neither entry can raise the running maximum again. The bias must be added before this, or
  // removed entries would rise above that value.
  auto clearPair = [&](int b, int a) {
    for (int bb = 0; bb < nB; ++bb) s(bb, a) = kUnpaired;
    for (int aa = 0; aa < nA; ++aa) s(b, aa) = kUnpaired;
  };

  // The smaller set is matched completely even if the caller wants fewer pairs; the limit is
  // applied at the end and keeps the pairs found first.
  const int pairTotal = std::min(nA, nB);
  std::vector<int32_t> pairA(pairTotal), pairB(pairTotal);
  if (nA < nB) {
    // Fewer A than B: every A gets a partner; A entries below the horizon are slightly preferred.
    for (int a = 0; a < nA; ++a) {
      if (elA[a] < 0.0f) {
        for (int b = 0; b < nB; ++b) s(b, a) += kHemisphereBias;
      }
    }
    for (int p = 0; p < pairTotal; ++p) {
      float runningMax = kUnpaired;
      int chosenA = 0, chosenB = 0;
      for (int a = 0; a < nA; ++a) {
        float best = kUnpaired, bestE = kUnpaired;
        int bestB = 0;
        bool chosenHere = false;
        for (int b = 0; b < nB; ++b) {
          const float v = s(b, a);
          const float e = E[static_cast<size_t>(b) * nA + a];
          const bool clearlyBetter = v > best + kTolerance;
          // Within the tolerance the B nearer in elevation wins: after 0.50000 with elevation
          // similarity 0.87, a B with 0.49995 and 0.99 takes over. A removed entry can pass this
          // test while best is still -2, but it cannot set chosenHere, and any live entry
          // displaces it.
          const bool tieButFlatter = !clearlyBetter && v > best - kTolerance && e > bestE + kTolerance;
          if (!clearlyBetter && !tieButFlatter) continue;
          best = v;
          bestE = e;
          bestB = b;
          if (v > runningMax + kTolerance) {
            runningMax = v;
            chosenHere = true;
          }
        }
        // bestB is read only after the whole scan, so a tie settled after runningMax was raised
        // still decides the partner. Among A entries of nearly equal similarity the first in
        // azimuth order stays.
        if (chosenHere) {
          chosenA = a;
          chosenB = bestB;
        }
      }
      pairA[p] = chosenA;
      pairB[p] = chosenB;
      clearPair(chosenB, chosenA);
    }
  } else {
    // At least as many A as B: every B gets a partner; A entries above the horizon are preferred.
    for (int a = 0; a < nA; ++a) {
      if (elA[a] > 0.0f) {
        for (int b = 0; b < nB; ++b) s(b, a) += kHemisphereBias;
      }
    }
    // Records the A entries used by the greedy rounds, so that the mirror step below draws on the
    // spare ones.
    std::vector<char> paired(nA, 0);
    for (int p = 0; p < pairTotal; ++p) {
      float runningMax = kUnpaired;
      int chosenA = 0, chosenB = 0;
      for (int b = 0; b < nB; ++b) {
        float best = kUnpaired;
        int bestA = 0;
        bool chosenHere = false;
        for (int a = 0; a < nA; ++a) {
          const float v = s(b, a);
          // No elevation rule in this branch: among nearly equal A entries the first in azimuth
          // order is kept.
          if (!(v > best + kTolerance)) continue;
          best = v;
          bestA = a;
          if (v > runningMax + kTolerance) {
            runningMax = v;
            chosenHere = true;
          }
        }
        if (chosenHere) {
          chosenA = bestA;
          chosenB = b;
        }
      }
      pairA[p] = chosenA;
      pairB[p] = chosenB;
      paired[chosenA] = 1;
      clearPair(chosenB, chosenA);
    }
    // Mirrored targets should get mirrored sources: when the B directions of pairs j and k mirror
    // each other but their A directions do not, the first unpaired A entry that mirrors one of the
    // two A directions replaces the other pair's A.
    for (int j = 0; j < pairTotal; ++j) {
      for (int k = j + 1; k < pairTotal; ++k) {
        if (!isMirror(azB[pairB[k]], elB[pairB[k]], azB[pairB[j]], elB[pairB[j]])) continue;
        // Only azimuths are compared here, so A directions at opposite azimuths but different
        // elevations are left alone.
        if (azA[pairA[j]] == -azA[pairA[k]]) continue;
        for (int l = 0; l < nA; ++l) {
          if (paired[l]) continue;
          // Example at elevation 0: targets -30 and 30, microphones -35, -28 and 35. The greedy
          // rounds pair -30 with -28, then 30 with 35. The spare -35 mirrors 35, so it replaces
          // -28 and the sources become -35 and 35.
          if (isMirror(azA[l], elA[l], azA[pairA[j]], elA[pairA[j]])) {
            pairA[k] = l;
            break;
          }
          if (isMirror(azA[l], elA[l], azA[pairA[k]], elA[pairA[k]])) {
            pairA[j] = l;
            break;
          }
        }
      }
    }
  }

  // A pairCount above the number of pairs leaves the surplus output entries unwritten, so callers
  // must not read them.
  const int written = std::min(pairCount, pairTotal);
  for (int p = 0; p < written; ++p) {
    // Translates sorted positions back to the caller's numbering.
    outA[p] = orderA[pairA[p]];
    outB[p] = orderB[pairB[p]];
  }
}

// Selects up to pairCount loudspeakers and gives each the nearer of two microphones, so a
// microphone may serve many. Both microphone arrays must hold two entries; unlike matchMicLs, this
// leaves all its inputs unchanged.
void matchMicLs2mics(const float* micAzimuth_deg, const float* micElevation_deg, const float* lsAzimuth_deg,
                     const float* lsElevation_deg, int lsCount, int32_t* outMic, int32_t* outLs, int pairCount) {
  if (!micAzimuth_deg || !micElevation_deg || !lsAzimuth_deg || !lsElevation_deg || !outMic || !outLs ||
      lsCount < 1 || pairCount < 1) {
    return;
  }
  pairCount = std::min(pairCount, lsCount);
  const Vec3 mic0 = unitVector_deg(finiteOrZero(micAzimuth_deg[0]), finiteOrZero(micElevation_deg[0]));
  const Vec3 mic1 = unitVector_deg(finiteOrZero(micAzimuth_deg[1]), finiteOrZero(micElevation_deg[1]));
  std::vector<Vec3> ls(lsCount);
  for (int j = 0; j < lsCount; ++j) {
    ls[j] = unitVector_deg(finiteOrZero(lsAzimuth_deg[j]), finiteOrZero(lsElevation_deg[j]));
  }
  // With fewer pairs than loudspeakers, each reference in turn takes its nearest free loudspeaker,
  // so earlier references have priority. Two pairs use the references 30 and -150, which lie
  // opposite each other.
  if (pairCount != lsCount) {
    pairCount = std::min(pairCount, kAmbReferenceDirections);
    std::vector<char> taken(lsCount, 0);
    for (int r = 0; r < pairCount; ++r) {
      const Vec3 ref = unitVector_deg(kTwoMicRefAzimuth_deg[r], kRefElevation_deg[r]);
      float best = -2.0f;
      int bestLs = -1;
      for (int j = 0; j < lsCount; ++j) {
        if (taken[j]) continue;
        const float v = dot(ref, ls[j]);
        // Equally near loudspeakers resolve to the lowest index.
        if (v > best) {
          best = v;
          bestLs = j;
        }
      }
      // Finite unit vectors always give a value above -2, and r < lsCount leaves a free one.
      taken[bestLs] = 1;
      outLs[r] = bestLs;
    }
  } else {
    for (int j = 0; j < lsCount; ++j) outLs[j] = j;
  }
  for (int i = 0; i < pairCount; ++i) {
    const Vec3& v = ls[outLs[i]];
    // Equal distance goes to microphone 0, for example a loudspeaker straight ahead with
    // microphones at 90 and -90 degrees.
    outMic[i] = dot(v, mic1) > dot(v, mic0) ? 1 : 0;
  }
}

// Reduces an angle to (-180, 180], giving each direction one azimuth value: 270 becomes -90, while
// -180 and 540 both become 180. The exact comparisons in isMirror depend on this. Non-finite input
// gives 0.
float degModulo(float x_deg) {
  if (!std::isfinite(x_deg)) return 0.0f;
  float r = std::fmod(x_deg, 360.0f);  // exact, in (-360, 360) with the sign of x
  if (r > 180.0f) {
    r -= 360.0f;
  } else if (r <= -180.0f) {
    r += 360.0f;
  }
  return r;
}

// Writes to order the positions of the keys in ascending sequence; the sorted copies are optional
// and are skipped when null.
void sortRows(const float* keys, const int32_t* values, float* sortedKeys, int32_t* sortedValues, int32_t* order,
              int n) {
  if (!keys || !order || n < 1) return;
  // Insertion sort: stable, in place, and the lists here are short.
  auto before = [&](int32_t i, int32_t j) {
    const float a = keys[i], b = keys[j];
    // A plain comparison is false for NaN on either side and would leave numbers stuck behind it.
    // Here every number precedes NaN, and several NaN keys keep their input order.
    if (std::isnan(b)) return !std::isnan(a);
    return a < b;
  };
  for (int i = 0; i < n; ++i) {
    const int32_t idx = i;
    int k = i;
    while (k > 0 && before(idx, order[k - 1])) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = idx;
  }
  // Reads through order while writing, so the sorted arrays must not share storage with keys or
  // values.
  for (int i = 0; i < n; ++i) {
    if (sortedKeys) sortedKeys[i] = keys[order[i]];
    if (sortedValues && values) sortedValues[i] = values[order[i]];
  }
}

// Writes the index of the i-th smallest key to order[i] and leaves the keys in place: {7, 2, 5}
// gives {1, 2, 0}.
void getIntSorter(const int32_t* keys, int32_t* order, int n) {
  if (!keys || !order || n < 1) return;
  for (int i = 0; i < n; ++i) {
    int k = i;
    // Strictly less, so equal keys keep their input order.
    while (k > 0 && keys[i] < keys[order[k - 1]]) {
      order[k] = order[k - 1];
      --k;
    }
    order[k] = i;
  }
}
