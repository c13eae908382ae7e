// The positions a coded loudspeaker track's inputs get: from the ChannelLayout payload the host
// passes beside the AudioSpecificConfig (vekdemo's MP4 tag), and without it (a remuxed file) from
// the AudioSpecificConfig alone, for every built-in layout the AAC encoder adapter codes, and for
// the program config elements of other encoders, as the track renders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "aacenc/aac_encoder_config.h"
#include "channel_layout_table.h"
#include "multitrack_harness.h"
#include "track.h"
#include "vekaudiocodec/channel_layout.h"

namespace {

using vraudio::LsTrackDecoder;

// A layout as the adapter codes it: the AudioSpecificConfig, the coded position of each input
// channel and the layout's ChannelLayout payload in the order the channels decode.
struct Coded {
  std::vector<uint8_t> asc;
  std::vector<int> map;
  std::vector<uint8_t> payload;
};

bool Code(const ISOChannelLayout& row, Coded* coded) {
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::AudioEncoderConfig c = {};
  c.encoderName = "loudspeakers";
  c.inputFormat = "raw";
  c.channels = int16_t(row.channels);
  c.outputLayout = row.name;
  c.sampleRate = 48000;
  c.hostFlag = 1;
  if (aac.init(c) != 0) return false;
  coded->asc.assign(c.codecConfigData, c.codecConfigData + c.codecConfigLength);
  coded->map.assign(aac.codingConfig().channelMap, aac.codingConfig().channelMap + row.channels);
  coded->payload.assign(c.channelLayout, c.channelLayout + c.channelLayoutLength);
  if (coded->payload.size() == size_t(2 + 4 * row.channels)) {
    const std::vector<uint8_t> input = coded->payload;
    for (int k = 0; k < row.channels; ++k)
      std::copy_n(input.begin() + 2 + 4 * k, 4, coded->payload.begin() + 2 + 4 * coded->map[size_t(k)]);
  }
  return true;
}

// The layout a coded track of `channels` channels is placed on.
const ISOChannelLayout* Placed(const std::vector<uint8_t>& asc, const std::vector<uint8_t>* payload,
                               int channels, LsTrackDecoder::PayloadLayout& room) {
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig config = {};
  config.type = vekaudiodecoder::kTrackTypeLoudspeaker;
  config.csd.frame.data = asc.data();
  config.csd.frame.size = uint32_t(asc.size());
  if (payload) {
    config.csd.metaCount = 1;
    config.csd.meta[0].data = payload->data();
    config.csd.meta[0].size = uint32_t(payload->size());
  }
  vraudio::StreamInfo info;
  info.sampleRate = 48000;
  info.channels = int16_t(channels);
  info.coded = true;
  return LsTrackDecoder::trackLayout(config, info, room);
}

// "" when input channel k of `row` sits, as placed, at its own position (and the LFE is the LFE);
// otherwise the first channel that does not.
std::string Misplaced(const ISOChannelLayout& row, const std::vector<int>& map,
                      const ISOChannelLayout* placed) {
  if (!placed || placed->channels != row.channels) return "no layout of the channel count";
  for (int k = 0; k < row.channels; ++k) {
    const int j = map[size_t(k)];
    if (k == row.lfeIndex) {
      if (placed->lfeIndex != j) return "the LFE channel " + std::to_string(k);
      continue;
    }
    if (j == placed->lfeIndex || placed->positions[j].azimuth != row.positions[k].azimuth ||
        placed->positions[j].elevation != row.positions[k].elevation)
      return "channel " + std::to_string(k) + " (" + std::to_string(row.positions[k].azimuth) + "/" +
             std::to_string(row.positions[k].elevation) + ") at " +
             std::to_string(placed->positions[j].azimuth) + "/" +
             std::to_string(placed->positions[j].elevation);
  }
  return "";
}

// Every built-in layout the adapter codes: with the payload, and without it from the channel
// configuration or the program config element, each channel is placed at its own position.
// 7.1_iso_vek shares channel configuration 7 with 7.1_iso and is told apart by the payload only.
TEST(LsTrackLayout, EveryCodedLayoutIsPlacedFromItsConfigurationWithOrWithoutItsPayload) {
  std::vector<std::string> coded;
  for (const ISOChannelLayout& row : kIsoChannelLayoutRows) {
    SCOPED_TRACE(row.name);
    Coded c;
    if (!Code(row, &c)) continue;
    coded.push_back(row.name);
    LsTrackDecoder::PayloadLayout room;
    EXPECT_EQ(Misplaced(row, c.map, Placed(c.asc, &c.payload, row.channels, room)), "") << "with the payload";
    const ISOChannelLayout& stated =
        std::string(row.name) == "7.1_iso_vek" ? *iso_find_layout("7.1_iso", 0) : row;
    EXPECT_EQ(Misplaced(stated, c.map, Placed(c.asc, nullptr, row.channels, room)), "")
        << "from the AudioSpecificConfig alone";
  }
  const std::vector<std::string> expected = {
      "mono", "stereo",     "quad",    "4.0",         "5.0", "5.0_protools", "5.0_iso", "5.1", "5.1_iso",
      "7.0",  "7.0_nuendo", "7.1_iso", "7.1_iso_vek", "8.0", "10.0",         "13.0",    "14.0"};
  EXPECT_EQ(coded, expected);
}

// The AudioSpecificConfig of a program config element with `elements` (SCE, CPE, LFE) in the
// front, side, back and LFE counts given, or with every element in front.
std::vector<uint8_t> ProgramConfig(const std::vector<uint8_t>& elements, int front, int side, int back,
                                   int lfe, bool grouped, int* channels) {
  AACEncoderConfig c = {};
  c.profile = 1;
  c.sampleRate = 48000;
  c.frameLength = 1024;
  c.usePce = 1;
  c.pceGrouped = grouped ? 1 : 0;
  c.numFrontElements = int16_t(front);
  c.numSideElements = int16_t(side);
  c.numBackElements = int16_t(back);
  c.numLfeElements = int16_t(lfe);
  c.numElements = uint8_t(elements.size());
  *channels = 0;
  for (size_t e = 0; e < elements.size(); ++e) {
    c.elementType[e] = elements[e];
    *channels += elements[e] == kAacElementCpe ? 2 : 1;
  }
  c.channels = uint8_t(*channels);
  uint8_t bytes[64];
  const int n = AACGetMP4ConfigInfo(&c, bytes, int(sizeof bytes));
  return std::vector<uint8_t>(bytes, bytes + std::max(n, 0));
}

// Element lists of other writers: another encoder's 7.1 (centre and front pair, side pair, back
// pair, LFE) is placed as 7.1_iso_vek, whose positions those are; a 10.0 track stored with every
// element in front, as the encoder wrote 10.0 before, keeps the 10.0 order it was coded in.
TEST(LsTrackLayout, OtherElementListsArePlacedByTheLayoutTheyList) {
  constexpr uint8_t S = kAacElementSce, C = kAacElementCpe, L = kAacElementLfe;
  const struct {
    const char* what;
    std::vector<uint8_t> elements;
    int front, side, back, lfe;
    bool grouped;
    const char* layout;
  } cases[] = {
      {"7.1 of another encoder", {S, C, C, C, L}, 2, 1, 1, 1, true, "7.1_iso_vek"},
      {"10.0 stored all in front", {C, C, C, C, C}, 0, 0, 0, 0, false, "10.0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    int channels = 0;
    const std::vector<uint8_t> asc =
        ProgramConfig(k.elements, k.front, k.side, k.back, k.lfe, k.grouped, &channels);
    ASSERT_FALSE(asc.empty());
    const ISOChannelLayout* row = iso_find_layout(k.layout, 0);
    ASSERT_EQ(row->channels, channels);
    std::vector<int> identity(static_cast<size_t>(channels));
    for (int i = 0; i < channels; ++i) identity[size_t(i)] = i;
    LsTrackDecoder::PayloadLayout room;
    EXPECT_EQ(Misplaced(*row, identity, Placed(asc, nullptr, channels, room)), "");
  }
}

// The direction (DEGREES) a coded loudspeaker track of `asc` renders to first-order ambisonics
// (ACN/SN3D) with noise on `channel` alone: the mean intensity past the first input frame, whose
// engine frames cross-fade from the renderer's default positions to the placed ones.
VekLoudspeakerPos Rendered(const std::vector<uint8_t>& asc, int channels, int channel) {
  constexpr int kFrames = 4;
  mttest::TableDecoder host(channels, 1024, 3, kFrames);
  for (size_t i = 0; i < host.table.size(); ++i)
    if (int(i % size_t(channels)) != channel) host.table[i] = 0;
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = mttest::Mixer("ambisonics", 4);
  mttest::DecoderPtr d;
  EXPECT_EQ(d->addTrack(mttest::CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, asc), mixer, &host), 0);
  EXPECT_EQ(d->init(mixer), 0);
  double wy = 0, wz = 0, wx = 0;
  for (int f = 0; f < kFrames; ++f) {
    const uint8_t bytes[1] = {0};
    const vekaudiodecoder::VekAudioDecoderDynamicData in = mttest::CodedInput(bytes, sizeof bytes);
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[1] = {&in};
    mttest::AudioFrameInfo out;
    EXPECT_EQ(d->decode(inputs, out), 0);
    if (f == 0) continue;
    const std::vector<float> foa = mttest::AsFloats(out);
    for (size_t i = 0; i + 3 < foa.size(); i += 4) {
      wy += double(foa[i]) * foa[i + 1];
      wz += double(foa[i]) * foa[i + 2];
      wx += double(foa[i]) * foa[i + 3];
    }
  }
  const double toDeg = 180.0 / M_PI;
  return {int16_t(std::lround(std::atan2(wy, wx) * toDeg)),
          int8_t(std::lround(std::atan2(wz, std::hypot(wx, wy)) * toDeg))};
}

std::string Text(const VekLoudspeakerPos& p) { return std::to_string(p.azimuth) + "/" + std::to_string(p.elevation); }

// Each channel of a coded track renders from its loudspeaker, one channel at a time: the
// configurations' own layouts, and the program config elements of other encoders (ffmpeg lists a
// front pair before the centre) that no built-in layout's grouping matches, placed by their
// elements. Every LFE channel renders from where 5.1's does (an LFE left unplaced keeps the
// renderer's default position of its index: +45 degrees for channel 7 of 8, -135 for channel 3 of
// 4).
TEST(LsTrackLayout, EveryChannelRendersFromItsLoudspeakerAndEveryLfeFromTheOneLfeDirection) {
  constexpr uint8_t S = kAacElementSce, C = kAacElementCpe, L = kAacElementLfe;
  const ISOChannelLayout* surround = iso_find_layout("5.1", 0);
  ASSERT_NE(surround, nullptr);
  const VekLoudspeakerPos lfe = surround->positions[surround->lfeIndex];
  EXPECT_EQ(Text(lfe), "0/0");
  const VekLoudspeakerPos kLfe = {-999, 0};  // marks the LFE channel of a case
  const struct {
    const char* what;
    std::vector<uint8_t> asc;
    std::vector<VekLoudspeakerPos> expected;  // per channel
  } cases[] = {
      {"channel configuration 6 (5.1_iso)", mttest::AacConfig(6),
       {{0, 0}, {30, 0}, {-30, 0}, {110, 0}, {-110, 0}, kLfe}},
      {"channel configuration 7 (7.1_iso)", mttest::AacConfig(7),
       {{0, 0}, {30, 0}, {-30, 0}, {45, 0}, {-45, 0}, {110, 0}, {-110, 0}, kLfe}},
      {"2.1: a front pair and an LFE", {}, {{30, 0}, {-30, 0}, kLfe}},
      {"3.1: a front pair, a centre and an LFE", {}, {{30, 0}, {-30, 0}, {0, 0}, kLfe}},
      {"a front pair and a side pair", {}, {{30, 0}, {-30, 0}, {110, 0}, {-110, 0}}},
      {"hexagonal: a front pair and centre, a back pair and centre", {},
       {{30, 0}, {-30, 0}, {0, 0}, {135, 0}, {-135, 0}, {180, 0}}},
      {"7.0: a front pair and centre, a side pair, a back pair", {},
       {{30, 0}, {-30, 0}, {0, 0}, {90, 0}, {-90, 0}, {150, 0}, {-150, 0}}},
  };
  const struct {
    std::vector<uint8_t> elements;
    int front, side, back, lfe;
  } lists[] = {{{C, L}, 1, 0, 0, 1},
               {{C, S, L}, 2, 0, 0, 1},
               {{C, C}, 1, 1, 0, 0},
               {{C, S, C, S}, 2, 0, 2, 0},
               {{C, S, C, C}, 2, 1, 1, 0}};
  size_t program = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> asc = k.asc;
    int channels = int(k.expected.size());
    if (asc.empty()) {
      ASSERT_LT(program, sizeof lists / sizeof lists[0]);
      const auto& l = lists[program++];
      asc = ProgramConfig(l.elements, l.front, l.side, l.back, l.lfe, true, &channels);
      ASSERT_EQ(channels, int(k.expected.size()));
    }
    for (int c = 0; c < channels; ++c) {
      const VekLoudspeakerPos want = k.expected[size_t(c)].azimuth == kLfe.azimuth ? lfe : k.expected[size_t(c)];
      const VekLoudspeakerPos got = Rendered(asc, channels, c);
      EXPECT_LE(std::abs(std::remainder(got.azimuth - want.azimuth, 360.0)), 2.0)
          << "channel " << c << " at " << Text(got) << ", its loudspeaker at " << Text(want);
      EXPECT_LE(std::abs(got.elevation - want.elevation), 2) << "channel " << c << " at " << Text(got);
    }
  }
}

// A track the decoder has no layout for (a program config element that lists three channels all in
// front, as microphone arrays are coded) says so at info level, which a host logs by default.
TEST(LsTrackLayout, ATrackWithoutALayoutSaysSoAtInfoLevel) {
  int channels = 0;
  const std::vector<uint8_t> asc = ProgramConfig({kAacElementSce, kAacElementCpe}, 0, 0, 0, 0, false, &channels);
  ASSERT_EQ(channels, 3);
  mttest::TableDecoder host(channels, 1024);
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = mttest::Mixer("ambisonics", 4);
  mttest::LogCapture log(vekaudiocodec::kLoggerLevelInfo);
  mttest::DecoderPtr d;
  ASSERT_EQ(d->addTrack(mttest::CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, asc), mixer, &host), 0);
  EXPECT_TRUE(log.contains("no layout of 3 channels: the renderer's default positions stay"));
}

}  // namespace
