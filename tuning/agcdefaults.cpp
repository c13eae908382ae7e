/*
 * Expands a compact table of ten rows into full AGC records once, then answers every lookup from
 * that one constant object. Build makes the frequency and direction shapes first, because the
 * records copy them. The lookups reach the result through Get, so a call from another file's
 * static initialisation also finds finished tables. Records are numbered from 1 by their row
 * position, and the processor lookup relies on those numbers.
 */
#include "agcdefaults.h"

#include <array>

namespace devconfig {
namespace {

// The counts must add up to 32, which nothing checks: {4, -15}, {6, -3}, {22, 0} fills bands 0-3,
// 4-9 and 10-31.
std::vector<float> Shape(std::initializer_list<std::pair<int, float>> runs) {
  // Each run: (count, value), filling the 32 bands in order.
  std::vector<float> v;
  // An int count with a float value selects insert's count-and-value overload, not the
  // iterator-range one.
  for (const auto& r : runs) v.insert(v.end(), r.first, r.second);
  return v;
}

struct Tables {
  std::array<std::vector<float>, 4> shapes;
  std::vector<std::vector<float>> dirZero;
  std::vector<std::vector<float>> dirShape;
  std::array<AgcParameters, 10> records;
};

// Rows are initialised by position, so a field added or moved here must be added or moved in all
// ten rows as well.
struct Row {
  int processor, mode;
  float fastGainDefault, fastHighPoint, fastKneePoint, slowHighPoint, slowKneePoint;
  // In each row this equals the length of the first run of the chosen shape: 4, 9, 4 and 2 bands
  // for shapes 1 to 4.
  int bassPowerBands;
  float bassMargin, bassRelease;
  std::vector<int> satBandLimit;
  std::vector<float> satMargin;
  float satRelease;
  // Counted from 1, so shape 4 reads shapes[3].
  int shape;
  bool directional;
};

Tables Build() {
  Tables t;
  t.shapes[0] = Shape({{4, -15.0f}, {6, -3.0f}, {22, 0.0f}});
  t.shapes[1] = Shape({{9, -20.0f}, {23, 0.0f}});
  t.shapes[2] = Shape({{4, -20.0f}, {28, 0.0f}});
  t.shapes[3] = Shape({{2, -15.0f}, {3, -3.0f}, {27, 0.0f}});
  t.dirZero.assign(3, std::vector<float>(18, 0.0f));
  t.dirShape = {
      {0, 0, 0, 0.5f, 0.5f, 1, 1.5f, 1.5f, 2, 2, 2, 1.5f, 1, 0.5f, 0.25f, 0, 0, 0},
      {0, 0, 0, 1, 1.5f, 2, 3, 3.5f, 4, 4, 4, 3.5f, 3, 2, 1, 0, 0, 0},
      {0, 0, 0, 1, 1.5f, 2, 3, 4, 5, 5, 5, 4, 3, 2, 1.5f, 0.5f, 0, 0},
  };
  const std::vector<int> lim1 = {19, 24, 31}, lim2 = {23, 27, 31}, lim3 = {14, 19, 26};
  const std::vector<float> m1 = {-11.0f, -4.3f, 1.5f}, m2 = {-7.0f, 0.0f, 5.0f}, m3 = {-9.5f, -3.3f, 2.0f};
  // Row i becomes record i + 1. DefaultAgcParameters names records by number, so reordering rows
  // would give processors the wrong sets.
  const Row rows[10] = {
      {0, 4, 0, -6, -6.1f, -32.9f, -49.8f, 4, -23, 0, lim1, m1, 0, 1, false},
      {0, 0, 20, 12.3f, -35.4f, -20, -31.7f, 4, -23, 0, lim1, m1, 0, 1, false},
      {1, 4, 0, -9, -9.1f, -32.9f, -49.8f, 4, -23, 0, lim1, m1, 0, 1, true},
      {1, 0, 20, 11.3f, -40, -24, -38, 4, -23, 0, lim1, m1, 0, 1, true},
      {4, 4, 0, -9, -9.1f, -32.9f, -49.8f, 9, -22, 0.9655f, lim2, m1, 0.7893f, 2, true},
      {4, 0, 28, 9, -41, -30, -45, 9, -19, 0.9655f, lim2, m2, 0.7893f, 2, true},
      {6, 4, 0, -9, -9.1f, -32.9f, -49.8f, 4, -22, 0.9826f, lim1, m1, 0.8884f, 3, true},
      {6, 0, 28, 9, -41, -30, -45, 4, -19, 0.9826f, lim1, m2, 0.8884f, 3, true},
      {2, 4, 0, -7, -7.1f, -32.9f, -49.8f, 4, -24, 0, lim1, m3, 0, 1, true},
      {3, 4, 0, -7, -7.1f, -32.9f, -49.8f, 2, -24, 0, lim3, m3, 0, 4, true},
  };
  for (int i = 0; i < 10; ++i) {
    const Row& r = rows[i];
    AgcParameters& a = t.records[i];
    a.AgcProcessor = r.processor;
    a.AgcMode = r.mode;
    a.pwBandFrequencyShape = t.shapes[r.shape - 1];
    a.frameCounterInit = 1;
    a.fastGainDefault = r.fastGainDefault;
    a.fastHighPoint = r.fastHighPoint;
    a.fastKneePoint = r.fastKneePoint;
    a.fastGainMin = -24.0f;
    a.slowGainIncrease = 0.7f;
    a.slowGainDecrease = 1.5f;
    a.slowHighPoint = r.slowHighPoint;
    a.slowKneePoint = r.slowKneePoint;
    a.slowHysteresis = 10.0f;
    if (r.mode == 4) {
      a.fastGainIncrease = 0.6f;
      a.fastGainDecrease = 2.0f;
      a.slowGainMin = 0.0f;
    } else {
      a.fastGainIncrease = 1.2f;
      a.fastGainDecrease = 4.0f;
      a.slowGainMin = -45.0f;
    }
    a.bassPowerBands = r.bassPowerBands;
    a.bassMargin = r.bassMargin;
    a.bassRelease = r.bassRelease;
    a.satBandLimit = r.satBandLimit;
    a.satMargin = r.satMargin;
    // Both sets are 3 rows of 18, so a non-directional record keeps the same dimensions and
    // differs only in holding zeros.
    a.satMarginDirShape = r.directional ? t.dirShape : t.dirZero;
    a.satRelease = r.satRelease;
  }
  return t;
}

const Tables& Get() {
  // The function-local static is built on the first call, whichever file makes it, and exactly
  // once even with concurrent callers.
  static const Tables tables = Build();
  return tables;
}

// Built during static initialisation, so that no later call allocates.
const Tables& kBuiltAtLoad = Get();

}  // namespace

const AgcParameters* DefaultAgcRecord(int n) {
  if (n < 1 || n > 10) return nullptr;
  return &Get().records[n - 1];
}

// Mode 0 sits in the even-numbered row of each pair, hence the descending numbers: processor 0
// gets record 2 (mode 0), then record 1 (mode 4).
std::vector<const AgcParameters*> DefaultAgcParameters(int processor) {
  switch (processor) {
    case 0:
      return {DefaultAgcRecord(2), DefaultAgcRecord(1)};
    case 1:
      return {DefaultAgcRecord(4), DefaultAgcRecord(3)};
    case 2:
      return {DefaultAgcRecord(9)};
    case 3:
      return {DefaultAgcRecord(10)};
    case 4:
      return {DefaultAgcRecord(6), DefaultAgcRecord(5)};
    case 6:
      return {DefaultAgcRecord(8), DefaultAgcRecord(7)};
    default:
      return {};
  }
}

const std::vector<float>& AgcFrequencyShape(int shape) {
  // Static so that the returned reference outlives the call; callers must check for an empty list
  // before indexing bands.
  static const std::vector<float> empty;
  if (shape < 1 || shape > 4) return empty;
  return Get().shapes[shape - 1];
}

const std::vector<std::vector<float>>& AgcDirectionShape(bool directional) {
  return directional ? Get().dirShape : Get().dirZero;
}

}  // namespace devconfig
