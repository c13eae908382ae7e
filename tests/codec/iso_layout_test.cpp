// Channel layouts: the 25 named layouts against an independent transcription, the 'chnl' payload
// read back by an independent reader, the loudspeaker configuration against the engine's own
// layout check, and the first-order ambisonic reordering.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "vekaudiocodec/channel_layout.h"
#include "vrprocessor/loudspeaker_config.h"

namespace {

using vekaudiocodec::AudioCodecError;
using vekaudiocodec::kCodecErrorInvalidLayout;
using vekaudiocodec::kCodecSuccess;
using vrprocessor::ChannelMetadata;
using vrprocessor::LoudspeakerConfig;

struct Direction {
  int azimuth;
  int elevation;
};

// The channel count is the size of positions. lfeIndex counts from 0, with -1 for no LFE;
// definedLayout is 0 when the payload has to list its positions one by one.
struct ExpectedLayout {
  const char* name;
  int lfeIndex;
  int definedLayout;
  std::vector<Direction> positions;
};

// "az/el, az/el, ..." in degrees.
std::vector<Direction> parse(const char* text) {
  std::vector<Direction> out;
  std::istringstream in(text);
  std::string item;
  // Splits at the commas; the blank at the start of the sscanf format skips the space after each
  // one. "45/30, -45/30" gives {45, 30} and {-45, 30}. An item that does not parse is dropped
  // silently, so a typing error in a row surfaces as a wrong channel count in
  // TableMatchesTheListedLayouts.
  while (std::getline(in, item, ',')) {
    Direction d{};
    if (std::sscanf(item.c_str(), " %d/%d", &d.azimuth, &d.elevation) == 2) out.push_back(d);
  }
  return out;
}

// A horizontal ring: azimuth 0, step, ..., 180, then -180 + step, ..., -step.
std::vector<Direction> ring(int step) {
  // The second loop starts one step after -180 because that is the same direction as 180, which
  // the first loop has added. ring(15) gives 13 + 11 = 24 directions and ring(10) gives 19 + 17 =
  // 36. The step must divide 180, or the ring misses its rear point.
  std::vector<Direction> out;
  for (int a = 0; a <= 180; a += step) out.push_back({a, 0});
  for (int a = -180 + step; a < 0; a += step) out.push_back({a, 0});
  return out;
}

// The layouts in table order, transcribed from their published channel orders.
const std::vector<ExpectedLayout>& expectedLayouts() {
  // An LFE occupies a place in positions like any other channel: in "5.1" it is channel 3 and
  // shares 0/0 with the centre, in "5.1_iso" it is channel 5 at 0/-15. Just two rows have a
  // defined layout, 6 and 7; "7.1_iso_vek" is written with explicit positions despite its name.
  static const std::vector<ExpectedLayout> rows = {
      {"mono", -1, 0, parse("0/0")},
      {"stereo", -1, 0, parse("30/0, -30/0")},
      {"quad", -1, 0, parse("45/0, -45/0, 135/0, -135/0")},
      {"4.0", -1, 0, parse("0/0, 45/0, -45/0, 180/0")},
      {"5.0", -1, 0, parse("30/0, -30/0, 0/0, 110/0, -110/0")},
      {"5.0_protools", -1, 0, parse("30/0, 0/0, -30/0, 110/0, -110/0")},
      {"5.0_iso", -1, 0, parse("0/0, 30/0, -30/0, 110/0, -110/0")},
      {"5.1", 3, 0, parse("30/0, -30/0, 0/0, 0/0, 110/0, -110/0")},
      {"5.1_iso", 5, 6, parse("0/0, 30/0, -30/0, 110/0, -110/0, 0/-15")},
      {"7.0", -1, 0, parse("30/0, 0/0, -30/0, 90/0, -90/0, 150/0, -150/0")},
      {"7.0_nuendo", -1, 0, parse("30/0, -30/0, 0/0, 150/0, -150/0, 90/0, -90/0")},
      {"7.1_iso", 7, 7, parse("0/0, 30/0, -30/0, 45/0, -45/0, 110/0, -110/0, 0/-15")},
      {"7.1_iso_vek", 7, 0, parse("0/0, 30/0, -30/0, 90/0, -90/0, 150/0, -150/0, 0/-15")},
      {"8.0", -1, 0, parse("0/0, -45/0, -90/0, -135/0, 180/0, 135/0, 90/0, 45/0")},
      {"10.0", -1, 0,
       parse("30/0, -30/0, 90/0, -90/0, 150/0, -150/0, 45/30, -45/30, 135/30, -135/30")},
      {"13.0", -1, 0,
       parse("30/0, 0/0, -30/0, 90/0, -90/0, 150/0, -150/0, 30/30, 0/30, -30/30, 110/30, "
             "-110/30, 0/90")},
      {"14.0", -1, 0,
       parse("30/0, -30/0, 90/0, -90/0, 150/0, -150/0, 45/30, -45/30, 135/30, -135/30, 45/-25, "
             "-45/-25, 135/-25, -135/-25")},
      {"15.0", -1, 0,
       parse("30/0, -30/0, 0/0, 150/0, -150/0, 100/0, -100/0, 50/30, -50/30, 125/30, -125/30, "
             "50/-25, -50/-25, 125/-25, -125/-25")},
      {"15.1", 3, 0,
       parse("30/0, -30/0, 0/0, 0/0, 150/0, -150/0, 100/0, -100/0, 50/30, -50/30, 125/30, "
             "-125/30, 50/-25, -50/-25, 125/-25, -125/-25")},
      {"16.0", -1, 0,
       parse("45/0, -45/0, 0/0, 180/0, 90/0, -90/0, 135/0, -135/0, 45/45, -45/45, 135/45, "
             "-135/45, 45/-45, -45/-45, 135/-45, -135/-45")},
      {"12.0", -1, 0,
       parse("45/0, -45/0, 135/0, -135/0, 45/45, -45/45, 135/45, -135/45, 45/-45, -45/-45, "
             "135/-45, -135/-45")},
      {"6.0", -1, 0, parse("45/0, -45/0, 135/0, -135/0, 0/90, 0/-90")},
      {"24.0", -1, 0, ring(15)},
      {"36_internal", -1, 0, ring(10)},
      {"33_3D_internal", -1, 0,
       parse("0/90, 0/60, 0/30, 0/0, 0/-30, 0/-60, 30/0, 60/30, 60/0, 60/-30, 90/60, 90/0, "
             "90/-60, 120/30, 120/0, 120/-30, 150/0, 180/60, 180/30, 180/0, 180/-30, 180/-60, "
             "-150/0, -120/30, -120/0, -120/-30, -90/60, -90/0, -90/-60, -60/30, -60/0, -60/-30, "
             "-30/0")},
  };
  return rows;
}

// What a ChannelLayout payload (ISO/IEC 14496-12, 12.2.4, without box header) says, decoded from
// its bytes alone.
struct ChnlPayload {
  // Set at the very end of readChnl, so it stays false for a payload that is cut short, has
  // trailing bytes or uses a speaker code other than 126.
  bool ok = false;
  int streamStructure = 0;
  int definedLayout = 0;
  int objectCount = 0;
  // Filled when definedLayout is not 0; positions is filled when it is 0. One payload does not
  // carry both.
  uint64_t omittedChannelsMap = 0;
  std::vector<Direction> positions;
};

// The payload does not state how many channels it describes, so the caller passes channelCount,
// which sets how many explicit entries are read. On an early return the fields read so far keep
// their values and ok stays false.
ChnlPayload readChnl(const uint8_t* p, int length, int channelCount) {
  ChnlPayload out;
  int at = 0;
  // The one place that touches the bytes: it checks the length before it reads and advances, so a
  // truncated payload ends the parse instead of running past the buffer.
  auto u8 = [&](int& v) {
    if (at >= length) return false;
    v = p[at++];
    return true;
  };
  if (!u8(out.streamStructure)) return out;
  // The structure byte is a set of flags: 1 announces channel data and 2 an object count. They are
  // tested separately, so with both set the object count would follow the channel data.
  if (out.streamStructure & 1) {
    if (!u8(out.definedLayout)) return out;
    if (out.definedLayout == 0) {
      for (int i = 0; i < channelCount; ++i) {
        int speaker = 0;
        if (!u8(speaker)) return out;
        if (speaker != 126) return out;  // this writer only writes explicit positions
        int hi = 0, lo = 0, el = 0;
        if (!u8(hi) || !u8(lo) || !u8(el)) return out;
        // The narrow casts restore the sign. Bytes 0xFF 0xE2 form 65506, which becomes -30 as
        // int16_t; an elevation byte 0xF1 becomes -15 as int8_t.
        out.positions.push_back({static_cast<int16_t>((hi << 8) | lo), static_cast<int8_t>(el)});
      }
    } else {
      // The eight bytes of the map are read with the most significant first.
      for (int i = 0; i < 8; ++i) {
        int b = 0;
        if (!u8(b)) return out;
        out.omittedChannelsMap = (out.omittedChannelsMap << 8) | static_cast<uint64_t>(b);
      }
    }
  }
  if (out.streamStructure & 2) {
    if (!u8(out.objectCount)) return out;
  }
  // Bytes left over are as wrong as bytes missing.
  out.ok = at == length;
  return out;
}

// Writes into a buffer filled with 0xAA and 16 bytes longer than the stated maximum, then checks
// that everything after the returned length still holds 0xAA. A result of 0 or less counts as an
// empty payload, and the check then covers the whole buffer: a refused layout must leave it
// untouched.
std::vector<uint8_t> chnl(const char* name, int channels, bool objects) {
  std::vector<uint8_t> buffer(ISO_CHNL_MAX_PAYLOAD_BYTES + 16, 0xAA);
  const int length = iso_chnl_create(buffer.data(), name, channels, objects);
  for (size_t i = static_cast<size_t>(length > 0 ? length : 0); i < buffer.size(); ++i) {
    EXPECT_EQ(buffer[i], 0xAA) << "written past the payload at " << i;
  }
  buffer.resize(static_cast<size_t>(length > 0 ? length : 0));
  return buffer;
}

// The engine's verdict on a layout, built here straight from the transcription.
int engineVerdict(const ExpectedLayout& row) {
  // Uses the expected directions, not the table under test, so the engine judges the arrangement
  // without going through SetLoudSpeakerConfig. A result of 0 means accepted.
  LoudspeakerConfig config(static_cast<int>(row.positions.size()));
  for (size_t i = 0; i < row.positions.size(); ++i) {
    config.SetLoudspeakerPosition(static_cast<int>(i), row.positions[i].azimuth,
                                  row.positions[i].elevation);
  }
  // The mark belongs to the verdict: without it the LFE of "5.1" would be judged as a second
  // loudspeaker at 0/0.
  if (row.lfeIndex >= 0) config.SetChannelMetadata(row.lfeIndex, ChannelMetadata::Lfe);
  return config.ValidatePositions();
}

TEST(IsoChannelLayout, TableMatchesTheListedLayouts) {
  const auto& rows = expectedLayouts();
  ASSERT_EQ(rows.size(), static_cast<size_t>(ISO_CHANNEL_LAYOUT_COUNT));
  for (const ExpectedLayout& row : rows) {
    SCOPED_TRACE(row.name);
    // A channel count of 0 fits no row, so the match can come from the name alone.
    const ISOChannelLayout* found = iso_find_layout(row.name, 0);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, row.name);
    // Stops the test on a different count, because the loop below indexes both lists with this
    // number.
    ASSERT_EQ(found->channels, static_cast<int>(row.positions.size()));
    ASSERT_LE(found->channels, ISO_CHANNEL_LAYOUT_MAX_CHANNELS);
    EXPECT_EQ(found->lfeIndex, row.lfeIndex);
    EXPECT_EQ(found->definedLayout, row.definedLayout);
    for (int i = 0; i < found->channels; ++i) {
      EXPECT_EQ(found->positions[i].azimuth, row.positions[i].azimuth) << "channel " << i;
      EXPECT_EQ(found->positions[i].elevation, row.positions[i].elevation) << "channel " << i;
    }
  }
}

// Without a name the first row with the right count wins, so the table order is part of the
// behaviour: 6 gives "5.1" and not "5.1_iso", 8 gives "7.1_iso" ahead of "8.0", and 16 gives
// "15.1" ahead of "16.0". With a name the match is exact, including case and blanks, and a mere
// beginning of a name is not enough.
TEST(IsoChannelLayout, FindTakesTheFirstMatch) {
  struct Case {
    const char* name;
    int channels;
    const char* expected;  // null: no match
  } const cases[] = {
      {nullptr, 6, "5.1"},      {nullptr, 8, "7.1_iso"},  {nullptr, 16, "15.1"},
      {nullptr, 1, "mono"},     {nullptr, 4, "quad"},     {nullptr, 5, "5.0"},
      {nullptr, 36, "36_internal"}, {nullptr, 3, nullptr}, {nullptr, 0, nullptr},
      {nullptr, -1, nullptr},   {"5.1_iso", 2, "5.1_iso"},  // a name ignores the count
      {"5.1 ", 6, nullptr},     {"Stereo", 2, nullptr},   {"", 0, nullptr},
      {"7.1_iso_ve", 8, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " + std::to_string(c.channels));
    const ISOChannelLayout* found = iso_find_layout(c.name, c.channels);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_STREQ(found->name, c.expected);
    }
  }
}

TEST(IsoChnlPayload, KnownBytes) {
  // Read byte by byte: 1 for channel data, 0 for explicit positions, then four bytes per channel.
  // 0x7E is speaker code 126, 0x001E is azimuth 30 and 0xFFE2 is -30, and each entry ends with
  // elevation 0.
  EXPECT_EQ(chnl("stereo", 0, false),
            (std::vector<uint8_t>{0x01, 0x00, 0x7E, 0x00, 0x1E, 0x00, 0x7E, 0xFF, 0xE2, 0x00}));
  // A defined layout needs no positions: the flag, the layout number and eight zero bytes for a
  // map that omits no channel.
  EXPECT_EQ(chnl("5.1_iso", 0, false), (std::vector<uint8_t>{1, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(chnl("7.1_iso", 0, false), (std::vector<uint8_t>{1, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(chnl(nullptr, 4, true), (std::vector<uint8_t>{2, 4}));
  EXPECT_EQ(chnl("5.1", 4, true), (std::vector<uint8_t>{2, 4}));  // objects: no lookup
  EXPECT_EQ(chnl(nullptr, 2, false), chnl("stereo", 0, false));
  // 8.0 channel 1 is at -45 degrees: 0xFFD3 most significant byte first.
  const std::vector<uint8_t> octo = chnl("8.0", 0, false);
  // Two leading bytes and eight entries of four bytes make 34. Channel 1 therefore starts at
  // offset 2 + 4 = 6.
  ASSERT_EQ(octo.size(), 34u);
  EXPECT_EQ((std::vector<uint8_t>(octo.begin() + 6, octo.begin() + 10)),
            (std::vector<uint8_t>{0x7E, 0xFF, 0xD3, 0x00}));
}

// A wrong name does not fall back to the count: 6 alone would find "5.1", yet "5.1 " with 6 gives
// nothing.
TEST(IsoChnlPayload, UnknownLayoutsWriteNothing) {
  EXPECT_TRUE(chnl("5.1 ", 6, false).empty());
  EXPECT_TRUE(chnl("", 6, false).empty());
  EXPECT_TRUE(chnl(nullptr, 3, false).empty());
  EXPECT_TRUE(chnl(nullptr, 0, false).empty());
  EXPECT_EQ(iso_chnl_create(nullptr, "stereo", 2, false), 0);
}

// Sends each row through the writer and then through readChnl, which shares no code with it. The
// same mistake in iso_chnl_create and iso_chnl_read would cancel out in a round trip between those
// two, but not here.
TEST(IsoChnlPayload, EveryRowReadsBackToItsPositions) {
  for (const ExpectedLayout& row : expectedLayouts()) {
    SCOPED_TRACE(row.name);
    const int channels = static_cast<int>(row.positions.size());
    const std::vector<uint8_t> payload = chnl(row.name, 0, false);
    ASSERT_FALSE(payload.empty());
    // The longest row is "36_internal" with 2 + 36 * 4 = 146 bytes, so the stated maximum cannot
    // be lower than that.
    ASSERT_LE(payload.size(), static_cast<size_t>(ISO_CHNL_MAX_PAYLOAD_BYTES));
    const ChnlPayload read = readChnl(payload.data(), static_cast<int>(payload.size()), channels);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.streamStructure, 1);
    EXPECT_EQ(read.definedLayout, row.definedLayout);
    if (row.definedLayout != 0) {
      EXPECT_EQ(payload.size(), 10u);
      EXPECT_EQ(read.omittedChannelsMap, 0u);
      // A defined layout carries its number in place of directions, so there are no positions to
      // compare.
      continue;
    }
    ASSERT_EQ(read.positions.size(), row.positions.size());
    for (int i = 0; i < channels; ++i) {
      EXPECT_EQ(read.positions[i].azimuth, row.positions[i].azimuth) << "channel " << i;
      EXPECT_EQ(read.positions[i].elevation, row.positions[i].elevation) << "channel " << i;
    }
  }
  // The payload is a temporary that lives until the end of this statement; that suffices because
  // the result keeps no pointer into it. The channel count of 0 is not used, as the flag for
  // channel data is not set.
  const ChnlPayload objects = readChnl(chnl(nullptr, 9, true).data(), 2, 0);
  ASSERT_TRUE(objects.ok);
  EXPECT_EQ(objects.streamStructure, 2);
  EXPECT_EQ(objects.objectCount, 9);
}

// iso_chnl_read inverts iso_chnl_create for every row: the row's positions, its LFE for the two
// defined layouts (explicit entries cannot mark one), and nothing written for what it cannot read.
TEST(IsoChnlPayload, ReadGivesBackEveryRowAndRefusesOtherPayloads) {
  for (const ExpectedLayout& row : expectedLayouts()) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> payload = chnl(row.name, 0, false);
    VekLoudspeakerPos positions[ISO_CHANNEL_LAYOUT_MAX_CHANNELS] = {};
    // Neither an index nor the -1 for "no LFE", so the comparison below shows that the call wrote
    // the value.
    int lfe = -2;
    const int channels = iso_chnl_read(payload.data(), int(payload.size()), positions,
                                       ISO_CHANNEL_LAYOUT_MAX_CHANNELS, &lfe);
    ASSERT_EQ(channels, int(row.positions.size()));
    EXPECT_EQ(lfe, row.definedLayout != 0 ? row.lfeIndex : -1);
    for (int i = 0; i < channels; ++i) {
      EXPECT_EQ(positions[i].azimuth, row.positions[size_t(i)].azimuth) << "channel " << i;
      EXPECT_EQ(positions[i].elevation, row.positions[size_t(i)].elevation) << "channel " << i;
    }
    // One place too few for the row: the reader must answer 0 and not return the channels that
    // would fit. The null pointer shows that a caller may decline the LFE index.
    EXPECT_EQ(iso_chnl_read(payload.data(), int(payload.size()), positions, channels - 1, nullptr), 0);
  }
  std::vector<uint8_t> stereo = chnl("stereo", 0, false);
  // The limits are probed one step outside: azimuth 181 and elevation 91. The truncated case lacks
  // just the last byte of the stereo payload, so its first entry is complete and correct.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } refused[] = {
      {"objects", {2, 4}},
      {"a truncated entry", std::vector<uint8_t>(stereo.begin(), stereo.end() - 1)},
      {"no entry", {1, 0}},
      {"an unknown defined layout", {1, 9, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a defined layout without its map", {1, 6}},
      {"a speaker code", {1, 0, 2, 0, 0, 0}},
      {"azimuth 181", {1, 0, 126, 0, 181, 0}},
      {"elevation 91", {1, 0, 126, 0, 0, 91}},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    // Filled with 7 to reveal a write. In the truncated case the first entry could be decoded, so
    // the check below shows that nothing is handed out before the payload is accepted as a whole.
    VekLoudspeakerPos positions[2] = {{7, 7}, {7, 7}};
    EXPECT_EQ(iso_chnl_read(r.bytes.data(), int(r.bytes.size()), positions, 2, nullptr), 0);
    EXPECT_EQ(positions[0].azimuth, 7);
  }
  VekLoudspeakerPos one[1];
  EXPECT_EQ(iso_chnl_read(nullptr, 10, one, 1, nullptr), 0);
}

// Null positions turn the layout into a question: SetLoudSpeakerConfig then looks up name and
// count in the table. With positions given it uses those directions instead.
ISOChannelLayout query(const char* name, int channels) { return {name, channels, nullptr, -1, 0}; }

// Every row as a query: the row's positions and LFE marks, and -12 exactly where the engine
// refuses the arrangement.
TEST(SetLoudSpeakerConfig, EveryRowAgainstTheEngineCheck) {
  std::vector<std::string> refused;
  for (const ExpectedLayout& row : expectedLayouts()) {
    SCOPED_TRACE(row.name);
    const int channels = static_cast<int>(row.positions.size());
    const ISOChannelLayout q = query(row.name, channels);
    AudioCodecError error = 1;
    const LoudspeakerConfig config = vraudio::SetLoudSpeakerConfig(&q, error);
    // A single channel is expected to succeed whatever ValidatePositions says about it; from two
    // channels on the engine's verdict decides.
    const bool engineRefuses = channels >= 2 && engineVerdict(row) != 0;
    EXPECT_EQ(error, engineRefuses ? kCodecErrorInvalidLayout : kCodecSuccess);
    if (error != kCodecSuccess) refused.push_back(row.name);
    ASSERT_EQ(config.ChannelCount(), channels);
    EXPECT_EQ(config.LFEChannelCount(), row.lfeIndex >= 0 ? 1 : 0);
    for (int i = 0; i < channels; ++i) {
      double az = 999, el = 999;
      ASSERT_EQ(config.GetLoudspeakerPosition(i, az, el), 0);
      EXPECT_NEAR(az, row.positions[i].azimuth, 1e-4) << "channel " << i;
      EXPECT_NEAR(el, row.positions[i].elevation, 1e-4) << "channel " << i;
      // Starts as Object, which is not expected for a channel here, so a getter that left the
      // value unset would fail the comparison.
      ChannelMetadata kind = ChannelMetadata::Object;
      ASSERT_EQ(config.GetChannelMetadata(i, kind), 0);
      EXPECT_EQ(kind, i == row.lfeIndex ? ChannelMetadata::Lfe : ChannelMetadata::Loudspeaker)
          << "channel " << i;
    }
  }
  // The engine accepts every built-in arrangement.
  EXPECT_TRUE(refused.empty()) << "refused: " << ::testing::PrintToString(refused);
}

TEST(SetLoudSpeakerConfig, QueriesAndExplicitLayouts) {
  static const VekLoudspeakerPos quad[4] = {{45, 0}, {-45, 0}, {135, 0}, {-135, 0}};
  static const VekLoudspeakerPos reversedPair[2] = {{-30, 0}, {30, 0}};
  static const VekLoudspeakerPos outOfRange[3] = {{0, 0}, {200, 0}, {-120, 0}};
  static const VekLoudspeakerPos triangle[3] = {{0, 0}, {120, 0}, {-120, 0}};
  // The channels column separates two kinds of refusal. A failed lookup or a count of 0 or less
  // returns an empty configuration; an arrangement refused after it was built comes back with its
  // channels, as the reversed pair does with 2. Unlike iso_find_layout, a query by name must also
  // have the right count: "7.1_iso_vek" has 8 channels, so asking for 6 fails. LFE index 4 of 4
  // channels is outside, giving an error and no mark.
  struct Case {
    const char* label;
    ISOChannelLayout layout;
    AudioCodecError error;
    int channels;  // of the returned configuration
    int lfe;       // index of the LFE channel, -1 none
  } const cases[] = {
      {"5.1 by name", query("5.1", 6), kCodecSuccess, 6, 3},
      {"6 by count", query(nullptr, 6), kCodecSuccess, 6, 3},
      {"count mismatch", query("7.1_iso_vek", 6), kCodecErrorInvalidLayout, 0, -1},
      {"trailing blank", query("5.1 ", 6), kCodecErrorInvalidLayout, 0, -1},
      {"no row of 3", query(nullptr, 3), kCodecErrorInvalidLayout, 0, -1},
      {"query of 0", query("stereo", 0), kCodecErrorInvalidLayout, 0, -1},
      {"mono", query("mono", 1), kCodecSuccess, 1, -1},
      {"explicit quad", {"mine", 4, quad, -1, 0}, kCodecSuccess, 4, -1},
      {"explicit with LFE", {nullptr, 4, quad, 2, 0}, kCodecErrorInvalidLayout, 4, 2},
      {"explicit triangle", {nullptr, 3, triangle, -1, 0}, kCodecSuccess, 3, -1},
      {"explicit without loudspeakers", {"quad", 0, quad, -1, 0}, kCodecErrorInvalidLayout, 0, -1},
      {"explicit negative count", {"quad", -4, quad, -1, 0}, kCodecErrorInvalidLayout, 0, -1},
      {"explicit reversed pair", {nullptr, 2, reversedPair, -1, 0}, kCodecErrorInvalidLayout, 2,
       -1},
      {"explicit azimuth 200", {nullptr, 3, outOfRange, -1, 0}, kCodecErrorInvalidLayout, 3, -1},
      {"explicit LFE outside", {nullptr, 4, quad, 4, 0}, kCodecErrorInvalidLayout, 4, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AudioCodecError error = 1;
    const LoudspeakerConfig config = vraudio::SetLoudSpeakerConfig(&c.layout, error);
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(config.ChannelCount(), c.channels);
    EXPECT_EQ(config.LFEChannelCount(), c.lfe >= 0 ? 1 : 0);
    if (c.lfe >= 0) {
      ChannelMetadata kind = ChannelMetadata::Object;
      ASSERT_EQ(config.GetChannelMetadata(c.lfe, kind), 0);
      EXPECT_EQ(kind, ChannelMetadata::Lfe);
    }
    // The refused counts 0 and -4 also come with positions, but their configuration is empty and
    // has no channel 0 to ask for.
    if (c.layout.positions && c.channels > 0) {
      // An explicit layout's own directions are used, not the table's.
      double az = 0, el = 0;
      ASSERT_EQ(config.GetLoudspeakerPosition(0, az, el), 0);
      EXPECT_NEAR(az, c.layout.positions[0].azimuth, 1e-4);
    }
  }
  AudioCodecError error = 1;
  EXPECT_EQ(vraudio::SetLoudSpeakerConfig(nullptr, error).ChannelCount(), 0);
  EXPECT_EQ(error, kCodecErrorInvalidLayout);
}

TEST(AmbisonicReorder, InterleaveAndDeinterleaveAreInverse) {
  // The values name the engine's channels, so the result shows the order: interleaving moves
  // channel 2 to the front, shifts 0 and 1 back by one and leaves 3 in place. Deinterleaving must
  // undo this, taking channel 0 from the second sample and channel 2 from the first.
  float frame[4] = {1, 2, 3, 4};
  vraudio::ambisonics4YoutubeInterleave(4, 1, frame);
  EXPECT_EQ((std::vector<float>(frame, frame + 4)), (std::vector<float>{3, 1, 2, 4}));

  float c0[1] = {0}, c1[1] = {0}, c2[1] = {0}, c3[1] = {0};
  float* planar[4] = {c0, c1, c2, c3};
  ASSERT_TRUE(vraudio::ambisonics4YoutubeDeinterleave(planar, frame, 4, 1));
  EXPECT_EQ((std::vector<float>{c0[0], c1[0], c2[0], c3[0]}), (std::vector<float>{1, 2, 3, 4}));

  // Several frames: each frame reordered on its own, and the round trip restores every channel.
  constexpr unsigned long kFrames = 7;
  std::vector<float> engine(kFrames * 4), out(kFrames * 4);
  // Gives 28 distinct values from -3.0 to 10.5 in steps of 0.5. A float holds them exactly, so the
  // comparison can be exact, and a sample taken from a wrong frame or channel cannot pass
  // unnoticed.
  for (size_t i = 0; i < engine.size(); ++i) engine[i] = static_cast<float>(i) * 0.5f - 3.0f;
  out = engine;
  vraudio::ambisonics4YoutubeInterleave(4, kFrames, out.data());
  std::vector<std::vector<float>> channels(4, std::vector<float>(kFrames));
  float* ptrs[4] = {channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data()};
  ASSERT_TRUE(vraudio::ambisonics4YoutubeDeinterleave(ptrs, out.data(), 4, kFrames));
  for (unsigned long f = 0; f < kFrames; ++f) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(channels[c][f], engine[f * 4 + c]) << f << "/" << c;
  }
}

TEST(AmbisonicReorder, OtherChannelCountsAreLeftAlone) {
  float samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (unsigned long channels : {0ul, 1ul, 2ul, 3ul, 5ul, 8ul}) {
    vraudio::ambisonics4YoutubeInterleave(channels, 1, samples);
  }
  EXPECT_EQ((std::vector<float>(samples, samples + 8)), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Has no result to check: the call must simply return without touching the null buffer.
  vraudio::ambisonics4YoutubeInterleave(4, 2, nullptr);

  float c[4][2] = {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}};
  float* planar[4] = {c[0], c[1], c[2], c[3]};
  // The sizes are chosen to fit the eight samples, 2 * 4 here and 8 * 1 below, so the refusal is
  // due to the channel count and not to a lack of data.
  EXPECT_FALSE(vraudio::ambisonics4YoutubeDeinterleave(planar, samples, 2, 4));
  EXPECT_FALSE(vraudio::ambisonics4YoutubeDeinterleave(planar, samples, 8, 1));
  EXPECT_FALSE(vraudio::ambisonics4YoutubeDeinterleave(planar, nullptr, 4, 2));
  EXPECT_FALSE(vraudio::ambisonics4YoutubeDeinterleave(nullptr, samples, 4, 2));
  // A single null channel refuses the whole call. Channel 0 is valid and comes first, so its -1 in
  // the check below shows that the pointers are examined before copying begins.
  float* partial[4] = {c[0], nullptr, c[2], c[3]};
  EXPECT_FALSE(vraudio::ambisonics4YoutubeDeinterleave(partial, samples, 4, 2));
  for (auto& channel : c) EXPECT_EQ(channel[0], -1.0f);
}

}  // namespace
