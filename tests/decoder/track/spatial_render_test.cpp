// A spatial track rendered to each output: where a source of ratio 1 ends up.
#include <cstdio>

#include "track_harness.h"

namespace tracktest {
namespace {

constexpr size_t kFrames = 16;  // engine frames of 512

struct Rendered {
  std::vector<float> out;
  int channels = 0;
  size_t start = 0;   // first sample after the latency (and one frame of settling)
  size_t length = 0;  // power of two
};

Rendered Render(float azimuth, const VekAudioDecoderMixerConfig& mixer, unsigned long version = 1,
                double yaw = 0.0, bool headTracking = false) {
  Track t = DefaultSpatial(azimuth, version, static_cast<int>(kFrames / 2));
  if (headTracking) t.config.guidance = vekaudiodecoder::kRenderingHeadTracking;
  Session s;
  Rendered r;
  EXPECT_EQ(s.open({&t}, mixer), 0);
  if (!s.decoder->isInitialized()) return r;
  if (headTracking) {
    EXPECT_EQ(s.decoder->getControl(0)->setState(vekaudiocodec::kControllerListener,
                                                 vekaudiocodec::kStateOrientationYaw, yaw),
              0);
  }
  EXPECT_EQ(s.run(kFrames), 0);
  r.out = s.output;
  r.channels = mixer.channels;
  r.start = static_cast<size_t>(s.decoder->getLatency(0)) + 512;
  r.length = 4096;
  EXPECT_LE(r.start + r.length, kFrames * 512);
  return r;
}

TEST(SpatialRenderTest, BinauralEarsFollowTheSourceAndTheListener) {
  for (unsigned long version : {1ul, 0ul}) {
    SCOPED_TRACE(version);
    const Rendered left = Render(90.0f, Binaural(), version);
    const double ild = EarDifferenceDb(left.out, left.start, left.length);
    std::printf("binaural v%lu az 90: L-R %.2f dB\n", version, ild);
    EXPECT_GE(ild, 6.0);

    const Rendered front = Render(0.0f, Binaural(), version);
    const double frontIld = EarDifferenceDb(front.out, front.start, front.length);
    std::printf("binaural v%lu az 0: L-R %.2f dB\n", version, frontIld);
    EXPECT_LE(std::fabs(frontIld), 1.5);
  }
  // Head tracking: turning the head left by 90 degrees brings a source at +90 to the front; by
  // 180 degrees it moves to the right ear.
  const Rendered turned = Render(90.0f, Binaural(), 1, 90.0, true);
  const double turnedIld = EarDifferenceDb(turned.out, turned.start, turned.length);
  const Rendered back = Render(90.0f, Binaural(), 1, 180.0, true);
  const double backIld = EarDifferenceDb(back.out, back.start, back.length);
  std::printf("binaural az 90, yaw 90: L-R %.2f dB; yaw 180: L-R %.2f dB\n", turnedIld, backIld);
  EXPECT_LE(std::fabs(turnedIld), 1.5);
  EXPECT_LE(backIld, -6.0);
}

TEST(SpatialRenderTest, LoudspeakersDecompositionAndAmbisonicsPlaceTheSource) {
  struct Case {
    const char* name;
    VekAudioDecoderMixerConfig mixer;
    float azimuth;
    std::vector<int> channels;  // where at least 95 % of the energy belongs
  };
  const Case cases[] = {
      {"5.0 left", Mixer("loudspeakers", 5, "5.0"), 90.0f, {0, 3}},
      {"5.0 front", Mixer("loudspeakers", 5, "5.0"), 0.0f, {2}},
      {"decomposition left", Mixer("decomposition", 4), 90.0f, {0, 1}},
      {"decomposition front", Mixer("decomposition", 4), 0.0f, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r = Render(c.azimuth, c.mixer);
    const double share = EnergyShare(r.out, r.channels, c.channels, r.start, r.length);
    std::printf("%s: share %.4f\n", c.name, share);
    EXPECT_GE(share, 0.95);
  }
  struct Direction {
    float azimuth;
    double y, z, x;
  };
  for (const Direction& d : {Direction{90.0f, 1.0, 0.0, 0.0}, Direction{0.0f, 0.0, 0.0, 1.0}}) {
    SCOPED_TRACE(d.azimuth);
    const Rendered r = Render(d.azimuth, Mixer("ambisonics", 4));
    const double y = AmbisonicRatio(r.out, 1, r.start, r.length);
    const double z = AmbisonicRatio(r.out, 2, r.start, r.length);
    const double x = AmbisonicRatio(r.out, 3, r.start, r.length);
    std::printf("ambisonics az %.0f: Y/W %.4f Z/W %.4f X/W %.4f\n", d.azimuth, y, z, x);
    EXPECT_NEAR(y, d.y, 0.05);
    EXPECT_NEAR(z, d.z, 0.05);
    EXPECT_NEAR(x, d.x, 0.05);
  }
}

// A crafted stream: one transport channel whose metadata still says binaural. The loudspeaker
// renderer has no pair to correct, so it renders the channel as it is: finite, within full scale
// and not silent.
TEST(SpatialRenderTest, OneChannelStreamMarkedBinauralRendersToLoudspeakers) {
  spatialtrack::TrackShape shape = spatialtrack::DefaultShape(1);
  shape.mics = 1;
  shape.micIndices = {0};
  shape.binaural = true;
  Track t = SpatialTrackOf(shape, spatialtrack::UniformScene(shape, 30.0f, 0.0f, 0.5f), kFrames / 2);
  ASSERT_EQ(t.pcm.size(), kFrames * 512);
  for (const auto& layout : {std::make_pair("5.0", 5), std::make_pair("stereo", 2)}) {
    SCOPED_TRACE(layout.first);
    Session s;
    ASSERT_EQ(s.open({&t}, Mixer("loudspeakers", layout.second, layout.first)), 0);
    ASSERT_EQ(s.run(kFrames), 0);
    double energy = 0.0;
    for (float v : s.output) {
      ASSERT_TRUE(std::isfinite(v));
      ASSERT_LE(std::fabs(v), 1.0f);
      energy += static_cast<double>(v) * v;
    }
    EXPECT_GT(energy, 0.0);
  }
}

}  // namespace
}  // namespace tracktest
