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
  InfoLog() { vekaudiodecoder::registerLogger(*this, vekaudiocodec::kLoggerLevelInfo); }
  ~InfoLog() override { vekaudiodecoder::removeLogger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* line) override { text += std::string(line) + "\n"; }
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
  };
  const std::vector<Case> cases = {
      {"binaural to three channels", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), Mixer("binaural", 3), -9,
       "render mode \"binaural\" takes 2 output channels, got 3"},
      {"decomposition to two channels", spatial.config(true), Mixer("decomposition", 2), -9,
       "render mode \"decomposition\" takes 4 output channels, got 2"},
      {"an unknown render mode", Raw(vekaudiodecoder::kTrackTypeLoudspeaker, 3, stereo), Mixer("surround", 2), -9,
       "unknown render mode \"surround\""},
      {"an unknown layout", spatial.config(true), Mixer("loudspeakers", 5, 3, "no-such-layout"), -12,
       "no loudspeaker layout \"no-such-layout\" with 5 channels"},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderPtr d;
    InfoLog log;
    int rc = d->addTrack(c.track, c.mixer, nullptr);
    if (rc == 0) rc = d->init(c.mixer);
    EXPECT_EQ(rc, c.expected);
    EXPECT_NE(log.text.find(c.cause), std::string::npos) << log.text;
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

}  // namespace
}  // namespace mttest
