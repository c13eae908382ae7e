// The positions a coded loudspeaker track's inputs get: from the ChannelLayout payload the host
// passes beside the AudioSpecificConfig (vekdemo's MP4 tag), and without it (a remuxed file) from
// the AudioSpecificConfig alone, for every built-in layout the AAC encoder adapter codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "aacenc/aac_encoder_config.h"
#include "channel_layout_table.h"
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

}  // namespace
