// Every refused set-up of the decoder says why at info level: one line that names the cause,
// beside the result code of the refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "multitrack_harness.h"

namespace mttest {
namespace {

struct InfoLog : vekaudiocodec::Logger {
  std::string text;
  int lines = 0;
  explicit InfoLog(unsigned long mask = vekaudiocodec::kLoggerLevelInfo) { vekaudiodecoder::registerLogger(*this, mask); }
  ~InfoLog() override { vekaudiodecoder::removeLogger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* line) override {
    text += std::string(line) + "\n";
    ++lines;
  }
};

VekAudioMultiTrackDecoderConfig Raw(vekaudiodecoder::TrackType type, int format, const std::vector<uint8_t>& csd) {
  VekAudioMultiTrackDecoderConfig c{};
  c.type = type;
  c.format = static_cast<vekaudiocodec::SampleFormat>(format);
  c.csd.frame.data = csd.data();
  c.csd.frame.size = static_cast<uint32_t>(csd.size());
  return c;
}

TEST(DecoderRefusals, EachRefusedSetUpLogsItsCauseAtInfoLevel) {
  const std::vector<uint8_t> stereo = spatialtrack::RawPcmDescription(kRate, 2);
  const std::vector<uint8_t> quad = spatialtrack::RawPcmDescription(kRate, 4);
  const RawSpatial spatial(30.0f, 2);
  struct Case {
    const char* name;
    VekAudioMultiTrackDecoderConfig track;
    VekAudioDecoderMixerConfig mixer;
    int expected;  // of addTrack, or of init when addTrack succeeds
    const char* cause;
    vekaudiodecoder::AudioDecoder* host = nullptr;  // of a coded track
  };
  // Coded tracks as a host hands them over: AAC at 44.1 kHz, an ADTS stream demuxed without its
  // configuration, and our encoder's spatial track taken for an ambisonic one.
  TableDecoder at44k(2, 1024);
  at44k.sampleRate = 44100;
  TableDecoder adts(2, 1024), spatialFile(2, 1024);
  const std::vector<uint8_t> aac = AacConfig(2), announced = AnnouncedConfig(), none;
  // Three loudspeakers in one place: no pair of them spans a direction.
  const VekLoudspeakerPos samePlace[3] = {{0, 0}, {0, 0}, {0, 0}};
  const ISOChannelLayout flat = {"flat", 3, samePlace, -1, 0};
  VekAudioDecoderMixerConfig flatMixer = Mixer("loudspeakers", 3);
  flatMixer.layout = &flat;
  const std::vector<Case> cases = {
      {"binaural to three channels", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), Mixer("binaural", 3), -9,
       "render mode \"binaural\" takes 2 output channels, got 3"},
      {"decomposition to two channels", spatial.config(true), Mixer("decomposition", 2), -9,
       "render mode \"decomposition\" takes 4 output channels, got 2"},
      {"an unknown render mode", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), Mixer("surround", 2), -9,
       "unknown render mode \"surround\""},
      {"an unknown layout", spatial.config(true), Mixer("loudspeakers", 5, 3, "no-such-layout"), -12,
       "no loudspeaker layout \"no-such-layout\" with 5 channels"},
      {"no layout name and no built-in layout of the count", spatial.config(true), Mixer("loudspeakers", 3),
       -12, "no layout or layout name given, and no built-in loudspeaker layout has 3 channels"},
      {"ambisonics to loudspeakers", Raw(vekaudiodecoder::kTrackTypeAmbisonics, 3, quad),
       Mixer("loudspeakers", 5, 3, "5.0"), -19, "a first-order ambisonic track is not rendered to \"loudspeakers\""},
      {"loudspeakers to decomposition", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo),
       Mixer("decomposition", 4), -19, "a loudspeaker track is not rendered to \"decomposition\""},
      {"track format 4", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 4, stereo), Mixer("binaural", 2), -11,
       "track sample format 4, this set-up takes 1, 2, 3"},
      {"output format 5", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), Mixer("binaural", 2, 5), -11,
       "output sample format 5"},
      {"track type 7", Raw(static_cast<vekaudiodecoder::TrackType>(7), 3, stereo), Mixer("binaural", 2), -9,
       "track type 7 is not known"},
      // An in-band track starts with its first metadata, but its output is known at addTrack.
      {"an in-band track to an unknown layout", spatial.config(false), Mixer("loudspeakers", 6, 3, "9.9"), -12,
       "no loudspeaker layout \"9.9\" with 6 channels"},
      {"an in-band track to a layout that cannot be panned", spatial.config(false), flatMixer, -12,
       "the 3 loudspeaker positions of the layout cannot be panned"},
      {"an in-band track to five ambisonic channels", spatial.config(false), Mixer("ambisonics", 5), -9,
       "render mode \"ambisonics\" takes 1, 4, 9, 16 or 25 output channels"},
      {"an up-front track to five ambisonic channels", spatial.config(true), Mixer("ambisonics", 5), -9,
       "render mode \"ambisonics\" takes 1, 4, 9, 16 or 25 output channels"},
      {"a 44.1 kHz track", CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, aac, 1), Mixer("binaural", 2), -4,
       "44100 Hz: tracks are decoded at 48000 Hz", &at44k},
      {"a coded track without its configuration", CodedConfig(vekaudiodecoder::kTrackTypeSpatial, none),
       Mixer("binaural", 2), -9, "no decoder configuration (csd.frame is empty); a coded track takes its "
       "codec's, for AAC the AudioSpecificConfig. An ADTS stream's configuration is its first header's", &adts},
      {"a spatial track added as an ambisonic one", CodedConfig(vekaudiodecoder::kTrackTypeAmbisonics, announced),
       Mixer("binaural", 2), -4, "announces spatial metadata (\"spaC\"), so it is a spatial track (TrackType 1), "
       "added as a first-order ambisonic track", &spatialFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderPtr d;
    InfoLog log;
    int rc = d->addTrack(c.track, c.mixer, c.host);
    if (rc == 0) rc = d->init(c.mixer);
    EXPECT_EQ(rc, c.expected);
    EXPECT_NE(log.text.find(c.cause), std::string::npos) << log.text;
    EXPECT_EQ(log.lines, 1) << log.text;
    EXPECT_EQ(log.text.find("invalid bitstream"), std::string::npos) << log.text;
  }

  // Calls out of order.
  DecoderPtr d;
  const VekAudioDecoderMixerConfig binaural = Mixer("binaural", 2);
  ASSERT_EQ(d->addTrack(Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), binaural, nullptr), 0);
  ASSERT_EQ(d->init(binaural), 0);
  InfoLog log;
  EXPECT_EQ(d->addTrack(Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), binaural, nullptr), -4);
  EXPECT_EQ(d->init(binaural), -4);
  EXPECT_NE(log.text.find("tracks are added before init"), std::string::npos) << log.text;
  EXPECT_NE(log.text.find("the decoder is initialised already"), std::string::npos) << log.text;
}

// An in-band spatial track that cannot start fails every frame that carries metadata; each cause
// is logged when it first appears, not again on every frame.
TEST(DecoderRefusals, AnInBandTrackThatCannotStartLogsEachCauseOnce) {
  const RawSpatial spatial(30.0f, 6);  // metadata of two transport channels
  // The track says four channels: the metadata does not describe them (-20).
  const std::vector<uint8_t> quad = spatialtrack::RawPcmDescription(kRate, 4);
  VekAudioMultiTrackDecoderConfig track = spatial.config(false);
  track.csd.frame.data = quad.data();
  track.csd.frame.size = static_cast<uint32_t>(quad.size());
  const std::vector<float> silence(1024 * 4, 0.0f);
  const uint8_t damaged[3] = {0x51, 0x76, 0x00};  // a version 1 head cut short (-16)

  DecoderPtr d;
  const VekAudioDecoderMixerConfig binaural = Mixer("binaural", 2);
  ASSERT_EQ(d->addTrack(track, binaural, nullptr), 0);
  ASSERT_EQ(d->init(binaural), 0);
  InfoLog log(vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo);
  // Per frame: the code, and the log lines the frame added.
  std::vector<int> codes, added;
  for (int f = 0; f < 6; ++f) {
    VekAudioDecoderDynamicData input = spatial.input(f);
    input.frame.data = reinterpret_cast<const uint8_t*>(silence.data());
    input.frame.size = static_cast<uint32_t>(silence.size() * sizeof(float));
    if (f == 3) input.meta[0] = {damaged, sizeof damaged, 0};
    const int before = log.lines;
    AudioFrameInfo out{};
    codes.push_back(d->decode(std::vector<const VekAudioDecoderDynamicData*>{&input}.data(), out));
    added.push_back(log.lines - before);
  }
  EXPECT_EQ(codes, (std::vector<int>{-20, -20, -20, -16, -20, -20})) << log.text;
  EXPECT_GT(added[0], 0);
  EXPECT_GT(added[3], 0);
  EXPECT_GT(added[4], 0);  // the first cause again, after another one
  EXPECT_EQ(added[1] + added[2] + added[5], 0) << log.text;
  EXPECT_NE(log.text.find("Mismatch between audio and meta channel count"), std::string::npos) << log.text;
}

}  // namespace
}  // namespace mttest
