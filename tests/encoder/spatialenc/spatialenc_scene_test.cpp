// Spatial encoders on simulated captures: the directions a decoder reads back from the emitted
// metadata, and the indications the host's observers receive from real processors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agclimiter.h"
#include "decoder/spac_decoder_util.h"
#include "spac_bitstream_reader.h"
#include "spatialenc_test_util.h"
#include "support/noise.h"

namespace {

using namespace spatialenctest;
using vraudio::EncodingMode;
// Runs whole encoders on simulated microphone, ambisonic and loudspeaker captures and judges what
// comes out. For directions, EncodeAndRead encodes a capture block by block, parses the emitted
// metadata with the decoder's reader and returns the bands of each block, which the tests compare
// with the simulated angle through ErrorDeg. The observer tests instead count the wind and source
// records that arrive while encoding. The last test measures the peak of the transport signal.
// Devices are loaded once for the suite, before any encoder is created.
constexpr double kPi = 3.14159265358979323846;

// Angle in degrees between a direction in radians and one in degrees.
double ErrorDeg(double azRad, double elRad, double azDeg, double elDeg) {
  const auto u = micarray::Direction(azRad * 180.0 / kPi, elRad * 180.0 / kPi);
  const auto v = micarray::Direction(azDeg, elDeg);
  // Rounding can push the dot product of two unit vectors slightly beyond 1, where acos returns
  // NaN, hence the clamp. The angle is taken on the sphere, so azimuths of 359 and 1 degrees at
  // elevation 0 are 2 degrees apart.
  return std::acos(std::max(-1.0, std::min(1.0, micarray::Dot(u, v)))) * 180.0 / kPi;
}

// Per block: band directions (radians) and ratios of direction 0, as the decoder reads them.
struct Band {
  double azimuth, elevation, ratio;
};
using Block = std::vector<Band>;

// Runs a SPAC encoder (version 1, binaural off) over the capture and reads every group back
// with the decoder's reader, dequantised.
std::vector<Block> EncodeAndRead(const char* device, const char* inputLayout, std::vector<std::vector<float>> pcm) {
  Attributes a(false, 1);
  std::unique_ptr<vraudio::VREncoder> enc(vraudio::VREncoder::create(EncodingMode::Spac));
  // The channel count is read here, before `pcm` is moved into the feeder.
  vraudio::EncoderConfig config = Config(device, static_cast<int>(pcm.size()), 2, &a.store);
  config.inputLayout = inputLayout;
  vraudio::EncoderInfo info;
  std::vector<Block> blocks;
  EXPECT_TRUE(enc->init(config, info));
  // A function that returns a value cannot use ASSERT, so a failed init continues to this point.
  // Returning early avoids dividing by a zero frame size; the callers then fail on their block
  // count.
  if (info.frameSize <= 0) return blocks;
  // Integer division drops a last block that is not full.
  const int count = static_cast<int>(pcm[0].size()) / info.frameSize;
  Feeder feed(std::move(pcm), info.frameSize);
  spactest::ReaderFacade reader(vraudio::SpacMetaBitstreamReader::create(1));
  std::unique_ptr<spactest::OwnedRecords> records;
  for (int b = 0; b < count; ++b) {
    vraudio::FrameInfo frame;
    EXPECT_TRUE(enc->encode(feed.Next(), frame));
    // Metadata comes once per group of frames, so a frame without it is normal. The loop below
    // reads framesPerGroup samples from each unit that does arrive.
    if (!frame.meta) continue;
    Bytes unit(frame.meta, frame.meta + frame.metaBytes);
    reader->setBitstreamBuffer(unit.data(), unit.size());
    // The records are sized from the first unit's configuration and reused for the later ones,
    // which therefore have to keep the same configuration.
    if (!records) {
      vraudio::SPACConfigBox peek{};
      EXPECT_TRUE(reader->peekConfig(peek));
      // The frame length is taken from the encoder's info and replaces whatever peekConfig left in
      // the field.
      peek.frameLength = static_cast<uint16_t>(info.frameSize);
      records = std::make_unique<spactest::OwnedRecords>(peek);
    }
    for (int s = 0; s < info.framesPerGroup; ++s) {
      EXPECT_TRUE(reader->readSample(records->box, records->sample));
      vraudio::dequantizeDynamicMeta(records->sample);
      const auto* d = records->sample->dynamicMetadata->GetDirectionMetadata(0);
      Block block;
      // The values are copied out because the next readSample writes into the same records.
      for (size_t k = 0; k < d->azimuth.size(); ++k) block.push_back({d->azimuth[k], d->elevation[k], d->ratio[k]});
      blocks.push_back(block);
    }
  }
  // One block per encoded frame is expected. A group left incomplete at the end of the capture
  // would make the count fall short.
  EXPECT_EQ(static_cast<int>(blocks.size()), count);
  return blocks;
}

class SpatialEncoderScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(LoadDevices()); }
};

TEST_F(SpatialEncoderScene, CameraPlaneWaveAt60) {
  const auto blocks =
      EncodeAndRead("yr1", nullptr, micarray::PlaneWaveSimulator(micarray::Yr1(0.5), 60.0, 0.0, 7, 0.05).RenderPcm(12 * 512));
  // 12 * 512 samples give 12 blocks only if the encoder works in frames of 512, although Config
  // asks for 1024 by default.
  ASSERT_EQ(blocks.size(), 12u);
  double worstLow = 0.0, worstHigh = 0.0;
  // The first four blocks are not judged, which leaves eight of the twelve.
  for (size_t f = 4; f < blocks.size(); ++f) {
    ASSERT_GE(blocks[f].size(), 31u);
    for (int b = 1; b <= 30; ++b) {
      const double e = ErrorDeg(blocks[f][b].azimuth, blocks[f][b].elevation, 60.0, 0.0);
      // Bands 1 to 9 may be off by 5 degrees and bands 10 to 30 by 10. Band 0 is not checked.
      EXPECT_LE(e, b <= 9 ? 5.0 : 10.0) << "block " << f << " band " << b;
      double& worst = b <= 9 ? worstLow : worstHigh;
      worst = std::max(worst, e);
    }
  }
  std::printf("yr1 at 60 deg: worst error bands 1-9 %.2f, bands 10-30 %.2f deg\n", worstLow, worstHigh);
}

TEST_F(SpatialEncoderScene, AmbisonicPlaneWaveAt30) {
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(), 30.0, 0.0, 11, 0.1);
  const auto blocks = EncodeAndRead("foa4", nullptr, sim.RenderAmbisonicPcm(1, 16 * 512));
  ASSERT_EQ(blocks.size(), 16u);
  double worst = 0.0;
  int judged = 0;
  for (size_t f = 8; f < blocks.size(); ++f) {
    for (size_t b = 0; b < blocks[f].size(); ++b) {
      // The direction is judged only where the ratio says that the band is mostly direct sound.
      if (blocks[f][b].ratio < 0.9) continue;
      ++judged;
      const double e = ErrorDeg(blocks[f][b].azimuth, blocks[f][b].elevation, 30.0, 0.0);
      EXPECT_LE(e, 5.0) << "block " << f << " band " << b;
      worst = std::max(worst, e);
    }
  }
  // Without this floor the test would pass if no band reached the ratio. Eight judged blocks times
  // ten bands makes 80.
  EXPECT_GE(judged, 8 * 10) << "most bands of a plane wave are direct";
  std::printf("foa4 at 30 deg: worst error %.2f deg over %d bands with ratio >= 0.9\n", worst, judged);
}

TEST_F(SpatialEncoderScene, LoudspeakerInputAt30) {
  const int speaker = micarray::FindLoudspeaker("5.0", 30.0);
  // A negative index means that the layout has no loudspeaker at 30 degrees, and rendering must
  // not go on with it.
  ASSERT_GE(speaker, 0);
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Yr1(), 0.0, 0.0, 13, 0.1);
  const auto blocks = EncodeAndRead("lsinput50", "5.0", sim.RenderLoudspeakerPcm("5.0", speaker, 16 * 512));
  ASSERT_EQ(blocks.size(), 16u);
  double worst = 0.0;
  int judged = 0;
  for (size_t f = 4; f < blocks.size(); ++f) {
    for (size_t b = 1; b < blocks[f].size(); ++b) {
      // Both limits are looser than in the ambisonic test: a ratio of 0.5 is enough, and 15
      // degrees of error are allowed.
      if (blocks[f][b].ratio < 0.5) continue;
      ++judged;
      const double e = ErrorDeg(blocks[f][b].azimuth, blocks[f][b].elevation, 30.0, 0.0);
      EXPECT_LE(e, 15.0) << "block " << f << " band " << b;
      worst = std::max(worst, e);
    }
  }
  EXPECT_GE(judged, 12 * 10);
  std::printf("lsinput50 source on the 30 deg loudspeaker: worst error %.2f deg over %d bands\n", worst, judged);
}

// Records with the block index they arrived in.
struct TimedObserver : RecordingObserver {
  TimedObserver(int mode, const int* block) : RecordingObserver(mode), block(block) {}
  bool process(const void* data, size_t length) override {
    // The block index is read at the moment of the call and stored together with the record, so
    // blocks[i] belongs to records[i].
    blocks.push_back(*block);
    return RecordingObserver::process(data, length);
  }
  // Points at the test's own loop counter, which must outlive the observer.
  const int* block;
  std::vector<int> blocks;
};

// Wind on microphone 0 from block `quiet` on: the later of two wind observers receives windy
// records during the burst, the earlier nothing.
TEST_F(SpatialEncoderScene, PhoneWindBurst) {
  constexpr int kQuiet = 8, kBurst = 24, kFrame = 1024;
  micarray::Simulator scene = micarray::PlaneWaveSimulator(micarray::Phone4(), 0.0, 0.0, 7, 0.03);
  auto pcm = scene.RenderPcm((kQuiet + kBurst) * kFrame);
  micarray::Simulator windSim(micarray::Phone4(), 8);
  micarray::MicNoise wind;
  wind.level = 0.5;
  wind.lowPassHz = 800;
  wind.mics = {0};
  windSim.AddMicNoise(wind);
  const auto w = windSim.RenderPcm(kBurst * kFrame);
  // The wind is added to microphone 0 only, starting at sample 8 * 1024 = 8192; the blocks before
  // that hold just the plane wave.
  for (size_t n = 0; n < w[0].size(); ++n) pcm[0][kQuiet * kFrame + n] += w[0][n];

  int block = 0;
  TimedObserver earlier(2, &block), later(2, &block);
  Attributes a(false);
  vraudio::EncoderConfig config = Config("phone4mic", 4, 2, &a.store);
  config.observers = {&earlier, &later};
  std::unique_ptr<vraudio::VREncoder> enc(vraudio::VREncoder::create(EncodingMode::Spac));
  vraudio::EncoderInfo info;
  ASSERT_TRUE(enc->init(config, info));
  Feeder feed(std::move(pcm), kFrame);
  // The loop uses the outer `block` on purpose, because the observers read it through their
  // pointer. A new variable declared here would leave them at 0.
  for (block = 0; block < kQuiet + kBurst; ++block) {
    vraudio::FrameInfo frame;
    ASSERT_TRUE(enc->encode(feed.Next(), frame));
  }
  EXPECT_TRUE(earlier.records.empty());
  ASSERT_FALSE(later.records.empty());
  int windyInBurst = 0, windyBefore = 0, peak = 0;
  for (size_t i = 0; i < later.records.size(); ++i) {
    ASSERT_EQ(later.records[i].size(), 2u);
    const bool windy = later.records[i][0] == 1;
    EXPECT_LE(later.records[i][0], 1);
    EXPECT_LE(later.records[i][1], 100);
    // The arrival block separates records of the quiet part, blocks 0 to 7, from those of the
    // burst.
    if (later.blocks[i] >= kQuiet) {
      windyInBurst += windy;
      peak = std::max<int>(peak, later.records[i][1]);
    } else {
      windyBefore += windy;
    }
  }
  // A single windy record before the burst fails the test, while inside the burst one is enough.
  EXPECT_EQ(windyBefore, 0);
  EXPECT_GT(windyInBurst, 0);
  EXPECT_GT(peak, 0);
  std::printf("wind burst: %d windy records, peak level %d\n", windyInBurst, peak);
}

// A mode-3 observer turns localisation on and receives a source near a stationary one at 40.
TEST_F(SpatialEncoderScene, PhoneSourceAt40) {
  constexpr int kFrame = 1024, kBlocks = 40;
  micarray::Simulator sim = micarray::PlaneWaveSimulator(micarray::Phone4(), 40.0, 0.0, 13, 0.05);
  micarray::MicNoise noise;
  noise.level = 0.05 * 0.003;
  sim.AddMicNoise(noise);
  int block = 0;
  TimedObserver sources(3, &block);
  Attributes a(false);
  vraudio::EncoderConfig config = Config("phone4mic", 4, 2, &a.store);
  config.observers = {&sources};
  std::unique_ptr<vraudio::VREncoder> enc(vraudio::VREncoder::create(EncodingMode::Spac));
  vraudio::EncoderInfo info;
  ASSERT_TRUE(enc->init(config, info));
  Feeder feed(sim.RenderPcm(kBlocks * kFrame), kFrame);
  for (block = 0; block < kBlocks; ++block) {
    vraudio::FrameInfo frame;
    ASSERT_TRUE(enc->encode(feed.Next(), frame));
  }
  ASSERT_FALSE(sources.records.empty());
  int near = 0, worst = 0;
  for (const Bytes& r : sources.records) {
    ASSERT_EQ(r.size() % 8, 0u);
    for (const auto& s : Sources(r)) {
      EXPECT_LE(s.strength, 100);
      // Azimuths from 30 to 50 count as near. Sources reported elsewhere are tolerated, since one
      // near report suffices.
      if (std::abs(s.azimuth - 40) <= 10) {
        ++near;
        worst = std::max(worst, std::abs(s.azimuth - 40));
      }
    }
  }
  EXPECT_GE(near, 1);
  std::printf("source at 40 deg: %zu reports, %d sources within 10 deg (worst %d deg)\n", sources.records.size(), near,
              worst);
}

// Loud captures through the microphone analyses, binaural or not (processor types 10 and 9 for
// the phone, 12 and 11 for yr1): the transport the host codec gets is held under full scale by the
// transport's ceiling, and reaches it.
TEST_F(SpatialEncoderScene, LoudCapturesHoldTheTransportAtItsCeiling) {
  constexpr int kFrames = 60;
  std::vector<std::vector<float>> noise;
  for (unsigned c = 0; c < 4; ++c) noise.push_back(testsupport::UniformNoise(kFrames * 1024, 40 + c, 1.0f));
  micarray::Simulator yr1(micarray::Yr1(0.5), 1);
  micarray::PlaneWave wave;
  wave.azimuthDeg = 60.0;
  wave.level = 0.5;
  yr1.AddPlaneWave(wave);
  const std::vector<std::vector<float>> source = yr1.RenderPcm(kFrames * 1024);
  const struct {
    const char* device;
    const std::vector<std::vector<float>>* capture;
  } devices[] = {{"phone4mic", &noise}, {"yr1", &source}};
  for (const auto& d : devices) {
    for (bool binaural : {true, false}) {
      SCOPED_TRACE(std::string(d.device) + (binaural ? " binaural" : ""));
      Attributes a(binaural);
      std::unique_ptr<vraudio::VREncoder> enc(vraudio::VREncoder::create(EncodingMode::Spac));
      vraudio::EncoderInfo info;
      ASSERT_TRUE(enc->init(Config(d.device, static_cast<int>(d.capture->size()), 2, &a.store), info));
      // The feeder gets its own copy of the capture, so the binaural and the plain run start from
      // the same input.
      Feeder feed(*d.capture, info.frameSize);
      float peak = 0.0f;
      // The capture length is fixed in samples, so the number of blocks follows the encoder's
      // frame size: 60 at 1024, 120 at 512.
      for (int b = 0; b < kFrames * 1024 / info.frameSize; ++b) {
        vraudio::FrameInfo frame;
        ASSERT_TRUE(enc->encode(feed.Next(), frame));
        for (int i = 0; i < 2 * info.frameSize; ++i) peak = std::max(peak, std::fabs(frame.output[i]));
      }
      EXPECT_LE(peak, kAgcTransportCeiling);
      // The upper bound alone would also accept silence. Coming within one percent of the ceiling
      // shows that the limiting was really exercised.
      EXPECT_GT(peak, 0.99f * kAgcTransportCeiling);
    }
  }
}

}  // namespace
