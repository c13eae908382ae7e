// Ambient channel selection and microphone-loudspeaker matching: the head-tracked ring channels
// against a brute-force nearest-candidate reference and through a turn with hysteresis, every
// tie-break and preference of the greedy matching on small hand-made sets, the reduction of a
// 10-loudspeaker layout, and hostile (NaN) positions staying inside every table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "ambientchannels.h"

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float rad(float deg) { return deg * kPiF / 180.0f; }

// Azimuths (degrees) of the 36 virtual loudspeakers of the binaural renderer, in row order.
constexpr float kVirtualAz_deg[36] = {-90,  148,  30,  -30,  -68,  -107, -151, 167, 128, 96,  51,  11,
                                      4,    -30,  -62, -88,  -122, -148, 179,  153, 121, 95,  57,  31,
                                      -10,  -48,  -86, -127, -170, 148,  110,  72,  32,  -30, -147, 98};

std::vector<float> virtualAzimuths_rad() {
  std::vector<float> az(36);
  for (int i = 0; i < 36; ++i) az[i] = rad(kVirtualAz_deg[i]);
  return az;
}

struct AmbDeleter {
  void operator()(AmbChData* r) const { freeAmbChData(r); }
};
using Amb = std::unique_ptr<AmbChData, AmbDeleter>;

Amb makeAmb(int n, const std::vector<float>& azimuths_rad) {
  AmbChData* r = nullptr;
  initAmbChData(&r, n, 9);
  if (r) computeFixedAmbChData(r, azimuths_rad.data());
  return Amb(r);
}

// The decorrelator's three tables for 2n channels.
struct Tables {
  explicit Tables(int count) : target(count, -1), previous(count, -1), flags(count, 7) {}
  std::vector<int32_t> target, previous;
  std::vector<uint8_t> flags;
};

void select(AmbChData* amb, Tables& t, float yaw_deg) {
  selectAmbientCh(amb, t.target.data(), t.previous.data(), t.flags.data(), rad(yaw_deg));
}

// Angular distance in degrees, independent of the module's wrapping.
double angularDistance_deg(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

TEST(AmbChData, InitRefusesUnknownCountsAndStartsUnchosen) {
  struct Case {
    int n, candidates;
    bool ok;
  };
  for (const Case& c : {Case{3, 9, true}, Case{4, 9, true}, Case{4, 1, true}, Case{2, 9, false},
                        Case{5, 9, false}, Case{4, 0, false}, Case{4, 10, false}}) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " candidates " << c.candidates);
    AmbChData stale{};
    AmbChData* r = &stale;  // must be overwritten
    EXPECT_EQ(initAmbChData(&r, c.n, c.candidates), r);
    ASSERT_EQ(r != nullptr, c.ok);
    if (!r) continue;
    for (int i = 0; i < c.n; ++i) {
      EXPECT_EQ(r->lowerYaw[i], 100.0f);
      EXPECT_EQ(r->upperYaw[i], 100.0f);
      EXPECT_EQ(r->lowerChoice[i], 0);
      EXPECT_EQ(r->upperChoice[i], 0);
    }
    EXPECT_EQ(freeAmbChData(r), nullptr);
  }
  EXPECT_EQ(freeAmbChData(nullptr), nullptr);
}

TEST(AmbChData, NominalAzimuthsAndRingCandidates) {
  const std::vector<float> az = virtualAzimuths_rad();
  struct Case {
    int n;
    float lower[4], upper[4];
  };
  for (const Case& c : {Case{3, {0, 120, -120}, {60, 180, -60}},
                        Case{4, {67.5f, 157.5f, -112.5f, -22.5f}, {22.5f, 112.5f, -157.5f, -67.5f}}}) {
    SCOPED_TRACE(c.n);
    Amb amb = makeAmb(c.n, az);
    ASSERT_TRUE(amb);
    for (int i = 0; i < c.n; ++i) {
      EXPECT_NEAR(amb->lowerAzimuths[i], rad(c.lower[i]), 1e-6f) << i;
      EXPECT_NEAR(amb->upperAzimuths[i], rad(c.upper[i]), 1e-6f) << i;
      EXPECT_GT(amb->lowerAzimuths[i], -kPiF);
      EXPECT_LE(amb->upperAzimuths[i], kPiF);
    }
    for (int i = 0; i < 9; ++i) {
      EXPECT_EQ(amb->lowerCandidates[i], az[3 + i]);
      EXPECT_EQ(amb->upperCandidates[i], az[24 + i]);
    }
  }
  // 180 degrees is compared with the single-precision pi, so it stays +pi rather than -pi.
  Amb three = makeAmb(3, az);
  EXPECT_EQ(three->upperAzimuths[1], 3.1415927f);
}

// The turn sequence of the binaural renderer with four channels per ring: the first choice at yaw
// 0 overwrites the decorrelator's built-in eight-channel map, a 5 degree turn moves nothing, a
// 12 degree turn moves exactly the channels whose nearest candidate changed, and turning back to 5
// degrees keeps them there (hysteresis).
TEST(SelectAmbientCh, TurnSequenceWithHysteresis) {
  Amb amb = makeAmb(4, virtualAzimuths_rad());
  ASSERT_TRUE(amb);
  // The decorrelator starts from its built-in eight-channel map, which is not the yaw-0 choice.
  DecorrData* decorr = nullptr;
  initDecorrData(&decorr, 512, 4096, 8, 1);
  ASSERT_NE(decorr, nullptr);
  Tables t(8);
  t.target.assign(decorr->target, decorr->target + 8);
  decorr = freeDecorrData(decorr);
  const std::vector<int32_t> builtInMap = {10, 8, 5, 3, 32, 30, 27, 25};
  ASSERT_EQ(t.target, builtInMap);

  const std::vector<int32_t> atZero = {10, 7, 5, 3, 32, 30, 28, 26};
  select(amb.get(), t, 0.0f);
  EXPECT_EQ(t.target, atZero);
  EXPECT_EQ(t.previous, builtInMap);
  // Lower channel 3 keeps candidate 0 (loudspeaker 3), so it does not move and keeps the start yaw.
  EXPECT_EQ(t.flags, (std::vector<uint8_t>{1, 1, 1, 0, 1, 1, 1, 1}));
  EXPECT_EQ(amb->lowerYaw[3], 100.0f);

  select(amb.get(), t, 5.0f);
  EXPECT_EQ(t.target, atZero);
  EXPECT_EQ(t.previous, atZero);
  EXPECT_EQ(t.flags, std::vector<uint8_t>(8, 0));

  // At 12 degrees lower channel 1 (157.5 - 12 = 145.5) is nearer 128 than 167, and upper channel 0
  // (22.5 - 12 = 10.5) nearer -10 than 32. Every other channel keeps its loudspeaker and its yaw.
  select(amb.get(), t, 12.0f);
  EXPECT_EQ(t.target, (std::vector<int32_t>{10, 8, 5, 3, 24, 30, 28, 26}));
  EXPECT_EQ(t.previous, atZero);
  EXPECT_EQ(t.flags, (std::vector<uint8_t>{0, 1, 0, 0, 1, 0, 0, 0}));
  const float y12 = rad(12.0f);
  EXPECT_EQ(amb->lowerYaw[1], y12);
  EXPECT_EQ(amb->upperYaw[0], y12);
  for (int i : {0, 2}) EXPECT_EQ(amb->lowerYaw[i], 0.0f) << i;
  for (int i : {1, 2, 3}) EXPECT_EQ(amb->upperYaw[i], 0.0f) << i;
  EXPECT_EQ(amb->lowerYaw[3], 100.0f);

  // Back at 5 degrees the moved channels' nearest candidates are their old ones again, but their
  // last move was only 7 degrees ago.
  select(amb.get(), t, 5.0f);
  EXPECT_EQ(t.target, (std::vector<int32_t>{10, 8, 5, 3, 24, 30, 28, 26}));
  EXPECT_EQ(t.flags, std::vector<uint8_t>(8, 0));

  // Across +-180 the turn is 2 degrees, not 358: nothing is re-examined.
  select(amb.get(), t, 179.0f);
  const std::vector<int32_t> at179 = t.target;
  select(amb.get(), t, -179.0f);
  EXPECT_EQ(t.target, at179);
  EXPECT_EQ(t.flags, std::vector<uint8_t>(8, 0));
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(amb->lowerYaw[i], rad(-179.0f)) << i;
    EXPECT_NE(amb->upperYaw[i], rad(-179.0f)) << i;
  }
}

// A fresh record chooses, for any yaw, the candidate at the smallest angular distance from each
// channel's head-relative azimuth; the yaws need the wrap across +-180 for some channels.
TEST(SelectAmbientCh, FreshChoiceIsTheNearestCandidate) {
  const std::vector<float> az = virtualAzimuths_rad();
  for (int n : {3, 4}) {
    for (float yaw : {0.3f, -40.3f, 33.3f, 95.3f, 179.3f, -179.3f, -123.3f}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " yaw " << yaw);
      Amb amb = makeAmb(n, az);
      ASSERT_TRUE(amb);
      Tables t(2 * n);
      select(amb.get(), t, yaw);
      for (int ch = 0; ch < 2 * n; ++ch) {
        const bool upper = ch >= n;
        const float channel_deg = (upper ? amb->upperAzimuths[ch - n] : amb->lowerAzimuths[ch]) * 180.0f / kPiF;
        const int first = upper ? 24 : 3;
        int best = first;
        for (int j = first; j < first + 9; ++j) {
          if (angularDistance_deg(channel_deg - yaw, kVirtualAz_deg[j]) <
              angularDistance_deg(channel_deg - yaw, kVirtualAz_deg[best])) {
            best = j;
          }
        }
        EXPECT_EQ(t.target[ch], best) << "channel " << ch;
        EXPECT_EQ(t.flags[ch], best != first ? 1 : 0) << "channel " << ch;
      }
    }
  }
}

TEST(SelectAmbientCh, EquidistantCandidatesGoToTheLowerOne) {
  // Lower channel 0 of n = 3 sits at 0; candidates 0 and 1 lie 0.5 rad either side of it, all
  // others far away. Whichever side candidate 0 is on, it wins the tie.
  for (float first : {-0.5f, 0.5f}) {
    SCOPED_TRACE(first);
    std::vector<float> az(36, 3.0f);
    az[3] = first;
    az[4] = -first;
    Amb amb = makeAmb(3, az);
    ASSERT_TRUE(amb);
    Tables t(6);
    select(amb.get(), t, 0.0f);
    EXPECT_EQ(t.target[0], 3);
  }
}

TEST(SelectAmbientCh, NonFiniteYawMovesNothingAndStaysInRange) {
  Amb amb = makeAmb(4, virtualAzimuths_rad());
  ASSERT_TRUE(amb);
  Tables t(8);
  select(amb.get(), t, 30.0f);
  const std::vector<int32_t> before = t.target;
  for (float yaw : {kNaN, kInf, -kInf, 1e30f}) {
    SCOPED_TRACE(yaw);
    selectAmbientCh(amb.get(), t.target.data(), t.previous.data(), t.flags.data(), yaw);
    EXPECT_EQ(t.target, before);
    EXPECT_EQ(t.flags, std::vector<uint8_t>(8, 0));
  }
  selectAmbientCh(nullptr, t.target.data(), t.previous.data(), t.flags.data(), 0.0f);
}

TEST(DegModulo, WrapsIntoHalfOpenRange) {
  struct Case {
    float in, out;
  };
  for (const Case& c : {Case{0, 0}, Case{180, 180}, Case{-180, 180}, Case{181, -179}, Case{-181, 179},
                        Case{359.5f, -0.5f}, Case{720, 0}, Case{-540, 180}, Case{1e9f, -80},
                        Case{kNaN, 0}, Case{kInf, 0}, Case{-kInf, 0}}) {
    EXPECT_EQ(degModulo(c.in), c.out) << c.in;
  }
}

TEST(SortRows, StableArgsortOfFloatAndIntKeys) {
  const float keys[6] = {2, -1, 2, kNaN, -1, 0};
  const int32_t values[6] = {10, 11, 12, 13, 14, 15};
  float sortedKeys[6];
  int32_t sortedValues[6], order[6];
  sortRows(keys, values, sortedKeys, sortedValues, order, 6);
  const int32_t expected[6] = {1, 4, 5, 0, 2, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(order[i], expected[i]) << i;
    EXPECT_EQ(sortedValues[i], 10 + expected[i]) << i;
    if (i < 5) {
      EXPECT_EQ(sortedKeys[i], keys[expected[i]]) << i;
    }
  }
  EXPECT_TRUE(std::isnan(sortedKeys[5]));

  const int32_t intKeys[5] = {3, 1, 3, 2, 1};
  int32_t intOrder[5];
  getIntSorter(intKeys, intOrder, 5);
  EXPECT_EQ(std::vector<int32_t>(intOrder, intOrder + 5), (std::vector<int32_t>{1, 4, 3, 0, 2}));
}

struct Dir {
  float az, el;  // degrees
};

// Runs matchMicLs on copies and returns the pairs as (A, B) caller indices in formation order.
std::vector<std::pair<int, int>> match(const std::vector<Dir>& a, const std::vector<Dir>& b, int pairCount) {
  std::vector<float> aAz, aEl, bAz, bEl;
  for (const Dir& d : a) aAz.push_back(d.az), aEl.push_back(d.el);
  for (const Dir& d : b) bAz.push_back(d.az), bEl.push_back(d.el);
  std::vector<int32_t> outA(pairCount + 2, -7), outB(pairCount + 2, -7);
  matchMicLs(aAz.data(), aEl.data(), static_cast<int>(a.size()), bAz.data(), bEl.data(), static_cast<int>(b.size()),
             outA.data(), outB.data(), pairCount);
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < pairCount + 2; ++i) {
    if (outA[i] == -7 && outB[i] == -7) break;
    pairs.emplace_back(outA[i], outB[i]);
  }
  return pairs;
}

using Pairs = std::vector<std::pair<int, int>>;

// Each case isolates one rule; the comment names the outcome a matching without that rule gives.
TEST(MatchMicLs, TieBreaksPreferencesAndMirrorCorrection) {
  struct Case {
    const char* name;
    std::vector<Dir> a, b;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      // One of each pairs however far apart.
      {"single pair", {{0, 0}}, {{180, 0}}, {{0, 0}}},
      {"single pair, pole to pole", {{10, -90}}, {{-20, 90}}, {{0, 0}}},
      // nA < nB. Two equally good A entries: the first in azimuth order (A1 at 0) goes first, not
      // the caller's first (A0 at 90).
      {"equal A in azimuth order", {{90, 0}, {0, 0}}, {{80, 0}, {10, 0}, {-100, 0}}, {{1, 1}, {0, 0}}},
      // Similarities 0.99996 (A1 at -0.5) and 0.99999 (A0 at 0.3) are within 1e-4: the earlier A1
      // wins B0. Exact comparison would give A0 B0 first.
      {"A tolerance", {{0.3f, 0}, {-0.5f, 0}}, {{0, 0}, {100, 0}, {-100, 0}}, {{1, 0}, {0, 1}}},
      // Equal similarity 0.5 to B0 (60, 0) and B1 (0, 60): the one at the same elevation wins,
      // although B1 comes first in azimuth order.
      {"elevation similarity", {{0, 0}}, {{60, 0}, {0, 60}}, {{0, 0}}},
      // Equal similarity and elevation: the earlier B in azimuth order (-60, caller's B1).
      {"equal B in azimuth order", {{0, 0}}, {{60, 0}, {-60, 0}}, {{0, 1}}},
      // A below the horizon gets +0.01 and goes first; without it A0 (caller order, same azimuth)
      // would take B0. A0 then ties between +-90 and takes -90, the earlier one.
      {"below-horizon A first", {{0, 5}, {0, -5}}, {{0, 0}, {90, 0}, {-90, 0}}, {{1, 0}, {0, 2}}},
      // nA >= nB. A above the horizon gets +0.01; without it A0 (first) would win.
      {"above-horizon A first", {{0, -5}, {0, 5}}, {{0, 0}}, {{1, 0}}},
      // B1 at -0.5 comes first in azimuth order and its similarity is within 1e-4 of B0's.
      {"B tolerance", {{0, 0}, {100, 0}, {-100, 0}}, {{0.3f, 0}, {-0.5f, 0}}, {{0, 1}, {1, 0}}},
      // B at +-30 mirror each other. Greedy: B -30 takes A -30, then B 30 takes A 29.5 (first in
      // azimuth order, within 1e-4 of A 30). A 30, unpaired, mirrors the first pair's A, so the
      // second pair takes it.
      {"mirror: later pair corrected", {{-30, 0}, {29.5f, 0}, {30, 0}}, {{30, 0}, {-30, 0}}, {{0, 1}, {2, 0}}},
      // Greedy: B -30 takes A -30.5, B 30 takes A 30. A -30, unpaired, mirrors the second pair's A,
      // so the first pair takes it.
      {"mirror: earlier pair corrected", {{-30.5f, 0}, {-30, 0}, {30, 0}}, {{30, 0}, {-30, 0}}, {{1, 1}, {2, 0}}},
      // Elevated mirror source: B -30 first takes the near A (-40, 0); A (-30, 40) mirrors the
      // second pair's A (30, 40) and replaces it in the first pair.
      {"mirror: elevated", {{30, 40}, {-30, 40}, {-40, 0}}, {{30, 0}, {-30, 0}}, {{1, 1}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int pairCount = static_cast<int>(std::min(c.a.size(), c.b.size()));
    EXPECT_EQ(match(c.a, c.b, pairCount), c.expected);
  }
}

TEST(MatchMicLs, WrapsCallerAzimuthsInPlaceAndCapsPairs) {
  float aAz[5] = {190, -180, 540, kNaN, 765};
  const float aEl[5] = {0, 0, kNaN, 0, -kInf};
  float bAz[3] = {-370, 0, 90};
  const float bEl[3] = {0, 0, 0};
  int32_t outA[6], outB[6];
  std::fill_n(outA, 6, -7);
  std::fill_n(outB, 6, -7);
  matchMicLs(aAz, aEl, 5, bAz, bEl, 3, outA, outB, 6);
  const float wrappedA[5] = {-170, 180, 180, 0, 45};
  const float wrappedB[3] = {-10, 0, 90};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(aAz[i], wrappedA[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bAz[i], wrappedB[i]) << i;
  // The NaN azimuth became 0, a perfect pair with B at 0, formed first. Then B 90 takes A 45 (its
  // elevation -inf counts as 0) and B -10 takes A -170. Three pairs at most; the rest untouched.
  const int32_t expectedA[6] = {3, 4, 0, -7, -7, -7};
  const int32_t expectedB[6] = {1, 2, 0, -7, -7, -7};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(outA[i], expectedA[i]) << i;
    EXPECT_EQ(outB[i], expectedB[i]) << i;
  }
}

TEST(MatchMicLs2mics, SidesReductionAndTies) {
  const float micAz[2] = {90, -90}, micEl[2] = {0, 0};
  struct Case {
    const char* name;
    std::vector<Dir> ls;
    int pairCount;
    std::vector<int32_t> ls_out, mic_out;
  };
  const std::vector<Case> cases = {
      // As many pairs as loudspeakers: in order; the left half gets microphone 0 (at +90).
      {"in order", {{30, 0}, {-30, 0}, {110, 0}, {-110, 0}, {150, 20}}, 5, {0, 1, 2, 3, 4}, {0, 1, 0, 1, 0}},
      // Too many pairs are capped at the loudspeaker count.
      {"capped", {{30, 0}, {-30, 0}}, 4, {0, 1}, {0, 1}},
      // Reduction of the 10-loudspeaker layout by the references 30, -150, -30, 150.
      {"reduced",
       {{30, 0}, {-30, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}, {45, 30}, {-45, 30}, {135, 30}, {-135, 30}},
       4,
       {0, 5, 1, 4},
       {0, 1, 1, 0}},
      // Loudspeakers 0 and 1 are equally close to the reference 30: the lower index wins either way.
      {"tie, lower first", {{30, -20}, {30, 20}, {-150, 0}}, 1, {0}, {0}},
      {"tie, upper first", {{30, 20}, {30, -20}, {-150, 0}}, 1, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> az, el;
    for (const Dir& d : c.ls) az.push_back(d.az), el.push_back(d.el);
    std::vector<int32_t> outMic(c.pairCount + 1, -7), outLs(c.pairCount + 1, -7);
    matchMicLs2mics(micAz, micEl, az.data(), el.data(), static_cast<int>(c.ls.size()), outMic.data(), outLs.data(),
                    c.pairCount);
    const size_t n = c.ls_out.size();
    EXPECT_EQ(std::vector<int32_t>(outLs.begin(), outLs.begin() + n), c.ls_out);
    EXPECT_EQ(std::vector<int32_t>(outMic.begin(), outMic.begin() + n), c.mic_out);
    for (size_t i = n; i < outLs.size(); ++i) EXPECT_EQ(outLs[i], -7) << i;
  }
}

// A FixedSpacData holding only what the matching reads: microphone positions and loudspeakers.
struct Layout {
  std::vector<float> micX, micY, micZ, lsAz, lsEl;
  FixedSpacData fixed{};

  Layout(const std::vector<Dir>& mics, const std::vector<Dir>& speakers) {
    for (const Dir& m : mics) {
      const float r = 0.02f;  // metres
      micX.push_back(r * std::cos(rad(m.az)) * std::cos(rad(m.el)));
      micY.push_back(r * std::sin(rad(m.az)) * std::cos(rad(m.el)));
      micZ.push_back(r * std::sin(rad(m.el)));
    }
    for (const Dir& s : speakers) lsAz.push_back(rad(s.az)), lsEl.push_back(rad(s.el));
    fixed.micX = micX.data();
    fixed.micY = micY.data();
    fixed.micZ = micZ.data();
    fixed.micCount = static_cast<int>(mics.size());
    fixed.speakerAzimuth = lsAz.data();
    fixed.speakerElevation = lsEl.data();
    fixed.speakerCount = static_cast<int>(speakers.size());
  }
};

// A SynthesisData holding only what the matching reads and writes: one decorrelator per entry of
// `source`, inputCount input channels.
SynthesisData synthFor(std::vector<int32_t>& source, int inputCount) {
  SynthesisData s{};
  s.decorrelatorSource = source.data();
  s.numDecorrelators = static_cast<int32_t>(source.size());
  s.numInputChannels = inputCount;
  return s;
}

// A DecorrData holding only the target table the matching writes.
DecorrData decorrTargets(std::vector<int32_t>& target) {
  DecorrData d{};
  d.target = target.data();
  d.count = static_cast<int32_t>(target.size());
  return d;
}

const std::vector<Dir> kTenLs = {{30, 0},  {-30, 0}, {90, 0},   {-90, 0},  {150, 0},
                                 {-150, 0}, {45, 30}, {-45, 30}, {135, 30}, {-135, 30}};
const std::vector<Dir> kEightMicRing = {{0, 0},   {45, 0},  {90, 0},  {135, 0},
                                        {180, 0}, {-135, 0}, {-90, 0}, {-45, 0}};

TEST(MatchMicLsForAmbient, ReducedAndTwoMicrophoneLayouts) {
  struct Case {
    const char* name;
    std::vector<Dir> mics;
    int K;
    std::vector<int32_t> target, source;
  };
  const std::vector<Case> cases = {
      // Four decorrelators, eight microphones: the loudspeakers nearest 30, 90, 150 and -150 (0, 2, 4,
      // 5), in index order although the matching forms 90 first; each with its nearest microphone.
      {"K 4, M 8", kEightMicRing, 4, {0, 2, 4, 5}, {1, 2, 3, 5}},
      // Two microphones at +-90: no reduction by references of the first list; the two-microphone
      // list picks 8 of the 10 loudspeakers (all but 7 and 8), left ones on microphone 0.
      {"K 8, M 2", {{90, 0}, {-90, 0}}, 8, {0, 1, 2, 3, 4, 5, 6, 9}, {0, 1, 0, 1, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Layout layout(c.mics, kTenLs);
    std::vector<int32_t> target(c.K, -7), source(c.K, -7);
    DecorrData decorr = decorrTargets(target);
    SynthesisData synth = synthFor(source, static_cast<int>(c.mics.size()));
    matchMicLsForAmbient(&layout.fixed, &decorr, &synth);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(source, c.source);
  }
}

// Microphones placed at the ambient channels' own matching directions, in a shuffled order, come
// back as each channel's source; with fewer microphones than channels the unpaired channels keep
// their entries.
TEST(SelectMicsForAmbientInBinaural, MicrophonesAtTheChannelDirections) {
  const std::vector<float> az = virtualAzimuths_rad();
  struct Case {
    int n;
    std::vector<int> channelOfMic;
  };
  for (const Case& c : {Case{4, {5, 0, 7, 2, 6, 1, 3, 4}}, Case{3, {4, 1, 5, 0, 3, 2}}, Case{4, {6, 1, 3}}}) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " mics " << c.channelOfMic.size());
    Amb amb = makeAmb(c.n, az);
    ASSERT_TRUE(amb);
    std::vector<Dir> mics;
    for (int ch : c.channelOfMic) {
      const bool upper = ch >= c.n;
      const float a = (upper ? amb->upperAzimuths[ch - c.n] : amb->lowerAzimuths[ch]) * 180.0f / kPiF;
      mics.push_back({a, upper ? 35.2644f : -35.2644f});
    }
    Layout layout(mics, {});
    const int K = 2 * c.n;
    std::vector<int32_t> source(K, -7);
    SynthesisData synth = synthFor(source, layout.fixed.micCount);
    selectMicsForAmbientInBinaural(amb.get(), &layout.fixed, &synth);
    std::vector<int32_t> expected(K, -7);
    for (size_t m = 0; m < c.channelOfMic.size(); ++m) expected[c.channelOfMic[m]] = static_cast<int32_t>(m);
    EXPECT_EQ(source, expected);
  }
}

// Position components below 1e-5 m count as 0: microphone 0 at (-3e-6, 0.02, 0) lies at exactly
// +90 degrees, so a loudspeaker straight ahead is as close to it as to microphone 1 at -90 and
// stays on microphone 0. Taken at face value it would lie behind +90 and lose the loudspeaker.
TEST(MatchMicLsForAmbient, TinyPositionComponentsCountAsZero) {
  Layout layout({{90, 0}, {-90, 0}}, {{0, 0}, {30, 0}, {-30, 0}});
  layout.micX = {-3e-6f, 0.0f};
  layout.micY = {0.02f, -0.02f};
  layout.micZ = {0.0f, 0.0f};
  layout.fixed.micX = layout.micX.data();
  layout.fixed.micY = layout.micY.data();
  layout.fixed.micZ = layout.micZ.data();
  std::vector<int32_t> target(3, -7), source(3, -7);
  DecorrData decorr = decorrTargets(target);
  SynthesisData synth = synthFor(source, 2);
  matchMicLsForAmbient(&layout.fixed, &decorr, &synth);
  EXPECT_EQ(target, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(source, (std::vector<int32_t>{0, 0, 1}));
}

// A single microphone at the nadir is equally close to every lower channel (they are matched at
// -35.26 degrees, the upper ones at +35.26) and feeds the first of them in azimuth order, lower
// channel 2 at -112.5 degrees.
TEST(SelectMicsForAmbientInBinaural, NadirMicrophoneFeedsALowerChannel) {
  Amb amb = makeAmb(4, virtualAzimuths_rad());
  ASSERT_TRUE(amb);
  Layout layout({{0, -90}}, {});
  std::vector<int32_t> source(8, -7);
  SynthesisData synth = synthFor(source, 1);
  selectMicsForAmbientInBinaural(amb.get(), &layout.fixed, &synth);
  EXPECT_EQ(source, (std::vector<int32_t>{-7, -7, 0, -7, -7, -7, -7, -7}));
}

// NaN microphone positions and loudspeaker angles (decoded metadata) and a microphone table shorter
// than the input count keep every written index inside its table.
TEST(AmbientMatching, HostilePositionsStayInRange) {
  Amb amb = makeAmb(4, virtualAzimuths_rad());
  ASSERT_TRUE(amb);
  struct Case {
    const char* name;
    int mics, inputCount, poisonEvery;
  };
  for (const Case& c : {Case{"all NaN", 8, 8, 1}, Case{"some NaN", 8, 8, 3}, Case{"two NaN", 2, 2, 1},
                        Case{"short table", 3, 8, 0}, Case{"fewer inputs", 8, 4, 0}}) {
    SCOPED_TRACE(c.name);
    std::vector<Dir> mics(kEightMicRing.begin(), kEightMicRing.begin() + c.mics);
    Layout layout(mics, kTenLs);
    const int usable = std::min(c.mics, c.inputCount);
    for (int m = 0; c.poisonEvery && m < c.mics; m += c.poisonEvery) {
      layout.micX[m] = kNaN;
      layout.micZ[m] = (m % 2) ? kInf : kNaN;
    }
    for (int j = 0; c.poisonEvery && j < 10; j += c.poisonEvery + 1) {
      layout.lsAz[j] = kNaN;
      layout.lsEl[j] = -kInf;
    }

    std::vector<int32_t> source(8, -7);
    SynthesisData synth = synthFor(source, c.inputCount);
    selectMicsForAmbientInBinaural(amb.get(), &layout.fixed, &synth);
    int written = 0;
    for (int32_t s : source) {
      if (s == -7) continue;
      ++written;
      EXPECT_GE(s, 0);
      EXPECT_LT(s, usable);
    }
    EXPECT_EQ(written, std::min(8, usable));

    for (int K : {4, 8}) {
      std::vector<int32_t> target(K, -7), src(K, -7);
      DecorrData decorr = decorrTargets(target);
      SynthesisData synth = synthFor(src, c.inputCount);
      matchMicLsForAmbient(&layout.fixed, &decorr, &synth);
      for (int i = 0; i < K; ++i) {
        if (target[i] == -7) continue;
        EXPECT_GE(target[i], 0);
        EXPECT_LT(target[i], 10);
        EXPECT_GE(src[i], 0);
        EXPECT_LT(src[i], usable);
      }
      EXPECT_NE(target[0], -7);
    }
  }
  // A decorrelator table shorter than the 2n ambient channels: only its own entries are written
  // (ASan watches the end of the table), each with the microphone at that channel's direction.
  {
    std::vector<Dir> mics;
    for (int ch = 0; ch < 8; ++ch) {
      const bool upper = ch >= 4;
      const float a = (upper ? amb->upperAzimuths[ch - 4] : amb->lowerAzimuths[ch]) * 180.0f / kPiF;
      mics.push_back({a, upper ? 35.2644f : -35.2644f});
    }
    Layout layout(mics, {});
    std::vector<int32_t> source(4, -7);
    SynthesisData synth = synthFor(source, 8);
    selectMicsForAmbientInBinaural(amb.get(), &layout.fixed, &synth);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(source[i] == -7 || source[i] == i) << i;
  }
  // More decorrelators requested than the DecorrData holds: only its own targets are written.
  {
    Layout layout(kEightMicRing, kTenLs);
    std::vector<int32_t> target(4, -7), source(8, -7);
    DecorrData decorr = decorrTargets(target);
    SynthesisData synth = synthFor(source, 8);
    matchMicLsForAmbient(&layout.fixed, &decorr, &synth);
    for (int i = 0; i < 4; ++i) EXPECT_NE(target[i], -7) << i;
    for (int i = 4; i < 8; ++i) EXPECT_EQ(source[i], -7) << i;
  }
  matchMicLsForAmbient(nullptr, nullptr, nullptr);
  selectMicsForAmbientInBinaural(nullptr, nullptr, nullptr);
  {
    // A record without a source table is refused as well.
    SynthesisData empty{};
    empty.numDecorrelators = 4;
    empty.numInputChannels = 4;
    Layout layout(kEightMicRing, kTenLs);
    std::vector<int32_t> target(4, -7);
    DecorrData decorr = decorrTargets(target);
    matchMicLsForAmbient(&layout.fixed, &decorr, &empty);
    selectMicsForAmbientInBinaural(amb.get(), &layout.fixed, &empty);
    EXPECT_EQ(target, std::vector<int32_t>(4, -7));
  }
}

}  // namespace
