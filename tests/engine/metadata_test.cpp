// Metadata records and the controls that carry them, including inputs that do not fit the
// record's sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "metadatacontrol.h"
#include "transforms.h"

using namespace vrprocessor;
using namespace vrprocessor::metadatacontrol;

namespace {

// Builds metadata records from band, direction and microphone counts, writes to them through
// vector, pointer and index setters, and checks how much of each input lands in their lists. The
// records come first: default values, copies that stop at the list ends, then microphone
// positions. The controls follow, where a record handed in is copied, a null one is ignored, and a
// new static record is announced to attached observers. The observer reads the control back from
// inside its callback, so the order of storing and announcing is tested too.
TEST(MetadataRecords, Defaults) {
  DynamicFocusMetadata focus;
  EXPECT_EQ(focus.sectorWidth, 100.0f);
  EXPECT_EQ(focus.sectorHeight, 100.0f);
  EXPECT_EQ(focus.mode, FocusMode::Mode1);
  EXPECT_EQ(focus.outputMode, OutputMode::Mono);
  EXPECT_EQ(focus.gain, 0.0f);
  EXPECT_FALSE(focus.GetFocusStatus());

  FocusParams p;
  p.enable = FocusEnable::Off;
  p.gain = 2.0f;
  p.outputMode = OutputMode::Stereo;
  EXPECT_FALSE(DynamicFocusMetadata(p).GetFocusStatus());
  p.enable = FocusEnable::On;
  DynamicFocusMetadata fromParams(p);
  EXPECT_TRUE(fromParams.GetFocusStatus());
  OutputMode out = OutputMode::Mono;
  fromParams.GetFocusOutputMode(out);
  EXPECT_EQ(out, OutputMode::Stereo);
  // No enable flag is passed here, yet the status starts as on. SetFocusParams rewrites the
  // geometry but leaves the status alone, so the false set just before it survives.
  DynamicFocusMetadata withValues(10, 20, 30, 40, 1.5f, FocusMode::Mode0);
  EXPECT_TRUE(withValues.GetFocusStatus());
  withValues.SetFocusStatus(false);
  withValues.SetFocusParams(1, 2, 3, 4, 5, FocusMode::Mode1, OutputMode::Stereo);
  EXPECT_FALSE(withValues.GetFocusStatus());
  EXPECT_EQ(withValues.sectorHeight, 4.0f);

  DynamicMetadata d(32, 1);
  EXPECT_EQ(d.Bands(), 32);
  ASSERT_EQ(d.Directions(), 1);
  ASSERT_NE(d.GetDirectionMetadata(0), nullptr);
  EXPECT_EQ(d.GetDirectionMetadata(0)->azimuth, std::vector<float>(32, 0.0f));
  EXPECT_EQ(d.GetDirectionMetadata(0)->ratio.size(), 32u);
  EXPECT_EQ(d.GetEnergyBands(), std::vector<float>(32, 0.0f));

  StaticMetadata s(24, 2, 3);
  EXPECT_EQ(s.bandHighLimits.size(), 24u);
  EXPECT_EQ(s.micRadius.size(), 3u);
  EXPECT_EQ(s.micPositionIndex.size(), 3u);
  EXPECT_EQ(s.GetFocusStaticMetadata().GetBandCount(), 24);
  EXPECT_FALSE(s.GetBinauralMode());
  EXPECT_THROW(StaticMetadata(-1, 0, 0), std::length_error);
  EXPECT_THROW(DynamicMetadata(4, -2), std::length_error);
}

TEST(MetadataRecords, CopiesStayInsideTheLists) {
  DynamicMetadata d(32, 2);
  EXPECT_EQ(d.GetDirectionMetadata(2), nullptr);
  EXPECT_EQ(d.GetDirectionMetadata(-1), nullptr);
  DynamicMetadata const& cd = d;
  EXPECT_EQ(cd.GetDirectionMetadata(5), nullptr);
  d.SetEnergyBands(std::vector<float>(20, 1.0f));
  EXPECT_EQ(d.GetEnergyBands().size(), 20u);
  std::vector<float> many(40, 2.0f);
  // A raw pointer carries no length, so the band count decides: 32 of the 40 values are taken,
  // even though the vector call before it had shrunk the list to 20.
  d.SetEnergyBands(many.data());
  EXPECT_EQ(d.GetEnergyBands(), std::vector<float>(32, 2.0f));
  d.SetEnergyBands(static_cast<float const*>(nullptr));
  EXPECT_EQ(d.GetEnergyBands().size(), 32u);

  std::vector<float> az(32, 0.5f), el(32, 0.25f), ratio(32, 0.75f), back(32, 0.0f);
  d.GetDirectionMetadata(1)->SetMetadata(az.data(), el.data(), ratio.data());
  // Null destinations are skipped, so a caller can fetch the azimuth alone.
  d.GetDirectionMetadata(1)->GetMetadata(back.data(), nullptr, nullptr);
  EXPECT_EQ(back, az);
  EXPECT_EQ(d.GetDirectionMetadata(0)->ratio, std::vector<float>(32, 0.0f));

  // A record whose public counts were raised past its lists copies only what the lists hold.
  StaticMetadata s(4, 1, 2);
  s.bands = 1000;
  s.mics = 1000;
  std::vector<float> big(1000, 3.0f);
  s.SetFreqBandHighLimits(big.data());
  s.SetDirectAndAmbientEq(big.data(), big.data());
  s.SetMicPositionsSpherical(big.data(), big.data(), big.data());
  // The -1 fill marks untouched samples: with four bands, index 3 is the last one written and
  // index 4 must keep its marker.
  std::vector<float> out(1000, -1.0f);
  s.GetFreqBandHighLimits(out.data());
  EXPECT_EQ(out[3], 3.0f);
  EXPECT_EQ(out[4], -1.0f);
  s.SetFreqBandHighLimits(nullptr);  // ignored

  StaticFocusMetadata f(4);
  // A short vector fills the front and leaves the rest, and a long one is cut at four. The list
  // length stays fixed, unlike the energy bands above, which take the vector's own size.
  f.SetFreqBandHighLimits(std::vector<float>{1, 2});
  EXPECT_EQ(f.GetFreqBandHighLimits(), (std::vector<float>{1, 2, 0, 0}));
  f.SetFreqBandHighLimits(std::vector<float>(9, 7.0f));
  EXPECT_EQ(f.GetFreqBandHighLimits(), std::vector<float>(4, 7.0f));
  // Band indices run from 0 to 3, so 4 and -1 change nothing.
  f.SetFreqBandHighLimits(5.0f, 4);
  f.SetFreqBandHighLimits(5.0f, -1);
  f.SetGains(2.0f, 4);
  f.SetGains(2.0f, 3);
  EXPECT_EQ(f.GetFreqBandHighLimits(), std::vector<float>(4, 7.0f));
  EXPECT_EQ(f.GetGains(), (std::vector<float>{0, 0, 0, 2}));
  f.SetGains(1.0f);
  EXPECT_EQ(f.GetGains(), std::vector<float>(4, 1.0f));
}

TEST(MetadataRecords, MicrophonePositions) {
  float ref[6];
  transforms::micPosIndexTwoCh2Spherical(ref[0], ref[1], ref[2], ref[3], ref[4], ref[5], 5);
  StaticMetadata pair(8, 1, 2);
  // A pair is placed from its first index alone: the expected values for both microphones come
  // from 5, while 9 is just stored. One conversion fills six numbers, three per microphone, which
  // makes ref[4] the second elevation.
  pair.SetMicPositionIndex({5, 9});
  EXPECT_EQ(pair.micPositionIndex, (std::vector<unsigned char>{5, 9}));
  EXPECT_EQ(pair.micAzimuth[0], ref[0]);
  EXPECT_EQ(pair.micElevation[1], ref[4]);

  StaticMetadata three(8, 1, 3);
  three.SetMicPositionIndex({1, 2, 3});
  for (int i = 0; i < 3; ++i) {
    float a, e, r;
    transforms::micPosIndexNCh2Spherical(a, e, r, static_cast<unsigned char>(i + 1));
    EXPECT_EQ(three.micAzimuth[i], a);
    EXPECT_EQ(three.micElevation[i], e);
    EXPECT_EQ(three.micRadius[i], r);
  }

  // Longer lists than the microphones are stored but fill only the microphones there are.
  StaticMetadata one(8, 1, 1);
  one.SetMicPositionIndex({1, 2, 3, 4, 5});
  // The index list takes the caller's length while the position lists keep one entry, so the two
  // lengths can differ.
  EXPECT_EQ(one.micPositionIndex.size(), 5u);
  EXPECT_EQ(one.micAzimuth.size(), 1u);
  one.SetMicPositionIndex({5, 9});  // a pair needs two microphones
  EXPECT_EQ(one.micRadius.size(), 1u);

  // Cartesian round trip.
  StaticMetadata cart(8, 1, 2);
  // The second microphone sits at x 0, y 2, where dividing y by x would fail; atan2 gives a
  // quarter turn, about 1.5708.
  const float x[2] = {1.0f, 0.0f}, y[2] = {0.0f, 2.0f}, z[2] = {0.0f, 2.0f};
  cart.SetMicPositionsCartesian(x, y, z);
  EXPECT_NEAR(cart.micAzimuth[1], std::atan2(2.0f, 0.0f), 1e-6);
  float bx[2], by[2], bz[2];
  cart.GetMicPositionsCartesian(bx, by, bz);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(bx[i], x[i], 1e-5);
    EXPECT_NEAR(by[i], y[i], 1e-5);
    EXPECT_NEAR(bz[i], z[i], 1e-5);
  }
}

// Reads the record back while the notification is still running, so sawNewRecord turns true only
// if the control stored the new record before calling its observers. Set control before attaching,
// because the callback dereferences it.
struct ChangeRecorder : ISynthesisMetadataControlObserver {
  SynthesisMetadataControl* control = nullptr;
  int bands = -1, mics = -1;
  bool sawNewRecord = false;
  void StaticMetadataChanged(int b, int m) override {
    bands = b;
    mics = m;
    sawNewRecord = control->GetStaticMetadata() && control->GetStaticMetadata()->bands == b;
  }
};

TEST(MetadataControls, CopiesNotificationsAndNullRecords) {
  AnalysisMetadataControl analysis;
  EXPECT_EQ(analysis.GetStaticMetadata(), nullptr);
  EXPECT_EQ(analysis.GetDynamicMetadata(), nullptr);
  analysis.SetStaticMetadata(nullptr);
  EXPECT_EQ(analysis.GetStaticMetadata(), nullptr);
  EXPECT_EQ(analysis.Init(32, 1, 3), 0);
  ASSERT_NE(analysis.GetDynamicMetadata(), nullptr);
  EXPECT_EQ(analysis.GetDynamicMetadata()->Bands(), 32);
  EXPECT_EQ(analysis.GetStaticMetadata()->mics, 3);
  DynamicMetadata other(16, 2);
  analysis.SetDynamicMetadata(&other);
  EXPECT_EQ(analysis.GetDynamicMetadata()->Directions(), 2);
  analysis.SetDynamicMetadata(nullptr);
  EXPECT_EQ(analysis.GetDynamicMetadata()->Directions(), 2);

  SynthesisMetadataControl synthesis;
  StaticMetadata s(24, 1, 2);
  synthesis.SetStaticMetadata(&s);  // nobody to tell
  ASSERT_NE(synthesis.GetStaticMetadata(), nullptr);
  EXPECT_NE(synthesis.GetStaticMetadata(), &s);  // a copy
  ChangeRecorder r;
  r.control = &synthesis;
  synthesis.Attach(&r);
  StaticMetadata s2(12, 1, 4);
  synthesis.SetStaticMetadata(&s2);
  EXPECT_EQ(r.bands, 12);
  EXPECT_EQ(r.mics, 4);
  EXPECT_TRUE(r.sawNewRecord);
  synthesis.SetStaticMetadata(nullptr);
  EXPECT_EQ(synthesis.GetStaticMetadata()->bands, 12);

  DynamicMetadata d(12, 1);
  d.GetDirectionMetadata(0)->azimuth[3] = 1.0f;
  synthesis.SetDynamicMetadata(&d);
  d.GetDirectionMetadata(0)->azimuth[3] = 2.0f;
  EXPECT_EQ(synthesis.GetDynamicMetadata()->GetDirectionMetadata(0)->azimuth[3], 1.0f);
  // Resetting to -1 makes a stray callback visible, here and after Detach, where a call would
  // write 24.
  r.bands = -1;
  synthesis.SetDynamicMetadata(&d);  // no notification for dynamic records
  EXPECT_EQ(r.bands, -1);
  synthesis.Detach(&r);
  synthesis.SetStaticMetadata(&s);
  EXPECT_EQ(r.bands, -1);
}

}  // namespace
