// Metadata bitstream readers: every field written by the writers reads back (versions 0 and 1,
// MASA through a small reader here), dequantised values stay within the quantiser's bounds, and
// hostile bytes are refused with their codes while the records stay exactly as they were.
#include "spac_meta_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bandtables.h"
#include "codec/spac_test_util.h"
#include "decoder/spac_decoder_util.h"
#include "logger_registry.h"
#include "spac_bitstream_reader.h"
#include "spac_bitstream_writer.h"

namespace {

using namespace vraudio;
using spactest::BitWriter;
using spactest::EncoderStream;
using spactest::OwnedRecords;
using spactest::ReaderFacade;
using spactest::Snapshot;
using spactest::StreamShape;
using Bytes = std::vector<uint8_t>;

// The writer is given back through destroy(), not delete, so the default deleter of unique_ptr
// would be wrong for it.
struct WriterDeleter {
  void operator()(SpacMetaBitstreamWriter* w) const {
    if (w) w->destroy();
  }
};
using WriterFacade = std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter>;

struct LogCapture : vekaudiocodec::Logger {
  LogCapture() {
    vekaudiocodec::register_logger(*this, vekaudiocodec::kLoggerLevelDebug | vekaudiocodec::kLoggerLevelInfo);
  }
  ~LogCapture() override { vekaudiocodec::unregister_logger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  std::vector<std::string> lines;
};

// Compares floats by their bits. With == on floats, 0.0 would equal -0.0 and a NaN would not even
// equal itself, and the MASA test writes a NaN. memcpy does this without breaking the aliasing
// rules.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Copies the result out of the writer, so the test owns bytes that do not depend on later writer
// calls. A failed write is recorded and gives an empty vector when there is no data.
Bytes WriteConfig(SpacMetaBitstreamWriter& w, const SPACConfigBox* box) {
  vekaudiocodec::CodecData data;
  EXPECT_TRUE(w.writeConfig(box, data));
  return data.data ? Bytes(data.data, data.data + data.size) : Bytes();
}

// An empty result stands for a null from the writer. With version 1 groups the callers keep the
// result of the last frame, which is the one that completes the group.
Bytes WriteSample(SpacMetaBitstreamWriter& w, const SPACConfigBox* box, const SPACSample* s) {
  int n = 0;
  const uint8_t* p = w.writeSample(box, s, n);
  return p ? Bytes(p, p + n) : Bytes();
}

// The codes read into the DynamicMetadata equal the codes written; after dequantisation each
// value is the I2F of its code and lies within half a step of the value quantised.
void ExpectSampleMatches(const EncoderStream& enc, std::vector<uint32_t> const& codes, const SPACSample* dec,
                         std::vector<float> const& originals) {
  const mdc::DynamicMetadata& md = *dec->dynamicMetadata;
  // The dimensions are asserted before any indexing, because codes and originals were sized by the
  // encoder's dimensions and k would run past them if the decoder had more.
  ASSERT_EQ(md.Directions(), enc.sm.directions);
  ASSERT_EQ(md.Bands(), enc.sm.bands);
  // k counts direction by direction and band by band, the order in which Codes() and Originals()
  // fill their lists. The originals have three entries per k.
  size_t k = 0;
  for (int d = 0; d < md.Directions(); ++d) {
    const mdc::DirectionMetadata* dir = md.GetDirectionMetadata(d);
    for (int b = 0; b < md.Bands(); ++b, ++k) {
      EXPECT_EQ(dir->azimuth[b], static_cast<float>(bandCodeAzimuth(codes[k])));
      EXPECT_EQ(dir->elevation[b], static_cast<float>(bandCodeElevation(codes[k])));
      EXPECT_EQ(dir->ratio[b], static_cast<float>(bandCodeRatio(codes[k])));
    }
  }
  SPACSample copy = *dec;
  // Copying the sample copies just the pointer to its dynamic metadata. Without a second set of
  // values to point at, dequantisation would overwrite the codes in dec, which belong to the
  // caller.
  mdc::DynamicMetadata values = md;
  copy.dynamicMetadata = &values;
  dequantizeDynamicMeta(&copy);
  k = 0;
  for (int d = 0; d < values.Directions(); ++d) {
    const mdc::DirectionMetadata* dir = values.GetDirectionMetadata(d);
    for (int b = 0; b < values.Bands(); ++b, ++k) {
      EXPECT_EQ(dir->azimuth[b], paramMapSpacAziI2F(bandCodeAzimuth(codes[k])));
      EXPECT_EQ(dir->ratio[b], paramMapSpacRatioI2F(bandCodeRatio(codes[k])));
      const float az = originals[3 * k], el = originals[3 * k + 1], r = originals[3 * k + 2];
      // Azimuth is circular, so the difference is reduced by full turns first: 3.14 read back as
      // -3.14 is off by about 0.003, not 6.28. The bound is half of a step of 2 pi / 512, and 1e-5
      // covers float rounding.
      EXPECT_LE(std::fabs(std::remainder(double(dir->azimuth[b]) - az, 2 * M_PI)), M_PI / 512 + 1e-5);
      if (el != 0.0f || dir->elevation[b] != 0.0f) {
        // Half of a step of (pi / 2) / 63, or about 0.0125 radians.
        EXPECT_LE(std::fabs(double(dir->elevation[b]) - el), (M_PI / 2) / 126 + 1e-5);
      }
      // Half of a step of 1 / 255, the spacing of an 8-bit ratio code over 0 to 1.
      EXPECT_LE(std::fabs(double(dir->ratio[b]) - r), 1.0 / 510 + 1e-5);
    }
  }
}

// Lists the quantised codes of all directions, one direction after the other. Call it after
// Quantize and before the next frame replaces them.
std::vector<uint32_t> Codes(const EncoderStream& st) {
  std::vector<uint32_t> c;
  for (int d = 0; d < st.sm.directions; ++d) c.insert(c.end(), st.sample->bandCodes[d], st.sample->bandCodes[d] + st.sm.bands);
  return c;
}

// Lists azimuth, elevation and ratio for each code, so entry k of Codes() belongs to entries 3k to
// 3k + 2 here. The values come from the floats given to the quantiser, not from its codes.
std::vector<float> Originals(const EncoderStream& st) {
  std::vector<float> v;
  for (int d = 0; d < st.dm.Directions(); ++d) {
    const mdc::DirectionMetadata* dir = st.dm.GetDirectionMetadata(d);
    for (int b = 0; b < st.dm.Bands(); ++b) v.insert(v.end(), {dir->azimuth[b], dir->elevation[b], dir->ratio[b]});
  }
  return v;
}

void ExpectFocusEqual(const SPACSample* enc, const SPACSample* dec) {
  // Compares the low 9 bits of the azimuth, so the same pattern matches with or without sign
  // extension: -1 and 511 both give 0x1FF.
  EXPECT_EQ(enc->focusAzimuth & 0x1FF, dec->focusAzimuth & 0x1FF);
  EXPECT_EQ(enc->focusElevation, dec->focusElevation);
  EXPECT_EQ(enc->focusWidth, dec->focusWidth);
  EXPECT_EQ(enc->focusHeight, dec->focusHeight);
  EXPECT_EQ(enc->focusMode, dec->focusMode);
  EXPECT_EQ(enc->focusGain, dec->focusGain);
}

// ---- version 0 round trips

TEST(SpacReaderV0, EveryConfigurationFieldAndSampleCodeReadsBack) {
  struct Case {
    const char* what;
    StreamShape shape;
    std::vector<int> groups;  // microphones per group
  };
  // The microphones in groups must add up to the third number of the shape, as in 1 + 2 + 1 = 4.
  // The last case puts empty groups before and after a full one, so a reader cannot rely on a
  // group having positions.
  const Case cases[] = {
      {"no extensions", {7, 1, 3, 1, 0, false, false, {0, 1, 2}}, {3}},
      {"focus alone", {24, 2, 4, 1, 0, true, false, {0, 1, 2, 3}, 512, 5}, {4}},
      {"audio alone", {1, 1, 1, 1, 0, false, true, {0}}, {1}},
      {"focus and audio, three groups", {32, 2, 4, 1, 0, true, true, {0, 1, 2, 3}, 960}, {1, 2, 1}},
      {"group without microphones", {3, 1, 2, 1, 0, false, false, {0, 0}}, {0, 2, 0}},
  };
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderStream enc(c.shape);
    ASSERT_NE(enc.box, nullptr);
    enc.box->frameLength = static_cast<uint16_t>(c.shape.frameLength);
    // Not zero, so that a reader which skips this byte is noticed.
    enc.box->reserved = 0x5A;
    enc.box->micGroupCount = static_cast<uint8_t>(c.groups.size());
    for (size_t g = 0; g < c.groups.size(); ++g) enc.box->micsPerGroup[g] = static_cast<uint8_t>(c.groups[g]);
    WriterFacade w(SpacMetaBitstreamWriter::create(EncodingMode::Spac, 0, 1));
    Bytes config = WriteConfig(*w, enc.box);
    ASSERT_FALSE(config.empty());

    ReaderFacade r(SpacMetaBitstreamReader::create(0));
    r->setBitstreamBuffer(config.data(), config.size());
    SPACConfigBox peek{};
    initEmptySpacBox(&peek);
    // The peek supplies the dimensions needed to allocate the records. The full read below uses
    // the same buffer without setting it again, so peeking must leave the reading position where a
    // configuration read can start.
    ASSERT_TRUE(r->peekConfig(peek));
    EXPECT_EQ(peek.frameLength, c.shape.frameLength);
    EXPECT_EQ(peek.bands, c.shape.bands);
    EXPECT_EQ(peek.directions, c.shape.directions);
    EXPECT_EQ(peek.micCount, c.shape.mics);
    EXPECT_EQ(peek.micGroupCount, c.groups.size());
    OwnedRecords dec(peek);
    ASSERT_NE(dec.box, nullptr);
    ASSERT_TRUE(r->readConfig(*dec.box));
    const mdc::StaticMetadata& sm = *dec.box->staticMetadata;
    EXPECT_EQ(dec.box->frameLength, c.shape.frameLength);
    EXPECT_EQ(dec.box->reserved, 0x5A);
    EXPECT_EQ(dec.box->extensionFlags, enc.box->extensionFlags);
    for (size_t g = 0; g < c.groups.size(); ++g) EXPECT_EQ(dec.box->micsPerGroup[g], c.groups[g]);
    for (int b = 0; b < c.shape.bands; ++b) {
      // Version 0 carries these as raw 32-bit floats. The comparison is therefore exact, with no
      // tolerance.
      EXPECT_EQ(Bits(sm.bandHighLimits[b]), Bits(enc.sm.bandHighLimits[b]));
      EXPECT_EQ(Bits(sm.ambientEq[b]), Bits(enc.sm.ambientEq[b]));
      EXPECT_EQ(Bits(sm.directEq[b]), Bits(enc.sm.directEq[b]));
    }
    for (int m = 0; m < c.shape.mics; ++m) {
      EXPECT_EQ(Bits(sm.micAzimuth[m]), Bits(enc.sm.micAzimuth[m]));
      EXPECT_EQ(Bits(sm.micElevation[m]), Bits(enc.sm.micElevation[m]));
      EXPECT_EQ(Bits(sm.micRadius[m]), Bits(enc.sm.micRadius[m]));
    }
    EXPECT_EQ(sm.GetBinauralMode(), c.shape.binaural);
    const mdc::StaticFocusMetadata& f = sm.GetFocusStaticMetadata();
    EXPECT_EQ(f.GetFocusEnable(), c.shape.focus);
    if (c.shape.focus) {
      const mdc::StaticFocusMetadata& ef = enc.sm.GetFocusStaticMetadata();
      // Asserted before the loop, which indexes both tables by the decoder's count.
      ASSERT_EQ(f.GetBandCount(), ef.GetBandCount());
      for (int b = 0; b < f.GetBandCount(); ++b) {
        EXPECT_EQ(Bits(f.GetFreqBandHighLimits()[b]), Bits(ef.GetFreqBandHighLimits()[b]));
        EXPECT_EQ(Bits(f.GetGains()[b]), Bits(ef.GetGains()[b]));
      }
    }
    // Version 0 carries every static value: its dequantisation changes nothing.
    const std::vector<double> before = Snapshot(dec.box, nullptr);
    // The snapshot with a null sample covers the box and its static metadata.
    dequantizeStaticMeta(dec.box, 0);
    EXPECT_EQ(Snapshot(dec.box, nullptr), before);

    // Four frames go through the same writer, reader and records, with the fill alternating
    // between its two settings. A value left over from the frame before would show against the new
    // codes.
    for (int frame = 0; frame < 4; ++frame) {
      enc.Fill(rng, frame % 2 == 0);
      enc.Quantize();
      Bytes sample = WriteSample(*w, enc.box, enc.sample);
      ASSERT_FALSE(sample.empty());
      r->setBitstreamBuffer(sample.data(), sample.size());
      ASSERT_TRUE(r->readSample(dec.box, dec.sample));
      ExpectSampleMatches(enc, Codes(enc), dec.sample, Originals(enc));
      EXPECT_EQ(dec.sample->extensionFlags, enc.sample->extensionFlags);
      // A sample without flags has no focus record to compare.
      if (enc.sample->extensionFlags) ExpectFocusEqual(enc.sample, dec.sample);
    }
  }
}

// A configuration with focus and an extension of a kind the reader does not know.
Bytes HandConfig(uint16_t flags, bool lengthPresent, uint32_t length, size_t payload) {
  BitWriter w;
  w.Put(16, 1024);
  w.Put(8, 0);
  w.Put(16, 1);
  w.Put(16, 1);
  w.Float(24000.0f);
  w.Float(1.0f);
  w.Float(1.0f);
  w.Put(8, 1);
  w.Put(8, 1);
  w.Float(0.0f);
  w.Float(0.0f);
  w.Float(1.0f);
  w.Put(16, flags);
  if (flags & 0x8000) {
    w.Put(7, 0);
    w.Put(1, 1);
    // 10 bytes are the 16-bit band count plus one limit and one gain of 4 bytes each. The reader
    // needs this to agree with the record that follows.
    w.Put(32, 10);
    w.Put(16, 1);
    w.Float(8000.0f);
    w.Float(0.5f);
  }
  if (flags & 0x0001) {
    // Seven bits and then the bit that says a length follows. A reader that does not know the
    // extension can get past it with the length alone.
    w.Put(7, 0);
    w.Put(1, lengthPresent);
    w.Put(32, length);
    for (size_t i = 0; i < payload; ++i) w.Put(8, 0xA5);
  }
  return w.bytes;
}

TEST(SpacReaderV0, UnknownExtensionWithALengthIsSkipped) {
  // Both flags are set, and the known focus record comes before the unknown one. The three payload
  // bytes match the declared length.
  Bytes b = HandConfig(0x8001, true, 3, 3);
  OwnedRecords rec(1, 1, 1);
  SpacMetaVersion0Reader r;
  r.init(b.data(), static_cast<int>(b.size()));
  ASSERT_EQ(r.readConfigbox(rec.box), 0);
  EXPECT_EQ(rec.box->extensionFlags, 0x8001);
  EXPECT_EQ(rec.box->staticMetadata->GetFocusStaticMetadata().GetBandCount(), 1);
  EXPECT_EQ(rec.box->staticMetadata->GetFocusStaticMetadata().GetGains()[0], 0.5f);
  // The whole input is 58 bytes: 35 up to the flags, 15 for focus and 8 for the unknown extension.
  // 464 bits read means that the skip ended at the last byte and not before the payload.
  EXPECT_EQ(r.getBitsRead(), 8u * b.size());
}

// ---- version 1 round trips

TEST(SpacReaderV1, GroupsReadBackWithEveryConfigurationFieldAtEachHead) {
  struct Case {
    const char* what;
    StreamShape shape;
    bool elevation;
  };
  std::vector<unsigned char> fifteen;
  // Gives 4, 7 and so on up to 46, distinct values that fit 6 bits and stay below 50, the index
  // that the refusal tests show being rejected.
  for (int i = 0; i < 15; ++i) fifteen.push_back(static_cast<unsigned char>(3 * i + 4));
  // The cases cover each group length from 1 to 4 and use both index widths. Rows are picked to
  // suit the group length, as the reader refuses some pairings of the two.
  const Case cases[] = {
      {"groups of 1, pair, focus", {32, 1, 2, 1, 3, true, false, {5, 0}}, true},
      {"groups of 2, 4 mics, 2 directions, binaural, flat", {32, 2, 4, 2, 16, false, true, {1, 2, 3, 4}}, false},
      {"groups of 3, 1 mic, focus, binaural", {12, 1, 1, 3, 15, true, true, {7}}, true},
      {"groups of 4, 15 mics, 2 directions", {32, 2, 15, 4, 16, false, false, fifteen}, true},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderStream enc(c.shape);
    ASSERT_NE(enc.box, nullptr);
    const int fpg = c.shape.subframes;
    WriterFacade w(SpacMetaBitstreamWriter::create(EncodingMode::Spac, 1, static_cast<unsigned long>(fpg)));
    // The returned bytes are not used. In version 1 the reader gets its configuration from the
    // head of each group.
    WriteConfig(*w, enc.box);
    ReaderFacade r(SpacMetaBitstreamReader::create(1));
    std::unique_ptr<OwnedRecords> owned;
    for (int group = 0; group < 3; ++group) {
      // The binaural bit changes from group to group; each head must bring it.
      enc.sm.SetBinauralMode(c.shape.binaural != (group == 1));
      std::vector<std::vector<uint32_t>> codes;
      std::vector<std::vector<float>> originals;
      std::vector<SPACSample> focus;
      Bytes unit;
      for (int f = 0; f < fpg; ++f) {
        enc.Fill(rng, f != 1, c.elevation);
        enc.Quantize();
        codes.push_back(Codes(enc));
        originals.push_back(Originals(enc));
        // The encoder refills one sample object for each frame, so the focus values have to be
        // saved now. The copy shares its pointers with the encoder, which is fine because only the
        // plain focus fields are read from it.
        focus.push_back(*enc.sample);
        // Each frame replaces the result of the frame before, and what remains after the loop is
        // the whole group.
        unit = WriteSample(*w, enc.box, enc.sample);
      }
      ASSERT_FALSE(unit.empty());
      if (group == 0) {
        ASSERT_EQ(SpacMetaReader::peekVersion(unit.data(), unit.size()), 1);
        r->setBitstreamBuffer(unit.data(), unit.size());
        SPACConfigBox peek{};
        ASSERT_TRUE(r->peekConfig(peek));
        // Version 1 heads do not carry a frame length, so it is supplied by hand. The check for
        // 1024 at each head proves that reading one does not reset it.
        peek.frameLength = 1024;
        // Allocated once, from the first group. Later groups are read into the same records, whose
        // counts must therefore stay the same.
        owned = std::make_unique<OwnedRecords>(peek);
        ASSERT_NE(owned->box, nullptr);
      }
      OwnedRecords& dec = *owned;
      // The buffer is set once for the group here. Each readSample goes on from where the one
      // before ended, and the first also reads the head.
      r->setBitstreamBuffer(unit.data(), unit.size());
      for (int f = 0; f < fpg; ++f) {
        SCOPED_TRACE(f);
        ASSERT_TRUE(r->readSample(dec.box, dec.sample));
        if (f == 0) {
          const mdc::StaticMetadata& sm = *dec.box->staticMetadata;
          EXPECT_EQ(dec.box->subframes, fpg);
          EXPECT_EQ(dec.box->bands, c.shape.bands);
          EXPECT_EQ(dec.box->directions, c.shape.directions);
          EXPECT_EQ(dec.box->micCount, c.shape.mics);
          // Version 1 sends single bits for binaural and focus, and the reader turns them into the
          // version 0 style of flags. With both on, the box holds 0xC000.
          EXPECT_EQ(dec.box->extensionFlags, (enc.sm.GetBinauralMode() ? 0x4000 : 0) | (c.shape.focus ? 0x8000 : 0));
          EXPECT_EQ(dec.box->frameLength, 1024);  // not carried
          EXPECT_EQ(sm.GetFreqBandIndex(), c.shape.row);
          EXPECT_EQ(sm.GetBinauralMode(), enc.sm.GetBinauralMode());
          EXPECT_EQ(sm.GetFocusStaticMetadata().GetFocusEnable(), c.shape.focus);
          std::vector<unsigned char> expected(c.shape.indices.begin(), c.shape.indices.begin() + c.shape.mics);
          // A pair carries one index, so the second entry reads back as 0 whatever the encoder was
          // given.
          if (c.shape.mics == 2) expected[1] = 0;
          EXPECT_EQ(sm.micPositionIndex, expected);
        }
        ExpectSampleMatches(enc, codes[f], dec.sample, originals[f]);
        // The sample has the focus flag but not the binaural one, which belongs to the
        // configuration.
        EXPECT_EQ(dec.sample->extensionFlags, c.shape.focus ? 0x8000 : 0);
        if (c.shape.focus) ExpectFocusEqual(&focus[f], dec.sample);
      }
    }
  }
}

// Reads one version 1 head and then calls the static dequantisation three times with different
// frame lengths and rows. Version 1 sends a row and position indices in place of values, so this
// step is what fills in limits, gains and microphone positions.
TEST(SpacReaderV1, StaticDequantisationUsesTheBandTableAndThePositionTables) {
  StreamShape shape{20, 1, 4, 2, 16, true, false, {1, 9, 33, 49}};
  EncoderStream enc(shape);
  WriterFacade w(SpacMetaBitstreamWriter::create(EncodingMode::Spac, 1, 2));
  std::mt19937 rng(1);
  enc.Fill(rng, true);
  enc.Quantize();
  // The first of two frames. The group is complete with the second call, whose result is kept.
  WriteSample(*w, enc.box, enc.sample);
  Bytes unit = WriteSample(*w, enc.box, enc.sample);
  ReaderFacade r(SpacMetaBitstreamReader::create(1));
  r->setBitstreamBuffer(unit.data(), unit.size());
  SPACConfigBox peek{};
  ASSERT_TRUE(r->peekConfig(peek));
  OwnedRecords dec(peek);
  ASSERT_TRUE(r->readConfig(*dec.box));
  mdc::StaticMetadata& sm = *dec.box->staticMetadata;

  // Frame length 0 (one bin) or an unknown row leave the limits alone.
  std::fill(sm.bandHighLimits.begin(), sm.bandHighLimits.end(), -1.0f);
  dec.box->frameLength = 0;
  dequantizeStaticMeta(dec.box, 1);
  EXPECT_EQ(sm.bandHighLimits[0], -1.0f);
  dec.box->frameLength = 512;
  // Row 40 is tried with a usable frame length, and length 0 was tried with the valid row 16 from
  // the stream, so each call has one reason to leave the limits alone.
  sm.SetFreqBandIndex(40);
  dequantizeStaticMeta(dec.box, 1);
  EXPECT_EQ(sm.bandHighLimits[5], -1.0f);

  sm.SetFreqBandIndex(16);
  dequantizeStaticMeta(dec.box, 1);
  // 513 bins are the frame length of 512 plus one. Row 16 has 32 limits while the configuration
  // has 20 bands, so the first 20 are used.
  const std::vector<float> limits = getFreqBandLimitsHz(16, 513);
  ASSERT_EQ(limits.size(), 32u);
  mdc::StaticMetadata reference(20, 1, 4);
  // Setting the indices on a separate object derives its positions from the same tables, which
  // gives the expected values without repeating them here.
  reference.SetMicPositionIndex({1, 9, 33, 49});
  for (int b = 0; b < 20; ++b) {
    EXPECT_EQ(sm.bandHighLimits[b], limits[b]);
    EXPECT_EQ(sm.directEq[b], 1.0f);
    EXPECT_EQ(sm.ambientEq[b], 1.0f);
    EXPECT_EQ(sm.GetFocusStaticMetadata().GetFreqBandHighLimits()[b], limits[b]);
    EXPECT_EQ(sm.GetFocusStaticMetadata().GetGains()[b], 1.0f);
  }
  // The stream has focus on, and the round trip test sees this flag set right after a head is
  // read. After static dequantisation it is false, so code that needs it has to look earlier or
  // use the box flags.
  EXPECT_FALSE(sm.GetFocusStaticMetadata().GetFocusEnable());
  EXPECT_EQ(sm.micAzimuth, reference.micAzimuth);
  EXPECT_EQ(sm.micElevation, reference.micElevation);
  // Makes the two comparisons above mean something, as they would also hold if both sides were all
  // zero.
  EXPECT_NE(sm.micAzimuth[1], 0.0f);
}

// ---- MASA, with a reader of its own here

TEST(SpacMasa, ConfigurationAndFloatsReadBackBitIdentical) {
  StreamShape shape{5, 2, 3, 1, 0, false, false, {15, 0, 7}};
  EncoderStream enc(shape);
  WriterFacade w(SpacMetaBitstreamWriter::create(EncodingMode::Masa, 0, 1));
  const Bytes config = WriteConfig(*w, enc.box);
  // A 4-bit microphone count and three 4-bit indices make 16 bits. There is no row, band count or
  // flag in a MASA configuration.
  ASSERT_EQ(config.size(), 2u);
  vekaudiocodec::BitBuffer bs;
  Bytes c = config;
  vekaudiocodec::bs_init(&bs, c.data(), static_cast<int32_t>(c.size()));
  ASSERT_EQ(vekaudiocodec::bs_getbits(&bs, 4), 3u);
  EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 4), 15u);
  EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 4), 0u);
  EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 4), 7u);
  std::mt19937 rng(8);
  enc.Fill(rng, false);
  // Placed in the last band of the last direction. It has to come out with the same bits, so the
  // writer may not clamp or replace it.
  enc.dm.GetDirectionMetadata(1)->ratio[4] = std::nanf("");
  enc.Quantize();
  Bytes s = WriteSample(*w, enc.box, enc.sample);
  // One byte each for directions and bands, then three 32-bit floats for each of the 2 x 5
  // entries: 122 bytes in all.
  ASSERT_EQ(s.size(), 2u + 12 * 2 * 5);
  vekaudiocodec::bs_init(&bs, s.data(), static_cast<int32_t>(s.size()));
  EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 8), 2u);
  EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 8), 5u);
  for (int d = 0; d < 2; ++d) {
    const mdc::DirectionMetadata* dir = enc.dm.GetDirectionMetadata(d);
    for (int b = 0; b < 5; ++b) {
      // Compared with the floats in the encoder's metadata, not with codes: MASA sends the values
      // as they are, by direction, then band.
      EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 32), Bits(dir->azimuth[b]));
      EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 32), Bits(dir->elevation[b]));
      EXPECT_EQ(vekaudiocodec::bs_getbits(&bs, 32), Bits(dir->ratio[b]));
    }
  }
  // Confirms that the fields read above were all inside the sample and that none was made up past
  // its end.
  EXPECT_FALSE(vekaudiocodec::bs_overrun(&bs));
  // The decoder has no MASA reader.
  EXPECT_EQ(std::unique_ptr<SpacMetaReader>(SpacMetaReader::create(2)), nullptr);
}

}  // namespace
