// Loudspeaker and ambisonic tracks: the channels reach the renderer at the positions of their
// layout, and ambisonic input in either channel order renders the same.
#include <cstdio>

#include "track_harness.h"

namespace tracktest {
namespace {

constexpr size_t kFrames = 12;  // engine frames of 512
constexpr int kSamples = static_cast<int>(kFrames) * 512;

// A six-channel track with noise on the channel that holds the front-left loudspeaker (+30
// degrees): channel 0 of the raw "5.1" order (L R C LFE Ls Rs), channel 1 of the AAC 5.1 order
// (C L R Ls Rs LFE).
Track FrontLeftTrack(bool coded, int guidance = 0) {
  Track t = PcmTrack(vekaudiodecoder::kTrackTypeLoudspeaker, 6, NoiseOnChannel(6, coded ? 1 : 0, kSamples), 1024,
                     guidance);
  if (coded) MakeCoded(t, 6);
  return t;
}

TEST(LoudspeakerTrackTest, ChannelsArePlacedOnTheirLayout) {
  for (bool coded : {false, true}) {
    SCOPED_TRACE(coded ? "coded, channel configuration 6" : "raw 5.1");
    {
      // Ambisonics (type 8): the direction of the one active input, after the first frame's fade.
      Track t = FrontLeftTrack(coded);
      Session s;
      ASSERT_EQ(s.open({&t}, Mixer("ambisonics", 4)), 0);
      EXPECT_EQ(s.track(0)->getProcessorType(), vrprocessor::ProcessorType::LsShProcessor);
      ASSERT_EQ(s.run(kFrames), 0);
      const double y = AmbisonicRatio(s.output, 1, 512, (kFrames - 1) * 512);
      const double x = AmbisonicRatio(s.output, 3, 512, (kFrames - 1) * 512);
      std::printf("%s ambisonics: Y/W %.4f X/W %.4f\n", coded ? "coded" : "raw", y, x);
      EXPECT_NEAR(y, 0.5, 0.01);
      EXPECT_NEAR(x, std::sqrt(3.0) / 2.0, 0.01);
    }
    {
      // Binaural with head tracking (type 5): the left ear leads; turning the head 30 degrees to
      // the left brings the loudspeaker to the front.
      double ild[2] = {};
      for (int turn = 0; turn < 2; ++turn) {
        Track t = FrontLeftTrack(coded, 1);
        Session s;
        ASSERT_EQ(s.open({&t}, Binaural()), 0);
        EXPECT_EQ(s.track(0)->getProcessorType(), vrprocessor::ProcessorType::LsBinProcessor);
        if (turn) {
          ASSERT_EQ(s.decoder->getControl(0)->setState(vekaudiocodec::kControllerListener,
                                                       vekaudiocodec::kStateOrientationYaw, 30.0),
                    0);
        }
        ASSERT_EQ(s.run(kFrames), 0);
        const size_t start = static_cast<size_t>(s.decoder->getLatency(0)) + 512;
        ild[turn] = EarDifferenceDb(s.output, start, 4096);
      }
      std::printf("%s binaural: L-R %.2f dB, yaw 30: %.2f dB\n", coded ? "coded" : "raw", ild[0], ild[1]);
      EXPECT_GE(ild[0], 3.0);
      EXPECT_LE(std::fabs(ild[1]), 1.5);
    }
    {
      // Without head tracking (type 2) a loudspeaker at +30 degrees is fully lateral.
      Track t = FrontLeftTrack(coded, 0);
      Session s;
      ASSERT_EQ(s.open({&t}, Binaural()), 0);
      EXPECT_EQ(s.track(0)->getProcessorType(), vrprocessor::ProcessorType::LateralProcessor);
      ASSERT_EQ(s.run(kFrames), 0);
      EXPECT_GT(Energy(s.output, 2, 0, 0, kFrames * 512), 1.0);
      EXPECT_EQ(Energy(s.output, 2, 1, 0, kFrames * 512), 0.0);
    }
  }
}

// A first-order plane wave from +90 degrees (ACN, SN3D: W = Y = s, Z = X = 0).
std::vector<float> PlaneWaveFromLeft() {
  const std::vector<float> s = spatialtrack::WhiteNoise(1, kSamples, 9, 0.3f);
  std::vector<float> acn(static_cast<size_t>(kSamples) * 4, 0.0f);
  for (int i = 0; i < kSamples; ++i) {
    acn[static_cast<size_t>(i) * 4 + 0] = s[static_cast<size_t>(i)];
    acn[static_cast<size_t>(i) * 4 + 1] = s[static_cast<size_t>(i)];
  }
  return acn;
}

TEST(AmbisonicTrackTest, RawAndCodedChannelOrdersRenderAlike) {
  Track raw = PcmTrack(vekaudiodecoder::kTrackTypeAmbisonics, 4, PlaneWaveFromLeft());
  Session a;
  ASSERT_EQ(a.open({&raw}, Binaural()), 0);
  EXPECT_EQ(a.track(0)->getProcessorType(), vrprocessor::ProcessorType::ShBinProcessor);
  ASSERT_EQ(a.run(kFrames), 0);
  const size_t start = static_cast<size_t>(a.decoder->getLatency(0));
  const double ild = EarDifferenceDb(a.output, start, 4096);
  std::printf("ambisonic track binaural: L-R %.2f dB\n", ild);
  EXPECT_GE(ild, 6.0);

  // The coded order carries engine channel m(k) at position k, m = (2, 0, 1, 3).
  std::vector<float> interleaved = PlaneWaveFromLeft();
  vraudio::ambisonics4YoutubeInterleave(4, static_cast<unsigned long>(kSamples), interleaved.data());
  ASSERT_NE(interleaved, PlaneWaveFromLeft());
  Track coded = PcmTrack(vekaudiodecoder::kTrackTypeAmbisonics, 4, interleaved);
  MakeCoded(coded, 4);
  Session b;
  ASSERT_EQ(b.open({&coded}, Binaural()), 0);
  ASSERT_EQ(b.run(kFrames), 0);
  ASSERT_EQ(a.output.size(), b.output.size());
  double worst = 0.0;
  for (size_t i = 0; i < a.output.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a.output[i] - b.output[i])));
  EXPECT_LE(worst, 1e-6);
}

// One frontal source as an ambisonic track (W = X = s, type 25) and as the centre of a loudspeaker
// track (head tracked, type 5), rendered to binaural: the two renderings add up, so the mix of
// both tracks is at least 3 dB louder than either track alone (they used to partly cancel).
TEST(AmbisonicTrackTest, MixesWithALoudspeakerTrackOfTheSameSource) {
  const std::vector<float> s = spatialtrack::WhiteNoise(1, kSamples, 4, 0.2f);
  std::vector<float> acn(static_cast<size_t>(kSamples) * 4, 0.0f);
  for (int i = 0; i < kSamples; ++i)
    acn[static_cast<size_t>(i) * 4] = acn[static_cast<size_t>(i) * 4 + 3] = s[i];
  std::vector<float> centre(static_cast<size_t>(kSamples) * 6, 0.0f);
  for (int i = 0; i < kSamples; ++i) centre[static_cast<size_t>(i) * 6 + 2] = s[i];  // L R C LFE Ls Rs
  double energy[3] = {};  // ambisonic alone, loudspeaker alone, both
  for (int run = 0; run < 3; ++run) {
    Track ambisonic = PcmTrack(vekaudiodecoder::kTrackTypeAmbisonics, 4, acn);
    Track loudspeaker = PcmTrack(vekaudiodecoder::kTrackTypeLoudspeaker, 6, centre, 1024, 1);
    std::vector<Track*> tracks;
    if (run != 1) tracks.push_back(&ambisonic);
    if (run != 0) tracks.push_back(&loudspeaker);
    Session session;
    ASSERT_EQ(session.open(tracks, Binaural()), 0);
    ASSERT_EQ(session.run(kFrames), 0);
    // From the start of the later rendering on (the engine aligns the tracks to the larger
    // latency), both ears.
    const size_t start = 3072;
    energy[run] = Energy(session.output, 2, 0, start, kSamples - start) +
                  Energy(session.output, 2, 1, start, kSamples - start);
  }
  std::printf("mix %+.2f dB over the ambisonic track, %+.2f dB over the loudspeaker track\n",
              Db(energy[2] / energy[0]), Db(energy[2] / energy[1]));
  ASSERT_GT(energy[0], 0.0);
  ASSERT_GT(energy[1], 0.0);
  EXPECT_GE(Db(energy[2] / energy[0]), 3.0);
  EXPECT_GE(Db(energy[2] / energy[1]), 3.0);
}

}  // namespace
}  // namespace tracktest
