// Spatial metadata records and quantisation: the twelve scalar maps (every code round trip, dense
// error sweeps, clamps, NaN and infinities), record creation and release, the quantiser's count
// guards and focus rules, and dequantisation of stored codes.
#include "spac_metadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codec/spac_test_util.h"

namespace {

using namespace vraudio;
using spactest::kPi;

constexpr float kInf = std::numeric_limits<float>::infinity();
// NaN fails every ordered comparison, so a clamp built only from less-than and greater-than tests
// can let it through. That is why NaN gets its own rows in the tables below.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// One scalar map under test: an inclusive code range lo..hi, the quantiser f2i from float to code,
// and the dequantiser i2f from code to float. Plain function pointers hold both directions, so the
// ratio row wraps its unsigned-taking dequantiser in a captureless lambda to fit the type.
struct Map {
  const char* name;
  int lo, hi;
  int (*f2i)(float);
  float (*i2f)(int);
};

const std::vector<Map>& Maps() {
  static const std::vector<Map> maps = {
      {"SpacAzi", -256, 255, paramMapSpacAziF2I, paramMapSpacAziI2F},
      {"SpacEle", -63, 63, paramMapSpacEleF2I, paramMapSpacEleI2F},
      {"SpacRatio", 0, 255, paramMapSpacRatioF2I, [](int q) { return paramMapSpacRatioI2F(static_cast<unsigned>(q)); }},
      {"FocusAzimuth", -180, 180, paramMapFocusAzimuthF2I, paramMapFocusAzimuthI2F},
      {"FocusElevation", -90, 90, paramMapFocusElevationF2I, paramMapFocusElevationI2F},
      {"FocusWidth", 0, 127, paramMapFocusWidthF2I, paramMapFocusWidthI2F},
      {"FocusHeight", 0, 127, paramMapFocusHeightF2I, paramMapFocusHeightI2F},
      {"FocusGain", -127, 127, paramMapFocusGainF2I, paramMapFocusGainI2F},
      {"ObjAzi", -2048, 2047, paramMapObjAziF2I, paramMapObjAziI2F},
      {"ObjEle", -511, 511, paramMapObjEleF2I, paramMapObjEleI2F},
      {"ObjDistance", 0, 1023, paramMapObjDistanceF2I, paramMapObjDistanceI2F},
      {"ObjGain", -32768, 32765, paramMapObjGainF2I, paramMapObjGainI2F},
  };
  return maps;
}

// Runs the same three checks on each row of Maps(): codes survive the trip to float and back,
// codes far outside the range decode like the nearest end, and awkward floats still land within
// lo..hi.
TEST(SpacParamMaps, EveryCodeRoundTripsAndEveryFloatGivesAnInRangeCode) {
  for (const Map& m : Maps()) {
    SCOPED_TRACE(m.name);
    int bad = 0;
    // Mismatches are counted rather than asserted one by one, so a broken map reports one number
    // instead of up to 65534 failures for the ObjGain row.
    for (int q = m.lo; q <= m.hi; ++q) bad += m.f2i(m.i2f(q)) != q;
    EXPECT_EQ(bad, 0);
    // Codes outside the range are clamped by the dequantiser.
    EXPECT_EQ(m.i2f(m.hi + 1000), m.i2f(m.hi));
    // For the ratio row, lo - 1000 would turn into a huge unsigned code in the cast and so test
    // the upper end again. The condition also passes over the other maps that start at 0.
    if (m.lo < 0) {  // the ratio map takes unsigned codes
      EXPECT_EQ(m.i2f(m.lo - 1000), m.i2f(m.lo));
    }
    // Converting a float beyond the range of int is undefined in C++, so a map has to limit its
    // value before the cast. 7.0e9f is already past a 32-bit int, and 3.0e38f is close enough to
    // the float maximum that scaling it can overflow to infinity.
    for (float x : {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, 1e-30f, -1e-30f, 7.0e9f}) {
      const int q = m.f2i(x);
      EXPECT_GE(q, m.lo) << x;
      EXPECT_LE(q, m.hi) << x;
    }
  }
  EXPECT_EQ(32765 - (-32768) + 1, 65534);  // ObjGain's codes, 32766 and 32767 excluded
}

// Dense sweeps: the dequantised value lies within half a step (plus float rounding) of the input.
TEST(SpacParamMaps, DenseSweepsStayWithinHalfAStep) {
  // Allowance for float rounding, small against the finest half step checked here, about 0.002 for
  // the ratio.
  const double tol = 1e-5;
  double worstAz = 0.0, worstEl = 0.0, worstRatio = 0.0;
  // Dense enough to land close to the midpoints between codes, where the error peaks: azimuth
  // moves about 0.00009 per sample against a step of pi/256, about 0.0123, or some 130 samples per
  // code.
  const int n = 200000;
  for (int i = 0; i <= n; ++i) {
    const double u = static_cast<double>(i) / n;
    const float az = static_cast<float>(-3.0 * kPi + 6.0 * kPi * u);  // three turns
    // The remainder folds the difference into -pi..pi, so whole turns do not count as error. An
    // input of 3 pi decodes to -pi; the raw difference of -4 pi folds to 0.
    double e = std::fabs(std::remainder(static_cast<double>(paramMapSpacAziI2F(paramMapSpacAziF2I(az))) - az,
                                        2.0 * M_PI));
    worstAz = std::max(worstAz, e);
    const float el = static_cast<float>(-M_PI / 2 + M_PI * u);
    worstEl = std::max(worstEl, std::fabs(static_cast<double>(paramMapSpacEleI2F(paramMapSpacEleF2I(el))) - el));
    const float r = static_cast<float>(u);
    worstRatio = std::max(
        worstRatio,
        std::fabs(static_cast<double>(paramMapSpacRatioI2F(static_cast<unsigned>(paramMapSpacRatioF2I(r)))) - r));
  }
  // Half of the azimuth step: 512 codes share one turn, so a step is pi/256 and the largest error
  // pi/512, about 0.0061.
  EXPECT_LE(worstAz, M_PI / 512 + tol);
  // 63 steps cover 0 to pi/2, so half a step is (pi/2)/126, about 0.0125.
  EXPECT_LE(worstEl, (M_PI / 2) / 126 + tol);
  // 255 steps cover 0 to 1, so half a step is 1/510, about 0.00196.
  EXPECT_LE(worstRatio, 1.0 / 510 + tol);
  // The bounds are tight: a wrong step size would exceed them or stay far below.
  EXPECT_GT(worstAz, M_PI / 512 * 0.9);
  EXPECT_GT(worstEl, (M_PI / 2) / 126 * 0.9);
}

// Pins exact codes where the maps differ in kind. Azimuth wraps, so +pi would be code 256 and
// becomes -256, and 2.5 turns leave half a turn, again -256. The other maps clamp, so an infinity
// gives an end code there but 0 for azimuth.
TEST(SpacParamMaps, EdgeValuesClampsNaNAndInfinities) {
  // The float nearest to pi/2, which is slightly above it, so the elevation maps must still give
  // their end code for it.
  const float halfPi = 1.5707964f;
  struct Case {
    const char* what;
    int (*f2i)(float);
    float x;
    int code;
  };
  // Ties round away from zero: ratio 0.5 is 127.5 and gives 128, focus width 90 is 90 * 127 / 180
  // = 63.5 and gives 64, and focus gain -1 is -63.5 and gives -64. NaN gives code 0 except for the
  // object gain, where it shares the bottom code -32768 with gain 0, because code 0 there means a
  // gain of 1.
  const Case cases[] = {
      {"azimuth +pi", paramMapSpacAziF2I, kPi, -256},
      {"azimuth -pi", paramMapSpacAziF2I, -kPi, -256},
      {"azimuth 0", paramMapSpacAziF2I, 0.0f, 0},
      {"azimuth just below +pi", paramMapSpacAziF2I, kPi * 255.0f / 256.0f, 255},
      {"azimuth NaN", paramMapSpacAziF2I, kNaN, 0},
      {"azimuth +inf", paramMapSpacAziF2I, kInf, 0},
      {"azimuth -inf", paramMapSpacAziF2I, -kInf, 0},
      {"azimuth huge (a whole number of turns in float)", paramMapSpacAziF2I, 1.0e30f, 0},
      {"azimuth 2.5 turns", paramMapSpacAziF2I, 2.5f * 6.2831855f, -256},
      {"elevation pi/2", paramMapSpacEleF2I, halfPi, 63},
      {"elevation -pi/2", paramMapSpacEleF2I, -halfPi, -63},
      {"elevation beyond", paramMapSpacEleF2I, 2.0f, 63},
      {"elevation NaN", paramMapSpacEleF2I, kNaN, 0},
      {"elevation +inf", paramMapSpacEleF2I, kInf, 63},
      {"elevation -inf", paramMapSpacEleF2I, -kInf, -63},
      {"obj elevation pi/2", paramMapObjEleF2I, halfPi, 511},
      {"obj elevation -3", paramMapObjEleF2I, -3.0f, -511},
      {"ratio 0.5", paramMapSpacRatioF2I, 0.5f, 128},
      {"ratio 1", paramMapSpacRatioF2I, 1.0f, 255},
      {"ratio 7", paramMapSpacRatioF2I, 7.0f, 255},
      {"ratio -1", paramMapSpacRatioF2I, -1.0f, 0},
      {"ratio NaN", paramMapSpacRatioF2I, kNaN, 0},
      {"ratio +inf", paramMapSpacRatioF2I, kInf, 255},
      {"focus width 200", paramMapFocusWidthF2I, 200.0f, 127},
      {"focus width -5", paramMapFocusWidthF2I, -5.0f, 0},
      {"focus width 90", paramMapFocusWidthF2I, 90.0f, 64},
      {"focus width NaN", paramMapFocusWidthF2I, kNaN, 0},
      {"focus height inf", paramMapFocusHeightF2I, kInf, 127},
      {"focus gain 2 (engine 5)", paramMapFocusGainF2I, 5.0f * 2.0f / 5.0f, 127},
      {"focus gain -2 (engine -5)", paramMapFocusGainF2I, -5.0f * 2.0f / 5.0f, -127},
      {"focus gain 1 (63.5 away from 0)", paramMapFocusGainF2I, 1.0f, 64},
      {"focus gain -1", paramMapFocusGainF2I, -1.0f, -64},
      {"focus gain NaN", paramMapFocusGainF2I, kNaN, 0},
      {"focus gain -inf", paramMapFocusGainF2I, -kInf, -127},
      {"focus azimuth 0.5", paramMapFocusAzimuthF2I, 0.5f, 1},
      {"focus azimuth -0.5", paramMapFocusAzimuthF2I, -0.5f, -1},
      {"focus azimuth 200", paramMapFocusAzimuthF2I, 200.0f, 180},
      {"focus azimuth -inf", paramMapFocusAzimuthF2I, -kInf, -180},
      {"focus azimuth NaN", paramMapFocusAzimuthF2I, kNaN, 0},
      {"focus elevation 95", paramMapFocusElevationF2I, 95.0f, 90},
      {"focus elevation -89.5", paramMapFocusElevationF2I, -89.5f, -90},
      {"focus elevation NaN", paramMapFocusElevationF2I, kNaN, 0},
      {"obj azimuth +pi", paramMapObjAziF2I, kPi, -2048},
      {"obj azimuth NaN", paramMapObjAziF2I, kNaN, 0},
      {"obj gain 1", paramMapObjGainF2I, 1.0f, 0},
      {"obj gain huge", paramMapObjGainF2I, 3.0e38f, 32765},
      {"obj gain +inf", paramMapObjGainF2I, kInf, 32765},
      {"obj gain 0", paramMapObjGainF2I, 0.0f, -32768},
      {"obj gain NaN", paramMapObjGainF2I, kNaN, -32768},
      {"obj gain 10", paramMapObjGainF2I, 10.0f, 3200},
      {"obj distance 0", paramMapObjDistanceF2I, 0.0f, 0},
      {"obj distance 1", paramMapObjDistanceF2I, 1.0f, 400},
      {"obj distance huge", paramMapObjDistanceF2I, 3.0e38f, 1023},
      {"obj distance +inf", paramMapObjDistanceF2I, kInf, 1023},
      {"obj distance NaN", paramMapObjDistanceF2I, kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.f2i(c.x), c.code) << c.what;
  // +pi comes back as -pi.
  EXPECT_FLOAT_EQ(paramMapSpacAziI2F(paramMapSpacAziF2I(kPi)), -kPi);
  // The top focus code stands for 2.0, not for the engine's 5. The factor 2/5 between the two
  // scales is applied outside this map, as the gain rows above do by hand.
  EXPECT_FLOAT_EQ(paramMapFocusGainI2F(127), 2.0f);
  EXPECT_FLOAT_EQ(paramMapObjGainI2F(3200), 10.0f);
}

// ---- records

TEST(SpacRecords, CreationCopiesTheTemplateAndRefusesBadCounts) {
  SPACConfigBox templ{};
  templ.frameLength = 512;
  templ.directions = 2;
  templ.bands = 24;
  templ.micGroupCount = 2;
  templ.micsPerGroup[0] = 3;
  // Lies far beyond the two groups in use, to show that the whole array is copied and not just the
  // first micGroupCount entries.
  templ.micsPerGroup[255] = 9;
  templ.micCount = 5;
  templ.subframes = 2;
  // This and the reserved field are set so that the zeros expected below prove creation clears
  // them instead of copying them.
  templ.extensionFlags = 0xC000;
  templ.reserved = 7;
  // The two modes fill different storage: a raw sample gets packed band codes and its box no
  // static metadata, while the other mode allocates metadata objects sized from the template's
  // counts.
  for (bool raw : {true, false}) {
    SCOPED_TRACE(raw);
    SPACSample* s = nullptr;
    SPACConfigBox* b = nullptr;
    ASSERT_TRUE(createSpacBoxes(&s, &b, &templ, raw));
    EXPECT_EQ(b->sizeHint, 1024u);
    EXPECT_EQ(s->sizeHint, 2048u);
    EXPECT_EQ(b->raw, raw);
    EXPECT_EQ(b->hasExtensions, raw);
    EXPECT_EQ(s->hasExtensions, raw);
    EXPECT_EQ(b->frameLength, 512);
    EXPECT_EQ(b->micsPerGroup[255], 9);
    EXPECT_EQ(b->micCount, 5);
    EXPECT_EQ(b->subframes, 2);
    EXPECT_EQ(b->extensionFlags, 0);
    EXPECT_EQ(b->reserved, 0);
    EXPECT_EQ(s->directions, 2);
    EXPECT_EQ(s->bands, 24);
    if (raw) {
      EXPECT_EQ(b->staticMetadata, nullptr);
      ASSERT_NE(s->bandCodes, nullptr);
      // The last element of the array, indexed by direction and then band, so this also reaches
      // the far end of the allocation.
      EXPECT_EQ(s->bandCodes[1][23], 0u);
    } else {
      ASSERT_NE(b->staticMetadata, nullptr);
      EXPECT_EQ(b->staticMetadata->bands, 24);
      EXPECT_EQ(b->staticMetadata->directions, 2);
      EXPECT_EQ(b->staticMetadata->mics, 5);
      ASSERT_NE(s->dynamicMetadata, nullptr);
      EXPECT_EQ(s->dynamicMetadata->Bands(), 24);
      EXPECT_EQ(s->dynamicMetadata->Directions(), 2);
    }
    freeSpacConfigBox(b);
    freeSpacSample(s);
  }
  freeSpacConfigBox(nullptr);
  freeSpacSample(nullptr);

  // A marker address that is compared but never dereferenced. It shows that a refused
  // createSpacSample leaves the caller's pointer alone.
  SPACSample* untouched = reinterpret_cast<SPACSample*>(0x1);
  // Both counts must lie in 1..32767; the pairs step just outside each end, and 32767 bands are
  // accepted below.
  for (auto counts : {std::pair<int, int>{0, 1}, {1, 0}, {32768, 1}, {1, 32768}, {-1, 1}}) {
    EXPECT_FALSE(createSpacSample(&untouched, counts.first, counts.second, true));
    EXPECT_EQ(untouched, reinterpret_cast<SPACSample*>(0x1));
  }
  SPACSample* big = nullptr;
  ASSERT_TRUE(createSpacSample(&big, 32767, 1, true));
  freeSpacSample(big);

  // A box whose counts no sample can take: the box made first is freed (the leak checker watches)
  // and both outputs are null.
  templ.bands = 0;
  // Markers again, but here they must be overwritten: unlike createSpacSample, createSpacBoxes
  // nulls both outputs when it fails on the counts.
  SPACSample* s = reinterpret_cast<SPACSample*>(0x1);
  SPACConfigBox* b = reinterpret_cast<SPACConfigBox*>(0x1);
  EXPECT_FALSE(createSpacBoxes(&s, &b, &templ, false));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(createSpacBoxes(&s, &b, nullptr, true));

  SPACConfigBox empty{};
  // Not a real object, so initEmptySpacBox has to overwrite the pointer without freeing it or
  // reading through it.
  empty.staticMetadata = reinterpret_cast<mdc::StaticMetadata*>(0x1);
  initEmptySpacBox(&empty);
  EXPECT_EQ(empty.staticMetadata, nullptr);
}

// The EncoderStream constructor creates the boxes and then calls convertStaticMetadata. Focus sets
// bit 0x8000 and binaural mode 0x4000, so both together give 0xC000.
TEST(SpacRecords, ConvertStaticMetadataMarksExtensionsAndOneGroup) {
  struct Case {
    bool focus, binaural;
    uint16_t flags;
  };
  for (Case c : {Case{false, false, 0}, Case{true, false, 0x8000}, Case{false, true, 0x4000}, Case{true, true, 0xC000}}) {
    spactest::StreamShape shape;
    shape.mics = 4;
    shape.focus = c.focus;
    shape.binaural = c.binaural;
    spactest::EncoderStream st(shape);
    ASSERT_NE(st.box, nullptr);
    EXPECT_EQ(st.box->extensionFlags, c.flags);
    EXPECT_TRUE(st.box->hasExtensions);  // raw boxes always carry the flags word
    EXPECT_EQ(st.box->micGroupCount, 1);
    EXPECT_EQ(st.box->micsPerGroup[0], 4);
    // The box points at the stream's own member, not at a copy, so the metadata must outlive any
    // use of the box.
    EXPECT_EQ(st.box->staticMetadata, &st.sm);
  }
  // A count above 255 keeps only its low 8 bits in the group entry.
  mdc::StaticMetadata many(1, 1, 300);
  SPACConfigBox box{};
  convertStaticMetadata(&box, &many);
  // 300 is 256 + 44, so the 8-bit group entry holds 44 while micCount keeps the full 300.
  EXPECT_EQ(box.micsPerGroup[0], 300 & 0xFF);
  EXPECT_EQ(box.micCount, 300);
}

// ---- quantisation

TEST(SpacQuantize, PacksCodesOverTheSmallerCountsAndKeepsTheTopByte) {
  spactest::StreamShape shape;
  shape.bands = 4;
  shape.directions = 2;
  spactest::EncoderStream st(shape);
  ASSERT_NE(st.sample, nullptr);
  // Seeds the top byte, which lies outside the three packed codes. Quantising has to replace the
  // low 24 bits and leave this byte as it is.
  st.sample->bandCodes[1][3] = 0xAB000000u;
  mdc::DirectionMetadata* d1 = st.dm.GetDirectionMetadata(1);
  d1->azimuth[3] = -kPi;
  d1->elevation[3] = 1.5707964f;
  d1->ratio[3] = 1.0f;
  // Exactly one azimuth step, and one negative elevation step on the next line. The expected 1 and
  // -1 show that small negative codes regain their sign when unpacked.
  st.dm.GetDirectionMetadata(0)->azimuth[0] = kPi / 256.0f;
  st.dm.GetDirectionMetadata(0)->elevation[0] = -1.5707964f / 63.0f;
  st.Quantize();
  EXPECT_EQ(st.sample->bandCodes[1][3], 0xAB000000u | packBandCode(-256, 63, 255));
  EXPECT_EQ(bandCodeAzimuth(st.sample->bandCodes[1][3]), -256);
  EXPECT_EQ(bandCodeElevation(st.sample->bandCodes[1][3]), 63);
  EXPECT_EQ(bandCodeRatio(st.sample->bandCodes[1][3]), 255);
  EXPECT_EQ(bandCodeAzimuth(st.sample->bandCodes[0][0]), 1);
  EXPECT_EQ(bandCodeElevation(st.sample->bandCodes[0][0]), -1);
  // The sample refers to the caller's frame and does not copy it.
  EXPECT_EQ(st.sample->dynamicMetadata, &st.dm);

  // Frames larger than the sample's arrays stop at the arrays; smaller ones leave the rest.
  mdc::DynamicMetadata larger(40, 3);
  for (int d = 0; d < 3; ++d) std::fill(larger.GetDirectionMetadata(d)->ratio.begin(), larger.GetDirectionMetadata(d)->ratio.end(), 1.0f);
  // The frame has 40 bands and 3 directions but the sample has room for 4 and 2, so the loop
  // bounds must be the smaller of each pair.
  quantizeDynamicMeta(st.box, st.sample, &larger);
  EXPECT_EQ(bandCodeRatio(st.sample->bandCodes[1][3]), 255);
  mdc::DynamicMetadata smaller(2, 1);
  quantizeDynamicMeta(st.box, st.sample, &smaller);
  EXPECT_EQ(bandCodeRatio(st.sample->bandCodes[0][1]), 0);
  // Bands 2 and 3 of direction 0 and all of direction 1 lie outside the 2 by 1 frame, so they
  // still hold the 255 written from the larger frame.
  EXPECT_EQ(bandCodeRatio(st.sample->bandCodes[0][2]), 255);
  EXPECT_EQ(bandCodeRatio(st.sample->bandCodes[1][0]), 255);
  // A DirectionMetadata whose lists are shorter than the band count.
  st.dm.GetDirectionMetadata(0)->ratio.resize(1);
  // Direction 0 now has one ratio for four bands. No value is checked; the call just has to cope
  // with the short list, and the three calls after it with a null argument each.
  st.Quantize();
  quantizeDynamicMeta(nullptr, st.sample, &st.dm);
  quantizeDynamicMeta(st.box, nullptr, &st.dm);
  quantizeDynamicMeta(st.box, st.sample, nullptr);
}

// Quantises several frames through one sample, so each step also shows what is left from the frame
// before it.
TEST(SpacQuantize, FocusCodesFollowStatusAndTheBoxFlag) {
  spactest::StreamShape shape;
  shape.focus = true;
  spactest::EncoderStream st(shape);
  st.dm.SetDynamicFocusMetadata(mdc::DynamicFocusMetadata(-180.0f, 90.0f, 200.0f, 0.0f, 5.0f, vrprocessor::FocusMode::Mode1));
  st.Quantize();
  EXPECT_EQ(st.sample->extensionFlags, 0x8000);
  // The azimuth is kept as a 9-bit two's complement field: -180 is stored as 512 - 180 = 332 and
  // needs signExtend to read back as -180.
  EXPECT_EQ(signExtend(st.sample->focusAzimuth, 9), -180);
  EXPECT_EQ(st.sample->focusElevation, 90);
  EXPECT_EQ(st.sample->focusWidth, 127);
  EXPECT_EQ(st.sample->focusHeight, 0);
  EXPECT_EQ(st.sample->focusMode, 1);
  EXPECT_EQ(st.sample->focusGain, 127);

  // Status off: flag clear, codes of the last frame that had it on.
  mdc::DynamicFocusMetadata off(10.0f, 10.0f, 10.0f, 10.0f, 1.0f, vrprocessor::FocusMode::Mode0);
  off.SetFocusStatus(false);
  st.dm.SetDynamicFocusMetadata(off);
  st.Quantize();
  EXPECT_EQ(st.sample->extensionFlags, 0);
  EXPECT_EQ(signExtend(st.sample->focusAzimuth, 9), -180);
  EXPECT_EQ(st.sample->focusGain, 127);

  // Engine gain 2.5 maps to 1.0, code 64; the mode bit follows FocusMode 1 only.
  st.dm.SetDynamicFocusMetadata(mdc::DynamicFocusMetadata(1.0f, -1.0f, 90.0f, 180.0f, 2.5f, vrprocessor::FocusMode::Mode0));
  st.Quantize();
  EXPECT_EQ(st.sample->focusGain, 64);
  EXPECT_EQ(st.sample->focusMode, 0);
  EXPECT_EQ(st.sample->focusHeight, 127);

  // Without the box's focus flag the frame's focus is not quantised.
  spactest::EncoderStream plain(spactest::StreamShape{});
  // This frame's own focus status is on, as in the first frame above, so the cleared flag and the
  // zero azimuth come from the box alone. Both must be on for focus to be quantised.
  plain.dm.SetDynamicFocusMetadata(mdc::DynamicFocusMetadata(30.0f, 0.0f, 90.0f, 90.0f, 2.0f, vrprocessor::FocusMode::Mode1));
  plain.Quantize();
  EXPECT_EQ(plain.sample->extensionFlags, 0);
  EXPECT_EQ(plain.sample->focusAzimuth, 0);
}

TEST(SpacDequantize, StoredCodesBecomeValuesAndFocusIsRebuilt) {
  SPACSample* s = nullptr;
  // Not raw, so the sample brings its own dynamic metadata, whose float lists hold the stored
  // codes until they are dequantised.
  ASSERT_TRUE(createSpacSample(&s, 3, 1, false));
  mdc::DirectionMetadata* d = s->dynamicMetadata->GetDirectionMetadata(0);
  // Row 0 holds valid end codes. Row 1 is out of range and clamps to 255, -63 and 0. In row 2 NaN
  // becomes code 0, and fractions are cut off rather than rounded: 2.9 gives 2 and 128.7 gives
  // 128.
  const float stored[3][3] = {{-256.0f, 63.0f, 255.0f}, {1000.0f, -1000.0f, -5.0f}, {kNaN, 2.9f, 128.7f}};
  for (int b = 0; b < 3; ++b) {
    d->azimuth[b] = stored[b][0];
    d->elevation[b] = stored[b][1];
    d->ratio[b] = stored[b][2];
  }
  s->extensionFlags = 0x8000;
  // -200 in 9 bits is 312, or 0x138, and the spare bits make it 0xFF38. Only the low 9 bits may
  // count: they extend to -200, which then clamps to -180.
  s->focusAzimuth = static_cast<uint16_t>(0xFE00u | (static_cast<unsigned>(-200) & 0x1FFu));  // spare bits set
  s->focusElevation = -128;
  s->focusWidth = 127;
  s->focusHeight = 0;
  s->focusMode = 0;
  // Clamps to -127, which decodes to -2.0, and the engine scale of 5/2 turns that into the -5
  // expected below.
  s->focusGain = -128;
  // Works in place: the direction lists hold codes before the call and values after it, and the
  // codes are gone.
  dequantizeDynamicMeta(s);
  EXPECT_FLOAT_EQ(d->azimuth[0], paramMapSpacAziI2F(-256));
  EXPECT_FLOAT_EQ(d->elevation[0], paramMapSpacEleI2F(63));
  EXPECT_FLOAT_EQ(d->ratio[0], 1.0f);
  EXPECT_FLOAT_EQ(d->azimuth[1], paramMapSpacAziI2F(255));
  EXPECT_FLOAT_EQ(d->elevation[1], paramMapSpacEleI2F(-63));
  EXPECT_FLOAT_EQ(d->ratio[1], 0.0f);
  EXPECT_FLOAT_EQ(d->azimuth[2], 0.0f);
  EXPECT_FLOAT_EQ(d->elevation[2], paramMapSpacEleI2F(2));
  EXPECT_FLOAT_EQ(d->ratio[2], paramMapSpacRatioI2F(128));
  const mdc::DynamicFocusMetadata& f = s->dynamicMetadata->GetDynamicFocusMetadata();
  EXPECT_TRUE(f.GetFocusStatus());
  EXPECT_FLOAT_EQ(f.azimuth, -180.0f);
  EXPECT_FLOAT_EQ(f.elevation, -90.0f);
  EXPECT_FLOAT_EQ(f.sectorWidth, 180.0f);
  EXPECT_FLOAT_EQ(f.sectorHeight, 0.0f);
  EXPECT_FLOAT_EQ(f.gain, -5.0f);
  EXPECT_EQ(f.mode, vrprocessor::FocusMode::Mode0);

  // Without the focus flag the frame's focus record stays as it was.
  s->extensionFlags = 0;
  // A rebuilt record would now have gain 0, so the -5 that remains shows the focus fields were not
  // read.
  s->focusGain = 0;
  dequantizeDynamicMeta(s);
  EXPECT_FLOAT_EQ(s->dynamicMetadata->GetDynamicFocusMetadata().gain, -5.0f);
  dequantizeDynamicMeta(nullptr);
  freeSpacSample(s);
}

}  // namespace
