// The spatial-track maker: its items read back through the decoder's metadata readers, and its
// transport has the levels and correlation of the pick-up law.
#include "spatial_track.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bandtables.h"
#include "decoder/spac_decoder_util.h"
#include "spac_bitstream_reader.h"
#include "spac_metadata.h"

namespace spatialtrack {
namespace {

// Checks the track maker from both ends. Tracks of several shapes are written, read back with the
// decoder's reader, dequantised and compared with their scenes to within small angle and ratio
// bounds. Other cases expect a refusal with a message, and the transport signals are measured
// against channel energies worked out in closed form. In the read-back test one reader takes the
// configuration first and then the frames in order, because the later frames of a version 1 group
// are read on from its first.
constexpr float kPi = 3.14159265f;

// Frame k, band b, direction d: a scene that differs in every entry.
Scene VaryingScene(const TrackShape& s, int k) {
  Scene scene(static_cast<std::size_t>(s.bands * s.directions));
  for (int d = 0; d < s.directions; ++d) {
    for (int b = 0; b < s.bands; ++b) {
      BandDirection& e = scene[static_cast<std::size_t>(d * s.bands + b)];
      // Runs past 180 for the higher bands, and one subtraction is enough: band 31 of frame 3 in
      // direction 1 gives 372, which becomes 12.
      e.azimuthDeg = -170.0f + 11.0f * b + 37.0f * k + 90.0f * d;
      if (e.azimuthDeg >= 180.0f) e.azimuthDeg -= 360.0f;
      // Stays inside -90..90 for the shapes used here: from -89 at band 0 of frame 3 to 75 at band
      // 31 of frame 0.
      e.elevationDeg = -80.0f + 5.0f * b - 3.0f * k;
      e.ratio = 0.03f * b + 0.1f * k;
      if (e.ratio > 1.0f) e.ratio -= 1.0f;
    }
  }
  return scene;
}

// The cases are brace-initialised by position, so the member order has to match the table below.
struct ShapeCase {
  const char* name;
  unsigned long version;
  int bands, directions, row, mics, subframes, frameLength;
  std::vector<unsigned char> indices;
};

TEST(SpatialTrackTest, ItemsReadBackThroughTheReaders) {
  const ShapeCase cases[] = {
      {"v1 default", 1, 32, 1, 16, 2, 2, 512, {12}},
      {"v1 two directions, four mics, groups of 4", 1, 32, 2, 15, 4, 4, 256, {1, 2, 3, 4}},
      {"v1 single-frame groups", 1, 20, 1, 3, 1, 1, 1024, {5}},
      {"v0 default", 0, 32, 1, 16, 2, 2, 512, {12}},
      {"v0 two directions, three mics", 0, 24, 2, 0, 3, 1, 1024, {0, 7, 9}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrackShape shape;
    shape.version = c.version;
    shape.bands = c.bands;
    shape.directions = c.directions;
    shape.row = c.row;
    shape.mics = c.mics;
    shape.subframes = c.subframes;
    shape.frameLength = c.frameLength;
    shape.micIndices = c.indices;
    // A multiple of the group sizes 1, 2 and 4 in the table, so the version 1 cases end on a whole
    // group.
    const int frames = 4;
    std::vector<Scene> scenes;
    // A different scene per frame makes a swapped or repeated frame show up as a mismatch.
    for (int k = 0; k < frames; ++k) scenes.push_back(VaryingScene(shape, k));
    SpatialTrack track;
    std::string error;
    ASSERT_TRUE(MakeSpatialTrack(shape, scenes, frames, track, &error)) << error;
    ASSERT_EQ(track.frames.size(), static_cast<std::size_t>(frames));

    const vekaudiocodec::CodecData config = track.configItem();
    EXPECT_EQ(config.version, static_cast<int32_t>(c.version));
    ASSERT_NE(config.data, nullptr);
    // The version 1 configuration is recognised from its own bytes. For version 0 the expected
    // answer is -1, so there the item's version field has to tell.
    EXPECT_EQ(vraudio::SpacMetaReader::peekVersion(const_cast<uint8_t*>(config.data), config.size),
              c.version == 1 ? 1 : -1);

    spactest::ReaderFacade reader(vraudio::SpacMetaBitstreamReader::create(c.version));
    reader->setBitstreamBuffer(const_cast<uint8_t*>(config.data), config.size);
    vraudio::SPACConfigBox local{};
    // Peeking comes first because the records that readConfig fills are made from these counts.
    ASSERT_TRUE(reader->peekConfig(local));
    spactest::OwnedRecords rec(local);
    ASSERT_NE(rec.box, nullptr);
    ASSERT_TRUE(reader->readConfig(*rec.box));
    EXPECT_EQ(rec.box->bands, c.bands);
    EXPECT_EQ(rec.box->directions, c.directions);
    EXPECT_EQ(rec.box->micCount, c.mics);
    const auto* sm = rec.box->staticMetadata;
    if (c.version == 1) {
      EXPECT_EQ(rec.box->subframes, c.subframes);
      EXPECT_EQ(sm->GetFreqBandIndex(), c.row);
      // A two-microphone pair is described by one table row, so only its first index is compared.
      for (int m = 0; m < (c.mics > 2 ? c.mics : 1); ++m) EXPECT_EQ(sm->micPositionIndex[m], c.indices[m]);
    } else {
      EXPECT_EQ(rec.box->frameLength, c.frameLength);
      EXPECT_FLOAT_EQ(sm->directEq[0], 1.0f);
    }
    // The engine track derives a version 1 frame length from the host frame before dequantising.
    if (c.version == 1) rec.box->frameLength = static_cast<uint16_t>(c.frameLength);
    vraudio::dequantizeStaticMeta(rec.box, c.version);
    // Both versions end with the row's band limits and the table's microphone positions.
    const std::vector<float> limits = getFreqBandLimitsHz(c.row, c.frameLength + 1);
    for (int b = 0; b < c.bands; ++b) EXPECT_FLOAT_EQ(sm->bandHighLimits[b], limits[b]) << "band " << b;
    vrprocessor::metadatacontrol::StaticMetadata expected(c.bands, c.directions, c.mics);
    std::vector<unsigned char> list = c.indices;
    // Repeats what IndexList does, which is local to the other source file.
    if (c.mics == 2) list.push_back(0);
    expected.SetMicPositionIndex(list);
    for (int m = 0; m < c.mics; ++m) {
      EXPECT_FLOAT_EQ(sm->micAzimuth[m], expected.micAzimuth[m]) << "mic " << m;
      EXPECT_FLOAT_EQ(sm->micElevation[m], expected.micElevation[m]) << "mic " << m;
    }

    for (int k = 0; k < frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const vekaudiocodec::CodecData item = track.frameItem(static_cast<std::size_t>(k));
      ASSERT_NE(item.data, nullptr);
      if (c.version == 1) {
        // k - k % subframes is the first frame of the group: for k = 3 that is frame 2 with groups
        // of 2, and frame 0 with groups of 4.
        EXPECT_EQ(track.frames[k], track.frames[k - k % c.subframes]);
      }
      reader->setBitstreamBuffer(const_cast<uint8_t*>(item.data), item.size);
      ASSERT_TRUE(reader->readSample(rec.box, rec.sample));
      // The sample holds quantised values until this call, so it has to precede the comparisons.
      vraudio::dequantizeDynamicMeta(rec.sample);
      for (int d = 0; d < c.directions; ++d) {
        const auto* dir = rec.sample->dynamicMetadata->GetDirectionMetadata(d);
        for (int b = 0; b < c.bands; ++b) {
          const BandDirection& e = scenes[k][static_cast<std::size_t>(d * c.bands + b)];
          float daz = dir->azimuth[b] - e.azimuthDeg * kPi / 180.0f;
          // Takes the difference the short way round: 179.9 against -179.9 degrees counts as 0.2
          // degrees, not 359.8.
          daz = std::remainder(daz, 2.0f * kPi);
          // The bound is half of a 512th of a turn, about 0.35 degrees, and 1e-5 leaves room for
          // float rounding. Elevation below may be off by about 0.71 degrees and the ratio by
          // about 0.002.
          EXPECT_LE(std::fabs(daz), kPi / 512.0f + 1e-5f) << d << "/" << b;
          EXPECT_NEAR(dir->elevation[b], e.elevationDeg * kPi / 180.0f, kPi / 2.0f / 126.0f + 1e-5f) << d << "/" << b;
          EXPECT_NEAR(dir->ratio[b], e.ratio, 0.5f / 255.0f + 1e-5f) << d << "/" << b;
        }
      }
    }
    // The index is one past the last frame, so the lookup has to yield the empty item.
    EXPECT_EQ(track.frameItem(frames).data, nullptr);
  }
}

TEST(SpatialTrackTest, RefusesShapesTheWritersCannotCarry) {
  const TrackShape base = DefaultShape(1);
  struct Case {
    const char* name;
    TrackShape shape;
    int frames;
  };
  // partGroup keeps the base shape unchanged; what is refused there is its count of 3 frames.
  TrackShape v2 = base, badRow = base, partGroup = base, manyBands = base;
  v2.version = 2;
  // Passes the count checks of MakeSpatialTrack, as do the 33 bands below, so both refusals have
  // to come from the record or writer calls after them.
  badRow.row = 3;         // rows 0-14 are for single-frame groups only
  manyBands.bands = 33;   // the version 1 band field
  const Case cases[] = {{"version 2", v2, 2}, {"row 3 with groups of 2", badRow, 2}, {"half a group", partGroup, 3},
                        {"33 bands", manyBands, 2}};
  for (const Case& c : cases) {
    SpatialTrack t;
    std::string error;
    // The scene is built from the case's own shape, so its size is right and cannot be the reason
    // for the refusal.
    EXPECT_FALSE(MakeSpatialTrack(c.shape, {UniformScene(c.shape, 0.0f)}, c.frames, t, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

// Transport of the +-90 degree cardioid pair: for a band at azimuth a with ratio r, channel
// energies r g^2 + (1 - r) / 3 with g = (1 +- sin a) / 2 and cross energy r gL gR.
TEST(SpatialTrackTest, TransportFollowsThePickUpLaw) {
  const TrackShape shape = DefaultShape(1);
  // 32768 samples keep the random spread of the energies small against the tolerance of 0.02.
  const int n = 1 << 15;
  struct Case {
    float azimuth, ratio;
  };
  // Covers a silent right channel, equal channels, a level difference, a direct and diffuse mix,
  // and purely diffuse sound with no expected cross energy.
  for (const Case c : {Case{90.0f, 1.0f}, Case{0.0f, 1.0f}, Case{30.0f, 1.0f}, Case{-60.0f, 0.5f}, Case{0.0f, 0.0f}}) {
    SCOPED_TRACE(testing::Message() << "azimuth " << c.azimuth << " ratio " << c.ratio);
    const std::vector<float> pcm = Transport(shape, UniformScene(shape, c.azimuth, 0.0f, c.ratio), n, 3);
    ASSERT_EQ(pcm.size(), static_cast<std::size_t>(2 * n));
    double ll = 0, rr = 0, lr = 0, peak = 0;
    for (int i = 0; i < n; ++i) {
      ll += double(pcm[2 * i]) * pcm[2 * i];
      rr += double(pcm[2 * i + 1]) * pcm[2 * i + 1];
      lr += double(pcm[2 * i]) * pcm[2 * i + 1];
      peak = std::fmax(peak, std::fabs(pcm[2 * i]));
      peak = std::fmax(peak, std::fabs(pcm[2 * i + 1]));
    }
    // The largest sample over both channels has to reach the default scale of 0.5.
    EXPECT_NEAR(peak, 0.5, 1e-6);
    const double s = std::sin(c.azimuth * 3.14159265358979 / 180.0);
    const double gl = 0.5 * (1 + s), gr = 0.5 * (1 - s), r = c.ratio;
    const double el = r * gl * gl + (1 - r) / 3, er = r * gr * gr + (1 - r) / 3, cross = r * gl * gr;
    const double total = ll + rr;
    // Compared as shares of the total, because the peak scaling removes the absolute level. At 30
    // degrees and ratio 1 the gains are 0.75 and 0.25, so the left share is 0.5625 / 0.625 = 0.9
    // and the cross share 0.1875 / 0.625 = 0.3.
    EXPECT_NEAR(ll / total, el / (el + er), 0.02);
    EXPECT_NEAR(lr / total, cross / (el + er), 0.02);
  }
  // A silent pick-up direction stays silent: the right cardioid at +90 degrees.
  const std::vector<float> left = Transport(shape, UniformScene(shape, 90.0f), 4096, 1);
  double rr = 0;
  for (int i = 0; i < 4096; ++i) rr += double(left[2 * i + 1]) * left[2 * i + 1];
  // Ratio 1 leaves no diffuse part and the right gain is 0.5 - 0.5 = 0, so the sum holds nothing
  // but rounding residue.
  EXPECT_LT(rr, 1e-9);
}

}  // namespace
}  // namespace spatialtrack
