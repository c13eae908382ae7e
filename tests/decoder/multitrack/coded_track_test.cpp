// Coded spatial tracks over our AAC encoder and the host AAC decoder adapter: the metadata
// travels in the frames' data stream elements, the track joins at the first frame that carries
// it, a damaged frame fails alone, and from the fifth frame on decode allocates nothing, for a
// raw in-band track and for the coded path (adapter, extractor, renderer), also on threads that
// start after the track; a track whose frames carry no metadata says so once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "aac_decoder_adapter.h"
#include "aacenc/aac_encoder.h"
#include "aacenc/aac_encoder_config.h"
#include "multitrack_harness.h"
#include "support/aac/aac_corpus.h"
#include "support/aac/aac_test_io.h"
#include "support/alloc_count.h"

namespace mttest {
namespace {

const VekAudioDecoderMixerConfig kBinaural = Mixer("binaural", 2);

// The raw spatial track coded as AAC-LC raw data blocks at 48 kHz, frame f carrying the metadata
// group of f in a data stream element from frame `firstMeta` on.
struct CodedSpatial {
  std::vector<uint8_t> asc;
  std::vector<std::vector<uint8_t>> frames;

  CodedSpatial(const RawSpatial& track, int firstMeta) {
    AACEncoderConfig config{};
    AACEncoderUserConfig user{};
    user.bitrateKbps = 128;
    user.sampleRate = kRate;
    user.channels = 2;
    user.outputFormat = 0;
    LoadAACEncoderConfiguration(&config, &user);
    EXPECT_EQ(config.sampleRate, kRate);
    AACEncoder* encoder = AACEncoderOpen(&config);
    EXPECT_NE(encoder, nullptr);
    if (!encoder) return;
    uint8_t ascBytes[16];
    const int ascLength = AACGetMP4ConfigInfo(&config, ascBytes, sizeof ascBytes);
    asc.assign(ascBytes, ascBytes + ascLength);
    std::vector<uint8_t> out(static_cast<size_t>(AACEncoderMaxOutputBytes(&config, 1000)));
    std::vector<int16_t> pcm(2048);
    for (int f = 0; f < track.frames; ++f) {
      const float* in = track.framePcm(f);
      for (size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<int16_t>(std::lround(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
      }
      const vekaudiocodec::CodecData item = track.meta.frameItem(static_cast<size_t>(2 * f));
      const bool withMeta = f >= firstMeta;
      const int n =
          AACEncodeFrame(encoder, pcm.data(), out.data(), static_cast<int>(out.size()),
                         withMeta ? item.data : nullptr, withMeta ? static_cast<uint16_t>(item.size) : 0);
      EXPECT_GT(n, 0);
      frames.emplace_back(out.begin(), out.begin() + std::max(n, 0));
    }
    AACEncoderClose(encoder);
  }
};

TEST(CodedTrack, JoinsAtTheFirstMetadataAndSurvivesADamagedFrame) {
  constexpr int kFrames = 8;
  RawSpatial track(90.0f, kFrames);
  const CodedSpatial coded(track, 2);
  ASSERT_EQ(coded.frames.size(), static_cast<size_t>(kFrames));
  vekhost::AacDecoderAdapter aac;
  DecoderPtr d;
  ASSERT_EQ(d->addTrack(CodedConfig(vekaudiodecoder::kTrackTypeSpatial, coded.asc), kBinaural, &aac), 0);
  ASSERT_EQ(d->init(kBinaural), 0);
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(f);
    std::vector<uint8_t> bytes = coded.frames[static_cast<size_t>(f)];
    if (f == 5) std::fill(bytes.begin(), bytes.end(), 0xFF);
    VekAudioDecoderDynamicData in = CodedInput(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const VekAudioDecoderDynamicData* inputs[1] = {&in};
    AudioFrameInfo out;
    const int result = d->decode(inputs, out);
    if (f == 5) {
      EXPECT_EQ(result, -5);
      continue;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(out.samples, 2048);
    EXPECT_EQ(d->getControl(-1) != nullptr, f >= 2);
  }
  AudioFrameInfo info;
  ASSERT_EQ(d->getTrackInfo(0, info), 0);
  EXPECT_EQ(info.frameLength, 1024);
  EXPECT_EQ(info.sampleRate, kRate);
}

TEST(CodedTrack, A960SampleConfigurationIsRefused) {
  // AAC-LC, 48 kHz, two channels, frame-length flag set.
  const std::vector<uint8_t> asc = {0x11, 0x94};
  vekhost::AacDecoderAdapter aac;
  DecoderPtr d;
  EXPECT_EQ(d->addTrack(CodedConfig(vekaudiodecoder::kTrackTypeSpatial, asc), kBinaural, &aac), -3);
  EXPECT_EQ(d->addTrack(CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, asc), kBinaural, &aac), -3);
}

// A logger that keeps its lines in place, so that logging allocates nothing on the host's side.
struct LineCounter : vekaudiocodec::Logger {
  LineCounter() { EXPECT_TRUE(vekaudiodecoder::registerLogger(*this, vekaudiocodec::kLoggerLevelInfo)); }
  ~LineCounter() override { EXPECT_TRUE(vekaudiodecoder::removeLogger(*this)); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override {
    if (lines++ == 0) {
      std::strncpy(first, text, sizeof first - 1);
      firstAt = frame;
    }
  }
  int lines = 0;
  int frame = 0;  // the frame being decoded
  int firstAt = -1;
  char first[1024] = {};
};

// An in-band spatial track whose frames carry no metadata (a plain AAC stream of ffmpeg's, raw
// frames without items) decodes to silence and says so in one line, a second into its frames
// (47 of 1024 samples at 48 kHz); no line follows, and no frame allocates, the one that logs too.
TEST(CodedTrack, ATrackWithoutMetadataSaysSoOnce) {
  const aactest::CorpusStream* stream = aactest::findCorpusStream("stereo_48k");
  ASSERT_NE(stream, nullptr);
  const std::vector<aactest::Bytes> adts =
      aactest::splitAdts(aactest::readFile(aactest::corpusStreamPath(*stream)));
  ASSERT_GT(adts.size(), 20u);
  // The AudioSpecificConfig from the first header: object type, rate index, channels.
  const uint8_t* h = adts[0].data();
  const unsigned bits = ((((h[2] >> 6) & 3u) + 1) << 11) | (((h[2] >> 2) & 15u) << 7) |
                        ((((h[2] & 1u) << 2) | (h[3] >> 6)) << 3);
  const std::vector<uint8_t> asc = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits & 0xFF)};
  RawSpatial raw(90.0f, 4);
  constexpr int kFrames = 4 * 47;  // four seconds
  for (bool coded : {true, false}) {
    SCOPED_TRACE(coded ? "plain AAC" : "raw frames without items");
    vekhost::AacDecoderAdapter aac;
    DecoderPtr d;
    LineCounter log;
    const VekAudioMultiTrackDecoderConfig config =
        coded ? CodedConfig(vekaudiodecoder::kTrackTypeSpatial, asc) : raw.config(false);
    ASSERT_EQ(d->addTrack(config, kBinaural, coded ? &aac : nullptr), 0);
    ASSERT_EQ(d->init(kBinaural), 0);
    std::vector<VekAudioDecoderDynamicData> inputs;
    for (int f = 0; f < kFrames; ++f) {
      const aactest::Bytes& frame = adts[static_cast<size_t>(f) % adts.size()];
      const size_t header = (frame[1] & 1u) ? 7 : 9;
      inputs.push_back(coded ? CodedInput(frame.data() + header, static_cast<uint32_t>(frame.size() - header))
                             : raw.input(f % raw.frames, false));
    }
    int failures = 0;
    bool silent = true;
    AudioFrameInfo out;
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
    testsupport::AllocationCounter counter;
#endif
    for (int f = 0; f < kFrames; ++f) {
      log.frame = f;
      const VekAudioDecoderDynamicData* in[1] = {&inputs[static_cast<size_t>(f)]};
      failures += d->decode(in, out) != 0 || out.samples != 2048;
      const float* pcm = reinterpret_cast<const float*>(out.pcm);
      for (int i = 0; pcm && i < out.samples; ++i) silent = silent && pcm[i] == 0.0f;
    }
#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
    EXPECT_EQ(counter.Stop(), 0);
#endif
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(silent);
    EXPECT_EQ(d->getControl(-1), nullptr);
    EXPECT_EQ(log.lines, 1);
    EXPECT_EQ(log.firstAt, 46);
    const std::string line = log.first;
    EXPECT_NE(line.find("track 0 waits for its first frame with spatial metadata"), std::string::npos)
        << line;
    EXPECT_NE(line.find(coded ? "in a data stream element" : "in meta[0]"), std::string::npos) << line;
    EXPECT_NE(line.find("47 frames (1002 ms)"), std::string::npos) << line;
  }
}

#if defined(VEK_TEST_COUNTS_ALLOCATIONS)
// Counted after the fourth frame, on the thread that started the track (the host's loading
// thread), then on two threads that start afterwards (an audio thread restarted after a device
// change), where not even the first decode allocates.
TEST(Allocation, NothingPerFrameAfterFourFramesOnAnyThread) {
  constexpr int kFrames = 16;
  RawSpatial track(90.0f, kFrames);
  const CodedSpatial coded(track, 0);
  ASSERT_EQ(coded.frames.size(), static_cast<size_t>(kFrames));
  for (bool isCoded : {false, true}) {
    SCOPED_TRACE(isCoded ? "coded" : "raw");
    vekhost::AacDecoderAdapter aac;
    DecoderPtr d;
    const VekAudioMultiTrackDecoderConfig config =
        isCoded ? CodedConfig(vekaudiodecoder::kTrackTypeSpatial, coded.asc) : track.config(false);
    ASSERT_EQ(d->addTrack(config, kBinaural, isCoded ? &aac : nullptr), 0);
    ASSERT_EQ(d->init(kBinaural), 0);
    std::vector<VekAudioDecoderDynamicData> inputs;
    for (int f = 0; f < kFrames; ++f) {
      inputs.push_back(isCoded
                           ? CodedInput(coded.frames[static_cast<size_t>(f)].data(),
                                        static_cast<uint32_t>(coded.frames[static_cast<size_t>(f)].size()))
                           : track.input(f));
    }
    AudioFrameInfo out;
    for (int f = 0; f < 4; ++f) {
      const VekAudioDecoderDynamicData* in[1] = {&inputs[static_cast<size_t>(f)]};
      ASSERT_EQ(d->decode(in, out), 0);
    }
    ASSERT_NE(d->getControl(-1), nullptr);
    int failures = 0;
    const auto decodeFrames = [&](int from, int to) {
      for (int f = from; f < to; ++f) {
        const VekAudioDecoderDynamicData* in[1] = {&inputs[static_cast<size_t>(f)]};
        if (d->decode(in, out) != 0) ++failures;
      }
    };
    testsupport::AllocationCounter counter;
    decodeFrames(4, 10);
    EXPECT_EQ(counter.Stop(), 0);
    EXPECT_EQ(testsupport::CountOnNewThread([&] { decodeFrames(10, 13); }), 0);
    EXPECT_EQ(testsupport::CountOnNewThread([&] { decodeFrames(13, kFrames); }), 0);
    EXPECT_EQ(failures, 0);
  }
}
#endif

}  // namespace
}  // namespace mttest
