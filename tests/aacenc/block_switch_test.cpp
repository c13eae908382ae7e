// Attack detector, window-sequence decision, band mapping and band layouts of the filter bank.
#include <gtest/gtest.h>

#include <vector>

#include "aac_block_switch.h"
#include "aac_filterbank.h"

namespace {

constexpr int N = 1024;

// Holds one element's worth of detector state. The channels array points into the object's own
// chData and the destructor closes ctrl and both rings, so a Rig must not be copied.
struct Rig {
  AACEncoderConfig cfg{};
  AACWindowSwitchControl* ctrl = nullptr;
  AACModBuffer* rings[2] = {nullptr, nullptr};
  AACChannelData chData[2] = {};
  AACChannelData* channels[2] = {&chData[0], &chData[1]};
  AACPsyWindowState states[1] = {};
  explicit Rig(int type, int rate = 48000) {
    cfg.sampleRate = rate;
    cfg.numElements = 1;
    cfg.elementType[0] = uint8_t(type);
    ctrl = CreateWindowSwitchControl(2, &cfg);
    rings[0] = CreateModBuffer(N, 3);
    rings[1] = CreateModBuffer(N, 3);
  }
  ~Rig() {
    CloseWindowSwitchControl(ctrl);
    CloseModBuffer(rings[0]);
    CloseModBuffer(rings[1]);
  }
  // Feeds one frame per channel (impulse at `pos`, -1 = silence) and returns the current sequence.
  int frame(int pos0, int pos1 = -1, float amp0 = 30000.0f, float amp1 = 30000.0f) {
    std::vector<float> f0(N, 0.0f), f1(N, 0.0f);
    if (pos0 >= 0) f0[pos0] = amp0;
    if (pos1 >= 0) f1[pos1] = amp1;
    WriteModBuffer(rings[0], f0.data());
    WriteModBuffer(rings[1], f1.data());
    // Both rings have to hold the new frame before this call, because one call decides for the
    // whole element. Each call moves the sequence on by one frame, so tests depend on the order of
    // their frame() calls.
    AAC_WindowSwitching(ctrl, &cfg, rings, states, channels, N);
    return states[0].currentSequence;
  }
};

TEST(BlockSwitch, ThresholdRatio) {
  // The ratio is read before any frame is fed, so it has to be set when the control is created,
  // from the sample rate in cfg.
  Rig a(kAacElementSce, 48000), b(kAacElementSce, 44100);
  EXPECT_FLOAT_EQ(a.ctrl->ratio, 1.0f / 24.0f);
  EXPECT_FLOAT_EQ(b.ctrl->ratio, 1.0f / 20.0f);
}

TEST(BlockSwitch, SilenceStaysLong) {
  Rig r(kAacElementSce);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.frame(-1), kOnlyLong);
    EXPECT_EQ(r.states[0].pendingSequence, kOnlyLong);
  }
}

TEST(BlockSwitch, ImpulseGivesStartShortStopLong) {
  Rig r(kAacElementSce);
  r.frame(-1);
  r.frame(-1);
  // A braced list evaluates its entries from left to right, so these four calls feed the frames in
  // the written order; arguments of a function call would carry no such guarantee. The impulse
  // frame itself returns the start window, and the short windows follow one call later.
  const int seq[4] = {r.frame(100), r.frame(-1), r.frame(-1), r.frame(-1)};
  EXPECT_EQ(seq[0], kLongStart);
  EXPECT_EQ(seq[1], kEightShort);
  EXPECT_EQ(seq[2], kLongStop);
  EXPECT_EQ(seq[3], kOnlyLong);
}

TEST(BlockSwitch, LastSegmentAttackIsRemembered) {
  Rig r(kAacElementSce);
  r.frame(-1);
  // Newest-frame samples 448..575 form the detector's last segment.
  EXPECT_EQ(r.frame(500), kLongStart);
  // Segments are 128 samples wide and numbered from 0. With the last one at 448..575, segment 5
  // covers 192..319 and segment 4 covers 64..191, which is why the pair tests place impulses at
  // 300 and 100.
  EXPECT_EQ(r.ctrl->channel[0].lastAttack, 7);
  EXPECT_EQ(r.frame(-1), kEightShort);  // quiet, but counted as an attack with R = 0
  EXPECT_EQ(r.ctrl->channel[0].lastAttack, 0);
  EXPECT_EQ(r.states[0].pendingSequence, kEightShort);
  const int16_t expected[4] = {1, 3, 3, 1};
  // The next* fields hold the grouping for the coming frame, and the following call moves it into
  // the channel data. Group lengths add up to the eight short windows: 1 + 3 + 3 + 1.
  ASSERT_EQ(r.ctrl->channel[0].nextNumGroups, 4);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(r.ctrl->channel[0].nextGroupLen[g], expected[g]);
  r.frame(-1);  // the next frame is coded eight-short with those groups
  EXPECT_EQ(r.chData[0].windowSequence, kEightShort);
  ASSERT_EQ(r.chData[0].numWindowGroups, 4);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(r.chData[0].groupLen[g], expected[g]);
}

TEST(BlockSwitch, PairFollowsEitherChannel) {
  Rig r(kAacElementCpe);
  r.frame(-1, -1);
  EXPECT_EQ(r.frame(-1, 100), kLongStart);  // only the second channel has the attack
  EXPECT_EQ(r.frame(-1, -1), kEightShort);
  // Both channels carry the grouping of the channel that decided eight-short (R = 4: 3, 1, 1, 3).
  const int16_t expected[4] = {3, 1, 1, 3};
  // The silent first channel has to switch too, and with the same groups as the second.
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(r.chData[c].windowSequence, kEightShort);
    ASSERT_EQ(r.chData[c].numWindowGroups, 4);
    for (int g = 0; g < 4; ++g) EXPECT_EQ(r.chData[c].groupLen[g], expected[g]) << c;
  }
  EXPECT_EQ(r.frame(-1, -1), kLongStop);
}

// Checks both channels, so it suits pair rigs only. A failed ASSERT leaves this helper but not the
// calling test, and the trace names the channel that failed.
void expectGroups(const Rig& r, std::vector<int16_t> expected) {
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(r.chData[c].windowSequence, kEightShort);
    ASSERT_EQ(r.chData[c].numWindowGroups, int(expected.size()));
    for (size_t g = 0; g < expected.size(); ++g) EXPECT_EQ(r.chData[c].groupLen[g], expected[g]);
  }
}

TEST(BlockSwitch, PairBothShortTakesTheLargerPeak) {
  Rig r(kAacElementCpe);
  r.frame(-1, -1);
  // Channel 0 attacks in segment 4 (R = 4), channel 1 louder in segment 5 (R = 5: 3, 2, 1, 2).
  EXPECT_EQ(r.frame(100, 300, 3000.0f, 30000.0f), kLongStart);
  EXPECT_EQ(r.frame(-1, -1), kEightShort);
  // Channel 0 alone would have given 3, 1, 1, 3, so this result shows that the louder channel's
  // grouping was taken for both.
  expectGroups(r, {3, 2, 1, 2});
}

TEST(BlockSwitch, PairStaysShortWhenEitherChannelDecidesShort) {
  Rig r(kAacElementCpe);
  r.frame(-1, -1);
  EXPECT_EQ(r.frame(100, 100), kLongStart);
  // During the eight-short frame only channel 1 sees a (much louder) attack in segment 5.
  EXPECT_EQ(r.frame(-1, 300, 0.0f, 3e6f), kEightShort);
  // The new attack keeps the pending sequence short, so the run becomes start, short, short, stop,
  // and the second short frame takes its groups from channel 1.
  EXPECT_EQ(r.states[0].pendingSequence, kEightShort);
  EXPECT_EQ(r.frame(-1, -1), kEightShort);
  expectGroups(r, {3, 2, 1, 2});
  EXPECT_EQ(r.frame(-1, -1), kLongStop);
}

TEST(BlockSwitch, WindowShapeFollowsTheMode) {
  Rig r(kAacElementSce);
  // The mode is changed after the control was created, so the switching call has to pick it up
  // later.
  r.cfg.windowShapeMode = 1;
  EXPECT_EQ(r.frame(-1), kOnlyLong);
  EXPECT_EQ(r.states[0].currentShape, 1);
  EXPECT_EQ(r.frame(100), kLongStart);
  // The start window gets shape 0 although the mode asks for 1, while previousShape still holds
  // the shape of the frame before. Shape 1 is back by the stop window.
  EXPECT_EQ(r.states[0].currentShape, 0);
  EXPECT_EQ(r.states[0].previousShape, 1);
  EXPECT_EQ(r.frame(-1), kEightShort);
  EXPECT_EQ(r.frame(-1), kLongStop);
  EXPECT_EQ(r.chData[0].windowShape, 1);
}

TEST(BlockSwitch, LfeAlwaysLong) {
  Rig r(kAacElementLfe);
  // The same impulse position gives a start window in a single-channel element.
  EXPECT_EQ(r.frame(100), kOnlyLong);
  EXPECT_EQ(r.frame(-1), kOnlyLong);
}

TEST(FilterBank, MapToSfb) {
  int longBand = 0, shortBand = 0;
  const float w = MapToSfb(15000.0f, 1024, 3, &longBand, &shortBand);
  EXPECT_FLOAT_EQ(w, 23.4375f);
  EXPECT_EQ(longBand, 39);
  EXPECT_GT(shortBand, 0);
  EXPECT_EQ(MapToSfb(15000.0f, 1024, 3, nullptr, nullptr), w);
}

TEST(FilterBank, SfbInfoAndRateTable) {
  AACSfbInfo info;
  ASSERT_EQ(AACSfbInfoInit(&info, 3, 0), 0);
  EXPECT_EQ(info.longLayout.numSfb, 49);
  EXPECT_EQ(info.longLayout.bandEnd[48], 1024);
  EXPECT_EQ(info.shortLayout.numSfb, 14);
  EXPECT_EQ(info.shortLayout.bandWidth[0], 4);
  // slot is indexed by window sequence and points into the same info object, so a copied
  // AACSfbInfo would still refer to the layouts of the original.
  EXPECT_EQ(info.slot[kEightShort], &info.shortLayout);
  ASSERT_EQ(AACSfbInfoInit(&info, 5, 1), 0);  // 960-sample frames get the 960/120-line tables
  EXPECT_EQ(info.longLayout.numSfb, 49);
  EXPECT_EQ(info.longLayout.bandEnd[48], 960);
  EXPECT_EQ(info.shortLayout.bandEnd[13], 120);
  // An index without a layout returns 1 and also clears the band count, so the 49 bands of the
  // previous call do not linger.
  EXPECT_EQ(AACSfbInfoInit(&info, 12, 0), 1);
  EXPECT_EQ(info.longLayout.numSfb, 0);
  // Ordered by sample-rate index, from 96000 Hz at 0 down to 8000 Hz at 11.
  const int longCounts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(AAC_sampleRateInfo[i].numLong, longCounts[i]);
  EXPECT_EQ(AAC_sampleRateInfo[13].numLong, 0);
  // Compares pointers: the 32000 Hz entry has to share the 48000 Hz short table rather than own an
  // equal one.
  EXPECT_EQ(AAC_sampleRateInfo[5].shortEnd, sfb_48_128);
  EXPECT_EQ(sfb_48_1024[48], 1024);
  AACFilterBankTables t;
  EXPECT_EQ(InitInvMCDTWindows(&t, 512, 0), 1);
}

}  // namespace
