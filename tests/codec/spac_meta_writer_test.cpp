// Metadata bitstream writers, the writer facade and the delay ring: sizes against their formulas,
// hand-worked golden bytes, the refusals (nothing emitted), version 1 grouping and the ring's
// delay sequences.
#include "spac_meta_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/spac_test_util.h"
#include "logger_registry.h"
#include "meta_container_storage.h"
#include "spac_bitstream_writer.h"

namespace {

using namespace vraudio;
using spactest::EncoderStream;
using spactest::StreamShape;
using Bytes = std::vector<uint8_t>;

// Checks the bytes that the metadata writers emit, through the facade and on the layout writers
// directly, and the ring that delays such payloads by a number of frames. A test stream supplies
// the configuration box and the sample; tests fill and quantize it or set its codes by hand, write
// it, and compare sizes, bytes or refusals. Version 0 and MASA yield a configuration and one unit
// per sample, while version 1 gathers a group of samples and puts the configuration in front of
// them. The ring tests then store and fetch payloads frame by frame.
struct WriterDeleter {
  void operator()(SpacMetaBitstreamWriter* w) const {
    if (w) w->destroy();
  }
};
using Facade = std::unique_ptr<SpacMetaBitstreamWriter, WriterDeleter>;
// Takes the mode as a number so that the case tables can list it: 1 in the version 0 and version 1
// cases, 4 in the MASA cases.
Facade MakeFacade(int mode, unsigned long version, unsigned long framesPerGroup) {
  return Facade(SpacMetaBitstreamWriter::create(static_cast<EncodingMode>(mode), version, framesPerGroup));
}

// An empty result has two meanings, a refusal or a configuration that is embedded in the samples,
// so callers that must tell them apart pass ok.
Bytes ConfigBytes(SpacMetaBitstreamWriter& w, const SPACConfigBox* box, bool* ok = nullptr) {
  vekaudiocodec::CodecData data;
  const bool r = w.writeConfig(box, data);
  if (ok) *ok = r;
  return data.data ? Bytes(data.data, data.data + data.size) : Bytes();
}

Bytes SampleBytes(SpacMetaBitstreamWriter& w, const SPACConfigBox* box, const SPACSample* s) {
  // Starts at -1 so that the check below fails if the writer leaves the length unset: a null
  // result must come with length 0, and a non-null one with some other length.
  int n = -1;
  const uint8_t* p = w.writeSample(box, s, n);
  EXPECT_EQ(p == nullptr, n == 0);
  return p ? Bytes(p, p + n) : Bytes();
}

std::string Hex(const Bytes& b) {
  std::string s;
  // Room for two digits, the blank and the terminator.
  char t[4];
  for (uint8_t v : b) {
    std::snprintf(t, sizeof t, "%02X ", v);
    s += t;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Rounds up to whole bytes: 280 bits give 35 bytes, 866 bits give 109.
int Ceil8(long bits) { return static_cast<int>((bits + 7) / 8); }

// ---- sizes

TEST(SpacWriterSizes, ByteCountsMatchTheLayoutFormulas) {
  struct Case {
    const char* what;
    int mode;
    unsigned long version;
    StreamShape shape;
    bool focusOn;
    int configBytes;  // -1: embedded
    int unitBytes;    // sample, or the whole group for version 1
  };
  // Adds up the version 0 configuration in bits: 96 for each band and each microphone, 8 for each
  // group. A negative F means no focus record. One band and one microphone give 56 + 96 + 24 + 8 +
  // 96 = 280 bits, or 35 bytes.
  auto v0Config = [](int B, std::vector<int> groups, int F, bool audio) {
    long bits = 56 + 96L * B + 8 + 16;
    for (int m : groups) bits += 8 + 96L * m;
    if (F >= 0) bits += 40 + 8L * (2 + 8 * F);
    if (audio) bits += 72;
    return Ceil8(bits);
  };
  // Each direction of each band takes 24 bits, followed by 16 flag bits and, with focus on, 40
  // more. With 2 directions and 24 bands that is 1152 + 56 = 1208 bits, or 151 bytes.
  auto v0Sample = [](int D, int B, bool focus) { return Ceil8(24L * D * B + 16 + (focus ? 40 : 0)); };
  // The configuration is counted once per group and the sample once per frame, and rounding to
  // bytes happens at the very end. For the phone this is 52 + (1 + 768 + 40 + 5) = 866 bits, or
  // 109 bytes.
  auto v1Group = [](int M, int D, int B, int frames, bool elevation, bool focus) {
    const long config = 48 + (M > 2 ? 6 * M : 4);
    const long sample = 1 + long{D} * B * (elevation ? 24 : 17) + (focus ? 40 : 0) + 5;
    return Ceil8(config + frames * sample);
  };
  StreamShape minimal;
  StreamShape big{24, 2, 4, 1, 0, true, true, {0, 1, 2, 3}};
  StreamShape focus3{5, 1, 2, 1, 0, true, true, {0, 0}, 1024, 3};
  StreamShape phone{32, 1, 2, 1, 0, true, false, {0, 0}};
  StreamShape camera{32, 1, 4, 2, 16, true, false, {1, 2, 3, 4}};
  StreamShape camera2d{32, 2, 15, 4, 15, false, true, std::vector<unsigned char>(15, 49)};
  StreamShape masa4{32, 2, 4, 1, 0, false, false, {1, 2, 3, 15}};
  // Whether switched-off focus costs bits depends on the version. The version 0 case with 3 focus
  // bands expects a sample without the 40 focus bits, while the version 1 camera, also with focus
  // off, still carries them in each frame: 72 + 2 * 814 = 1700 bits, or 213 bytes.
  const Case cases[] = {
      {"v0 minimal", 1, 0, minimal, false, 35, v0Sample(1, 1, false)},
      {"v0 24 bands, 2 directions, focus and audio", 1, 0, big, true, v0Config(24, {4}, 24, true), 151},
      {"v0 0xC000 with 3 focus bands", 1, 0, focus3, false, v0Config(5, {2}, 3, true), v0Sample(1, 5, false)},
      {"v1 phone", 1, 1, phone, true, -1, 109},
      {"v1 camera", 1, 1, camera, false, -1, 213},
      {"v1 15 microphones, 2 directions, groups of 4", 1, 1, camera2d, false, -1, v1Group(15, 2, 32, 4, true, false)},
      {"MASA 4 microphones, 2 directions", 4, 0, masa4, false, 3, 770},
  };
  // Ties the formulas to fixed numbers, so that a slip in a formula shows up here and not as a
  // fault of the writer.
  EXPECT_EQ(v0Config(1, {1}, -1, false), 35);
  EXPECT_EQ(v1Group(2, 1, 32, 1, true, true), 109);
  EXPECT_EQ(v1Group(4, 1, 32, 2, true, true), 213);
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderStream st(c.shape);
    ASSERT_NE(st.box, nullptr);
    Facade w = MakeFacade(c.mode, c.version, static_cast<unsigned long>(c.shape.subframes));
    bool ok = false;
    const Bytes config = ConfigBytes(*w, st.box, &ok);
    ASSERT_TRUE(ok);
    if (c.configBytes >= 0) {
      EXPECT_EQ(static_cast<int>(config.size()), c.configBytes);
    } else {
      EXPECT_TRUE(config.empty());
    }
    Bytes unit;
    // One call per frame of the group; calls before the last must return nothing, so unit ends up
    // holding the complete unit.
    for (int f = 0; f < c.shape.subframes; ++f) {
      st.Fill(rng, c.focusOn);
      st.Quantize();
      unit = SampleBytes(*w, st.box, st.sample);
      if (f + 1 < c.shape.subframes) {
        EXPECT_TRUE(unit.empty());
      }
    }
    EXPECT_EQ(static_cast<int>(unit.size()), c.unitBytes);
  }
}

TEST(SpacWriterSizes, Version1WritesElevationOnlyWhenAnyCodeIsNonZero) {
  StreamShape shape{32, 2, 2, 1, 3, false, false, {5, 0}};
  EncoderStream st(shape);
  SpacMetaVersion1Writer w;
  uint8_t buf[2048];
  std::mt19937 rng(1);
  st.Fill(rng, false, false);
  st.Quantize();
  w.init(buf, sizeof buf);
  ASSERT_EQ(w.writeSamplebox(st.sample, st.box), 0);
  // Without elevation a code shrinks from 24 to 17 bits, so the sample takes 1 + 1088 + 5 = 1094
  // bits.
  EXPECT_EQ(w.getBitsWritten(), 1u + 2 * 32 * 17 + 5);
  EXPECT_FALSE(w.hasElevation(st.sample, st.box));
  // A single non-zero elevation, in the last band of the last direction, widens all 64 codes to 24
  // bits. The OR is enough because the elevation bits of that code are still zero.
  st.sample->bandCodes[1][31] |= packBandCode(0, 1, 0);
  // Binding the buffer again restarts the bit count, so the next figure covers the second sample
  // alone.
  w.init(buf, sizeof buf);
  ASSERT_EQ(w.writeSamplebox(st.sample, st.box), 0);
  EXPECT_EQ(w.getBitsWritten(), 1u + 2 * 32 * 24 + 5);
}

// ---- golden bytes

TEST(SpacWriterGolden, HandWorkedBytes) {
  {
    SCOPED_TRACE("minimal version 0 configuration");
    EncoderStream st(StreamShape{});
    // Fixed values that are easy to find in the bytes: 24000.0 is 46 BB 80 00 and 1.0 is 3F 80 00
    // 00, high byte first.
    st.sm.bandHighLimits[0] = 24000.0f;
    st.sm.ambientEq[0] = st.sm.directEq[0] = 1.0f;
    st.sm.micAzimuth[0] = st.sm.micElevation[0] = 0.0f;
    st.sm.micRadius[0] = 1.0f;
    Facade w = MakeFacade(1, 0, 1);
    EXPECT_EQ(Hex(ConfigBytes(*w, st.box)),
              "04 00 00 00 01 00 01 46 BB 80 00 3F 80 00 00 3F 80 00 00 01 01 00 00 00 00 00 00 00 00 3F 80 00 00 00 00");
  }
  {
    SCOPED_TRACE("version 1 configuration");
    StreamShape shape{32, 1, 4, 2, 16, true, true, {1, 2, 3, 4}};
    EncoderStream st(shape);
    SpacMetaVersion1Writer w;
    uint8_t buf[16] = {};
    w.init(buf, sizeof buf);
    ASSERT_EQ(w.writeConfigbox(st.box), 0);
    ASSERT_EQ(w.getBitsWritten(), 72u);
    // The four indices take 6 bits each: 1, 2, 3, 4 become 000001 000010 000011 000100, which are
    // the bytes 04 20 C4 in front of the final 00.
    EXPECT_EQ(Hex(Bytes(buf, buf + 9)), "51 76 1D 84 04 04 20 C4 00");
  }
  {
    SCOPED_TRACE("version 0 sample with focus");
    StreamShape shape;
    shape.bands = 2;
    shape.focus = true;
    EncoderStream st(shape);
    // A code is 9 bits, then 7, then 8: -256 is 100000000, 63 is 0111111 and 255 is FF, which
    // together give 80 3F FF.
    st.sample->bandCodes[0][0] = packBandCode(-256, 63, 255);
    st.sample->bandCodes[0][1] = packBandCode(1, -1, 0);
    st.sample->extensionFlags = 0x8000;
    // Keeps the low 9 bits of the negative angle: -180 becomes 332, or 101001100. Followed by 90
    // in 8 bits and 127 in 7, it gives the bytes A6 2D 7F.
    st.sample->focusAzimuth = static_cast<uint16_t>(-180 & 0x1FF);
    st.sample->focusElevation = 90;
    st.sample->focusWidth = 127;
    st.sample->focusHeight = 0;
    st.sample->focusMode = 1;
    st.sample->focusGain = -127;
    Facade w = MakeFacade(1, 0, 1);
    EXPECT_EQ(Hex(SampleBytes(*w, st.box, st.sample)), "80 3F FF 00 FF 00 80 00 A6 2D 7F 01 81");
  }
}

// With both records present the flags are 0xC000, and the record of bit 15, focus, comes before
// that of bit 14, audio.
TEST(SpacWriterGolden, FocusAndAudioRecordsFollowTheFlagsFromBit15Down) {
  StreamShape shape{1, 1, 1, 1, 0, true, true, {0}, 1024, 3};
  EncoderStream st(shape);
  SpacMetaVersion0Writer w;
  uint8_t buf[512] = {};
  w.init(buf, sizeof buf);
  ASSERT_EQ(w.writeConfigbox(st.box), 0);
  // Header and base configuration take 280 - 16 bits = 33 bytes; then the flags.
  EXPECT_EQ(Hex(Bytes(buf + 33, buf + 40)), "C0 00 01 00 00 00 1A");  // 0xC000, 7 zero bits + 1, length 26
  // Focus payload: count 3 then 3 x (limit, gain); the audio record follows: 0 + 1, length 4.
  EXPECT_EQ(Hex(Bytes(buf + 40, buf + 42)), "00 03");
  // The focus payload of 2 + 3 * 8 = 26 bytes starts at byte 40, so the audio record starts at
  // byte 66 and ends at 75, which is the 600 bits checked below.
  EXPECT_EQ(Hex(Bytes(buf + 66, buf + 75)), "01 00 00 00 04 80 00 00 00");
  EXPECT_EQ(w.getBitsWritten(), 280u + 40 + 208 + 40 + 32);
}

// ---- refusals

TEST(SpacWriterRefusals, RecordsTheLayoutOrTheReaderCannotTakeEmitNothing) {
  // The two results are judged separately: a refused configuration does not stop the samples, so
  // several cases expect false for one and true for the other.
  struct Case {
    const char* what;
    int mode;
    unsigned long version;
    StreamShape shape;
    void (*edit)(EncoderStream&);
    bool configOk, sampleOk;
  };
  auto none = [](EncoderStream&) {};
  // Many cases sit next to a limit. Index 49 passes in the size test and 50 is refused here; 70
  // bands with one microphone need 863 bytes of configuration, above the 800 allowed, while their
  // sample still fits.
  const Case cases[] = {
      {"v0 3 directions", 1, 0, {4, 3, 1}, none, false, false},
      {"v0 1025 bands", 1, 0, {1025, 1, 1}, none, false, false},
      {"v0 group counts that differ from micCount", 1, 0, {1, 1, 300}, none, false, true},
      {"v0 groups larger than the position lists", 1, 0, {1, 1, 2},
       [](EncoderStream& s) {
         s.box->micsPerGroup[0] = 3;
         s.box->micCount = 3;
       },
       false, true},
      {"v0 band list shorter than bands", 1, 0, {4, 1, 1}, [](EncoderStream& s) { s.sm.directEq.resize(3); }, false, true},
      {"v0 unknown configuration flag", 1, 0, {1, 1, 1}, [](EncoderStream& s) { s.box->extensionFlags |= 0x0100; }, false, true},
      {"v0 sample arrays smaller than the counts", 1, 0, {4, 1, 1}, [](EncoderStream& s) { s.sample->bands = 3; }, true, false},
      {"v0 sample flag the configuration lacks", 1, 0, {4, 1, 1},
       [](EncoderStream& s) { s.sample->extensionFlags = 0x8000; }, true, false},
      {"v0 sample flag other than focus", 1, 0, {4, 1, 1, 1, 0, true},
       [](EncoderStream& s) { s.sample->extensionFlags = 0x8001; }, true, false},
      {"v0 sample overrunning its 1248 bytes", 1, 0, {1024, 2, 1}, none, false, false},
      {"v0 configuration above 800 bytes", 1, 0, {70, 1, 1}, none, false, true},
      {"v0 configuration overrunning the buffer", 1, 0, {1024, 1, 1}, none, false, false},
      {"v1 subframes 0", 1, 1, {32, 1, 2, 0, 0, false, false, {0, 0}}, none, false, false},
      {"v1 subframes 5", 1, 1, {32, 1, 2, 5, 16, false, false, {0, 0}}, none, false, false},
      {"v1 group of 1 with row 15", 1, 1, {32, 1, 2, 1, 15, false, false, {0, 0}}, none, false, false},
      {"v1 group of 2 with row 14", 1, 1, {32, 1, 2, 2, 14, false, false, {0, 0}}, none, false, false},
      {"v1 33 bands", 1, 1, {33, 1, 2, 1, 0, false, false, {0, 0}}, none, false, false},
      {"v1 3 directions", 1, 1, {32, 3, 2, 1, 0, false, false, {0, 0}}, none, false, false},
      {"v1 no microphones", 1, 1, {32, 1, 0, 1, 0, false, false, {0}}, none, false, false},
      {"v1 16 microphones", 1, 1, {32, 1, 16, 1, 0, false, false, std::vector<unsigned char>(16, 0)}, none, false, false},
      {"v1 index list shorter than micCount", 1, 1, {32, 1, 4, 1, 0, false, false, {0, 1, 2}}, none, false, false},
      {"v1 pair index 13", 1, 1, {32, 1, 2, 1, 0, false, false, {13, 0}}, none, false, false},
      {"v1 one microphone, index 16", 1, 1, {32, 1, 1, 1, 0, false, false, {16}}, none, false, false},
      {"v1 index 50", 1, 1, {32, 1, 3, 1, 0, false, false, {0, 50, 1}}, none, false, false},
      {"v1 frames per group other than subframes", 1, 1, {32, 1, 2, 2, 16, false, false, {0, 0}},
       [](EncoderStream& s) { s.box->subframes = 3; }, false, false},
      {"v1 sample arrays smaller than the counts", 1, 1, {16, 1, 2, 1, 0, false, false, {0, 0}},
       [](EncoderStream& s) { s.sm.bands = 17; }, true, false},
      {"MASA 16 microphones", 4, 0, {8, 1, 16, 1, 0, false, false, std::vector<unsigned char>(16, 0)}, none, false, true},
      {"MASA index 16", 4, 0, {8, 1, 2, 1, 0, false, false, {16, 0}}, none, false, true},
      {"MASA 256 bands", 4, 0, {256, 1, 1}, none, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EncoderStream st(c.shape);
    ASSERT_NE(st.box, nullptr);
    Facade w = MakeFacade(c.mode, c.version, static_cast<unsigned long>(c.shape.subframes));
    const unsigned long fpg = c.shape.subframes;
    st.Quantize();
    // Runs after Quantize, so that what the edit breaks in the sample reaches the writer as it is.
    c.edit(st);
    vekaudiocodec::CodecData data;
    // Leftover values from an earlier use: a refusal has to clear pointer and size, so that a
    // caller cannot take old data for a new configuration. The version is still filled in.
    data.data = reinterpret_cast<const uint8_t*>("x");
    data.size = 9;
    const bool configOk = w->writeConfig(st.box, data);
    EXPECT_EQ(configOk, c.configOk);
    if (!configOk) {
      EXPECT_EQ(data.data, nullptr);
      EXPECT_EQ(data.size, 0u);
      EXPECT_EQ(data.version, static_cast<int32_t>(c.version));
    }
    // Calls once per frame for group sizes 1 to 4. The sizes 0 and 5 get a single call, since
    // there is no valid group to complete.
    for (unsigned long f = 0; f < (fpg >= 1 && fpg <= 4 ? fpg : 1); ++f) {  // one whole unit
      const bool emitted = !SampleBytes(*w, st.box, st.sample).empty();
      // In version 1 the result is known at the last frame of a group, because earlier calls
      // return nothing even when all is well; version 0 answers on each call.
      if (f + 1 == fpg || c.version == 0) {
        EXPECT_EQ(emitted, c.sampleOk);
      }
    }
  }
}

TEST(SpacWriterRefusals, CheckedFieldsAreRefusedBeforeAnyBitIsWritten) {
  StreamShape shape{4, 3, 1};
  EncoderStream st(shape);
  uint8_t buf[64];
  std::fill_n(buf, sizeof buf, 0xEE);
  SpacMetaVersion0Writer w;
  w.init(buf, sizeof buf);
  // Three directions are refused with -1 by the checks that come ahead of the output, so the bit
  // count stays 0 and the fill byte survives.
  EXPECT_EQ(w.writeConfigbox(st.box), -1);
  EXPECT_EQ(w.writeSamplebox(st.sample, st.box), -1);
  EXPECT_EQ(w.getBitsWritten(), 0u);
  EXPECT_EQ(buf[0], 0xEE);
  // Unbound and null records.
  SpacMetaVersion0Writer unbound;
  EncoderStream ok(StreamShape{});
  EXPECT_EQ(unbound.writeConfigbox(ok.box), -1);
  w.init(buf, sizeof buf);
  EXPECT_EQ(w.writeConfigbox(nullptr), -1);
  EXPECT_EQ(w.writeSamplebox(nullptr, ok.box), -1);
  EXPECT_EQ(w.writeSamplebox(ok.sample, nullptr), -1);
  // A record longer than the bound buffer is an overrun, not a wrap.
  w.init(buf, 10);
  // Here the record itself is valid but needs 35 bytes, and the buffer was bound with 10. That
  // yields -2, not -1, and the byte just past the bound stays untouched.
  EXPECT_EQ(w.writeConfigbox(ok.box), -2);
  EXPECT_EQ(buf[10], 0xEE);
}

// ---- facade

struct LogCapture : vekaudiocodec::Logger {
  LogCapture() { vekaudiocodec::register_logger(*this, vekaudiocodec::kLoggerLevelDebug); }
  ~LogCapture() override { vekaudiocodec::unregister_logger(*this); }
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  std::vector<std::string> lines;
};

TEST(SpacWriterFacade, LayoutWritersExistOnlyForTheirModeAndVersion) {
  EXPECT_NE(std::unique_ptr<SpacMetaWriter>(SpacMetaWriter::create(EncodingMode::Spac, 0)), nullptr);
  struct Pair {
    EncodingMode mode;
    unsigned long version;
    unsigned long expected;  // getVersion, or 99 for none
    bool embedded;
  };
  // Modes and versions do not combine freely: a pair without a layout gives a null writer. The
  // MASA writer is created with version 0 but reports 2.
  for (Pair p : {Pair{EncodingMode::Spac, 0, 0, false}, Pair{EncodingMode::Spac, 1, 1, true},
                 Pair{EncodingMode::Masa, 0, 2, false}, Pair{EncodingMode::Spac, 2, 99, false},
                 Pair{EncodingMode::Masa, 1, 99, false}, Pair{EncodingMode::Ambisonics, 0, 99, false}}) {
    std::unique_ptr<SpacMetaWriter> w(SpacMetaWriter::create(p.mode, p.version));
    if (p.expected == 99) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->getVersion(), p.expected);
    EXPECT_EQ(w->isEmbeddedMeta(), p.embedded);
  }
  // Declared after the loop, so that messages from creating the layout writers above are not
  // counted.
  LogCapture log;
  // The facade object exists even without a layout writer behind it; its calls then fail in an
  // orderly way instead of crashing.
  Facade none = MakeFacade(4, 1, 1);
  EXPECT_TRUE(log.Has("Meta bitstream writer: No writer handle"));
  EncoderStream st(StreamShape{});
  vekaudiocodec::CodecData data;
  EXPECT_FALSE(none->writeConfig(st.box, data));
  EXPECT_TRUE(SampleBytes(*none, st.box, st.sample).empty());
  Facade zero = MakeFacade(1, 1, 0);
  // One line for each of the two failed creations, which also shows that the calls on the first
  // facade logged nothing.
  EXPECT_EQ(log.lines.size(), 2u);
  EXPECT_NE(log.lines.back().find("Meta bitstream writer: "), std::string::npos);
}

TEST(SpacWriterFacade, Version1EmitsOneUnitPerGroupAndStartsEachWithTheConfiguration) {
  StreamShape shape{16, 1, 2, 4, 16, true, false, {3, 0}};
  EncoderStream st(shape);
  Facade w = MakeFacade(1, 1, 4);
  vekaudiocodec::CodecData data;
  // The call succeeds but hands out no bytes, because in version 1 the configuration travels
  // inside each group.
  ASSERT_TRUE(w->writeConfig(st.box, data));
  EXPECT_EQ(data.data, nullptr);
  EXPECT_EQ(data.size, 0u);
  EXPECT_EQ(data.version, 1);
  std::mt19937 rng(3);
  std::vector<Bytes> units;
  for (int f = 0; f < 8; ++f) {
    st.Fill(rng, f % 3 != 0);
    st.Quantize();
    Bytes u = SampleBytes(*w, st.box, st.sample);
    // With groups of 4, units come out at frames 3 and 7 and the other calls return nothing.
    EXPECT_EQ(u.empty(), f % 4 != 3) << f;
    if (!u.empty()) units.push_back(u);
  }
  ASSERT_EQ(units.size(), 2u);
  for (const Bytes& u : units) {
    ASSERT_GE(u.size(), 6u);
    EXPECT_EQ(u[0], 0x51);
    EXPECT_EQ(u[1], 0x76);
    // The first 6 bytes belong to the configuration, so they match in both units although the
    // samples differ.
    EXPECT_EQ(Bytes(u.begin(), u.begin() + 6), Bytes(units[0].begin(), units[0].begin() + 6));
  }

  // A failed sample mid-group drops the group; the next call starts a fresh one.
  Facade two = MakeFacade(1, 1, 2);
  // The group size of the box must equal that of the facade, and the band table row must suit the
  // group size, or the writer refuses; both are therefore changed together.
  st.box->subframes = 2;
  st.sm.SetFreqBandIndex(16);
  EXPECT_TRUE(SampleBytes(*two, st.box, st.sample).empty());
  EXPECT_TRUE(SampleBytes(*two, st.box, nullptr).empty());
  // This call would complete the group of 2 if the frame from before the failure still counted. It
  // returns nothing, so the group was dropped and this is the first frame of a new one.
  EXPECT_TRUE(SampleBytes(*two, st.box, st.sample).empty());
  const Bytes fresh = SampleBytes(*two, st.box, st.sample);
  Facade clean = MakeFacade(1, 1, 2);
  SampleBytes(*clean, st.box, st.sample);
  // A facade that saw no failure gives the same bytes, so nothing of the dropped group is left in
  // the new one.
  EXPECT_EQ(fresh, SampleBytes(*clean, st.box, st.sample));
  EXPECT_FALSE(fresh.empty());

  // Groups of one: every call is a whole unit.
  st.box->subframes = 1;
  st.sm.SetFreqBandIndex(2);
  Facade one = MakeFacade(1, 1, 1);
  // 52 configuration bits and a sample of 1 + 384 + 40 + 5 bits make 482, or 61 bytes.
  for (int f = 0; f < 3; ++f) EXPECT_EQ(SampleBytes(*one, st.box, st.sample).size(), static_cast<size_t>(Ceil8(52 + 1 + 16 * 24 + 40 + 5)));
}

TEST(SpacWriterFacade, Version0SamplesLeaveTheConfigurationIntact) {
  StreamShape shape{8, 2, 3, 1, 0, true, true, {0, 1, 2}};
  EncoderStream st(shape);
  Facade w = MakeFacade(1, 0, 1);
  vekaudiocodec::CodecData data;
  ASSERT_TRUE(w->writeConfig(st.box, data));
  const Bytes before(data.data, data.data + data.size);
  std::mt19937 rng(9);
  for (int f = 0; f < 3; ++f) {
    st.Fill(rng, true);
    st.Quantize();
    EXPECT_EQ(SampleBytes(*w, st.box, st.sample).size(), static_cast<size_t>(Ceil8(24 * 16 + 16 + 40)));
  }
  // Compares through the pointer that writeConfig returned, after three samples: the writer must
  // not reuse that memory for its samples.
  EXPECT_EQ(Bytes(data.data, data.data + data.size), before);
}

TEST(SpacWriterFacade, Version1RepeatsTheLastFocusCodesWhileFocusIsOff) {
  StreamShape shape{4, 1, 2, 1, 0, true, false, {0, 0}};
  EncoderStream st(shape);
  Facade w = MakeFacade(1, 1, 1);
  std::mt19937 rng(2);
  st.Fill(rng, true);
  st.Quantize();
  const Bytes on = SampleBytes(*w, st.box, st.sample);
  // Same band codes, focus off with other parameters: the bytes stay the same.
  mdc::DynamicFocusMetadata off(1.0f, 2.0f, 3.0f, 4.0f, 0.5f, vrprocessor::FocusMode::Mode0);
  off.SetFocusStatus(false);
  st.dm.SetDynamicFocusMetadata(off);
  // Quantizes again without a new Fill, so the band codes stay as they were and a difference could
  // come from the focus fields alone.
  st.Quantize();
  EXPECT_EQ(SampleBytes(*w, st.box, st.sample), on);
}

// ---- delay ring

struct RingDeleter {
  void operator()(MetaContainerStorage* s) const { close_metacontainer_storage(s); }
};
using Ring = std::unique_ptr<MetaContainerStorage, RingDeleter>;

// A frame f gets back item f - delay. Before that many frames have passed, the ring with warm-up
// returns the item just stored and the one without returns an empty item.
TEST(SpacMetaRing, DelaySequencesWithAndWithoutWarmUp) {
  struct Case {
    const char* what;
    uint16_t slots;
    uint8_t delay;
    bool warmUp;
    std::vector<int> expected;  // item fetched per frame, -1 empty
  };
  const Case cases[] = {
      {"delay 2, warm-up", 4, 2, true, {0, 1, 0, 1, 2, 3, 4, 5}},
      {"delay 2, no warm-up", 4, 2, false, {-1, -1, 0, 1, 2, 3, 4, 5}},
      {"delay 0", 1, 0, true, {0, 1, 2, 3}},
      {"delay 1, 2 slots, warm-up", 2, 1, true, {0, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ring ring(create_metacontainer_storage(c.slots, 8, c.delay, c.warmUp));
    ASSERT_NE(ring, nullptr);
    for (size_t f = 0; f < c.expected.size(); ++f) {
      // The frame number is the first payload byte, so the fetched item tells which frame it came
      // from.
      uint8_t payload[3] = {static_cast<uint8_t>(f), 0xAA, static_cast<uint8_t>(f)};
      MetaContainerItem item{payload, 3, 0, 0, kMetaContainerStoreFetch};
      ASSERT_EQ(process_metacontainer_storage(ring.get(), &item), 0);
      if (c.expected[f] < 0) {
        EXPECT_EQ(item.size, 0u) << f;
      } else {
        ASSERT_EQ(item.size, 3u) << f;
        EXPECT_EQ(item.data[0], c.expected[f]) << f;
      }
    }
  }
}

TEST(SpacMetaRing, RefusalsLeaveRingAndItemAsTheyWere) {
  EXPECT_EQ(create_metacontainer_storage(0, 16, 0, false), nullptr);
  // The delay must be smaller than the number of slots: 2 slots with delay 2 are refused, while 2
  // slots with delay 1 work in the test above.
  EXPECT_EQ(create_metacontainer_storage(2, 16, 2, true), nullptr);
  EXPECT_EQ(create_metacontainer_storage(3, 16, 4, false), nullptr);
  Ring ring(create_metacontainer_storage(4, 4, 2, false));
  ASSERT_NE(ring, nullptr);
  uint8_t big[5] = {1, 2, 3, 4, 5};
  MetaContainerItem item{big, 5, 7, 8, kMetaContainerStoreFetch};
  // Five bytes do not fit the 4-byte slots. The refusal must come before any index moves or any
  // field of the item is changed, since the later frames rely on both.
  EXPECT_EQ(process_metacontainer_storage(ring.get(), &item), -1);
  EXPECT_EQ(item.data, big);
  EXPECT_EQ(item.size, 5u);
  EXPECT_EQ(item.reserved0, 7u);
  // The write position starts ahead of the read position by the delay, and that distance is what
  // produces the delay.
  EXPECT_EQ(ring->writeIndex, 2);
  EXPECT_EQ(ring->readIndex, 0);
  item.operation = kMetaContainerStore;
  EXPECT_EQ(process_metacontainer_storage(ring.get(), &item), -1);
  MetaContainerItem nulldata{nullptr, 2, 0, 0, kMetaContainerStore};
  EXPECT_EQ(process_metacontainer_storage(ring.get(), &nulldata), -1);
  item.operation = 3;
  // An unknown operation has its own code, -2, while bad arguments and oversized data give -1.
  EXPECT_EQ(process_metacontainer_storage(ring.get(), &item), -2);
  EXPECT_EQ(process_metacontainer_storage(nullptr, &item), -1);
  // The ring still delays by 2 as if nothing had happened.
  for (int f = 0; f < 4; ++f) {
    uint8_t p[1] = {static_cast<uint8_t>(10 + f)};
    MetaContainerItem it{p, 1, 0, 0, kMetaContainerStoreFetch};
    ASSERT_EQ(process_metacontainer_storage(ring.get(), &it), 0);
    EXPECT_EQ(it.size, f < 2 ? 0u : 1u);
    if (f >= 2) {
      EXPECT_EQ(it.data[0], 10 + f - 2);
    }
  }
  // Separate store and fetch.
  uint8_t p[2] = {42, 43};
  MetaContainerItem store{p, 2, 0, 0, kMetaContainerStore};
  EXPECT_EQ(process_metacontainer_storage(ring.get(), &store), 0);
  MetaContainerItem fetch{nullptr, 0, 0, 0, kMetaContainerFetch};
  EXPECT_EQ(process_metacontainer_storage(ring.get(), &fetch), 0);
  // The fetch returns the oldest waiting item, the 1-byte payload of frame 2, and not the 2-byte
  // one stored just before.
  EXPECT_EQ(fetch.size, 1u);
  close_metacontainer_storage(nullptr);
}

TEST(SpacMetaRing, TwoDirectionMasaSampleFitsASampleSizedSlot) {
  StreamShape shape{32, 2, 4, 1, 0, false, false, {1, 2, 3, 4}};
  EncoderStream st(shape);
  std::mt19937 rng(4);
  st.Fill(rng, false);
  st.Quantize();
  Facade w = MakeFacade(4, 0, 1);
  vekaudiocodec::CodecData data;
  ASSERT_TRUE(w->writeConfig(st.box, data));
  const Bytes sample = SampleBytes(*w, st.box, st.sample);
  ASSERT_EQ(sample.size(), 770u);
  // The slots are sized by the sample's own size hint, which must cover all 770 bytes, because an
  // item larger than a slot is refused.
  Ring ring(create_metacontainer_storage(4, st.sample->sizeHint, 2, true));
  ASSERT_NE(ring, nullptr);
  std::vector<Bytes> out;
  for (int f = 0; f < 3; ++f) {
    Bytes payload = f == 0 ? sample : Bytes(10, static_cast<uint8_t>(f));
    MetaContainerItem item{payload.data(), payload.size(), 0, 0, kMetaContainerStoreFetch};
    ASSERT_EQ(process_metacontainer_storage(ring.get(), &item), 0);
    // Copied at once: the payload lives for one pass of the loop, and the comparison comes after
    // the last one.
    out.emplace_back(item.data, item.data + item.size);
  }
  EXPECT_EQ(out[0], sample);  // warm-up: at once
  EXPECT_EQ(out[2], sample);  // and again after the delay
}

}  // namespace
