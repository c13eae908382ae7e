// Multiplexer: the bits its counting pass reserves for side information (element headers, ics_info,
// M/S mask, global gains, tool flags, data stream elements, END, ADTS header) equal the widths of the
// same fields in the written frame, read back by an independent walk of the frame's syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aac_encoder_internal.h"
#include "aac_tables.h"
#include "encoder_harness.h"
#include "support/aac/aac_signals.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Reader {
  const Bytes& data;
  size_t pos = 0;
  uint32_t get(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i, ++pos) {
      if (pos / 8 >= data.size()) {
        overrun = true;
        return v;
      }
      v = (v << 1) | ((data[pos / 8] >> (7 - pos % 8)) & 1u);
    }
    return v;
  }
  // One scalefactor codeword; false when no codeword matches.
  bool scalefactor() {
    uint32_t code = 0;
    for (unsigned len = 1; len <= 19; ++len) {
      code = (code << 1) | get(1);
      for (int i = 0; i < kAacScalefactorEntries; ++i) {
        if (aac_scalefactor_codes[i].length == len && aac_scalefactor_codes[i].codeword == code) return true;
      }
    }
    return false;
  }
  bool overrun = false;
};

struct IcsInfo {
  bool isShort = false;
  int maxSfb = 0;
  int groups = 1;
};

// Reads ics_info; returns its width.
int readIcsInfo(Reader& r, IcsInfo* info) {
  const size_t start = r.pos;
  EXPECT_EQ(r.get(1), 0u);  // ics_reserved_bit
  info->isShort = r.get(2) == 2;
  r.get(1);  // window_shape
  if (info->isShort) {
    info->maxSfb = int(r.get(4));
    const uint32_t grouping = r.get(7);
    info->groups = 1;
    for (int i = 0; i < 7; ++i) info->groups += ((grouping >> i) & 1u) == 0 ? 1 : 0;
  } else {
    info->maxSfb = int(r.get(6));
    info->groups = 1;
    EXPECT_EQ(r.get(1), 0u);  // predictor_data_present
  }
  return int(r.pos - start);
}

// Reads one individual_channel_stream and returns the width of its side fields (global_gain, the
// ics_info when it carries one, and the pulse, TNS and gain-control flags). Section and scalefactor
// data are walked; the spectral data is stepped over with the channel's spectral bit count.
int readIcs(Reader& r, IcsInfo info, bool withInfo, AACChannelData* ch, const AACHuffmanTables* t) {
  int side = 8;
  r.get(8);  // global_gain
  if (withInfo) side += readIcsInfo(r, &info);
  const int lenBits = info.isShort ? 3 : 5, esc = info.isShort ? 7 : 31;
  std::vector<std::vector<int>> books(size_t(info.groups), std::vector<int>(size_t(info.maxSfb), 0));
  for (int g = 0; g < info.groups; ++g) {
    for (int b = 0; b < info.maxSfb;) {
      const int cb = int(r.get(4));
      int run = 0, inc;
      do {
        inc = int(r.get(unsigned(lenBits)));
        run += inc;
      } while (inc == esc && !r.overrun);
      if (run == 0 || b + run > info.maxSfb || r.overrun) {
        ADD_FAILURE() << "bad section at band " << b;
        return -1;
      }
      for (int k = 0; k < run; ++k) books[size_t(g)][size_t(b + k)] = cb;
      b += run;
    }
  }
  for (int g = 0; g < info.groups; ++g) {
    for (int b = 0; b < info.maxSfb; ++b) {
      if (books[size_t(g)][size_t(b)] != 0 && !r.scalefactor()) {
        ADD_FAILURE() << "bad scalefactor codeword";
        return -1;
      }
    }
  }
  EXPECT_EQ(r.get(1), 0u);                          // pulse_data_present
  EXPECT_EQ(r.get(1), ch->tnsState ? 1u : 0u);      // tns_data_present
  EXPECT_EQ(r.get(1), 0u);                          // gain_control_data_present
  side += 3;
  r.pos += size_t(HuffmanEncodeFrame(nullptr, t, ch, nullptr, 0));
  return side;
}

struct FrameCheck {
  int shortBlocks = 0;
};

// Walks one written ADTS frame element by element against the encoder's state of that frame.
void checkFrame(AACEncoder* enc, const Bytes& frame, int dseLength, FrameCheck* seen) {
  Reader r{frame};
  r.pos = 56;  // ADTS header without CRC
  int measured = 56;
  for (int e = 0; e < enc->muxElements; ++e) {
    SCOPED_TRACE("element " + std::to_string(e));
    AACChannelElement* el = enc->core.element[e];
    const size_t start = r.pos;
    const uint32_t id = r.get(3);
    EXPECT_EQ(r.get(4), uint32_t(el->instanceTag));
    int side = 7;
    int counted = 0;
    if (enc->muxElementType[e] == kAacElementCpe) {
      ASSERT_EQ(id, 1u);
      AACChannelPair* pair = el->pair;
      const bool common = r.get(1) == 1;
      ++side;
      IcsInfo info;
      if (common) {
        side += readIcsInfo(r, &info);
        const uint32_t msPresent = r.get(2);
        side += 2;
        if (msPresent == 1) {
          r.pos += size_t(info.groups * info.maxSfb);
          side += info.groups * info.maxSfb;
        }
      }
      for (int c = 0; c < 2; ++c) {
        const int s = readIcs(r, info, !common, &pair->channel[c], enc->huffman);
        ASSERT_GE(s, 0);
        side += s;
        seen->shortBlocks += pair->channel[c].windowSequence == kEightShort ? 1 : 0;
      }
      counted = 3 + WriteCPE(pair, el->instanceTag, enc->huffman, nullptr, 0, 0);
    } else {
      ASSERT_EQ(id, enc->muxElementType[e] == kAacElementLfe ? 3u : 0u);
      const int s = readIcs(r, IcsInfo{}, true, el->single, enc->huffman);
      ASSERT_GE(s, 0);
      side += s;
      seen->shortBlocks += el->single->windowSequence == kEightShort ? 1 : 0;
      counted = 3 + WriteSCE(el->single, el->instanceTag, enc->huffman, nullptr, 0, 0);
    }
    EXPECT_EQ(counted, side) << "element of " << r.pos - start << " bits";
    measured += side;
  }
  // Data stream elements (side information in full), fill elements (not counted), END.
  int dseBytes = 0;
  for (;;) {
    ASSERT_FALSE(r.overrun);
    const size_t start = r.pos;
    const uint32_t id = r.get(3);
    if (id == 7) break;
    if (id == 4) {
      r.get(4);
      const bool align = r.get(1) == 1;
      int count = int(r.get(8));
      if (count == 255) count += int(r.get(8));
      if (align) r.pos = (r.pos + 7) / 8 * 8;
      r.pos += size_t(8 * count);
      dseBytes += count;
      measured += int(r.pos - start);
    } else {
      ASSERT_EQ(id, 6u) << "unexpected element at bit " << start;
      int count = int(r.get(4));
      if (count == 15) count += int(r.get(8)) - 1;
      r.pos += size_t(8 * count);
    }
  }
  measured += 3;
  EXPECT_EQ(dseBytes, dseLength);
  // The walk ends on the frame's last byte.
  EXPECT_EQ((r.pos + 7) / 8, frame.size());
  EXPECT_FALSE(r.overrun);
  // The counting pass over the same state reserves exactly these fields, rounded to whole bytes.
  Bytes dse(size_t(dseLength), 0x5A);
  EXPECT_EQ(AAC_Bitmux(enc, nullptr, 0, dseLength > 0 ? dse.data() : nullptr, dseLength, 1, 0),
            (measured + 7) / 8 * 8);
}

TEST(BitmuxSideBits, CountingPassMatchesTheWrittenFields) {
  struct Case {
    const char* name;
    int channels;
    bool clicks;
    int dseLength;
  };
  const Case cases[] = {
      {"stereo music", 2, false, 0}, {"stereo clicks", 2, true, 300},
      {"mono music", 1, false, 40},  {"mono clicks", 1, true, 0},
  };
  constexpr int kRate = 44100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    enctest::Settings s;
    s.sampleRate = kRate;
    s.channels = c.channels;
    s.bitrateKbps = 64 * c.channels;
    AACEncoderConfig config;
    ASSERT_TRUE(enctest::loadConfig(s, &config));
    AACEncoder* enc = AACEncoderOpen(&config);
    ASSERT_NE(enc, nullptr);
    const aactest::Pcm pcm =
        c.clicks ? aactest::clicks(kRate, c.channels, 0.6, 0.1) : aactest::musicLike(kRate, c.channels, 0.6);
    const size_t frameSamples = size_t(config.frameLength) * size_t(c.channels);
    Bytes out(size_t(AACEncoderMaxOutputBytes(&config, c.dseLength)));
    Bytes dse(size_t(c.dseLength), 0x5A);
    FrameCheck seen;
    int frames = 0;
    for (size_t start = 0; start + frameSamples <= pcm.size(); start += frameSamples, ++frames) {
      SCOPED_TRACE("frame " + std::to_string(frames));
      const int n = AACEncodeFrame(enc, pcm.data() + start, out.data(), int(out.size()),
                                   c.dseLength > 0 ? dse.data() : nullptr, uint16_t(c.dseLength));
      ASSERT_GT(n, 7);
      checkFrame(enc, Bytes(out.begin(), out.begin() + n), c.dseLength, &seen);
      if (HasFatalFailure()) break;
    }
    EXPECT_GT(frames, 20);
    if (c.clicks) {
      EXPECT_GT(seen.shortBlocks, 0);
    }
    AACEncoderClose(enc);
  }
}

}  // namespace
