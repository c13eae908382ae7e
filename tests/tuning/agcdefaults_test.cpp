// The ten default AGC parameter sets against the design's table, field by field.
#include "agcdefaults.h"

#include <gtest/gtest.h>

#include <vector>

using namespace devconfig;

namespace {

// Holds the default AGC records to a second, hand-written copy of their values. Each table row
// keeps what varies between records, while values that are constant or follow from the mode are
// spelled out in the test that compares them. ExpectedShape rebuilds the frequency curves by rule,
// so a wrong entry in the code under test cannot repeat itself here. The remaining tests check the
// lookup by processor and its order, two relations between records, and the shape builders on
// their own.
struct Row {
  int processor, mode;
  float fastGainDefault, fastHighPoint, fastKneePoint, slowHighPoint, slowKneePoint;
  int bassPowerBands;
  float bassMargin, bassRelease;
  std::vector<int> satBandLimit;
  std::vector<float> satMargin;
  float satRelease;
  // Number from 1 to 4 that is handed to ExpectedShape, so the row need not list 32 values.
  int shape;
  // Chooses which three curves satMarginDirShape must hold: the directional ones when true, zeros
  // when false.
  bool directional;
};

// The design's table, records 1 to 10.
const std::vector<Row>& Table() {
  // Position is identity here: record n is compared with rows[n - 1], so a row that is inserted or
  // moved shifts every row after it.
  static const std::vector<Row> rows = {
      {0, 4, 0, -6, -6.1f, -32.9f, -49.8f, 4, -23, 0, {19, 24, 31}, {-11, -4.3f, 1.5f}, 0, 1, false},
      {0, 0, 20, 12.3f, -35.4f, -20, -31.7f, 4, -23, 0, {19, 24, 31}, {-11, -4.3f, 1.5f}, 0, 1, false},
      {1, 4, 0, -9, -9.1f, -32.9f, -49.8f, 4, -23, 0, {19, 24, 31}, {-11, -4.3f, 1.5f}, 0, 1, true},
      {1, 0, 20, 11.3f, -40, -24, -38, 4, -23, 0, {19, 24, 31}, {-11, -4.3f, 1.5f}, 0, 1, true},
      {4,
       4,
       0,
       -9,
       -9.1f,
       -32.9f,
       -49.8f,
       9,
       -22,
       0.9655f,
       {23, 27, 31},
       {-11, -4.3f, 1.5f},
       0.7893f,
       2,
       true},
      {4, 0, 28, 9, -41, -30, -45, 9, -19, 0.9655f, {23, 27, 31}, {-7, 0, 5}, 0.7893f, 2, true},
      {6,
       4,
       0,
       -9,
       -9.1f,
       -32.9f,
       -49.8f,
       4,
       -22,
       0.9826f,
       {19, 24, 31},
       {-11, -4.3f, 1.5f},
       0.8884f,
       3,
       true},
      {6, 0, 28, 9, -41, -30, -45, 4, -19, 0.9826f, {19, 24, 31}, {-7, 0, 5}, 0.8884f, 3, true},
      {2, 4, 0, -7, -7.1f, -32.9f, -49.8f, 4, -24, 0, {19, 24, 31}, {-9.5f, -3.3f, 2}, 0, 1, true},
      {3, 4, 0, -7, -7.1f, -32.9f, -49.8f, 2, -24, 0, {14, 19, 26}, {-9.5f, -3.3f, 2}, 0, 4, true},
  };
  return rows;
}

// Builds 32 bands as steps from the shape number. Shape 1, for example, gives -15 for bands 0 to
// 3, -3 for bands 4 to 9 and 0 from band 10. A number outside 1 to 4 leaves 32 zeros.
std::vector<float> ExpectedShape(int shape) {
  std::vector<float> v(32, 0.0f);
  for (int b = 0; b < 32; ++b) {
    if (shape == 1) v[b] = b <= 3 ? -15.0f : b <= 9 ? -3.0f : 0.0f;
    if (shape == 2) v[b] = b <= 8 ? -20.0f : 0.0f;
    if (shape == 3) v[b] = b <= 3 ? -20.0f : 0.0f;
    if (shape == 4) v[b] = b <= 1 ? -15.0f : b <= 4 ? -3.0f : 0.0f;
  }
  return v;
}

TEST(AgcDefaults, RecordsEqualTheTable) {
  const std::vector<std::vector<float>> dir = {
      {0, 0, 0, 0.5f, 0.5f, 1, 1.5f, 1.5f, 2, 2, 2, 1.5f, 1, 0.5f, 0.25f, 0, 0, 0},
      {0, 0, 0, 1, 1.5f, 2, 3, 3.5f, 4, 4, 4, 3.5f, 3, 2, 1, 0, 0, 0},
      {0, 0, 0, 1, 1.5f, 2, 3, 4, 5, 5, 5, 4, 3, 2, 1.5f, 0.5f, 0, 0}};
  // Non-directional records must still hold three curves of 18 values; an empty vector would not
  // compare equal.
  const std::vector<std::vector<float>> zero(3, std::vector<float>(18, 0.0f));
  for (int n = 1; n <= 10; ++n) {
    SCOPED_TRACE(n);
    const Row& r = Table()[n - 1];
    const AgcParameters* a = DefaultAgcRecord(n);
    // Must be fatal, because the lines below dereference the pointer.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->AgcProcessor, r.processor);
    EXPECT_EQ(a->AgcMode, r.mode);
    EXPECT_EQ(a->pwBandFrequencyShape, ExpectedShape(r.shape));
    EXPECT_EQ(a->frameCounterInit, 1);
    // Floats are compared exactly from here on, so a record value has to be the same float as the
    // table's literal, not merely a close result of arithmetic.
    EXPECT_EQ(a->fastGainDefault, r.fastGainDefault);
    EXPECT_EQ(a->fastGainIncrease, r.mode == 4 ? 0.6f : 1.2f);
    EXPECT_EQ(a->fastGainDecrease, r.mode == 4 ? 2.0f : 4.0f);
    EXPECT_EQ(a->fastHighPoint, r.fastHighPoint);
    EXPECT_EQ(a->fastKneePoint, r.fastKneePoint);
    EXPECT_EQ(a->fastGainMin, -24.0f);
    EXPECT_EQ(a->slowGainIncrease, 0.7f);
    EXPECT_EQ(a->slowGainDecrease, 1.5f);
    EXPECT_EQ(a->slowHighPoint, r.slowHighPoint);
    EXPECT_EQ(a->slowKneePoint, r.slowKneePoint);
    EXPECT_EQ(a->slowHysteresis, 10.0f);
    EXPECT_EQ(a->slowGainMin, r.mode == 4 ? 0.0f : -45.0f);
    EXPECT_EQ(a->bassPowerBands, r.bassPowerBands);
    EXPECT_EQ(a->bassMargin, r.bassMargin);
    EXPECT_EQ(a->bassRelease, r.bassRelease);
    EXPECT_EQ(a->satBandLimit, r.satBandLimit);
    EXPECT_EQ(a->satMargin, r.satMargin);
    EXPECT_EQ(a->satMarginDirShape, r.directional ? dir : zero);
    EXPECT_EQ(a->satRelease, r.satRelease);
    // Repeats three values as literals, so a slip in a mode 4 row of the table fails even if the
    // record has the same slip.
    if (r.mode == 4) {
      EXPECT_EQ(a->fastGainDefault, 0.0f);
      EXPECT_EQ(a->slowHighPoint, -32.9f);
      EXPECT_EQ(a->slowKneePoint, -49.8f);
    }
  }
  // Record numbers start at 1, and both neighbours of the range 1 to 10 answer null.
  EXPECT_EQ(DefaultAgcRecord(0), nullptr);
  EXPECT_EQ(DefaultAgcRecord(11), nullptr);
}

TEST(AgcDefaults, AnswerOrder) {
  struct Case {
    int processor;
    std::vector<int> records;
  };
  // Mode 0 comes before mode 4, the reverse of the record numbers: processor 0 answers record 2,
  // then 1. Processors 2 and 3 have a mode 4 record only.
  const std::vector<Case> cases = {{0, {2, 1}}, {1, {4, 3}}, {2, {9}}, {3, {10}}, {4, {6, 5}},
                                   {5, {}},     {6, {8, 7}}, {7, {}},  {-1, {}},  {100, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processor);
    std::vector<const AgcParameters*> got = DefaultAgcParameters(c.processor);
    ASSERT_EQ(got.size(), c.records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      // Compares addresses, so the lookup has to hand out the records themselves and not copies.
      EXPECT_EQ(got[i], DefaultAgcRecord(c.records[i]));
      EXPECT_EQ(got[i]->AgcProcessor, c.processor);
    }
    if (got.size() == 2) {
      EXPECT_EQ(got[0]->AgcMode, 0);
      EXPECT_EQ(got[1]->AgcMode, 4);
    }
  }
}

TEST(AgcDefaults, ModeFourKneeIsOneTenthBelowTheHighPoint) {
  int modeFour = 0;
  for (int n = 1; n <= 10; ++n) {
    const AgcParameters* a = DefaultAgcRecord(n);
    // Mode 0 records have a far wider gap, such as 12.3 to -35.4 in record 2.
    if (a->AgcMode != 4) continue;
    ++modeFour;
    SCOPED_TRACE(n);
    // A tolerance is needed because -9 minus -9.1f is not exactly 0.1f in float arithmetic.
    EXPECT_NEAR(a->fastHighPoint - a->fastKneePoint, 0.1f, 1e-5f);
  }
  // Keeps the loop from passing by skipping everything: records 1, 3, 5, 7, 9 and 10 must have
  // been checked.
  EXPECT_EQ(modeFour, 6);
}

TEST(AgcDefaults, ProcessorsFourAndSixDifferOnlyInFiveFields) {
  for (int pair = 0; pair < 2; ++pair) {
    // Index 0 is the mode 0 record and index 1 the mode 4 one, so record 6 meets record 8, then 5
    // meets 7. AgcProcessor is the lookup key and is left out of the comparison.
    const AgcParameters& a = *DefaultAgcParameters(4)[pair];
    const AgcParameters& b = *DefaultAgcParameters(6)[pair];
    SCOPED_TRACE(pair);
    // The five fields that differ.
    EXPECT_NE(a.pwBandFrequencyShape, b.pwBandFrequencyShape);
    EXPECT_NE(a.bassPowerBands, b.bassPowerBands);
    EXPECT_NE(a.bassRelease, b.bassRelease);
    EXPECT_NE(a.satBandLimit, b.satBandLimit);
    EXPECT_NE(a.satRelease, b.satRelease);
    // Everything else is equal.
    EXPECT_EQ(a.AgcMode, b.AgcMode);
    EXPECT_EQ(a.frameCounterInit, b.frameCounterInit);
    EXPECT_EQ(a.fastGainDefault, b.fastGainDefault);
    EXPECT_EQ(a.fastGainIncrease, b.fastGainIncrease);
    EXPECT_EQ(a.fastGainDecrease, b.fastGainDecrease);
    EXPECT_EQ(a.fastHighPoint, b.fastHighPoint);
    EXPECT_EQ(a.fastKneePoint, b.fastKneePoint);
    EXPECT_EQ(a.fastGainMin, b.fastGainMin);
    EXPECT_EQ(a.slowGainIncrease, b.slowGainIncrease);
    EXPECT_EQ(a.slowGainDecrease, b.slowGainDecrease);
    EXPECT_EQ(a.slowHighPoint, b.slowHighPoint);
    EXPECT_EQ(a.slowKneePoint, b.slowKneePoint);
    EXPECT_EQ(a.slowHysteresis, b.slowHysteresis);
    EXPECT_EQ(a.slowGainMin, b.slowGainMin);
    EXPECT_EQ(a.bassMargin, b.bassMargin);
    EXPECT_EQ(a.satMargin, b.satMargin);
    EXPECT_EQ(a.satMarginDirShape, b.satMarginDirShape);
  }
}

TEST(AgcDefaults, Shapes) {
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(AgcFrequencyShape(s), ExpectedShape(s)) << s;
  // Shape 0 gives an empty vector, whereas ExpectedShape(0) would give 32 zeros, so the loop above
  // cannot cover it.
  EXPECT_TRUE(AgcFrequencyShape(0).empty());
  EXPECT_EQ(AgcDirectionShape(false).size(), 3u);
  // The highest value of the third curve, reached at indices 8 to 10.
  EXPECT_EQ(AgcDirectionShape(true)[2][8], 5.0f);
}

}  // namespace
