// Listener rotation of SpatialMetaData directions: fixed cases, group properties over random
// directions, and which arrays each function may write.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "rotation.h"

namespace {

// Pi is rounded to float here, so 90 * kDeg is close to a right angle but not exact, and the fixed
// cases need tolerances.
constexpr float kDeg = 3.1415927f / 180.0f;

struct Vec {
  float x, y, z;
};

// The axes are x front, y left and z up: azimuth 90 degrees gives about (0, 1, 0) and elevation 90
// degrees gives about (0, 0, 1). Both arguments are in radians.
Vec unit(float az, float el) {
  return {std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el)};
}

struct Rotated {
  float az, el;
  Vec v;
};

// Returns the five output pointers of rotateOneDir as one value, so a test can compare the angles
// and the vector of the same call. All angles are in radians.
Rotated rotate(float az, float el, float yaw, float pitch, float roll) {
  Rotated r{};
  rotateOneDir(az, el, yaw, pitch, roll, &r.az, &r.el, &r.v.x, &r.v.y, &r.v.z);
  return r;
}

void expectSameVector(Vec a, Vec b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

using MetaPtr = std::unique_ptr<SpatialMetaData, decltype(&freeSpatialMetaData)>;

// If initSpatialMetaData leaves the pointer null, the result is an empty MetaPtr, so callers
// assert it before use. The deleter is a plain function pointer and has to be passed in along with
// the record.
MetaPtr makeMeta(int count) {
  SpatialMetaData* m = nullptr;
  initSpatialMetaData(&m, count);
  return MetaPtr(m, &freeSpatialMetaData);
}

// Every rotated array of the record filled with one sentinel value.
void fillRotated(SpatialMetaData* m, float value) {
  // Filling runs to m->count, past the smaller counts the tests hand to the rotation functions, so
  // writes beyond those counts show up. The sentinel -99 used by the tests can be neither a unit
  // vector component nor an azimuth or elevation wrapped to one turn in radians.
  float* arrays[] = {m->rotatedAzimuth, m->rotatedElevation, m->rotatedAzimuth2,
                     m->rotatedElevation2, m->rotatedX, m->rotatedY, m->rotatedZ};
  for (float* a : arrays) std::fill_n(a, m->count, value);
}

}  // namespace

// These cases pin the signs. A positive yaw lowers the azimuth of a source, as when the listener
// turns left: a source at 90 degrees with yaw 90 lands at 0, and one at 0 lands at -90.
TEST(Rotation, FixedCasesLandWhereExpected) {
  struct {
    const char* name;
    float az, el, yaw, pitch, roll;  // degrees
    Vec expected;
  } const cases[] = {
      {"yaw 90 turns the left to the front", 90, 0, 90, 0, 0, {1, 0, 0}},
      {"yaw 90 turns the front to the right", 0, 0, 90, 0, 0, {0, -1, 0}},
      {"pitch 90 sends the front to the nadir", 0, 0, 0, 90, 0, {0, 0, -1}},
      {"roll 90 sends the left to the zenith", 90, 0, 0, 0, 90, {0, 0, 1}},
      {"roll 90 sends the zenith to the right", 0, 90, 0, 0, 90, {0, -1, 0}},
      {"pitch -90 sends the front to the zenith", 0, 0, 0, -90, 0, {0, 0, 1}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    Rotated r = rotate(c.az * kDeg, c.el * kDeg, c.yaw * kDeg, c.pitch * kDeg, c.roll * kDeg);
    expectSameVector(r.v, c.expected, 1e-6f);
  }
  EXPECT_NEAR(rotate(90 * kDeg, 0, 90 * kDeg, 0, 0).az, 0.0f, 1e-6f);
  EXPECT_NEAR(rotate(0, 0, 90 * kDeg, 0, 0).az, -90 * kDeg, 1e-6f);
  // Near the poles z hardly changes with elevation: an error of 6e-8 in z, about one float step
  // below 1, already stands for about 3.5e-4 radians. Hence 1e-3 here against 1e-6 for the
  // azimuths.
  EXPECT_NEAR(rotate(0, 0, 0, 90 * kDeg, 0).el, -90 * kDeg, 1e-3f);
  EXPECT_NEAR(rotate(90 * kDeg, 0, 0, 0, 90 * kDeg).el, 90 * kDeg, 1e-3f);
  // The zenith lies on the yaw axis, so no yaw may move it. Azimuth has no meaning there and is
  // not compared.
  for (float yaw : {-180.0f, -33.0f, 0.0f, 45.0f, 90.0f, 179.0f}) {
    EXPECT_NEAR(rotate(0.4f, 90 * kDeg, yaw * kDeg, 0, 0).el, 90 * kDeg, 1e-3f) << yaw;
  }
}

TEST(Rotation, RandomDirectionsKeepUnitLengthAndComposeAsRotations) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> ang(-3.14159f, 3.14159f), z(-1.0f, 1.0f);
  for (int trial = 0; trial < 500; ++trial) {
    // Taking asin of a uniform z spreads the directions evenly over the sphere; a uniform
    // elevation would crowd them at the poles.
    float const az = ang(rng), el = std::asin(z(rng));
    float const yaw = ang(rng), pitch = ang(rng), roll = ang(rng), yaw2 = ang(rng);
    SCOPED_TRACE(testing::Message() << "az " << az << " el " << el << " yaw " << yaw << " pitch "
                                    << pitch << " roll " << roll);
    Rotated r = rotate(az, el, yaw, pitch, roll);
    float const len = std::sqrt(r.v.x * r.v.x + r.v.y * r.v.y + r.v.z * r.v.z);
    ASSERT_NEAR(len, 1.0f, 1e-6f);
    // Turning the angles back into a vector checks that both outputs agree, without trouble from
    // azimuths of pi and -pi that mean the same direction.
    expectSameVector(unit(r.az, r.el), r.v, 1e-5f);

    // Two yaws add up.
    Rotated once = rotate(az, el, yaw, 0, 0);
    // The second rotation starts from the angles of the first, so their rounding adds up. The sum
    // yaw + yaw2 may also exceed half a turn, which must not matter.
    Rotated twice = rotate(once.az, once.el, yaw2, 0, 0);
    expectSameVector(twice.v, rotate(az, el, yaw + yaw2, 0, 0).v, 1e-5f);

    // Pitch and its inverse return the input.
    Rotated pitched = rotate(az, el, 0, pitch, 0);
    expectSameVector(rotate(pitched.az, pitched.el, 0, -pitch, 0).v, unit(az, el), 1e-5f);

    // Roll 180 mirrors azimuth and elevation (the flipped-camera case).
    Rotated flipped = rotate(az, el, 0, 0, 180 * kDeg);
    // Half a turn about the front axis keeps x and negates y and z, which is exactly what negating
    // both angles does.
    expectSameVector(flipped.v, unit(-az, -el), 1e-5f);
  }
}

TEST(Rotation, RotateDirectionsWritesTheRecordAndConvertsDegreesWithSinglePi) {
  // The record has four entries but only three are rotated below, which leaves entry 3 as a guard.
  MetaPtr meta = makeMeta(4);
  ASSERT_TRUE(meta);
  float const az[4] = {0.0f, 1.0f, -2.0f, 0.5f}, el[4] = {0.0f, 0.3f, -0.7f, 1.2f};
  std::copy_n(az, 4, meta->azimuth);
  std::copy_n(el, 4, meta->elevation);
  std::fill_n(meta->azimuth2, 4, 0.25f);
  std::fill_n(meta->elevation2, 4, -0.1f);

  double const yaw = 49.5, pitch = -12.7, roll = 101.1;
  // The conversion divides by 180 first, in double, with pi rounded to float. For this yaw the
  // exact pi, multiplication first or single-precision arithmetic each give another float.
  auto const toRad = [](double d) { return static_cast<float>(d / 180.0 * 3.1415927410125732); };
  // These three assertions check the test's own input. If one failed, the exact comparisons below
  // could no longer tell the intended conversion from that variant.
  ASSERT_NE(toRad(yaw), static_cast<float>(yaw * 3.14159265358979323846 / 180.0));
  ASSERT_NE(toRad(yaw), static_cast<float>(yaw * 3.1415927410125732 / 180.0));
  ASSERT_NE(toRad(yaw), static_cast<float>(yaw) * 3.1415927f / 180.0f);

  // Bit 0 asks for the second direction. Bit 1 must change nothing checked here, so 2 has to
  // behave like 0 and 3 like 1.
  for (int flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    // The sentinel is restored on each pass; otherwise the second directions written with flags 1
    // would still be there when flags 2 expects them untouched.
    fillRotated(meta.get(), -99.0f);
    float yawOut = 0;
    rotateDirections(meta.get(), 3, &yawOut, flags, yaw, pitch, roll);
    EXPECT_EQ(yawOut, toRad(yaw));
    for (int i = 0; i < 3; ++i) {
      Rotated r = rotate(az[i], el[i], toRad(yaw), toRad(pitch), toRad(roll));
      // Exact equality: the batch result has to match rotateOneDir bit for bit when given the same
      // float angles.
      EXPECT_EQ(meta->rotatedAzimuth[i], r.az);
      EXPECT_EQ(meta->rotatedElevation[i], r.el);
      EXPECT_EQ(meta->rotatedX[i], r.v.x);
      EXPECT_EQ(meta->rotatedY[i], r.v.y);
      EXPECT_EQ(meta->rotatedZ[i], r.v.z);
      if (flags & 1) {
        Rotated r2 = rotate(0.25f, -0.1f, toRad(yaw), toRad(pitch), toRad(roll));
        EXPECT_EQ(meta->rotatedAzimuth2[i], r2.az);
        EXPECT_EQ(meta->rotatedElevation2[i], r2.el);
      } else {
        EXPECT_EQ(meta->rotatedAzimuth2[i], -99.0f);
        EXPECT_EQ(meta->rotatedElevation2[i], -99.0f);
      }
    }
    // Entry 3 lies beyond the given count.
    EXPECT_EQ(meta->rotatedAzimuth[3], -99.0f);
    EXPECT_EQ(meta->rotatedX[3], -99.0f);
  }
}

TEST(Rotation, EmptyCountWritesOnlyTheYawAndPassThroughOnlyTheFirstDirection) {
  MetaPtr meta = makeMeta(5);
  ASSERT_TRUE(meta);
  fillRotated(meta.get(), -99.0f);
  float yawOut = 0;
  rotateDirections(meta.get(), 0, &yawOut, 1, 90.0, 10.0, 10.0);
  EXPECT_EQ(yawOut, 3.1415927f / 2);
  // The yaw must be written even without a record and with a negative count.
  rotateDirections(nullptr, -1, &yawOut, 1, -45.0, 0.0, 0.0);
  EXPECT_EQ(yawOut, static_cast<float>(-45.0 / 180.0 * 3.1415927410125732));
  // The yaw output is optional. This call and the first one pass a count of 0, so the sentinels
  // must still be in place for the checks below.
  rotateDirections(meta.get(), 0, nullptr, 0, 10.0, 0.0, 0.0);

  passThroughDirections(meta.get(), 4);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Entries 0 to 3 must equal the unrotated input, and entry 4 lies beyond the count. Neither
    // the second direction nor the vector arrays may be touched.
    float const expectedAz = i < 4 ? meta->azimuth[i] : -99.0f;
    float const expectedEl = i < 4 ? meta->elevation[i] : -99.0f;
    EXPECT_EQ(meta->rotatedAzimuth[i], expectedAz);
    EXPECT_EQ(meta->rotatedElevation[i], expectedEl);
    for (float const* a : {meta->rotatedAzimuth2, meta->rotatedElevation2, meta->rotatedX,
                           meta->rotatedY, meta->rotatedZ}) {
      EXPECT_EQ(a[i], -99.0f);
    }
  }
}

TEST(Rotation, NanAnglesStayWithinTheGivenEntries) {
  MetaPtr meta = makeMeta(3);
  ASSERT_TRUE(meta);
  fillRotated(meta.get(), -99.0f);
  // NaN arrives both in a direction and in the yaw, and the entry beyond the count must still keep
  // its sentinel.
  meta->azimuth[0] = std::nanf("");
  rotateDirections(meta.get(), 2, nullptr, 1, std::nan(""), 0.0, 0.0);
  EXPECT_EQ(meta->rotatedAzimuth[2], -99.0f);
  // A NaN pitch must show in the vector, not be replaced by a plausible number.
  Rotated r = rotate(0.3f, 0.2f, 0, std::nanf(""), 0);
  EXPECT_TRUE(std::isnan(r.v.x));
}

namespace {

struct Angles {
  double yaw, pitch, roll;
};

// The struct is taken by value and changed through pointers to its own fields, so the caller's
// case stays intact. Angles are in degrees.
Angles preProcess(Angles a, bool flip, double sourceYaw) {
  preProcessYawPitchRollWithSourceOrientation(&a.yaw, &a.pitch, &a.roll, flip, sourceYaw);
  return a;
}

// The plain wrap loops, run on the unreduced angle (finite, moderate values only).
double loopWrap(double yaw) {
  while (yaw > 180.0) yaw -= 360.0;
  while (yaw < -180.0) yaw += 360.0;
  // Both loops stop on the bound itself, so 540 gives 180 and -540 gives -180.
  return yaw;
}

}  // namespace

// The source yaw is added after a flip has negated yaw and pitch and added 180 to roll. For (-100,
// 12, 7) flipped with source 100, yaw is 100 + 100 = 200, wrapped to -160, pitch is -12, and roll
// is 187, reduced to -173.
TEST(Rotation, SourceOrientationFoldsIntoListenerAngles) {
  struct {
    Angles in;
    bool flip;
    double source;
    Angles expected;
  } const cases[] = {
      {{170, 0, 0}, false, 30, {-160, 0, 0}},
      {{10, 5, 0}, true, 0, {-10, -5, 180}},
      {{0, 0, 30}, true, 0, {0, 0, -150}},
      {{0, 0, -30}, true, 0, {0, 0, 150}},
      {{0, 0, 0}, true, 0, {0, 0, 180}},    // 180 is not above 180: kept
      {{0, 0, 200}, true, 0, {0, 0, 20}},   // minus 360 once only
      {{0, 0, 900}, true, 0, {0, 0, 720}},  // roll is not wrapped further
      {{-100, 12, 7}, true, 100, {-160, -12, -173}},
      {{540, 3, 4}, false, 0, {180, 3, 4}},
      {{-540, 3, 4}, false, 0, {-180, 3, 4}},
      {{190, 0, 0}, false, 0, {-170, 0, 0}},
      {{-90, 0, 0}, false, -90, {-180, 0, 0}},
      {{90, 0, 0}, false, 90, {180, 0, 0}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.in.yaw);
    Angles const r = preProcess(c.in, c.flip, c.source);
    EXPECT_EQ(r.yaw, c.expected.yaw);
    EXPECT_EQ(r.pitch, c.expected.pitch);
    EXPECT_EQ(r.roll, c.expected.roll);
  }
}

TEST(Rotation, YawWrapMatchesTheLoopAndReturnsForAnyValue) {
  for (double yaw : {0.0, 180.0, -180.0, 180.5, -180.5, 359.75, 360.0, 720.0, 1000.1, -1000.1, 12345.678,
                     -98765.4321, 3.0e6 + 0.3, 0.1, -0.0}) {
    for (double source : {0.0, 45.5, -359.0}) {
      SCOPED_TRACE(yaw);
      // For these values each 360 step in loopWrap is exact in double, so exact equality can be
      // demanded.
      EXPECT_EQ(preProcess({yaw, 0, 0}, false, source).yaw, loopWrap(yaw + source));
      EXPECT_EQ(preProcess({yaw, 0, 0}, true, source).yaw, loopWrap(source - yaw));
    }
  }
  double const inf = std::numeric_limits<double>::infinity();
  // A subtraction loop would never end on the large values: near 7e18 doubles lie 1024 apart, so
  // taking away 360 rounds back to the same number.
  for (double yaw : {inf, -inf, std::nan(""), 1e300, -1e300, 1e30, 7e18}) {
    SCOPED_TRACE(yaw);
    for (bool flip : {false, true}) {
      double const r = preProcess({yaw, 1, 2}, flip, 0).yaw;
      // These range checks also catch NaN, since a comparison with NaN is false.
      EXPECT_GE(r, -180.0);
      EXPECT_LE(r, 180.0);
      if (!std::isfinite(yaw)) {
        EXPECT_EQ(r, 0.0);
      }
    }
  }
  // A finite sum that overflows counts as non-finite.
  EXPECT_EQ(preProcess({1.7e308, 0, 0}, false, 1.7e308).yaw, 0.0);
}

// The remainder keeps the sign of the input, so -450 becomes -90 and not 270. Infinity and NaN
// become 0.
TEST(Rotation, ListenerAngleIsFiniteFloatTurningAsTheHostAngle) {
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    float out;
  } const cases[] = {{0.0, 0.0f},      {90.0, 90.0f},       {-90.0, -90.0f},   {360.0, 0.0f},
                     {450.0, 90.0f},   {-450.0, -90.0f},    {1e300, static_cast<float>(std::fmod(1e300, 360.0))},
                     {inf, 0.0f},      {-inf, 0.0f},        {std::nan(""), 0.0f}};
  for (auto const& c : cases) {
    SCOPED_TRACE(c.in);
    float const r = listenerAngleDegrees(c.in);
    EXPECT_EQ(r, c.out);
    EXPECT_GT(r, -360.0f);
    EXPECT_LT(r, 360.0f);
    if (std::isfinite(c.in)) {
      // The reduced angle points the same way as the host's.
      EXPECT_NEAR(std::cos(r * M_PI / 180.0), std::cos(std::fmod(c.in, 360.0) * M_PI / 180.0), 1e-6);
    }
  }
}
