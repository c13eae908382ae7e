// Crafted raw data blocks: the frame error codes and the parse of single syntax features.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "aacdec/aacdec_test_util.h"
#include "aacdec_huffman.h"

namespace aacdectest {
namespace {

constexpr int kSf48k = 3;  // 49 long and 14 short bands

// Writes the 11 bits of a long-window ics_info. With predictor 1 no prediction data follows, so
// such a frame suits just the case that ends at the flag with code 7.
void IcsLong(BitWriter& w, int max_sfb, int predictor = 0) {
  w.Put(1, 0);  // ics_reserved_bit
  w.Put(2, 0);  // ONLY_LONG_SEQUENCE
  w.Put(1, 0);  // window_shape
  w.Put(6, max_sfb);
  w.Put(1, predictor);
}

// max_sfb has 4 bits here against 6 in the long form, so 15 is the largest value a short block can
// carry. The 7 grouping bits take the place of the predictor flag.
void IcsShort(BitWriter& w, int max_sfb, int grouping) {
  w.Put(1, 0);
  w.Put(2, 2);  // EIGHT_SHORT_SEQUENCE
  w.Put(1, 0);
  w.Put(4, max_sfb);
  w.Put(7, grouping);
}

// pulse_data_present, tns_data_present, gain_control_data_present.
void Flags(BitWriter& w, int pulse = 0, int tns = 0, int gain = 0) {
  w.Put(1, pulse);
  // The pulse data sits between the pulse flag and the TNS flag, so the helper has to stop here. A
  // caller passing pulse = 1 must write 2 + 6 + 5 + 4 bits for one pulse and then the two
  // remaining flags.
  if (pulse) return;  // the caller writes the pulse data and the other two flags
  w.Put(1, tns);
  w.Put(1, gain);
}

// SCE (id 0) and LFE (id 3) share this layout, so the id alone switches between them. Section data
// must follow the ics_info when max_sfb is above 0.
void SceStart(BitWriter& w, int global_gain = 100, int id = 0) {
  w.Put(3, id);
  w.Put(4, 0);
  w.Put(8, global_gain);
}

// An SCE without bands.
void EmptySce(BitWriter& w) {
  SceStart(w);
  IcsLong(w, 0);
  Flags(w);
}

// Id 7 ends the block. The padding to a byte boundary matters because the tests compare the
// consumed byte count with the size of the writer's buffer.
void End(BitWriter& w) {
  w.Put(3, 7);
  w.Align();
}

// Keeps the return value next to the frame info: a frame that fails to parse returns 0 and puts
// its code in info.error, so a test needs both to tell the outcome.
struct Counted {
  int result;
  _DECODERFRAMEINFO info;
};

Counted Count(const Decoder& d, const Bytes& frame) {
  Counted c{};
  // The call gets a pointer into a private copy, so the caller's const frame stays as written
  // whatever happens to the buffer.
  Bytes copy = frame;
  c.result = d->CountFrameBytes(&c.info, copy.data(), static_cast<int>(copy.size()));
  return c;
}

// Each crafted frame and the code it ends with (48 kHz, one channel).
struct ErrorCase {
  const char* name;
  // Writes the whole block, END included, so that a case can also leave END out.
  std::function<void(BitWriter&)> write;
  int code;
  const char* text;
};

// Shared by the cases that end with 666, which covers limits and malformed data alike. The case
// name in the trace tells them apart.
const char* const kFrameText = "Too many elements or channels, or frame not decodable";

TEST(AacdecErrors, CraftedFramesEndWithTheirCode) {
  const std::vector<ErrorCase> cases = {
      {"coupling element", [](BitWriter& w) { w.Put(3, 2); End(w); }, 6,
       "Channel coupling not yet implemented"},
      {"predictor data in LC",
       [](BitWriter& w) { SceStart(w); IcsLong(w, 0, 1); Flags(w); End(w); }, 7,
       "Main profile not supported"},
      {"gain control", [](BitWriter& w) { SceStart(w); IcsLong(w, 0); Flags(w, 0, 0, 1); End(w); },
       1, "Gain control not yet implemented"},
      {"pulse data in a short block",
       [](BitWriter& w) {
         SceStart(w);
         IcsShort(w, 0, 0);
         Flags(w, 1);
         // The field holds the number of pulses minus one, so 0 announces one pulse, and one
         // offset and amplitude pair follows.
         w.Put(2, 0);  // number_pulse
         w.Put(6, 0);  // pulse_start_sfb
         w.Put(5, 0);
         w.Put(4, 1);
         w.Put(2, 0);  // tns, gain control
         End(w);
       },
       2, "Pulse coding not allowed in short blocks"},
      {"codebook 12 in the scalefactor data",
       [](BitWriter& w) {
         SceStart(w);
         IcsLong(w, 1);
         // One section with book 12 covers band 0. The section itself fits max_sfb 1, so the parse
         // gets past it and fails at the scalefactors.
         w.Put(4, 12);
         w.Put(5, 1);
         Flags(w);
         End(w);
       },
       3, "Invalid huffman codebook"},
      {"negative scalefactor",
       [](BitWriter& w) {
         // Scalefactors are coded as differences starting from global_gain: 0 + (-1) = -1 is the
         // smallest step below the valid range.
         SceStart(w, 0);
         IcsLong(w, 1);
         w.Put(4, 1);
         w.Put(5, 1);
         w.PutCode(ScalefactorCode(-1));
         Flags(w);
         End(w);
       },
       4, "Negative scalefactor found, should be impossible"},
      {"25th channel element",
       [](BitWriter& w) {
         // Each element is valid by itself, so 24 of them pass and the count alone makes the 25th
         // fail.
         for (int i = 0; i < 25; ++i) EmptySce(w);
         End(w);
       },
       666, kFrameText},
      {"33rd channel",
       [](BitWriter& w) {
         // 16 pairs fill 32 channels and the 17th pair goes past them. With 17 elements the frame
         // stays below the limit of the previous case, so the channel limit is what ends it.
         for (int i = 0; i < 17; ++i) {
           w.Put(3, 1);
           w.Put(4, 0);
           w.Put(1, 0);  // no common window
           for (int ch = 0; ch < 2; ++ch) {
             w.Put(8, 100);
             IcsLong(w, 0);
             Flags(w);
           }
         }
         End(w);
       },
       666, kFrameText},
      {"frame cut before END", [](BitWriter& w) { EmptySce(w); }, 666, kFrameText},
      {"section past max_sfb",
       [](BitWriter& w) {
         SceStart(w);
         IcsLong(w, 1);
         w.Put(4, 1);
         // Length 2 from band 0 would end at band 2, while max_sfb allows one band.
         w.Put(5, 2);
         End(w);
       },
       666, kFrameText},
      {"section row past 120 entries",
       [](BitWriter& w) {
         SceStart(w);
         IcsLong(w, 1);
         // A section of length 0 takes an entry without moving on from band 0, so max_sfb cannot
         // stop the row. The 121st entry must be refused by the size of the table.
         for (int i = 0; i < 121; ++i) {
           w.Put(4, 1);
           w.Put(5, 0);
         }
         End(w);
       },
       666, kFrameText},
      {"long max_sfb above 49 bands",
       [](BitWriter& w) { SceStart(w); IcsLong(w, 50); Flags(w); End(w); }, 666, kFrameText},
      {"short max_sfb above 14 bands",
       [](BitWriter& w) { SceStart(w); IcsShort(w, 15, 0); Flags(w); End(w); }, 666, kFrameText},
      {"pulse at line 1024",
       [](BitWriter& w) {
         SceStart(w);
         IcsLong(w, 0);
         Flags(w, 1);
         w.Put(2, 0);
         w.Put(6, 49);  // offset of band 49 is 1024
         w.Put(5, 0);
         w.Put(4, 1);
         w.Put(2, 0);
         End(w);
       },
       666, kFrameText},
      {"pulse start band past the band table",
       [](BitWriter& w) {
         SceStart(w);
         IcsLong(w, 0);
         Flags(w, 1);
         w.Put(2, 0);
         // 63 is the largest value of the 6-bit field and far beyond the 50 offsets, so the start
         // band must be checked before it is used as an index.
         w.Put(6, 63);
         w.Put(5, 0);
         w.Put(4, 1);
         w.Put(2, 0);
         End(w);
       },
       666, kFrameText},
      {"ten groups of excluded channels",
       [](BitWriter& w) {
         w.Put(3, 6);   // FIL
         w.Put(4, 12);  // count
         w.Put(4, 11);  // EXT_DYNAMIC_RANGE
         w.Put(1, 0);   // pce_tag_present
         w.Put(1, 1);   // excluded_chns_present
         // The tenth group also announces a further one. The 6 bits before the groups and the 80
         // bits in them fit into the 12 counted bytes, so the byte count does not cut the list
         // short.
         for (int g = 0; g < 10; ++g) {
           w.Put(7, 0x55);
           w.Put(1, 1);  // additional_excluded_chns
         }
         EmptySce(w);
         End(w);
       },
       666, kFrameText},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new decoder for each case keeps the state left by one failure out of the next.
    Decoder d;
    ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
    BitWriter w;
    c.write(w);
    const Counted r = Count(d, w.bytes());
    // A parse error is not a negative return: the result is 0 with no bytes consumed, and the
    // reason is in info.error.
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.info.error, c.code);
    EXPECT_EQ(r.info.bytes_consumed, 0);
    EXPECT_STREQ(d->GetErrorMessage(r.info.error), c.text);
    EXPECT_STREQ(AACCD_DecGetErrorMessage(r.info.error), c.text);
    // The object stays usable: a good frame parses next.
    BitWriter good;
    EmptySce(good);
    End(good);
    EXPECT_EQ(Count(d, good.bytes()).info.error, 0);
  }
}

TEST(AacdecErrors, TextsAndEntryPoints) {
  EXPECT_STREQ(AACCD_DecGetErrorMessage(0), "No error");
  EXPECT_STREQ(AACCD_DecGetErrorMessage(5), "Unable to find ADTS syncword");
  EXPECT_STREQ(AACCD_DecGetErrorMessage(8), "ADIF stream error");
  EXPECT_STREQ(AACCD_DecGetErrorMessage(666), kFrameText);
  // Numbers without a text of their own, here one below 0 and one just past 8, give a fixed string
  // instead of a null pointer.
  EXPECT_STREQ(AACCD_DecGetErrorMessage(-3), "Unknown error");
  EXPECT_STREQ(AACCD_DecGetErrorMessage(9), "Unknown error");
  EXPECT_EQ(AACCD_ReleaseDecoder(nullptr), 0);
  IDecoder* none = nullptr;
  EXPECT_EQ(AACCD_ReleaseDecoder(&none), 0);
  EXPECT_EQ(AACCD_CreateDecoder(nullptr), -1);

  Decoder d;
  ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
  _DECODERFRAMEINFO info{};
  // Null arguments are refused with -1, unlike a bad frame, which returns 0 and sets info.error.
  EXPECT_EQ(d->CountFrameBytes(&info, nullptr, 10), -1);
  EXPECT_EQ(d->CountFrameBytes(nullptr, nullptr, 0), -1);
  // A zero-length frame reads only zero bits: empty elements until the element limit.
  unsigned char byte = 0xE0;  // END, but the length says there is nothing
  EXPECT_EQ(d->CountFrameBytes(&info, &byte, 0), 0);
  EXPECT_EQ(info.error, 666);
  // With length 1 the byte counts: 0xE0 is 111 00000, so the first id is 7 and the block ends
  // without a channel.
  EXPECT_EQ(d->CountFrameBytes(&info, &byte, 1), 0);
  EXPECT_EQ(info.error, 2);  // no channel, but the stream has one
}

TEST(AacdecErrors, AdifStreamsReportEveryErrorAs8) {
  Decoder d;
  BitWriter w;
  // Builds a minimal ADIF header by hand: 122 bits up to the alignment, padded to 128, plus the
  // comment length, which makes 17 bytes.
  w.PutBytes({'A', 'D', 'I', 'F'});
  w.Put(1, 0);   // copyright_id_present
  w.Put(3, 0);   // original_copy, home, bitstream_type 0
  w.Put(23, 0);  // bitrate
  w.Put(4, 0);   // one program configuration element
  w.Put(20, 0);  // adif_buffer_fullness
  w.Put(4, 0);   // element_instance_tag
  w.Put(2, 1);   // LC
  w.Put(4, kSf48k);
  w.Put(4, 1);   // one front element
  // No side, back, LFE, data or coupling elements, then the three mixdown flags, all 0. This keeps
  // the stream at the one front channel.
  w.Put(4 + 4 + 2 + 3 + 4 + 3, 0);
  w.Put(1, 0);   // front SCE
  w.Put(4, 0);
  w.Align();
  w.Put(8, 0);  // no comment
  Bytes header = w.bytes();
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 0;
  unsigned long rate = 0, channels = 0;
  // Init returns the size of the header, which is where the first raw data block would start.
  ASSERT_EQ(d->Init(header.data(), header.size(), &consumed, &needed, &frame_bytes, &rate,
                    &channels, &frame_length, &sync),
            static_cast<int>(header.size()));
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(channels, 1u);
  // The same coupling element ends with code 6 in a raw stream. Here the ADIF format replaces the
  // specific code by 8.
  BitWriter cce;
  cce.Put(3, 2);
  End(cce);
  EXPECT_EQ(Count(d, cce.bytes()).info.error, 8);
}

TEST(AacdecParse, LfeKeepsOnlyItsLowest12Lines) {
  // Both runs write the same bits apart from the element id, so a difference in the lines comes
  // from the id alone.
  for (const int id : {0, 3}) {
    SCOPED_TRACE(id == 3 ? "LFE" : "SCE");
    Decoder d;
    ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
    BitWriter w;
    SceStart(w, 100, id);
    IcsLong(w, 4);  // bands 0..3: lines 0..15
    w.Put(4, 1);
    w.Put(5, 4);
    for (int b = 0; b < 4; ++b) w.PutCode(ScalefactorCode(0));
    Flags(w);
    for (int q = 0; q < 4; ++q) w.PutCode(SpectralCode(1, {1, -1, 0, 1}));
    End(w);
    const Counted r = Count(d, w.bytes());
    ASSERT_EQ(r.info.error, 0);
    EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
    const int16_t* quant = d.impl()->elements[0]->quant[0];
    for (int k = 0; k < 16; ++k) {
      const int coded = (k % 4 == 1) ? -1 : (k % 4 == 2 ? 0 : 1);
      EXPECT_EQ(quant[k], (id == 3 && k >= 12) ? 0 : coded) << "line " << k;
    }
  }
}

TEST(AacdecParse, MsMaskPresent2CarriesNoMsUsedBits) {
  for (const int mask : {1, 2}) {
    SCOPED_TRACE(mask);
    Decoder d;
    ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 2)), 0);
    BitWriter w;
    w.Put(3, 1);
    w.Put(4, 0);
    w.Put(1, 1);  // common_window
    IcsLong(w, 2);
    w.Put(2, mask);
    // One bit per band, first band first: band 0 uses M/S and band 1 does not. With mask 2 these
    // bits are absent, and reading them anyway would shift the gains that follow.
    if (mask == 1) w.Put(2, 0b10);
    // With a common window the ics_info is written once, ahead of both channels. The two different
    // gains show that each channel was read from its own position.
    for (const int gain : {100, 120}) {
      w.Put(8, gain);
      w.Put(4, 0);
      w.Put(5, 2);  // one zero section over both bands
      Flags(w);
    }
    End(w);
    const Counted r = Count(d, w.bytes());
    ASSERT_EQ(r.info.error, 0);
    EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
    const _ELEMENT& e = d.impl()->elements[0]->element;
    EXPECT_EQ(e.ics[0].ms_mask_present, mask);
    EXPECT_EQ(e.ics[0].global_gain, 100);
    EXPECT_EQ(e.ics[1].global_gain, 120);
    // The second channel carries no ics_info, so its max_sfb has to come from the shared one.
    EXPECT_EQ(e.ics[1].max_sfb, 2);
    EXPECT_EQ(e.ics[0].ms_used[0][0], mask == 1 ? 1 : 0);
    EXPECT_EQ(e.ics[0].ms_used[0][1], 0);
  }
}

TEST(AacdecParse, WindowGrouping) {
  struct Case {
    int grouping;
    std::vector<int> lengths;
  };
  // A set bit joins the next window to the current group, starting from the highest bit. 0x60 is
  // 1100000: windows 1 and 2 join window 0, and the other five stand alone, giving 3, 1, 1, 1, 1,
  // 1.
  const std::vector<Case> cases = {
      {0x7F, {8}}, {0x00, {1, 1, 1, 1, 1, 1, 1, 1}}, {0x55, {2, 2, 2, 2}}, {0x60, {3, 1, 1, 1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grouping);
    _INDIVIDUALCHANNELSTREAM ics{};
    ics.window_sequence = EIGHT_SHORT_SEQUENCE;
    ics.scale_factor_grouping = c.grouping;
    EXPECT_EQ(kub_window_grouping_info(&ics, kSf48k), 0);
    ASSERT_EQ(ics.num_window_groups, static_cast<int>(c.lengths.size()));
    EXPECT_EQ(ics.num_windows, 8);
    EXPECT_EQ(ics.num_swb, 14);
    for (size_t g = 0; g < c.lengths.size(); ++g) {
      EXPECT_EQ(ics.window_group_length[g], c.lengths[g]);
      // Each group row ends at 128 lines per window of the group.
      EXPECT_EQ(ics.sect_sfb_offset[g][14], 128 * c.lengths[g]);
      // The first short band has 4 lines per window, and a group stores its windows' shares of a
      // band together: a group of 3 has its first boundary at 12 and its last at 384.
      EXPECT_EQ(ics.sect_sfb_offset[g][1], 4 * c.lengths[g]);
    }
  }
  // The long window at 32 kHz has 51 bands and so 52 offsets.
  _INDIVIDUALCHANNELSTREAM ics{};
  // The zeroed struct stands for a long window, since ONLY_LONG_SEQUENCE is 0.
  kub_window_grouping_info(&ics, 5);
  EXPECT_EQ(ics.num_swb, 51);
  EXPECT_EQ(ics.swb_offset[51], 1024);
}

TEST(AacdecParse, Codebook11Escapes) {
  Decoder d;
  ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
  BitWriter w;
  SceStart(w);
  IcsLong(w, 1);  // band 0: lines 0..3
  w.Put(4, 11);
  w.Put(5, 1);
  w.PutCode(ScalefactorCode(0));
  Flags(w);
  // In book 11 the value 16 marks an escape. Both sign bits come first and then the two escapes in
  // line order, so swapping these writes would break the parse.
  w.PutCode(SpectralCode(11, {16, 16}));
  w.Put(2, 0b10);     // signs: first negative, second positive
  w.Put(1 + 4, 5);    // no prefix one: 16 + 5
  w.Put(2 + 5, 0b10'00011);  // one prefix one: 32 + 3
  w.PutCode(SpectralCode(11, {0, 0}));
  End(w);
  const Counted r = Count(d, w.bytes());
  ASSERT_EQ(r.info.error, 0);
  EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
  const int16_t* quant = d.impl()->elements[0]->quant[0];
  EXPECT_EQ(quant[0], -21);
  EXPECT_EQ(quant[1], 35);
  EXPECT_EQ(quant[2], 0);
  EXPECT_EQ(quant[3], 0);
}

// Every band of a long window coded in one book with random tuples, written from the encoder's
// codeword tables: each tuple, its sign bits (unsigned books) and book 11's escapes come back as
// written. The tuples cover the book's whole range, so the short codewords the lookup serves with
// their sign bits in one look and the long ones the linear search serves both occur.
TEST(AacdecParse, SpectralDataOfEveryBookDecodesAsWritten) {
  // The fixed seed gives the same tuples in each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int book = 1; book <= 11; ++book) {
    SCOPED_TRACE(book);
    const AacSpectrumBook& b = aac_spectrum_book[book];
    Decoder d;
    ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
    BitWriter w;
    SceStart(w);
    IcsLong(w, 49);  // every band: lines 0..1023
    w.Put(4, book);
    // The length field has 5 bits and 31 means that another field is added: 31 + 18 = 49 bands in
    // one section.
    w.Put(5, 31);
    w.Put(5, 18);
    for (int band = 0; band < 49; ++band) w.PutCode(ScalefactorCode(0));
    Flags(w);
    std::vector<int> want;
    for (int k = 0; k < 1024; k += b.dimension) {
      std::vector<int> coded(b.dimension);
      // Yields the modulus values that start at -offset. A modulus of 3 with offset 1, for
      // example, gives -1, 0 or 1.
      for (int& v : coded) v = static_cast<int>(rng() % b.modulus) - b.offset;
      w.PutCode(SpectralCode(book, coded));
      std::vector<int> values = coded;
      // Unsigned books code magnitudes, so each nonzero value gets a sign bit after the codeword,
      // in line order. Signed books have the sign in the codeword already.
      if (!b.isSigned) {
        for (int& v : values) {
          if (v == 0) continue;
          const uint32_t negative = rng() & 1;
          w.Put(1, negative);
          if (negative) v = -v;
        }
      }
      // This needs a loop of its own because the escapes come after the sign bits of the whole
      // tuple. A negative escape is already -16 here, hence the test for both signs.
      for (int& v : values) {
        if (book != 11 || (v != 16 && v != -16)) continue;
        // An escape of 0 to 3 prefix ones: 2^(N + 4) + word.
        const int ones = static_cast<int>(rng() % 4);
        // The word has ones + 4 bits. With 3 prefix ones it has 7 bits and the magnitude is 128 +
        // word, so the values run from 16 up to 255.
        const uint32_t word = rng() & ((1u << (ones + 4)) - 1);
        for (int i = 0; i < ones; ++i) w.Put(1, 1);
        w.Put(1, 0);
        w.Put(ones + 4, word);
        const int magnitude = (1 << (ones + 4)) + static_cast<int>(word);
        v = v < 0 ? -magnitude : magnitude;
      }
      want.insert(want.end(), values.begin(), values.end());
    }
    End(w);
    const Counted r = Count(d, w.bytes());
    ASSERT_EQ(r.info.error, 0);
    // The matching byte count shows that the parse reached END where it was written, without
    // skipping or repeating bits.
    EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
    const int16_t* quant = d.impl()->elements[0]->quant[0];
    for (int k = 0; k < 1024; ++k) ASSERT_EQ(quant[k], want[k]) << "line " << k;
  }
}

TEST(AacdecParse, TnsCompressedCoefficients) {
  Decoder d;
  ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
  BitWriter w;
  SceStart(w);
  IcsLong(w, 0);
  w.Put(1, 0);   // pulse
  w.Put(1, 1);   // tns_data_present
  w.Put(2, 1);   // n_filt
  // Resolution 3 with compression leaves 2 bits per coefficient, so order 3 takes the 6 bits
  // written below. The codes are signed: 10 is -2, 11 is -1 and 01 is 1.
  w.Put(1, 0);   // coef_res 0: 3-bit resolution
  w.Put(6, 10);  // length
  w.Put(5, 3);   // order
  w.Put(1, 1);   // direction
  w.Put(1, 1);   // coef_compress: 2-bit codes
  w.Put(6, 0b10'11'01);  // -2, -1, 1
  w.Put(1, 0);   // gain control
  End(w);
  const Counted r = Count(d, w.bytes());
  ASSERT_EQ(r.info.error, 0);
  EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
  const _TNSINFO& tns = d.impl()->elements[0]->element.ics[0].tns;
  // The parsed struct holds the resolution in bits, not the flag from the stream.
  EXPECT_EQ(tns.coef_res[0], 3);
  EXPECT_EQ(tns.order[0][0], 3);
  EXPECT_EQ(tns.direction[0][0], 1);
  const double half_pi = std::acos(-1.0) / 2;
  // Coefficients are stored dequantized. At 3 bits a negative index is divided by 4 + 0.5 and a
  // positive one by 4 - 0.5, so -1 and 1 do not give mirrored values.
  EXPECT_FLOAT_EQ(tns.coef[0][0][0], static_cast<float>(std::sin(-2 * half_pi / 4.5)));
  EXPECT_FLOAT_EQ(tns.coef[0][0][1], static_cast<float>(std::sin(-1 * half_pi / 4.5)));
  EXPECT_FLOAT_EQ(tns.coef[0][0][2], static_cast<float>(std::sin(1 * half_pi / 3.5)));
}

TEST(AacdecParse, FillElementEscapedCount) {
  Decoder d;
  ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
  BitWriter w;
  w.Put(3, 6);
  w.Put(4, 15);
  // The escaped count is 15 + esc_count - 1 = 14 bytes. The type and the nibble after it form the
  // first byte, and the 13 bytes of the loop complete it.
  w.Put(8, 0);  // esc_count 0: 14 bytes
  w.Put(4, 1);  // EXT_FILL_DATA
  w.Put(4, 0);
  for (int i = 0; i < 13; ++i) w.Put(8, 0xA5);
  EmptySce(w);  // misread if the fill element takes another byte count
  End(w);
  const Counted r = Count(d, w.bytes());
  EXPECT_EQ(r.info.error, 0);
  EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
}

TEST(AacdecParse, DynamicRangeInfo) {
  Decoder d;
  ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
  BitWriter w;
  w.Put(3, 6);
  w.Put(4, 7);   // count: type byte + 1 exclusion group + bands byte + 2 tops + level + 2 gains
  w.Put(4, 11);  // EXT_DYNAMIC_RANGE
  w.Put(1, 0);   // pce_tag_present
  w.Put(1, 1);   // excluded_chns_present
  // One bit per channel, first channel first: channels 0 and 6 are excluded. The 0 bit after it
  // says that no further group follows.
  w.Put(7, 0b1000001);
  w.Put(1, 0);
  w.Put(1, 1);   // drc_bands_present
  // The band count is 1 + drc_band_incr, which also sets how many tops and gain bytes must be
  // written below.
  w.Put(4, 1);   // drc_band_incr: two bands
  w.Put(4, 0);
  w.Put(8, 20);
  w.Put(8, 255);
  w.Put(1, 1);   // prog_ref_level_present
  w.Put(7, 80);
  w.Put(1, 0);
  // The top bit is the sign and the other 7 are the control value: 0x85 is 1 0000101.
  w.Put(8, 0x85);  // sign 1, control 5
  w.Put(8, 0x07);  // sign 0, control 7
  EmptySce(w);
  End(w);
  const Counted r = Count(d, w.bytes());
  ASSERT_EQ(r.info.error, 0);
  EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
  const _DRCINFO& drc = d.impl()->drc;
  EXPECT_EQ(drc.present, 1);
  // Parsing the data marks it as present but leaves its use switched off.
  EXPECT_EQ(drc.enabled, 0);
  EXPECT_EQ(drc.num_bands, 2);
  EXPECT_EQ(drc.exclude_mask[0], 1);
  EXPECT_EQ(drc.exclude_mask[1], 0);
  EXPECT_EQ(drc.exclude_mask[6], 1);
  EXPECT_EQ(drc.drc_band_top[0], 20);
  EXPECT_EQ(drc.drc_band_top[1], 255);
  EXPECT_EQ(drc.prog_ref_level, 80);
  EXPECT_EQ(drc.dyn_rng_sgn[0], 1);
  EXPECT_EQ(drc.dyn_rng_ctl[0], 5);
  EXPECT_EQ(drc.dyn_rng_sgn[1], 0);
  EXPECT_EQ(drc.dyn_rng_ctl[1], 7);
}

TEST(AacdecParse, DataStreamElementsFillTheRing) {
  Decoder d;
  ASSERT_EQ(InitRaw(d, LcConfig(kSf48k, 1)), 0);
  BitWriter w;
  Bytes payload;
  for (int e = 0; e < 5; ++e) {  // 5 x 510 bytes: the ring of 2048 wraps
    w.Put(3, 4);
    w.Put(4, e);
    w.Put(1, 1);     // data_byte_align_flag
    w.Put(8, 255);
    w.Put(8, 255);   // esc_count: 510 bytes
    // The flag makes the payload start on a byte boundary, so the writer has to pad here as well.
    w.Align();
    for (int i = 0; i < 510; ++i) {
      const uint8_t b = static_cast<uint8_t>(i * 7 + e * 31);
      payload.push_back(b);
      w.Put(8, b);
    }
  }
  // The stream is set up for one channel, and a block with data elements alone would end with an
  // error for the missing channel.
  EmptySce(w);
  End(w);
  const Counted r = Count(d, w.bytes());
  ASSERT_EQ(r.info.error, 0);
  EXPECT_EQ(r.result, static_cast<int>(w.bytes().size()));
  // The count is the total written, 5 x 510, and is not capped at the ring size.
  ASSERT_EQ(r.info.dse_count, 2550);
  for (int i = 0; i < 2048; ++i) {
    // The last 502 bytes overwrite the start of the ring: position 0 holds payload 2048 and
    // position 501 holds 2549, while position 502 still holds payload 502 from the first lap.
    const int last = i + 2048 < 2550 ? i + 2048 : i;  // the last byte written at ring position i
    ASSERT_EQ(r.info.dse_data[i], payload[last]) << i;
  }
}

}  // namespace
}  // namespace aacdectest
