// The positions a coded loudspeaker track's inputs get: from the ChannelLayout payload the host
// passes beside the AudioSpecificConfig (vekdemo's MP4 tag), and without it (a remuxed file) from
// the AudioSpecificConfig alone, for every built-in layout the AAC encoder adapter codes, and for
// the program config elements of other encoders, as the track renders them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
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
// elements; a front of one pair and one single alone, in either order, as channel configuration 3
// places its channels (it kept the renderer's default positions: no built-in layout has 3
// channels). Every LFE channel renders from where 5.1's does (an LFE left unplaced keeps the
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
      {"3.0: a front pair and a centre", {}, {{30, 0}, {-30, 0}, {0, 0}}},
      {"3.0: a centre and a front pair", {}, {{0, 0}, {30, 0}, {-30, 0}}},
  };
  const struct {
    std::vector<uint8_t> elements;
    int front, side, back, lfe;
  } lists[] = {{{C, L}, 1, 0, 0, 1},
               {{C, S, L}, 2, 0, 0, 1},
               {{C, C}, 1, 1, 0, 0},
               {{C, S, C, S}, 2, 0, 2, 0},
               {{C, S, C, C}, 2, 1, 1, 0},
               {{C, S}, 2, 0, 0, 0},
               {{S, C}, 2, 0, 0, 0}};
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

// A track the decoder has no layout for (a program config element that lists three single
// channels all in front, as microphone arrays are coded) says so at info level, which a host logs
// by default.
TEST(LsTrackLayout, ATrackWithoutALayoutSaysSoAtInfoLevel) {
  int channels = 0;
  const std::vector<uint8_t> asc =
      ProgramConfig({kAacElementSce, kAacElementSce, kAacElementSce}, 0, 0, 0, 0, false, &channels);
  ASSERT_EQ(channels, 3);
  mttest::TableDecoder host(channels, 1024);
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = mttest::Mixer("ambisonics", 4);
  mttest::LogCapture log(vekaudiocodec::kLoggerLevelInfo);
  mttest::DecoderPtr d;
  ASSERT_EQ(d->addTrack(mttest::CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, asc), mixer, &host), 0);
  EXPECT_TRUE(log.contains("no layout of 3 channels: the renderer's default positions stay"));
}

// The bytes of a hexadecimal text.
std::vector<uint8_t> Bytes(const char* hex) {
  std::vector<uint8_t> b;
  for (const char* p = hex; p[0] && p[1]; p += 2) b.push_back(uint8_t(std::stoi(std::string(p, 2), nullptr, 16)));
  return b;
}

std::string Positions(const ISOChannelLayout* placed) {
  if (!placed) return "no layout";
  std::string t;
  for (int c = 0; c < placed->channels; ++c)
    t += (c ? " " : "") + (c == placed->lfeIndex ? std::string("LFE") : Text(placed->positions[c]));
  return t;
}

// The AudioSpecificConfigs ffmpeg 5.1's AAC encoder writes (`ffmpeg -f lavfi -i anullsrc=cl=LAYOUT
// -c:a aac`), with the comment "Lavc59.37.100" in the program config element. ffmpeg fills the
// elements with its channels in its own order, and its decoder hands them back in that order.
const struct {
  const char* layout;
  const char* asc;
} kFfmpegConfigs[] = {
    {"2.1", "118004c4010020000d4c61766335392e33372e31303056e500"},
    {"3.0(back)", "118004c4040020000d4c61766335392e33372e31303056e500"},
    {"quad", "118004c4040021100d4c61766335392e33372e31303056e500"},
    {"quad(side)", "118004c4400021100d4c61766335392e33372e31303056e500"},
    {"3.1", "118004c8010020000d4c61766335392e33372e31303056e500"},
    {"5.0(side)", "118004c840002008800d4c61766335392e33372e31303056e500"},
    {"4.1", "118004c844002000880d4c61766335392e33372e31303056e500"},
    {"5.1(side)", "118004c844002000c40d4c61766335392e33372e31303056e500"},
    {"6.0", "118004c844002008840d4c61766335392e33372e31303056e500"},
    {"6.0(front)", "118004c840002309000d4c61766335392e33372e31303056e500"},
    {"hexagonal", "118004c808002008840d4c61766335392e33372e31303056e500"},
    {"6.1", "118004c848002000c4400d4c61766335392e33372e31303056e500"},  // 6.1(back), 6.1(front) alike
    {"7.0", "118004c844002008c80d4c61766335392e33372e31303056e500"},    // 7.0(front) alike
    {"7.1(wide)", "118004c848002000c6400d4c61766335392e33372e31303056e500"},  // 7.1(wide-side) alike
    {"octagonal", "118004c848002008c8200d4c61766335392e33372e31303056e500"},
    {"hexadecagonal", "118004d0900020088653a0aa300d4c61766335392e33372e31303056e500"},
};

std::vector<uint8_t> FfmpegConfig(const std::string& layout) {
  for (const auto& c : kFfmpegConfigs)
    if (layout == c.layout) return Bytes(c.asc);
  ADD_FAILURE() << "no configuration of " << layout;
  return {};
}

// Every program config element of ffmpeg's encoder is placed where ffmpeg's channels are, in
// ffmpeg's order (channel by channel against ffmpeg's decode: FL FR FC BC SL SR for 6.0): FLC FRC
// at ±30 inside FL FR at ±45, a side pair at ±90 beside back channels (±110 without), a back pair
// at ±150 beside side channels (±135 without), the wide pair at ±60, the top layer 30 degrees up.
// The lists of 6.1 are also those of 6.1(back) and 6.1(front), those of 7.0 those of 7.0(front),
// those of 7.1(wide) those of 7.1(wide-side): the first is placed.
TEST(LsTrackLayout, FfmpegsProgramConfigElementsArePlacedWhereFfmpegsDecoderPutsTheChannels) {
  const std::map<std::string, std::string> expected = {
      {"2.1", "30/0 -30/0 LFE"},
      {"3.0(back)", "30/0 -30/0 180/0"},
      {"quad", "45/0 -45/0 135/0 -135/0"},  // the built-in quad
      {"quad(side)", "30/0 -30/0 110/0 -110/0"},
      {"3.1", "30/0 -30/0 0/0 LFE"},
      {"5.0(side)", "30/0 -30/0 0/0 110/0 -110/0"},
      {"4.1", "30/0 -30/0 0/0 LFE 180/0"},
      {"5.1(side)", "30/0 -30/0 0/0 LFE 110/0 -110/0"},
      {"6.0", "30/0 -30/0 0/0 180/0 90/0 -90/0"},
      {"6.0(front)", "45/0 -45/0 30/0 -30/0 110/0 -110/0"},
      {"hexagonal", "30/0 -30/0 0/0 135/0 -135/0 180/0"},
      {"6.1", "30/0 -30/0 0/0 LFE 180/0 90/0 -90/0"},
      {"7.0", "30/0 -30/0 0/0 150/0 -150/0 90/0 -90/0"},
      {"7.1(wide)", "45/0 -45/0 0/0 LFE 135/0 -135/0 30/0 -30/0"},
      {"octagonal", "30/0 -30/0 0/0 150/0 -150/0 180/0 90/0 -90/0"},
      {"hexadecagonal", "30/0 -30/0 0/0 150/0 -150/0 180/0 90/0 -90/0 45/30 0/30 -45/30 135/30 180/30 -135/30 "
                        "60/0 -60/0"},
  };
  for (const auto& c : kFfmpegConfigs) {
    SCOPED_TRACE(c.layout);
    const std::vector<uint8_t> asc = Bytes(c.asc);
    const auto want = expected.find(c.layout);
    ASSERT_NE(want, expected.end());
    const int channels = int(std::count(want->second.begin(), want->second.end(), ' ')) + 1;
    LsTrackDecoder::PayloadLayout room;
    EXPECT_EQ(Positions(Placed(asc, nullptr, channels, room)), want->second);
  }
}

// A program config element whose elements the built-in layouts give no place (another encoder's:
// the lists of ffmpeg's 6.1, 7.1(wide) and hexadecagonal under another comment, two LFE elements)
// is placed by the elements that have one, each where the built-in layouts put an element of its
// group; the others are rendered from straight ahead and named at info level, which a host logs
// by default. ffmpeg's own 6.1 says which of the layouts coded alike it is placed as; its 6.0
// places every channel without a word.
TEST(LsTrackLayout, ElementsWithoutAPlaceAreNamedAtInfoLevel) {
  const auto otherEncoder = [](const char* layout) {
    std::vector<uint8_t> asc = FfmpegConfig(layout);
    const auto at = std::search(asc.begin(), asc.end(), std::begin("Lavc"), std::end("Lavc") - 1);
    EXPECT_NE(at, asc.end());
    if (at != asc.end()) *at = 'X';
    return asc;
  };
  int lfeChannels = 0;
  const std::vector<uint8_t> twoLfe =
      ProgramConfig({kAacElementCpe, kAacElementLfe, kAacElementLfe}, 1, 0, 0, 2, true, &lfeChannels);
  ASSERT_EQ(lfeChannels, 4);
  const struct {
    const char* what;
    std::vector<uint8_t> asc;
    const char* positions;
    const char* log;  // the info line; "" for none about the program config element
  } cases[] = {
      {"6.1's lists of another encoder", otherEncoder("6.1"), "30/0 -30/0 0/0 0/0 150/0 -150/0 180/0",
       "the program config element's side SCE 1 (input 3) has no place in the built-in layouts: rendered from "
       "straight ahead (0/0)"},
      {"7.1(wide)'s lists of another encoder", otherEncoder("7.1(wide)"), "30/0 -30/0 0/0 0/0 135/0 -135/0 150/0 -150/0",
       "the program config element's side SCE 1 (input 3) has no place"},
      {"hexadecagonal's lists of another encoder", otherEncoder("hexadecagonal"),
       "30/0 -30/0 0/0 45/0 -45/0 0/0 60/0 -60/0 75/0 -75/0 135/0 -135/0 180/0 150/0 -150/0 0/0",
       "the program config element's front SCE 1 (input 5), back SCE 3 (input 15) have no place"},
      {"a front pair and two LFE elements", twoLfe, "30/0 -30/0 LFE 0/0",
       "the program config element's LFE 2 (input 3) has no place"},
      {"ffmpeg's 6.1", FfmpegConfig("6.1"), "30/0 -30/0 0/0 LFE 180/0 90/0 -90/0",
       "the program config element is ffmpeg's 6.1, 6.1(back) or 6.1(front), which its encoder codes alike: the "
       "channels are placed as 6.1's (FL FR FC LFE BC SL SR)"},
      {"ffmpeg's 6.0", FfmpegConfig("6.0"), "30/0 -30/0 0/0 180/0 90/0 -90/0", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const int channels = int(std::count(k.positions, k.positions + std::strlen(k.positions), ' ')) + 1;
    LsTrackDecoder::PayloadLayout room;
    EXPECT_EQ(Positions(Placed(k.asc, nullptr, channels, room)), k.positions);
    mttest::TableDecoder host(channels, 1024);
    const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = mttest::Mixer("ambisonics", 4);
    mttest::LogCapture log(vekaudiocodec::kLoggerLevelInfo);
    mttest::DecoderPtr d;
    ASSERT_EQ(d->addTrack(mttest::CodedConfig(vekaudiodecoder::kTrackTypeLoudspeaker, k.asc), mixer, &host), 0);
    std::string said;
    for (const std::string& line : log.lines)
      if (line.find("program config element") != std::string::npos) said += line;
    if (*k.log == '\0') {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(k.log), std::string::npos) << said;
    }
  }
}

}  // namespace
