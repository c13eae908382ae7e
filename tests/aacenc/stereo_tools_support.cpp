// Driver of the stereo and noise-substitution stream tests; see stereo_tools_support.h.
#include "stereo_tools_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "aac_encoder_internal.h"
#include "support/aac/aac_test_io.h"

namespace stereotest {

namespace {

// Two frames of 1024 samples; runTools shifts by this much when it compares ffmpeg's output with
// the input.
constexpr int kFfmpegDelay = 2048;

// Folds one channel of the current frame into the running extremes and counters. Noise entries are
// stamped with st->frames, so recordFrame may advance that counter only after all channels are
// done.
void recordChannel(ToolStats* st, const AACChannelData* ch, int channel, bool lfe) {
  for (int i = 0; i < kAacFrameLines; ++i) st->maxQ = std::max(st->maxQ, std::abs(int(ch->quantSpec[i])));
  // The difference chain starts at the global gain and runs on across window groups. Only bands
  // with spectral codebooks advance it: scalefactors 100, then a noise band at 40, then 104 give a
  // difference of 4, not 64.
  int prev = ch->globalGain;
  for (int g = 0; g < ch->numWindowGroups; ++g) {
    for (int b = 0; b < ch->maxSfb; ++b) {
      const int cb = ch->codebook[g][b];
      const int sf = ch->scalefactor[g][b];
      st->codebooks[cb & 15]++;
      if (cb == 13) {
        st->minNoise = std::min(st->minNoise, sf);
        st->maxNoise = std::max(st->maxNoise, sf);
        st->noise.push_back({st->frames, channel, b, sf});
        if (lfe) ++st->lfeNoise;
      } else if (cb == 14 || cb == 15) {
        st->minPosition = std::min(st->minPosition, sf);
        st->maxPosition = std::max(st->maxPosition, sf);
        if (sf != 0) ++st->positionNonZero;
      } else if (cb != 0) {
        st->minSf = std::min(st->minSf, sf);
        st->maxSf = std::max(st->maxSf, sf);
        st->maxDiff = std::max(st->maxDiff, std::abs(sf - prev));
        prev = sf;
      }
    }
  }
}

// Per-frame callback that runTools hands to encodeAll, with the ToolStats as user pointer. It
// appends one entry to sequence and shape per call, so the call number stored with a noise band
// also indexes those two vectors.
void recordFrame(AACEncoder* enc, void* user) {
  ToolStats* st = static_cast<ToolStats*>(user);
  const AACEncoderConfig* cfg = enc->config;
  st->sequence.push_back(enc->channel[0]->windowSequence);
  st->shape.push_back(enc->channel[0]->windowShape);
  for (int e = 0; e < cfg->numElements; ++e) {
    const AACChannelElement* el = enc->core.element[e];
    if (!el->isCpe) {
      recordChannel(st, el->single, e, cfg->elementType[e] == kAacElementLfe);
      continue;
    }
    const AACChannelPair* pair = el->pair;
    const AACChannelData* c0 = &pair->channel[0];
    const AACChannelData* c1 = &pair->channel[1];
    recordChannel(st, c0, 2 * e, false);
    recordChannel(st, c1, 2 * e + 1, false);
    // Counted per pair, so a frame with two channel pairs can add two.
    if (pair->msMaskPresent) ++st->msFrames;
    const AACMSInfo* ms = static_cast<const AACMSInfo*>(pair->msState);
    for (int g = 0; g < c0->numWindowGroups; ++g) {
      for (int b = 0; b < c0->maxSfb; ++b) {
        const bool side = IsSideChannel(pair, b, g);
        const bool special = IsSpecialHCbBand(c0->codebook[g][b]) || IsSpecialHCbBand(c1->codebook[g][b]);
        if (side) {
          ++st->msBands;
          if (c0->codebook[g][b] == 13 || c1->codebook[g][b] == 13) ++st->msNoiseOverlap;
          // Only the second channel is looked at, because AAC signals intensity stereo in the
          // right channel's codebooks.
          if (c1->codebook[g][b] == 14 || c1->codebook[g][b] == 15) ++st->msIsOverlap;
          for (int i = c1->sfbOffset[g][b]; i < c1->sfbOffset[g][b + 1]; ++i) st->sideNonZero += c1->quantSpec[i] != 0;
        }
        // Without M/S state the limit is 0; the test below checks ms again before reading
        // energyLeft.
        const int limit = ms ? (c0->windowSequence == kEightShort ? ms->bandLimitShort : ms->bandLimitLong) : 0;
        if (ms && b < limit && !side && !special && ms->energyLeft > 0.0f) ++st->lrBandsBelowMs;
      }
    }
  }
  ++st->frames;
}

}  // namespace

// Sets up ch as a single group holding one long block. maxSfb may be smaller than the layout's
// band count. SortShortBlocks comes last, once the window fields it is given are filled in.
void describeLongBlock(AACChannelData* ch, const AACSfbLayout* layout, int maxSfb) {
  ch->frameLength = 1024;
  ch->windowSequence = kOnlyLong;
  ch->numWindowGroups = 1;
  ch->groupLen[0] = 1;
  ch->numSfb = layout->numSfb;
  ch->maxSfb = int16_t(maxSfb);
  SortShortBlocks(ch, layout);
}

// Encodes pcm with the given tools while recording statistics, then replays the rate and decodes
// the stream. tweak runs after the tools are set, so it can override them too. If the encoder does
// not open, the run comes back with only its configuration filled in.
ToolRun runTools(const enctest::Settings& s, uint32_t tools, const aactest::Pcm& pcm, const std::string& what,
                 const std::function<void(AACEncoderConfig*)>& tweak) {
  ToolRun run;
  EXPECT_TRUE(enctest::loadConfig(s, &run.cfg)) << what;
  run.cfg.tools = tools;
  if (tweak) tweak(&run.cfg);
  AACEncoder* enc = AACEncoderOpen(&run.cfg);
  EXPECT_NE(enc, nullptr) << what;
  if (!enc) return run;
  // Read before AACEncoderClose ends the encoder's life; the factor 8 turns average bytes into
  // bits.
  const int size = enc->budget.reservoirSize, avg = 8 * enc->budget.averageBytes;
  run.encoded = enctest::encodeAll(enc, run.cfg, pcm, &recordFrame, &run.stats);
  AACEncoderClose(enc);
  run.rate = enctest::replayRate(run.cfg, run.encoded, size, avg);
  // Assigns only the Decodes base of the run, leaving cfg, encoded and stats as they are.
  static_cast<enctest::Decodes&>(run) = enctest::decodeStream(run.cfg, run.encoded, "tools");
  double sum = 0.0;
  for (int c = 0; c < run.cfg.channels; ++c) {
    const auto ref = aactest::channelOf(pcm, run.cfg.channels, c), dec = aactest::channelOf(run.ff.pcm, run.cfg.channels, c);
    sum += aactest::snrDb(ref, dec, kFfmpegDelay, 4096);
  }
  run.snrFfmpeg = sum / std::max(1, int(run.cfg.channels));
  return run;
}

void expectStreamOk(const ToolRun& run, const std::string& what, bool checkRate) {
  const size_t frames = run.encoded.frames.size();
  const size_t ch = size_t(run.cfg.channels);
  EXPECT_TRUE(run.ff.accepted) << what << ": " << run.ff.complaints;
  EXPECT_EQ(run.ff.pcm.size(), frames * 1024 * ch) << what;
  EXPECT_TRUE(run.fa.accepted) << what << ": " << run.fa.complaints;
  // faad is expected to deliver one frame less than was encoded: 10 frames give 9 * 1024 samples
  // per channel. Its own channel count is used, since it can differ from the configured one.
  EXPECT_EQ(run.fa.pcm.size(), (frames - 1) * 1024 * std::max<size_t>(size_t(run.fa.channels), 1)) << what;
  EXPECT_TRUE(run.own.accepted) << what << ": " << run.own.complaints;
  enctest::expectOwnMatchesFfmpeg(run.cfg, run.own, run.ff, &run.fa, what);
  const ToolStats& st = run.stats;
  EXPECT_LE(st.maxQ, 8191) << what;
  // Any recorded spectral band leaves minSf <= maxSf, so crossed values mean there was none and no
  // range to check.
  if (st.maxSf >= st.minSf) {
    EXPECT_GE(st.minSf, 0) << what;
    EXPECT_LE(st.maxSf, 255) << what;
  }
  // The AAC scalefactor codebook can only express differences from -60 to 60.
  EXPECT_LE(st.maxDiff, 60) << what;
  // The ranges a decoder keeps for intensity positions and noise energies.
  EXPECT_GE(st.minPosition, -155) << what;
  EXPECT_LE(st.maxPosition, 100) << what;
  if (!st.noise.empty()) {
    EXPECT_GE(st.minNoise, -100) << what;
    EXPECT_LE(st.maxNoise, 155) << what;
  }
  EXPECT_EQ(st.msNoiseOverlap, 0) << what;
  EXPECT_EQ(st.msIsOverlap, 0) << what;
  EXPECT_EQ(st.lfeNoise, 0) << what;
  printf("%s: %.2f kbit/s, reservoir min %lld over %lld, largest block %d bits, ms bands %d, cb13 %d cb14 %d cb15 %d\n",
         what.c_str(), run.rate.kbps, (long long)run.rate.minModel, (long long)run.rate.maxOver, run.rate.largestBlockBits,
         st.msBands,
         st.codebooks[13], st.codebooks[14], st.codebooks[15]);
  // AAC allows at most 6144 bits per channel in a block, so 12288 for stereo.
  EXPECT_LE(run.rate.largestBlockBits, 6144 * int(ch)) << what;
  if (!checkRate || run.cfg.outputFormat != 1) return;
  // Within 5 percent: a 96 kbit/s stream may measure 91.2 to 100.8.
  EXPECT_NEAR(run.rate.kbps, run.cfg.bitrateKbps, 0.05 * run.cfg.bitrateKbps) << what;
  EXPECT_GE(run.rate.minModel, 0) << what;
  EXPECT_LE(run.rate.maxOver, 16) << what;
}

void runOnAndOff(const enctest::Settings& settings, uint32_t tool, const std::string& name,
                 const std::function<aactest::Pcm(int rate, int channels)>& make,
                 const std::function<void(const ToolRun& run, bool on, const std::string& what)>& check) {
  for (int format : {1, 0}) {
    enctest::Settings s = settings;
    s.outputFormat = format;
    // Loaded only to learn the sample rate, so that one signal can be made up front and shared by
    // the off and on runs.
    AACEncoderConfig probe;
    ASSERT_TRUE(enctest::loadConfig(s, &probe)) << name;
    const aactest::Pcm pcm = make(probe.sampleRate, s.channels);
    for (int on = 0; on < 2; ++on) {
      const std::string what = name + (on ? " on" : " off") + (format ? " adts" : " mp4");
      // The off run disables every tool, not just the one under test.
      const ToolRun run = runTools(s, on ? tool : 0, pcm, what);
      expectStreamOk(run, what);
      check(run, on != 0, what);
    }
  }
}

}  // namespace stereotest
