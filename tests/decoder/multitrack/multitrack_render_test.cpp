// What the multi-track decoder renders: the same samples as the spatial decoder driven engine
// frame by engine frame (so the subframe walk, the stream order of tracks that join late and the
// metadata items per subframe are right), and the output formats as conversions of one float mix.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "multitrack_harness.h"
#include "spatial_decoder.h"

namespace mttest {
namespace {

const VekAudioDecoderMixerConfig kBinaural = Mixer("binaural", 2);

// Track 0 is an in-band raw spatial track that joins at frame 2, track 1 a coded loudspeaker track
// that is an engine track from addTrack on, so the engine holds them in the other order. From the
// join on, the output equals a spatial decoder given the loudspeaker track first and the spatial
// track with the join frame's group as its configuration.
TEST(Render, MatchesTheSpatialDecoderFrameByFrame) {
  constexpr int kFrames = 6;
  constexpr int kJoin = 2;
  RawSpatial spatial(60.0f, kFrames);
  const std::vector<uint8_t> asc = AacConfig(2);
  TableDecoder host(2, 1024, 11, kFrames);

  DecoderPtr d;
  ASSERT_EQ(d->addTrack(spatial.config(false), kBinaural, nullptr), 0);
  ASSERT_EQ(d->addTrack(CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, asc), kBinaural, &host), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  std::vector<std::vector<float>> decoded;
  for (int f = 0; f < kFrames; ++f) {
    VekAudioDecoderDynamicData a = spatial.input(f, f >= kJoin);
    const uint8_t bytes[3] = {0, 1, 2};
    VekAudioDecoderDynamicData b = CodedInput(bytes, sizeof bytes);
    const VekAudioDecoderDynamicData* inputs[2] = {&a, &b};
    AudioFrameInfo out;
    ASSERT_EQ(d->decode(inputs, out), 0) << f;
    ASSERT_EQ(out.samples, 2048);
    decoded.push_back(AsFloats(out));
  }
  ASSERT_NE(d->getControl(-1), nullptr);

  // The reference.
  vraudio::SpatialDecoder* reference = vraudio::SpatialDecoder::create();
  ASSERT_NE(reference, nullptr);
  vraudio::StreamInfo lsInfo;
  lsInfo.sampleRate = kRate;
  lsInfo.channels = 2;
  lsInfo.frameSize = 1024;
  lsInfo.frameLength = 1024;
  lsInfo.coded = true;
  ASSERT_EQ(reference->addTrack(CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, asc), lsInfo, kBinaural),
            0);
  VekAudioMultiTrackDecoderConfig spatialConfig = spatial.config(false);
  spatialConfig.csd.metaCount = 1;
  spatialConfig.csd.meta[0] = spatial.meta.frameItem(2 * kJoin);
  spatialConfig.csd.meta[0].version = 1;
  vraudio::StreamInfo spatialInfo;
  spatialInfo.sampleRate = kRate;
  spatialInfo.channels = 2;
  spatialInfo.frameSize = 512;
  spatialInfo.frameLength = 1024;
  ASSERT_EQ(reference->addTrack(spatialConfig, spatialInfo, kBinaural), 0);
  ASSERT_EQ(reference->init(kBinaural), 0);

  std::vector<float> lsFloat(2048);
  std::vector<float> expected(2048);
  const vekaudiocodec::CodecData empty{};
  for (int f = kJoin; f < kFrames; ++f) {
    const int16_t* pcm = host.frame(f);
    for (size_t i = 0; i < lsFloat.size(); ++i) lsFloat[i] = static_cast<float>(pcm[i]) / 32768.0f;
    const vekaudiocodec::CodecData item = spatial.meta.frameItem(static_cast<size_t>(2 * f));
    for (int s = 0; s < 2; ++s) {
      const float* inputs[2] = {lsFloat.data() + s * 1024, spatial.framePcm(f) + s * 1024};
      vraudio::StreamSideData sides[2];
      sides[0].meta = &empty;
      sides[1].meta = &item;
      const vraudio::StreamSideData* sideTable[2] = {&sides[0], &sides[1]};
      ASSERT_EQ(reference->decode(inputs, expected.data() + s * 1024, sideTable), 0);
    }
    SCOPED_TRACE(f);
    double energy = 0.0, worst = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
      energy += double(expected[i]) * expected[i];
      worst = std::max(worst, std::fabs(double(expected[i]) - decoded[static_cast<size_t>(f)][i]));
    }
    EXPECT_GT(energy, 0.0);
    EXPECT_LE(worst, 1e-7);
  }
  vraudio::SpatialDecoder::destroy(reference);
}

// The output formats are conversions of the same float mix: int16 and int24 within one step of
// the float output scaled to their full scale.
TEST(Render, OutputFormatsConvertOneMix) {
  constexpr int kFrames = 4;
  RawSpatial spatial(90.0f, kFrames);
  struct Format {
    int format;
    double fullScale;
  } formats[] = {{vekaudiocodec::kSampleFormatFloat, 1.0},
                 {vekaudiocodec::kSampleFormatInt16, 32768.0},
                 {vekaudiocodec::kSampleFormatInt24, 8388608.0}};
  std::vector<std::vector<double>> outputs;
  for (const Format& format : formats) {
    const VekAudioDecoderMixerConfig mixer = Mixer("binaural", 2, format.format);
    DecoderPtr d;
    ASSERT_EQ(d->addTrack(spatial.config(true), mixer, nullptr), 0);
    ASSERT_EQ(d->init(mixer), 0);
    std::vector<double> all;
    for (int f = 0; f < kFrames; ++f) {
      VekAudioDecoderDynamicData in = spatial.input(f);
      const VekAudioDecoderDynamicData* inputs[1] = {&in};
      AudioFrameInfo out;
      ASSERT_EQ(d->decode(inputs, out), 0);
      ASSERT_EQ(out.samples, 2048);
      for (int i = 0; i < out.samples; ++i) {
        double v = 0.0;
        if (format.format == vekaudiocodec::kSampleFormatFloat) {
          v = reinterpret_cast<const float*>(out.pcm)[i];
        } else if (format.format == vekaudiocodec::kSampleFormatInt16) {
          v = reinterpret_cast<const int16_t*>(out.pcm)[i] / format.fullScale;
        } else {
          const uint8_t* p = out.pcm + 3 * i;
          int32_t x = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
          if (x & 0x800000) x -= 0x1000000;
          v = x / format.fullScale;
        }
        all.push_back(v);
      }
    }
    outputs.push_back(all);
  }
  double energy = 0.0;
  for (double v : outputs[0]) energy += v * v;
  ASSERT_GT(energy, 0.0);
  for (size_t k = 1; k < outputs.size(); ++k) {
    SCOPED_TRACE(formats[k].format);
    ASSERT_EQ(outputs[k].size(), outputs[0].size());
    double worst = 0.0;
    for (size_t i = 0; i < outputs[0].size(); ++i)
      worst = std::max(worst, std::fabs(outputs[k][i] - outputs[0][i]));
    EXPECT_LE(worst, 1.0 / formats[k].fullScale + 1e-9);
  }
}

}  // namespace
}  // namespace mttest
