// Metadata readers on hostile bytes: every refusal has its code (and its message where the
// readers log one), nothing is read outside the buffer, and the records stay exactly as they were.
// Also the facade's buffer rules and version 1 group bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/spac_test_util.h"
#include "decoder/spac_decoder_util.h"
#include "logger_registry.h"
#include "spac_bitstream_reader.h"
#include "spac_bitstream_writer.h"
#include "spac_meta_reader.h"

namespace {

using namespace vraudio;
using spactest::BitWriter;
using spactest::EncoderStream;
using spactest::OwnedRecords;
using spactest::ReaderFacade;
using spactest::Snapshot;
using spactest::StreamShape;
using Bytes = std::vector<uint8_t>;

// Collects logged text while it is in scope: the constructor registers the object and the
// destructor takes it out again. The hostile cases each make their own, so a line logged by one
// case cannot satisfy the check of the next.
struct LogCapture : vekaudiocodec::Logger {
  LogCapture() { vekaudiocodec::register_logger(*this, vekaudiocodec::kLoggerLevelDebug); }
  ~LogCapture() override { vekaudiocodec::unregister_logger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  // Matches a prefix, since rfind with position 0 can match nowhere but at the start of the line.
  // A case can therefore expect "Buffer overflow: bits read=" behind its reader name and leave the
  // number open.
  bool Has(const std::string& s) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(s, 0) == 0; });
  }
  std::vector<std::string> lines;
};

// Version 0 configuration, written by hand.
struct V0 {
  uint32_t directions = 1, bands = 1;
  // Microphones in each group. The number of entries is written as the group count, and a reader
  // is expected to compare the total with the records: {2} against records of one microphone gives
  // -1.
  std::vector<uint32_t> groups = {1};
  bool flagsWord = true;
  uint32_t flags = 0;
  uint32_t focusBands = 1;
  bool lengthPresent = true;  // of the unknown extension 0x0001
  uint32_t unknownLength = 0;
  size_t unknownPayload = 0;
  size_t sizeTo = 0;  // cut or pad to this many bytes (0: as written)
};

// Writes what the fields declare, which may be more than the bytes that follow. The defaults give
// a valid configuration of 35 bytes: 7 of header, 12 for the band, 1 for the group count, 13 for
// the group with its microphone and 2 for the flags.
Bytes MakeV0(const V0& c) {
  BitWriter w;
  w.Put(16, 1024);
  w.Put(8, 0);
  w.Put(16, c.directions);
  w.Put(16, c.bands);
  // This loop has no cap, so a configuration of 1025 bands really carries them all. Its refusal
  // with -1 then comes from the count and not from missing bytes.
  for (uint32_t b = 0; b < c.bands; ++b) {
    w.Float(1000.0f + b);
    w.Float(1.0f);
    w.Float(1.0f);
  }
  w.Put(8, c.groups.size());
  for (uint32_t m : c.groups) {
    w.Put(8, m);
    // At most 16 microphones are written, whatever the count says. A group of 255 declares 3060
    // bytes of positions and brings 192, which is how the case of microphones past the buffer
    // arises.
    for (uint32_t i = 0; i < m && i < 16; ++i) {
      w.Float(0.5f);
      w.Float(0.25f);
      w.Float(1.0f);
    }
  }
  if (c.flagsWord) {
    w.Put(16, c.flags);
    if (c.flags & 0x8000) {
      w.Put(8, 1);
      // The length covers the 16-bit band count and two floats per band, computed from the
      // declared bands. With 1000 bands it says 8002, while the loop below writes four pairs, or
      // 32 bytes.
      w.Put(32, 2 + 8 * c.focusBands);
      w.Put(16, c.focusBands);
      for (uint32_t b = 0; b < c.focusBands && b < 4; ++b) {
        w.Float(500.0f);
        w.Float(1.0f);
      }
    }
    if (c.flags & 0x4000) {
      w.Put(8, 1);
      w.Put(32, 4);
      w.Put(32, 0x80000000u);
    }
    if (c.flags & 0x0001) {
      w.Put(7, 0);
      // The 32-bit length is written even when this bit says there is none. The refusal with -4
      // thus depends on the bit alone, not on a buffer that ends early.
      w.Put(1, c.lengthPresent);
      w.Put(32, c.unknownLength);
      for (size_t i = 0; i < c.unknownPayload; ++i) w.Put(8, 0x3C);
    }
  }
  Bytes b = w.bytes;
  // Sizing comes after the whole configuration is built, so the header keeps its declared counts.
  // 1024 bands cut to 40 bytes still announce 12288 bytes of band values.
  if (c.sizeTo) b.resize(c.sizeTo, 0);
  return b;
}

// Version 1 configuration, written by hand.
struct V1 {
  // The defaults form an accepted head for records of 32 bands, 1 direction and 2 microphones.
  // Each refusal case changes as little as it can from here, so that its code can be traced to one
  // field.
  uint32_t id = 0x5176, version = 1, binaural = 0, focus = 0, subframes = 1, row = 0, bands = 32, directions = 1,
           mics = 2;
  std::vector<uint32_t> indices = {0};
};

// The fields before the indices take 40 bits in a fixed order. Returning the writer rather than
// its bytes lets a caller take the bytes or go on appending.
BitWriter MakeV1(const V1& c) {
  BitWriter w;
  w.Put(16, c.id);
  w.Put(4, c.version);
  w.Put(1, c.binaural);
  w.Put(1, c.focus);
  // Frames per group are stored less one, so two bits hold 1 to 4. The direction count below is
  // stored the same way in one bit, for 1 or 2.
  w.Put(2, c.subframes - 1);
  w.Put(5, c.row);
  w.Put(6, c.bands);
  w.Put(1, c.directions - 1);
  w.Put(4, c.mics);
  // The index width follows the microphone count: 4 bits for one or two microphones, 6 bits for
  // more. The number of indices is given separately because a pair carries a single index.
  for (uint32_t i : c.indices) w.Put(c.mics > 2 ? 6 : 4, i);
  w.Put(8, 0);
  return w;
}

// A version 0 sample of 1 direction x 2 bands, optionally with a flags word and a focus record.
Bytes MakeV0Sample(bool flagsWord, uint32_t flags, bool focusRecord) {
  BitWriter w;
  w.Put(24, 0x123456);
  w.Put(24, 0x654321);
  if (flagsWord) w.Put(16, flags);
  // The record is 40 bits long. Its last byte, 0x81, comes back as the signed gain -127, which the
  // test of kept flags checks.
  if (focusRecord) w.Put(40, 0xA62D7F0181ull);
  return w.bytes;
}

// Records with distinct values everywhere, so a partial store shows.
void Prefill(OwnedRecords& r) {
  mdc::StaticMetadata& sm = *r.box->staticMetadata;
  for (auto* list : {&sm.bandHighLimits, &sm.ambientEq, &sm.directEq, &sm.micAzimuth, &sm.micElevation, &sm.micRadius}) {
    // Neighbouring entries differ (7, 8, 9 and so on), so a value stored at the wrong index shows
    // as well as one stored at the right index.
    for (size_t i = 0; i < list->size(); ++i) (*list)[i] = 7.0f + static_cast<float>(i);
  }
  r.box->frameLength = 333;
  r.box->subframes = 3;
  r.box->micGroupCount = 9;
  sm.SetFreqBandIndex(11);
  for (int d = 0; d < r.sample->dynamicMetadata->Directions(); ++d) {
    auto* dir = r.sample->dynamicMetadata->GetDirectionMetadata(d);
    std::fill(dir->azimuth.begin(), dir->azimuth.end(), 5.0f);
    std::fill(dir->ratio.begin(), dir->ratio.end(), 9.0f);
  }
  r.sample->focusGain = 33;
  r.sample->extensionFlags = 0x1234;
}

enum class Op { Sizes, Config, Sample };

// Each case feeds one malformed input to a fresh reader, then checks the return code, the logged
// line where one is expected, and that the target is unchanged. The op chooses which of the three
// reader calls is made on full records.
TEST(SpacReaderRefusals, HostileBytesGiveTheirCodesAndLeaveTheRecords) {
  struct Case {
    const char* what;
    unsigned long version;
    Op op;
    Bytes bytes;
    // Dimensions of the records to read into. Bands of 0 mean that there are no records, and the
    // case becomes a peek into an empty box whatever its op says.
    int bands, directions, mics;
    // Extension flags that the configuration is taken to have announced. They matter to the
    // version 0 sample cases, where a sample flag is checked against them.
    uint16_t boxFlags;
    int code;
    const char* message;  // logged line prefix, or null
  };
  V0 declares1024;
  declares1024.bands = 1024;
  declares1024.sizeTo = 40;
  V0 three;
  three.directions = 3;
  V0 zeroBands;
  zeroBands.bands = 0;
  V0 bands1025;
  bands1025.bands = 1025;
  V0 twoMics;
  twoMics.groups = {2};
  V0 manyMics;
  manyMics.groups = {255};
  V0 hugeExt;
  hugeExt.flags = 0x0001;
  hugeExt.unknownLength = 0xFFFFFFFFu;
  V0 noLength;
  noLength.flags = 0x0001;
  noLength.lengthPresent = false;
  V0 focusTable;
  focusTable.flags = 0x8000;
  focusTable.focusBands = 1000;
  Bytes cut = MakeV0(V0{});
  // Leaves 32 of 35 bytes. The microphone's last float ends at byte 33, so the cut falls inside
  // that float and not merely in the flags word.
  cut.resize(cut.size() - 3);
  auto v1 = [](V1 c) { return MakeV1(c).bytes; };
  V1 row15;
  // The accepted rows depend on the frames per group. Row 15 is refused here for a group of 1, and
  // row 14 below for a group of 2, while other tests read back row 15 or 16 for larger groups.
  row15.row = 15;
  V1 group2row14;
  group2row14.subframes = 2;
  group2row14.row = 14;
  V1 version2;
  version2.version = 2;
  V1 badId;
  badId.id = 0x5177;
  V1 index50;
  // Three microphones select 6-bit indices, which could hold up to 63, so 50 fits the field and
  // has to be refused by a range check. The good index before it shows that earlier entries are
  // not stored either.
  index50.mics = 3;
  index50.indices = {1, 50, 2};
  V1 pair13;
  // A 4-bit field can hold 13, so this too is a value that is readable but out of range for a
  // pair.
  pair13.indices = {13};
  V1 bands33;
  bands33.bands = 33;
  V1 bands0;
  bands0.bands = 0;
  Bytes v1cut = MakeV1(V1{}).bytes;
  // 32 bits end inside the 6-bit band count, which starts after 29 bits of earlier fields.
  v1cut.resize(4);

  // In this table -1 stands for a value out of range or one that disagrees with the records, and
  // -2 for bytes that run out. The extension codes are -4 for an unknown kind without a length, -5
  // for an announced sample flag other than focus, and -6 for a sample flag the box did not
  // announce.
  const Case cases[] = {
      {"v0 40 bytes declaring 1024 bands (peek)", 0, Op::Sizes, MakeV0(declares1024), 0, 0, 0, 0, -2, nullptr},
      {"v0 40 bytes declaring 1024 bands", 0, Op::Config, MakeV0(declares1024), 1024, 1, 1, 0, -2, nullptr},
      {"v0 3 directions", 0, Op::Sizes, MakeV0(three), 0, 0, 0, 0, -1, nullptr},
      {"v0 0 bands", 0, Op::Sizes, MakeV0(zeroBands), 0, 0, 0, 0, -1, nullptr},
      {"v0 1025 bands", 0, Op::Config, MakeV0(bands1025), 1, 1, 1, 0, -1, nullptr},
      {"v0 directions other than the records'", 0, Op::Config, MakeV0(V0{}), 1, 2, 1, 0, -1, nullptr},
      {"v0 bands other than the records' (peek)", 0, Op::Sizes, MakeV0(V0{}), 2, 1, 1, 0, -1, nullptr},
      {"v0 microphones other than the records'", 0, Op::Config, MakeV0(twoMics), 1, 1, 1, 0, -1, nullptr},
      {"v0 microphones past the buffer (peek)", 0, Op::Sizes, MakeV0(manyMics), 0, 0, 0, 0, -2, nullptr},
      {"v0 extension length 0xFFFFFFFF", 0, Op::Config, MakeV0(hugeExt), 1, 1, 1, 0, -2, nullptr},
      {"v0 unknown extension without a length", 0, Op::Config, MakeV0(noLength), 1, 1, 1, 0, -4, nullptr},
      {"v0 focus table past the buffer", 0, Op::Config, MakeV0(focusTable), 1, 1, 1, 0, -2, nullptr},
      {"v0 truncated configuration", 0, Op::Config, cut, 1, 1, 1, 0, -2, nullptr},
      {"v0 sample flag not announced", 0, Op::Sample, MakeV0Sample(true, 0x8000, true), 2, 1, 1, 0, -6, nullptr},
      {"v0 sample flag other than focus", 0, Op::Sample, MakeV0Sample(true, 0x0001, false), 2, 1, 1, 0x0001, -5, nullptr},
      {"v0 10-byte sample for 2 x 24", 0, Op::Sample, Bytes(10, 0xFF), 24, 2, 1, 0, -2, nullptr},
      {"v0 truncated focus record", 0, Op::Sample, MakeV0Sample(true, 0x8000, false), 2, 1, 1, 0x8000, -2, nullptr},
      {"v1 group of 1 with row 15", 1, Op::Config, v1(row15), 32, 1, 2, 0, -1, "Meta reader v1: Invalid freqBandIndex"},
      {"v1 group of 2 with row 14", 1, Op::Config, v1(group2row14), 32, 1, 2, 0, -1, "Meta reader v1: Invalid freqBandIndex"},
      {"v1 version 2", 1, Op::Config, v1(version2), 32, 1, 2, 0, -1, "Meta reader v1: Version mismatch"},
      {"v1 other identifier", 1, Op::Sizes, v1(badId), 32, 1, 2, 0, -1, "Meta reader v1: Invalid identifier: 20855"},
      {"v1 6-bit index 50", 1, Op::Config, v1(index50), 32, 1, 3, 0, -1, nullptr},
      {"v1 pair index 13", 1, Op::Config, v1(pair13), 32, 1, 2, 0, -1, nullptr},
      {"v1 33 bands", 1, Op::Sizes, v1(bands33), 0, 0, 0, 0, -1, nullptr},
      {"v1 0 bands", 1, Op::Sizes, v1(bands0), 0, 0, 0, 0, -1, nullptr},
      {"v1 counts other than the records'", 1, Op::Config, v1(V1{}), 16, 1, 2, 0, -1, nullptr},
      {"v1 truncated configuration", 1, Op::Config, v1cut, 32, 1, 2, 0, -2, nullptr},
      {"v1 short sample", 1, Op::Sample, Bytes(20, 0xFF), 32, 2, 2, 0, -2, "Meta reader v1: Buffer overflow: bits read="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SpacMetaReader> reader(SpacMetaReader::create(c.version));
    ASSERT_NE(reader, nullptr);
    Bytes bytes = c.bytes;
    reader->init(bytes.data(), static_cast<int>(bytes.size()));
    // Created after init and inside the loop, so it holds what this case's read logged and nothing
    // from the cases before.
    LogCapture log;
    int code = 0;
    if (c.bands == 0) {  // a peek into an empty box
      SPACConfigBox box{};
      // Marker values that none of the inputs would produce. A refused peek has to leave both in
      // place.
      box.frameLength = 77;
      box.bands = 5;
      code = reader->readConfigSizes(&box);
      EXPECT_EQ(box.frameLength, 77);
      EXPECT_EQ(box.bands, 5);
    } else {
      OwnedRecords rec(c.bands, c.directions, c.mics);
      ASSERT_NE(rec.box, nullptr);
      Prefill(rec);
      // Set before the snapshot, so the comparison also covers the box flags the reader consults.
      rec.box->extensionFlags = c.boxFlags;
      const std::vector<double> before = Snapshot(rec.box, rec.sample);
      switch (c.op) {
        case Op::Sizes:
          code = reader->readConfigSizes(rec.box);
          break;
        case Op::Config:
          code = reader->readConfigbox(rec.box);
          break;
        case Op::Sample:
          code = reader->readSamplebox(rec.sample, rec.box);
          break;
      }
      EXPECT_EQ(Snapshot(rec.box, rec.sample), before);
    }
    EXPECT_EQ(code, c.code);
    if (c.message) {
      EXPECT_TRUE(log.Has(c.message)) << (log.lines.empty() ? "" : log.lines.back());
    }
    // The 10-byte sample is refused before anything is read.
    if (std::string(c.what) == "v0 10-byte sample for 2 x 24") {
      // 2 directions of 24 bands need 48 codes of 3 bytes, or 144 bytes. The size can be checked
      // up front, hence no bits consumed.
      EXPECT_EQ(reader->getBitsRead(), 0u);
    }
  }
}

TEST(SpacReaderRefusals, AcceptedEdgeCasesAndExtensionLengths) {
  V1 group3row16;
  group3row16.subframes = 3;
  // Row 16 is accepted with three frames per group, the counterpart of the refusals of rows 15 and
  // 14 for shorter groups.
  group3row16.row = 16;
  Bytes b = MakeV1(group3row16).bytes;
  SpacMetaVersion1Reader r;
  r.init(b.data(), static_cast<int>(b.size()));
  OwnedRecords rec(32, 1, 2);
  EXPECT_EQ(r.readConfigbox(rec.box), 0);
  EXPECT_EQ(rec.box->subframes, 3);

  // A sample of 1 band, 1 direction, no elevation, no focus: 1 + 17 bits, then the extension.
  struct Ext {
    uint32_t more;  // the 8 bits after a length of 31
    uint32_t bits;  // bits read in all
  };
  // A 5-bit length of 31 is an escape: the next 8 bits are added to it, giving 31 and 34 bytes to
  // skip. The totals are 18 + 5 + 8 + 248 = 279 bits and 18 + 5 + 8 + 272 = 303 bits.
  for (Ext e : {Ext{0, 18 + 5 + 8 + 31 * 8}, Ext{3, 18 + 5 + 8 + 34 * 8}}) {
    BitWriter w;
    w.Put(1, 0);
    w.Put(17, 0x1ABCD);
    w.Put(5, 31);
    w.Put(8, e.more);
    w.Put(4, 0xF);
    // Four bits of the payload are already written above, so this loop adds the rest. The payload
    // starts off a byte boundary, so the skip has to count bits.
    for (uint32_t i = 0; i < (31 + e.more) * 8 - 4; ++i) w.Put(1, 1);
    OwnedRecords one(1, 1, 1);
    r.init(w.bytes.data(), static_cast<int>(w.bytes.size()));
    EXPECT_EQ(r.readSamplebox(one.sample, one.box), 0);
    EXPECT_EQ(r.getBitsRead(), e.bits);
    // One byte less and the skip runs past the buffer.
    r.init(w.bytes.data(), static_cast<int>(w.bytes.size() - 1));
    // For the first length the buffer shrinks from 35 to 34 bytes, or 272 bits, short of the 279
    // needed. A length that cannot be skipped in full is an error even though the payload itself
    // is not used.
    EXPECT_EQ(r.readSamplebox(one.sample, one.box), -2);
  }

  // An unknown version 0 extension with a length is skipped.
  V0 unknown;
  unknown.flags = 0x0001;
  unknown.unknownLength = 5;
  unknown.unknownPayload = 5;
  Bytes v0 = MakeV0(unknown);
  SpacMetaVersion0Reader r0;
  r0.init(v0.data(), static_cast<int>(v0.size()));
  OwnedRecords small(1, 1, 1);
  EXPECT_EQ(r0.readConfigbox(small.box), 0);
  // The flag of the skipped extension is still stored in the box. All 45 bytes count as read,
  // which shows that the skip moved past the payload.
  EXPECT_EQ(small.box->extensionFlags, 0x0001);
  EXPECT_EQ(r0.getBitsRead(), 8u * v0.size());
}

TEST(SpacReaderRefusals, Version0SampleWithoutAFlagsWordKeepsThePreviousFlags) {
  OwnedRecords rec(2, 1, 1);
  rec.box->extensionFlags = 0x8000;
  SpacMetaVersion0Reader r;
  Bytes with = MakeV0Sample(true, 0x8000, true);
  r.init(with.data(), static_cast<int>(with.size()));
  ASSERT_EQ(r.readSamplebox(rec.sample, rec.box), 0);
  EXPECT_EQ(rec.sample->extensionFlags, 0x8000);
  EXPECT_EQ(rec.sample->focusGain, -127);
  Bytes without = MakeV0Sample(false, 0, false);
  // Exactly the two codes of 3 bytes, with no room for a flags word. This is what makes the reader
  // keep the flags and the focus values of the sample before.
  ASSERT_EQ(without.size(), 6u);
  r.init(without.data(), static_cast<int>(without.size()));
  ASSERT_EQ(r.readSamplebox(rec.sample, rec.box), 0);
  EXPECT_EQ(rec.sample->extensionFlags, 0x8000);
  EXPECT_EQ(rec.sample->focusGain, -127);
  // The codes themselves are new in the second sample. The ratio is the low byte of 0x654321,
  // still a code at this point and not a value between 0 and 1.
  EXPECT_EQ(rec.sample->dynamicMetadata->GetDirectionMetadata(0)->ratio[1], 0x21);
}

// ---- facade

TEST(SpacReaderFacade, BuffersAndVersionsWithoutAReaderGiveFalse) {
  Bytes config = MakeV0(V0{});
  ReaderFacade r(SpacMetaBitstreamReader::create(0));
  OwnedRecords rec(1, 1, 1);
  SPACConfigBox peek{};
  r->setBitstreamBuffer(config.data(), config.size());
  ASSERT_TRUE(r->peekConfig(peek));
  ASSERT_TRUE(r->readConfig(*rec.box));
  // Starts with a valid configuration, so its size is the single reason to refuse it. The same
  // bytes are accepted below at exactly kMaxBufferSize, with zeros trailing the configuration.
  Bytes huge(SpacMetaBitstreamReaderImpl::kMaxBufferSize + 1, 0);
  std::copy(config.begin(), config.end(), huge.begin());
  struct Buffer {
    const char* what;
    unsigned char* data;
    unsigned long size;
  };
  for (Buffer b : {Buffer{"null", nullptr, 40}, Buffer{"empty", config.data(), 0},
                   Buffer{"above 1 MiB", huge.data(), huge.size()}}) {
    SCOPED_TRACE(b.what);
    // A good buffer was set before this. The three calls must fail, which shows that an unusable
    // buffer replaces the old one and does not leave it in use.
    r->setBitstreamBuffer(b.data, b.size);
    EXPECT_FALSE(r->peekConfig(peek));
    EXPECT_FALSE(r->readConfig(*rec.box));
    EXPECT_FALSE(r->readSample(rec.box, rec.sample));
  }
  r->setBitstreamBuffer(huge.data(), SpacMetaBitstreamReaderImpl::kMaxBufferSize);
  EXPECT_TRUE(r->readConfig(*rec.box));

  LogCapture log;
  // Creation succeeds for a version that has no reader, and the missing reader is logged. Callers
  // get an object whose peek and read calls return false, so a non-null facade does not prove that
  // the version can be read.
  ReaderFacade none(SpacMetaBitstreamReader::create(2));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(log.Has("Meta bitstream reader: No reader handle"));
  none->setBitstreamBuffer(config.data(), config.size());
  EXPECT_FALSE(none->peekConfig(peek));
  EXPECT_FALSE(none->readConfig(*rec.box));
  EXPECT_FALSE(none->readSample(rec.box, rec.sample));
  EXPECT_EQ(r->getVersion(), 0ul);

  // The identifier 0x5176 takes two bytes and the version is the upper half of the third, here 1.
  // With two bytes the version is out of reach, hence -1.
  unsigned char qv[3] = {0x51, 0x76, 0x1F};
  EXPECT_EQ(SpacMetaReader::peekVersion(qv, 3), 1);
  EXPECT_EQ(SpacMetaReader::peekVersion(qv, 2), -1);
  EXPECT_EQ(SpacMetaReader::peekVersion(nullptr, 3), -1);
  // A version 0 configuration has no identifier. Its first 16 bits are the frame length, so 1024
  // is what the log reports, and the caller gets -1, not 0.
  EXPECT_EQ(SpacMetaReader::peekVersion(config.data(), config.size()), -1);
  EXPECT_TRUE(log.Has("Meta reader v1: Invalid identifier: 1024"));
}

struct WriterDeleter {
  void operator()(SpacMetaBitstreamWriter* w) const {
    if (w) w->destroy();
  }
};

// Units of a version 1 stream of groups of 2, and the codes of each frame.
struct V1Stream {
  StreamShape shape{8, 1, 2, 2, 16, true, false, {4, 0}};
  // Built from shape, so it has to stay declared after it: members are initialised in declaration
  // order.
  EncoderStream enc{shape};
  std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter> w{SpacMetaBitstreamWriter::create(EncodingMode::Spac, 1, 2)};
  std::mt19937 rng{31};
  std::vector<std::vector<float>> frameRatios;
  // Encodes the next two frames and returns the bytes of their group. The ratios are appended to
  // frameRatios, so the frames of the n-th unit, counting from 0, are at 2n and 2n + 1.
  Bytes Unit() {
    Bytes out;
    for (int f = 0; f < 2; ++f) {
      enc.Fill(rng, true);
      enc.Quantize();
      std::vector<float> r;
      // Ratio codes, not ratios, are kept because the reader hands over codes as floats until they
      // are dequantised.
      for (int b = 0; b < shape.bands; ++b) r.push_back(static_cast<float>(bandCodeRatio(enc.sample->bandCodes[0][b])));
      frameRatios.push_back(r);
      int n = 0;
      const uint8_t* p = w->writeSample(enc.box, enc.sample, n);
      if (p) out.assign(p, p + n);
    }
    return out;
  }
};

std::vector<float> Ratios(const SPACSample* s) { return s->dynamicMetadata->GetDirectionMetadata(0)->ratio; }

// One group of `framesPerGroup` zeroed frames of `shape`.
Bytes ZeroGroup(StreamShape shape, int framesPerGroup) {
  // The box and the writer must agree on the frames per group. shape is a copy, so the caller's
  // own stays as it was.
  shape.subframes = framesPerGroup;
  EncoderStream enc(shape);
  std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter> w(
      SpacMetaBitstreamWriter::create(EncodingMode::Spac, 1, static_cast<unsigned long>(framesPerGroup)));
  int n = 0;
  const uint8_t* p = nullptr;
  // p and n are overwritten by each call, so the result is that of the call which completes the
  // group.
  for (int f = 0; f < framesPerGroup; ++f) p = w->writeSample(enc.box, enc.sample, n);
  return p ? Bytes(p, p + n) : Bytes();
}

TEST(SpacReaderFacade, Version1GroupBookkeeping) {
  V1Stream st;
  // The units are produced from left to right and hold frames 0-1, 2-3, 4-5 and 6-7, the numbers
  // used as indices below.
  Bytes a = st.Unit(), b = st.Unit(), c = st.Unit(), e = st.Unit();
  ReaderFacade r(SpacMetaBitstreamReader::create(1));
  r->setBitstreamBuffer(a.data(), a.size());
  SPACConfigBox peek{};
  ASSERT_TRUE(r->peekConfig(peek));
  OwnedRecords rec(peek);
  // Reads both frames of a group from `unit`, frames `first` and `first` + 1 of the stream.
  auto readGroup = [&](Bytes& unit, size_t first) {
    r->setBitstreamBuffer(unit.data(), unit.size());
    for (size_t f = first; f < first + 2; ++f) {
      // An ASSERT inside a lambda leaves the lambda alone, so the test goes on after a failure
      // here. The expected ratios tell the frames apart and prove which one was read.
      ASSERT_TRUE(r->readSample(rec.box, rec.sample));
      EXPECT_EQ(Ratios(rec.sample), st.frameRatios[f]);
    }
  };
  // A group that is refused changes nothing and leaves the next call expecting a head.
  auto refused = [&](Bytes& unit) {
    r->setBitstreamBuffer(unit.data(), unit.size());
    const std::vector<double> before = Snapshot(rec.box, rec.sample);
    // Call this between groups. In the middle of one, the reader would take the buffer for a
    // second frame and would not look at its head.
    EXPECT_FALSE(r->readSample(rec.box, rec.sample));
    EXPECT_EQ(Snapshot(rec.box, rec.sample), before);
  };

  // Every frame of a group brings the group's bytes: the second sample is read from the buffer
  // given with its own frame, where the first sample ended, never from the head's buffer.
  ASSERT_TRUE(r->readSample(rec.box, rec.sample));
  EXPECT_EQ(Ratios(rec.sample), st.frameRatios[0]);
  Bytes again = a;
  // Overwriting the first buffer with ones makes any read from it show up as wrong ratios or a
  // failure.
  std::fill(a.begin(), a.end(), 0xFF);
  r->setBitstreamBuffer(again.data(), again.size());
  ASSERT_TRUE(r->readSample(rec.box, rec.sample));
  EXPECT_EQ(Ratios(rec.sample), st.frameRatios[1]);

  // A failed second sample still ends the group: the next call reads a configuration again.
  Bytes cut(b.begin(), b.begin() + static_cast<long>(b.size() / 2 + 6));
  // Long enough for the head and the first sample, too short for the second. The group that
  // follows is c, so its ratios are at 4 and 5.
  r->setBitstreamBuffer(cut.data(), cut.size());
  ASSERT_TRUE(r->readSample(rec.box, rec.sample));
  EXPECT_FALSE(r->readSample(rec.box, rec.sample));
  readGroup(c, 4);

  // So does a second frame without a usable buffer.
  r->setBitstreamBuffer(e.data(), e.size());
  ASSERT_TRUE(r->readSample(rec.box, rec.sample));
  EXPECT_EQ(Ratios(rec.sample), st.frameRatios[6]);
  r->setBitstreamBuffer(nullptr, 0);
  // The missing buffer uses up the second frame. Were it still pending, the next group would be
  // read from its second sample and give the wrong ratios.
  EXPECT_FALSE(r->readSample(rec.box, rec.sample));
  readGroup(again, 0);

  // Refused: a head whose frames per group differ from the records', and a group whose counts
  // differ from them.
  StreamShape other = st.shape;
  // Made while other still has the 8 bands of the records, so that the group length is the one
  // difference. The second group keeps 2 frames and changes the bands.
  Bytes groupOfThree = ZeroGroup(other, 3);
  other.bands = 6;
  Bytes sixBands = ZeroGroup(other, 2);
  ASSERT_FALSE(groupOfThree.empty());
  ASSERT_FALSE(sixBands.empty());
  refused(groupOfThree);
  // The refused head said 3. Reading a whole group right after shows that the reader was not left
  // inside the refused one.
  EXPECT_EQ(rec.box->subframes, 2);
  readGroup(again, 0);
  refused(sixBands);
  readGroup(again, 0);
  EXPECT_FALSE(r->readSample(nullptr, rec.sample));
}

}  // namespace
