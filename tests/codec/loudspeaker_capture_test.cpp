// The simulator's loudspeaker-layout captures: the test-side layouts agree with the codec's
// channel-layout table channel by channel, and a capture carries the scene's signal in the one
// chosen loudspeaker channel only.
#include <gtest/gtest.h>

#include <vector>

#include "micarray.h"
#include "vekaudiocodec/channel_layout.h"

namespace {

const char* const kLayouts[] = {"mono", "stereo", "5.0", "5.1", "7.0", "7.1_iso_vek"};

// The two tables are written independently; a channel-order slip in either shows here.
TEST(LoudspeakerCapture, LayoutsMatchTheChannelLayoutTable) {
  for (const char* name : kLayouts) {
    SCOPED_TRACE(name);
    const std::vector<micarray::LoudspeakerPosition> positions = micarray::LoudspeakerLayoutPositions(name);
    const ISOChannelLayout* row = iso_find_layout(name, 0);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->positions, nullptr);
    ASSERT_EQ(static_cast<int>(positions.size()), row->channels);
    for (int ch = 0; ch < row->channels; ++ch) {
      EXPECT_EQ(positions[ch].azimuthDeg, row->positions[ch].azimuth) << "channel " << ch;
      EXPECT_EQ(positions[ch].elevationDeg, row->positions[ch].elevation) << "channel " << ch;
    }
  }
  EXPECT_TRUE(micarray::LoudspeakerLayoutPositions("5.0 ").empty());
  EXPECT_TRUE(micarray::LoudspeakerLayoutPositions(nullptr).empty());
}

TEST(LoudspeakerCapture, FindsTheLoudspeakerAtADirection) {
  struct Case {
    const char* layout;
    double azimuthDeg, elevationDeg;
    int channel;
  } const cases[] = {
      {"5.0", 30, 0, 0},    {"5.0", -110, 0, 4}, {"5.0", 0, 0, 2},         {"5.0", 45, 0, -1},
      {"5.1", 0, 0, 2},     {"7.0", 0, 0, 1},    {"7.1_iso_vek", 0, -15, 7}, {"5.0", 30, 10, -1},
      {"unknown", 30, 0, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(micarray::FindLoudspeaker(c.layout, c.azimuthDeg, c.elevationDeg), c.channel)
        << c.layout << " " << c.azimuthDeg << "/" << c.elevationDeg;
}

// The chosen channel is what the array's centre hears (the order-0 ambisonic render of an
// identically seeded simulator); every other channel is silent.
TEST(LoudspeakerCapture, SignalInOneChannelSilenceElsewhere) {
  constexpr int kSamples = 4800;
  auto scene = [] {
    micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Array{}, -70.0, 20.0, 11, 0.3);
    micarray::PlaneWave tone;
    tone.signal = micarray::Signal::Tone;
    tone.toneHz = 750.0;
    tone.level = 0.1;
    sim.AddPlaneWave(tone);
    return sim;
  };
  micarray::Simulator reference = scene();
  const std::vector<float> centre = reference.RenderAmbisonicPcm(0, kSamples)[0];
  double power = 0.0;
  for (float v : centre) power += double(v) * v;
  ASSERT_GT(power / kSamples, 0.05);

  micarray::Simulator sim = scene();
  const int speaker = micarray::FindLoudspeaker("5.0", 30.0);
  const std::vector<std::vector<float>> pcm = sim.RenderLoudspeakerPcm("5.0", speaker, kSamples);
  ASSERT_EQ(pcm.size(), 5u);
  for (int ch = 0; ch < 5; ++ch) {
    ASSERT_EQ(pcm[ch].size(), static_cast<size_t>(kSamples));
    if (ch == speaker) {
      EXPECT_EQ(pcm[ch], centre);
    } else {
      EXPECT_EQ(pcm[ch], std::vector<float>(kSamples, 0.0f)) << "channel " << ch;
    }
  }

  EXPECT_TRUE(sim.RenderLoudspeakerPcm("5.0", 5, kSamples).empty());
  EXPECT_TRUE(sim.RenderLoudspeakerPcm("5.0", -1, kSamples).empty());
  EXPECT_TRUE(sim.RenderLoudspeakerPcm("quad", 0, kSamples).empty());
}

}  // namespace
