// Direct and ambient gains of the loudspeaker-input binaural renderers, and the ".meta" trace
// group of their spatial metadata.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "discretebinaural.h"
#include "fio_trace.h"
#include "spatialmetadata.h"
#include "support/trace_dir.h"

namespace {

// One channel's inputs, followed by the two gains expected for them.
struct GainCase {
  float ratio;
  float distance;
  uint8_t useDistance;
  int numAmbient;
  float direct;
  float ambient;
};

TEST(DirAmbGains, ClosedFormValues) {
  // b = sqrt(3 / numAmbient): 0.5 for 12 ambient channels.
  GainCase const cases[] = {
      {0.83f, 1.0f, 0, 12, 0.91104f, 0.20616f},
      {0.0f, 1.0f, 0, 12, 0.0f, 0.5f},
      {1.0f, 1.0f, 0, 3, 1.0f, 0.0f},
      {0.83f, 1.0f, 1, 12, 0.8952f, 0.1287f},
      // Clamped to 0.25: 0.8952 * 4^0.74.
      {0.83f, 0.1f, 1, 12, 2.4971f, 0.1287f},
      {0.83f, 0.25f, 1, 12, 2.4971f, 0.1287f},
      // Both upper branches give 0.17535 * b at d = 10.
      {0.83f, 10.0f, 1, 12, 0.8952f * std::pow(0.1f, 0.74f), 0.08768f},
      {0.83f, 10.0f, 1, 3, 0.8952f * std::pow(0.1f, 0.74f), 0.17535f},
      {0.83f, 4.0f, 1, 12, 0.8952f * std::pow(0.25f, 0.74f), 0.5f * 0.2574f * std::pow(0.25f, 0.1667f)},
      {0.83f, 25.0f, 1, 12, 0.8952f * std::pow(0.04f, 0.74f), 0.5f * 0.5545f * 0.2f},
      // Clamped to 100.
      {0.83f, 1e6f, 1, 12, 0.8952f * std::pow(0.01f, 0.74f), 0.5f * 0.5545f * 0.1f},
  };
  for (GainCase const& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << " d " << c.distance << " use "
                                      << int(c.useDistance) << " ambient " << c.numAmbient);
    // No expected gain is negative, so an output left unwritten fails the comparison.
    float direct = -1, ambient = -1;
    computeDirAmbGains(&c.ratio, &c.distance, &c.useDistance, &direct, &ambient, c.numAmbient, 1,
                       nullptr);
    EXPECT_NEAR(direct, c.direct, 1e-4f);
    EXPECT_NEAR(ambient, c.ambient, 1e-4f);
  }
}

TEST(DirAmbGains, DistanceBranchesMeetAtTen) {
  float const d[3] = {std::nextafter(10.0f, 0.0f), 10.0f, std::nextafter(10.0f, 20.0f)};
  // The ratio rule would give an ambient gain of 0.5 for ratio 0. The expected 0.08768 is the
  // value that ratio 0.83 gives at the same distance, so the ratio has no part in the distance
  // rule.
  float const r[3] = {0, 0, 0};
  uint8_t const use[3] = {1, 1, 1};
  float direct[3], ambient[3];
  computeDirAmbGains(r, d, use, direct, ambient, 12, 3, nullptr);
  // 0.5 * 0.2574 * 0.1^0.1667 and 0.5 * 0.5545 / sqrt(10) agree to within about 2e-6, so the
  // tolerance leaves room for rounding but not for a visible step.
  EXPECT_NEAR(ambient[0], 0.08768f, 2e-5f);
  EXPECT_NEAR(ambient[1], 0.08768f, 2e-5f);
  EXPECT_NEAR(ambient[2], 0.08768f, 2e-5f);
}

TEST(DirAmbGains, ChannelGainsScaleBothAndEachChannelKeepsItsRule) {
  float const ratios[3] = {0.83f, 0.5f, 0.83f};
  float const distances[3] = {1.0f, 1.0f, 4.0f};
  uint8_t const use[3] = {0, 0, 1};
  float const channelGains[3] = {0.5f, 0.0f, 2.0f};
  float plainDirect[3], plainAmbient[3], direct[3], ambient[3];
  // Null channel gains give the unscaled baseline that the second call is compared with.
  computeDirAmbGains(ratios, distances, use, plainDirect, plainAmbient, 12, 3, nullptr);
  computeDirAmbGains(ratios, distances, use, direct, ambient, 12, 3, channelGains);
  EXPECT_NEAR(plainDirect[1], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(plainAmbient[1], 0.5f * std::sqrt(0.5f), 1e-6f);
  // Channel 2 expects about 0.321 from its distance of 4. The ratio rule of its neighbours would
  // give 0.911, so a flag read from the wrong channel shows.
  EXPECT_NEAR(plainDirect[2], 0.8952f * std::pow(0.25f, 0.74f), 1e-5f);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(direct[i], plainDirect[i] * channelGains[i]);
    EXPECT_FLOAT_EQ(ambient[i], plainAmbient[i] * channelGains[i]);
  }
}

TEST(MetaTraceGroup, WritesFiveTracesOfTheRecord) {
  tracetest::TraceDir dir("vek_meta");
  ASSERT_TRUE(dir.ok());
  constexpr int kChannels = 3;
  SpatialMetaData* raw = nullptr;
  initSpatialMetaData(&raw, kChannels);
  // Declared outside the block below, so the record outlives the trace that is handed its pointer.
  std::unique_ptr<SpatialMetaData, decltype(&freeSpatialMetaData)> meta(raw, &freeSpatialMetaData);
  ASSERT_TRUE(meta);
  for (int i = 0; i < kChannels; ++i) {
    // Each array gets its own factor and sign, so two swapped arrays or channels cannot pass.
    meta->azimuth[i] = 0.1f * (i + 1);
    meta->elevation[i] = -0.2f * (i + 1);
    meta->rotatedAzimuth[i] = 0.3f * (i + 1);
    meta->rotatedElevation[i] = -0.4f * (i + 1);
  }
  constexpr int kFrames = 2;
  {
    // Nothing closes the trace explicitly. The block ends its lifetime before the files are read
    // back.
    FIO_TRACE trace;
    ASSERT_EQ(trace.add(kSpatialMetaDataTraceName, kSpatialMetaDataTraceOption, MetaTraceGroup,
                        {meta.get()}, kChannels),
              0);
    ASSERT_EQ(trace.set_opt_arg(kSpatialMetaDataTraceOption, "b"), 0);
    std::string err;
    ASSERT_EQ(trace.open("", dir.prefix().c_str(), &err), 0) << err;
    for (long f = 0; f < kFrames; ++f) ASSERT_EQ(trace.write(f, &err, nullptr), 0) << err;
  }
  struct Expect {
    char const* name;
    uint32_t rate;
    int values;
    // Null marks the channel-count file, whose words are integers.
    float const* data;
  };
  Expect const files[] = {
      {".meta.inputchannels.wav", 94, 1, nullptr},
      {".meta.azi.wav", 94 * kChannels, kChannels, meta->azimuth},
      {".meta.ele.wav", 94 * kChannels, kChannels, meta->elevation},
      {".meta.rotatedAzi.wav", 94 * kChannels, kChannels, meta->rotatedAzimuth},
      {".meta.rotatedEle.wav", 94 * kChannels, kChannels, meta->rotatedElevation},
  };
  for (Expect const& e : files) {
    SCOPED_TRACE(e.name);
    std::vector<unsigned char> const b = dir.bytes(e.name);
    // A 44-byte header, then 4 bytes per value: 52 bytes for the count file and 68 for three
    // channels over two frames. A shorter file stops the test before the reads below run past its
    // end.
    ASSERT_EQ(b.size(), 44u + 4u * e.values * kFrames);
    // Byte 24 of the WAV header holds the sample rate. Channels follow one another as successive
    // samples, hence 94 * 3 = 282 for the angle files.
    EXPECT_EQ(tracetest::le32(b, 24), e.rate);
    for (int f = 0; f < kFrames; ++f) {
      for (int v = 0; v < e.values; ++v) {
        // Values are grouped by frame: frame 1, channel 2 lies at 44 + 4 * (3 + 2) = 64.
        uint32_t const word = tracetest::le32(b, 44 + 4 * (f * e.values + v));
        if (!e.data) {
          EXPECT_EQ(word, static_cast<uint32_t>(kChannels));
        } else {
          float value;
          std::memcpy(&value, &word, sizeof value);
          // Exact equality holds because the floats are stored bit for bit, and both frames repeat
          // the same values since the record does not change between writes.
          EXPECT_EQ(value, e.data[v]);
        }
      }
    }
  }
}

}  // namespace
