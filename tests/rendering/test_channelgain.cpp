// Per-channel gain and mute record: the effective-gain invariant over set/mute sequences, reads
// on missing records and indices, and the partial record a failed creation leaves.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "channelgain.h"

namespace {

// One step of a sequence. Both kinds share the value field, so a mute flag is written as a number
// and narrowed to int16_t when the step runs: {true, 3, -7} calls setChannelMute with -7.
struct Op {
  bool mute;  // true: setChannelMute(channel, flag); false: setChannelGain(channel, value)
  int channel;
  double value;
};

}  // namespace

TEST(ChannelGain, EffectiveGainsFollowEverySetAndMuteSequence) {
  struct {
    const char* name;
    std::vector<Op> ops;
  } const cases[] = {
      {"gain only", {{false, 1, 0.5}, {false, 2, -3.0}, {false, 1, 2.25}}},
      {"mute then gain is remembered", {{true, 0, 1}, {false, 0, 0.3}, {true, 0, 0}}},
      {"any nonzero flag mutes", {{false, 3, 4.0}, {true, 3, -7}, {true, 3, 2}}},
      {"unmute restores last gain", {{false, 2, 0.7}, {true, 2, 1}, {false, 2, 0.1}, {true, 2, 0}}},
      {"out-of-range indices ignored", {{false, -1, 9.0}, {false, 4, 9.0}, {true, 4, 1}, {true, -5, 1}}},
      {"gain narrowed to float", {{false, 1, 0.1}, {false, 0, 1e40}}},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelGainData* g = nullptr;
    initChannelGainData(&g, 4);
    ASSERT_TRUE(channelGainDataIsValid(g));
    // Reference model of the record.
    std::vector<float> gains(4, 1.0f);
    // The model starts as a new record must: gain 1 and no mute. Channels that no step touches are
    // compared as well, so a different default fails in every case.
    std::vector<int16_t> mutes(4, 0);
    for (Op const& op : c.ops) {
      // Only the model is guarded. The setters still receive -1, 4 and -5, and the comparison
      // below then shows that no channel changed.
      bool const inRange = op.channel >= 0 && op.channel < 4;
      if (op.mute) {
        setChannelMute(g, op.channel, static_cast<int16_t>(op.value));
        if (inRange) mutes[op.channel] = static_cast<int16_t>(op.value);
      } else {
        setChannelGain(g, op.channel, op.value);
        if (inRange) gains[op.channel] = static_cast<float>(op.value);
      }
      const float* eff = getChannelGains(g);
      ASSERT_NE(eff, nullptr);
      for (int i = 0; i < 4; ++i) {
        // Muting hides the gain without losing it. After mute 0 and gain 0.3, channel 0 has
        // effective gain 0 while getChannelGain already reports 0.3f, which becomes effective on
        // unmute.
        EXPECT_EQ(eff[i], mutes[i] != 0 ? 0.0f : gains[i]) << "channel " << i;
        EXPECT_EQ(getChannelGain(g, i), static_cast<double>(gains[i]));
        // The flag reads back as given, not reduced to 0 or 1: -7, then 2.
        EXPECT_EQ(getChannelMute(g, i), mutes[i]);
      }
    }
    EXPECT_EQ(getChannelGain(g, 4), 0.0);
    EXPECT_EQ(getChannelMute(g, -1), 0);
    EXPECT_EQ(freeChannelGainData(g), nullptr);
  }
}

TEST(ChannelGain, MissingRecordReadsZeroAndNull) {
  EXPECT_EQ(getChannelGain(nullptr, 0), 0.0);
  EXPECT_EQ(getChannelMute(nullptr, 0), 0);
  EXPECT_EQ(getChannelGains(nullptr), nullptr);
  EXPECT_FALSE(channelGainDataIsValid(nullptr));
  setChannelGain(nullptr, 0, 1.0);
  setChannelMute(nullptr, 0, 1);
  EXPECT_EQ(freeChannelGainData(nullptr), nullptr);

  // Zero channels: valid, every index out of range.
  ChannelGainData* g = nullptr;
  initChannelGainData(&g, 0);
  EXPECT_TRUE(channelGainDataIsValid(g));
  setChannelGain(g, 0, 2.0);
  EXPECT_EQ(getChannelGain(g, 0), 0.0);
  freeChannelGainData(g);
}

TEST(ChannelGain, NegativeCountThrowsAndLeavesAFreeablePartialRecord) {
  ChannelGainData* g = nullptr;
  // The throw must come after the pointer is stored through &g, otherwise the caller would have
  // nothing to free.
  EXPECT_THROW(initChannelGainData(&g, -3), std::bad_alloc);
  ASSERT_NE(g, nullptr);  // stored before the arrays
  EXPECT_FALSE(channelGainDataIsValid(g));
  EXPECT_EQ(getChannelGains(g), nullptr);
  EXPECT_EQ(getChannelGain(g, 0), 0.0);
  setChannelMute(g, 0, 1);  // no array to write: ignored
  EXPECT_EQ(getChannelMute(g, 0), 0);
  EXPECT_EQ(freeChannelGainData(g), nullptr);  // LeakSanitizer checks nothing stays
}
