// AudioSpecificConfig reader: fields of hand-built configurations and their truncations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asc_reader.h"
#include "codec/kubc_test_util.h"

namespace {

using kubctest::Bits;
using kubctest::Bytes;
using vekaudiocodec::MP4AudioConfig;
using vekaudiocodec::ReadMP4AudioConfig;

// Clears the caller's struct before parsing, so a check sees only what this call produced and a
// field left from an earlier read cannot make it pass. The reader's own result is handed back: 1
// for a configuration it accepts, 0 otherwise.
int read(const Bytes& b, MP4AudioConfig* c) {
  *c = MP4AudioConfig{};
  return ReadMP4AudioConfig(b.data(), b.size(), c);
}

// GASpecificConfig of a 1024-line frame without core coder or extension flag.
void gaSpecific(Bits& b) { b.put(1, 0).put(1, 0).put(1, 0); }

// Builds an AAC-LC configuration (object type 2). Without an explicit rate the fields take 5 + 4 +
// 4 + 3 = 16 bits, so the result is exactly two bytes. explicitRate is ignored unless index is 15.
Bytes lc(unsigned index, unsigned channels, unsigned explicitRate = 0) {
  Bits b;
  b.put(5, 2).put(4, index);
  // Index 15 is the escape: the rate itself follows in 24 bits. The total grows to 40 bits, which
  // is why the 44000 Hz case has five mandatory bytes.
  if (index == 15) b.put(24, explicitRate);
  b.put(4, channels);
  gaSpecific(b);
  return b.align().bytes();
}

// One configuration shared by both table tests: the first reads it whole, the second cuts it at
// each length.
struct Case {
  const char* name;
  Bytes config;
  int result;
  size_t mandatoryBytes;  // every shorter prefix must give 0
  // Runs only after the expected result was returned. It is null for refused configurations, whose
  // fields are not examined.
  void (*check)(const MP4AudioConfig&);
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // 0x12 0x10 splits into 00010, 0100, 0010 and 000: object type 2, rate index 4, channel
  // configuration 2 and three clear GASpecificConfig bits.
  out.push_back({"12 10", Bytes{0x12, 0x10}, 1, 2, [](const MP4AudioConfig& c) {
                   // The reader reports object types one below the coded value: 2 becomes 1 here,
                   // and the SBR type 5 is expected as 4 further down.
                   EXPECT_EQ(c.objectType, 1);
                   EXPECT_EQ(c.samplingFrequencyIndex, 4);
                   EXPECT_EQ(c.samplingFrequency, 44100);
                   EXPECT_EQ(c.channelConfiguration, 2);
                   EXPECT_EQ(c.channelCount, 2);
                   EXPECT_EQ(c.extensionByteCount, 0);
                   EXPECT_EQ(c.elementObjectType, 1);
                   EXPECT_EQ(c.elementSamplingFrequencyIndex, 4);
                   EXPECT_EQ(c.sbrPresent, 0);
                 }});
  // Channel configuration 7 stands for eight channels, so the count cannot simply be copied from
  // the field.
  out.push_back({"configuration 7", lc(3, 7), 1, 2, [](const MP4AudioConfig& c) {
                   EXPECT_EQ(c.channelCount, 8);
                   EXPECT_EQ(c.samplingFrequency, 48000);
                 }});
  // The read succeeds although the rate comes back as 0, so a result of 1 alone does not promise a
  // usable sampling frequency.
  out.push_back({"index 12", lc(12, 2), 1, 2, [](const MP4AudioConfig& c) {
                   EXPECT_EQ(c.samplingFrequency, 0);
                   EXPECT_EQ(c.samplingFrequencyIndex, 12);
                 }});
  // 44000 is not a table rate. The exact value is kept, while the reported index is 4, the entry
  // for 44100, instead of the coded 15.
  out.push_back({"explicit 44000 Hz", lc(15, 2, 44000), 1, 5, [](const MP4AudioConfig& c) {
                   EXPECT_EQ(c.samplingFrequency, 44000);
                   EXPECT_EQ(c.samplingFrequencyIndex, 4);
                   EXPECT_EQ(c.elementSamplingFrequencyIndex, 4);
                 }});
  {
    Bits b;  // explicit SBR: 24 kHz core, 48 kHz extension, AAC-LC inside
    // 5 + 4 + 4 + 4 + 5 bits and the three from gaSpecific make 25, padded to four bytes. The last
    // mandatory bit lies in the fourth byte, so no shorter prefix is valid.
    b.put(5, 5).put(4, 6).put(4, 2).put(4, 3).put(5, 2);
    gaSpecific(b);
    out.push_back({"explicit sbr", b.align().bytes(), 1, 4, [](const MP4AudioConfig& c) {
                     // objectType describes the inner AAC-LC core; the outer type 5 goes to
                     // extensionObjectType.
                     EXPECT_EQ(c.objectType, 1);
                     EXPECT_EQ(c.extensionObjectType, 4);
                     EXPECT_EQ(c.sbrPresent, 1);
                     EXPECT_EQ(c.extensionSamplingFrequency, 48000);
                     EXPECT_EQ(c.extensionSamplingFrequencyIndex, 3);
                     EXPECT_EQ(c.samplingFrequency, 24000);
                     EXPECT_EQ(c.syncExtensionType, 0);
                   }});
  }
  {
    Bits b;  // backward-compatible SBR signalling behind the configuration
    b.put(5, 2).put(4, 6).put(4, 2);
    gaSpecific(b);
    // Sync word, extension type 5, the SBR flag and rate index 3 follow the 16 bits of a plain
    // configuration. Only two bytes are mandatory, because a cut that loses this part still leaves
    // valid AAC-LC.
    b.put(11, 0x2B7).put(5, 5).put(1, 1).put(4, 3);
    out.push_back({"sync extension sbr", b.align().bytes(), 1, 2, [](const MP4AudioConfig& c) {
                     EXPECT_EQ(c.syncExtensionType, 0x2B7);
                     EXPECT_EQ(c.extensionObjectType, 4);
                     EXPECT_EQ(c.sbrPresent, 1);
                     EXPECT_EQ(c.extensionSamplingFrequency, 48000);
                     EXPECT_EQ(c.extensionByteCount, 0);
                   }});
  }
  {
    Bits b;  // program_config_element: one front CPE, one LFE, comment "hi!"
    // Channel configuration 0 means that the layout is described by a program_config_element after
    // the GASpecificConfig bits.
    b.put(5, 2).put(4, 4).put(4, 0);
    gaSpecific(b);
    b.put(4, 2).put(2, 1).put(4, 4);                                 // tag, object type, index
    // In order: front, side, back, LFE, associated data and coupling elements.
    b.put(4, 1).put(4, 0).put(4, 0).put(2, 1).put(3, 0).put(4, 0);  // counts
    b.put(1, 0).put(1, 0).put(1, 0);                                 // no mixdowns
    b.put(1, 1).put(4, 5);                                           // front CPE tag 5
    b.put(4, 9);                                                     // LFE tag 9
    // 59 bits come before this point and align pads them to 64, hence eight mandatory bytes. The
    // comment's length and text start at byte 8.
    b.align().put(8, 3).put(8, 'h').put(8, 'i').put(8, '!');
    out.push_back({"pce", b.bytes(), 1, 8, [](const MP4AudioConfig& c) {
                     // Two channels from the pair and one from the LFE.
                     EXPECT_EQ(c.channelCount, 3);
                     EXPECT_EQ(c.elementInstanceTag, 2);
                     EXPECT_EQ(c.front.count, 1);
                     EXPECT_EQ(c.front.flags[0], 1);
                     EXPECT_EQ(c.front.tags[0], 5);
                     EXPECT_EQ(c.lfe.count, 1);
                     EXPECT_EQ(c.lfe.tags[0], 9);
                     EXPECT_EQ(c.extensionByteCount, 3);
                     EXPECT_STREQ(reinterpret_cast<const char*>(c.extensionBytes), "hi!");
                   }});
  }
  {
    Bits b;  // 12 10, 11 zero bits, a count of 5 and five bytes: ten bytes in all
    // The eleven zero bits stand where a sync word could be. The count then starts at bit 27, so
    // it and the bytes behind it straddle byte borders: 16 + 11 + 8 + 40 = 75 bits.
    b.put(16, 0x1210).put(11, 0).put(8, 5);
    for (uint32_t v : {0x73u, 0x70u, 0x61u, 0x43u, 0x80u}) b.put(8, v);
    const Bytes bytes = b.align().bytes();
    EXPECT_EQ(bytes.size(), 10u);
    out.push_back({"trailing extension bytes", bytes, 1, 2, [](const MP4AudioConfig& c) {
                     EXPECT_EQ(c.extensionByteCount, 5);
                     EXPECT_EQ(0, std::memcmp(c.extensionBytes, "spaC\x80", 6));  // and the zero byte
                     EXPECT_EQ(c.channelCount, 2);
                   }});
  }
  // The same bits as 12 10 except for object type 1, which is refused. mandatoryBytes has no
  // effect here, since the truncation test skips cases with result 0.
  out.push_back({"aac main", Bytes{0x0A, 0x10}, 0, 0, nullptr});
  out.push_back({"object type 31", Bytes{0xFA, 0x10, 0x00}, 0, 0, nullptr});
  return out;
}

TEST(AscReader, FieldsOfKnownConfigurations) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    MP4AudioConfig config;
    // Must stop the test on a mismatch, or the check would go on to examine fields of a failed
    // read.
    ASSERT_EQ(read(c.config, &config), c.result);
    if (c.check != nullptr) c.check(config);
  }
}

// A prefix that cuts a mandatory field gives 0. A longer prefix is either a shorter valid
// configuration (1, without the extension bytes it lost) or 0; never a result with garbage.
TEST(AscReader, TruncationsGiveZeroOrAShorterValidConfiguration) {
  for (const Case& c : cases()) {
    if (c.result != 1) continue;
    SCOPED_TRACE(c.name);
    MP4AudioConfig full;
    ASSERT_EQ(read(c.config, &full), 1);
    for (size_t n = 0; n < c.config.size(); ++n) {
      SCOPED_TRACE(n);
      // A copy of exactly n bytes, so the reader gets neither the removed bytes nor the original
      // length.
      const Bytes prefix(c.config.begin(), c.config.begin() + static_cast<long>(n));
      MP4AudioConfig cut;
      const int r = read(prefix, &cut);
      if (n < c.mandatoryBytes) {
        EXPECT_EQ(r, 0);
        continue;
      }
      // Both results are allowed here. Two bytes of the trailing-bytes case read as plain stereo,
      // for example; whenever 1 is returned, rate and channels must match the full read and no
      // partial extension may be reported.
      if (r == 1) {
        EXPECT_EQ(cut.samplingFrequency, full.samplingFrequency);
        EXPECT_EQ(cut.channelCount, full.channelCount);
        EXPECT_EQ(cut.extensionByteCount, 0);
      }
    }
  }
  MP4AudioConfig c{};
  const uint8_t one = 0x12;
  EXPECT_EQ(ReadMP4AudioConfig(&one, 0, &c), 0);
  EXPECT_EQ(ReadMP4AudioConfig(nullptr, 4, &c), 0);
}

// The count asks for 200 bytes, but only the 32 one bits and five bits of padding follow it. The
// reader must refuse instead of shortening the count to fit.
TEST(AscReader, ExtensionCountBeyondTheDataGivesZero) {
  Bits b;
  b.put(16, 0x1210).put(11, 0).put(8, 200).put(32, 0xFFFFFFFF);
  MP4AudioConfig c;
  EXPECT_EQ(read(b.align().bytes(), &c), 0);
}

}  // namespace
