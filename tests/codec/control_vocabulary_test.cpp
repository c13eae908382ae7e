// Codec control vocabulary.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control_tables.h"
#include "vekaudiocodec/audio_control.h"

namespace vekaudiocodec {
namespace {

using vekaudioencoder::ControlValueType;

// Pins the packing order: the first character lands in bits 31 to 24 and the fourth in bits 7 to
// 0. 'a' is 0x61, 'g' 0x67, 'c' 0x63 and 'C' 0x43, so "agcC" must give 0x61676343. The literal
// fixes one code by hand, and the loop then checks the nine controller identifiers against their
// text.
TEST(ControlVocabulary, FourCharacterCodesPackFirstCharacterHighest) {
  static_assert(fourcc("agcC") == 0x61676343u, "'agcC'");
  EXPECT_EQ(static_cast<uint32_t>(kControllerAgc), 0x61676343u);
  const struct {
    CodecControllerID id;
    const char* code;
  } controllers[] = {
      {kControllerAgc, "agcC"},      {kControllerChannel, "choC"},    {kControllerListener, "lisC"},
      {kControllerFocus, "focC"},    {kControllerSourceFlip, "fliC"}, {kControllerSourceOrientation, "oriC"},
      {kControllerHpFilter, "hpfC"}, {kControllerWnr, "wnrC"},        {kControllerCustom, "cusC"}};
  for (const auto& c : controllers) {
    // The shift is spelled out here instead of calling fourcc, so a wrong fourcc cannot agree with
    // itself. Going through uint8_t first stops a negative char from spreading its sign into the
    // higher bytes; widening to uint32_t before the shift keeps the top byte out of a signed int.
    const uint32_t expected = (uint32_t(uint8_t(c.code[0])) << 24) | (uint32_t(uint8_t(c.code[1])) << 16) |
                              (uint32_t(uint8_t(c.code[2])) << 8) | uint32_t(uint8_t(c.code[3]));
    EXPECT_EQ(static_cast<uint32_t>(c.id), expected) << c.code;
  }
  static_assert(sizeof(CodecControllerID) == 4, "32-bit enumeration");
}

// One expected row of the name table. The codes are kept as text and packed by code(), and the
// type is the plain number of the ControlValueType, so renumbering that enumeration fails the
// test.
struct NameRow {
  const char* name;
  const char* valueId;
  int type;
  const char* controller;
};

const std::vector<NameRow>& partRows() {
  static const std::vector<NameRow> rows = {
      {"kFocusOnMode", "fom1", 1, "focC"},
      {"kFocusOffMode", "fom0", 1, "focC"},
      {"kFocusMode", "focm", 1, "focC"},
      {"kFocusAzimuth", "foca", 2, "focC"},
      {"kFocusElevation", "foce", 2, "focC"},
      {"kFocusGain", "focg", 2, "focC"},
      {"kFocusSectorWidth", "focw", 2, "focC"},
      {"kFocusSectorHeight", "foch", 2, "focC"},
      {"kAgcOffMode", "agco", 0, "agcC"},
      {"kAgcLimiterMode", "agcl", 0, "agcC"},
      {"kAgcUserMode", "agcu", 0, "agcC"},
      {"kAgcAutoMode", "agca", 0, "agcC"},
      {"kHpFilterCutoffOffMode", "hpfo", 0, "hpfC"},
      {"kHpFilterCutoffLowMode", "hpfl", 0, "hpfC"},
      {"kHpFilterCutoffMidMode", "hpfm", 0, "hpfC"},
      {"kHpFilterCutoffHighMode", "hpfh", 0, "hpfC"},
      {"kChannelGain", "chcg", 2, "choC"},
      {"kWnrToggle", "wnrt", 1, "wnrC"},
      {"kWnrOnValue", "wnr1", 1, "wnrC"},
      {"kWnrOffValue", "wnr0", 1, "wnrC"},
  };
  return rows;
}

// Packs a code independently of fourcc: "foca" becomes 0x666F6361. It reads exactly four
// characters without looking for a terminator, so a shorter string must not be passed.
uint32_t code(const char* c) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

TEST(ControlVocabulary, EveryControlNameResolves) {
  // Equal sizes make the comparison work both ways: the loop finds a lost or altered name, and
  // this line finds an entry added to the table without a row here.
  EXPECT_EQ(controlNameTable().size(), partRows().size());
  for (const NameRow& row : partRows()) {
    const ControlNameEntry* entry = findControlByName(row.name);
    ASSERT_NE(entry, nullptr) << row.name;
    EXPECT_EQ(entry->valueId, code(row.valueId)) << row.name;
    EXPECT_EQ(static_cast<int>(entry->type), row.type) << row.name;
    EXPECT_EQ(static_cast<uint32_t>(entry->controller), code(row.controller)) << row.name;
    // The std::string lookup must return the same address as the const char* one, not merely an
    // equal entry.
    EXPECT_EQ(findControlByName(std::string(row.name)), entry);
  }
}

// Near misses of real names: wrong case, a lost prefix, a trailing blank and an extra character.
// "foca" is the value identifier of kFocusAzimuth, which shows that the lookup by name does not
// accept identifiers.
TEST(ControlVocabulary, UnknownNamesDoNotResolve) {
  for (const char* name : {"", "kFocusazimuth", "FocusAzimuth", "kFocusAzimuth ", "kAgcAutoMode2", "foca"}) {
    EXPECT_EQ(findControlByName(name), nullptr) << '"' << name << '"';
  }
  EXPECT_EQ(findControlByName(static_cast<const char*>(nullptr)), nullptr);
}

TEST(ControlVocabulary, EveryValueIdentifierFindsItsRowBackwards) {
  std::set<uint32_t> ids;
  for (const NameRow& row : partRows()) {
    // Starts zeroed, so the valueId comparison below proves that the lookup filled the entry as
    // well as returning the name.
    ControlNameEntry entry{};
    const char* name = findControlByValueId(code(row.valueId), &entry);
    ASSERT_NE(name, nullptr) << row.valueId;
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(entry.valueId, code(row.valueId));
    ids.insert(code(row.valueId));
  }
  EXPECT_EQ(ids.size(), partRows().size());  // no two rows share a value identifier
  // "chcm" is a real state key, kStateChannelMute, but has no row in the name table, so the
  // backward lookup must answer null for it just as for 0.
  EXPECT_EQ(findControlByValueId(fourcc("chcm")), nullptr);
  EXPECT_EQ(findControlByValueId(0), nullptr);
}

// Compares the whole table, so an extra key or an extra value fails like a missing one. The keys
// are of two kinds: agcC and hpfC are controller identifiers, while focm and wnrt are value
// identifiers from the name table.
TEST(ControlVocabulary, AllowedValueTable) {
  const ControlValueTable expected = {
      {code("agcC"), {code("agco"), code("agcl"), code("agca"), code("agcu")}},
      {code("hpfC"), {code("hpfo"), code("hpfl"), code("hpfm"), code("hpfh")}},
      {code("focm"), {code("fom1"), code("fom0")}},
      {code("wnrt"), {code("wnr1"), code("wnr0")}},
  };
  EXPECT_EQ(controlValueTable(), expected);
}

TEST(ControlVocabulary, RangeTable) {
  const struct {
    const char* key;
    double minimum;
    double maximum;
  } expected[] = {{"foca", -180, 180}, {"foce", -90, 90}, {"focg", 0, 5}, {"focw", 0, 360}, {"foch", 0, 180}};
  // With five keys looked up below, this size leaves room for no other range. The channel gain
  // "chcg" has the same type 2 as these focus values but therefore has no entry here.
  ASSERT_EQ(controlRangeTable().size(), 5u);
  for (const auto& e : expected) {
    const auto it = controlRangeTable().find(code(e.key));
    ASSERT_NE(it, controlRangeTable().end()) << e.key;
    EXPECT_EQ(it->second.minimum, e.minimum) << e.key;
    EXPECT_EQ(it->second.maximum, e.maximum) << e.key;
  }
}

// Most of these codes have no row in the name table, so the tests above would not notice a change
// to them.
TEST(ControlVocabulary, StateKeysAndValueCodes) {
  EXPECT_EQ(kStateFocusAzimuth, code("foca"));
  EXPECT_EQ(kStateFocusBeamCount, code("focb"));
  EXPECT_EQ(kStateChannelMute, code("chcm"));
  EXPECT_EQ(kValueChannelMuted, code("chmm"));
  EXPECT_EQ(kValueChannelUnmuted, code("chmu"));
  EXPECT_EQ(kStateCustomMode, code("cusm"));
  EXPECT_EQ(kValueCustomMode2, code("cus2"));
  EXPECT_EQ(kStateOrientationYaw, code("oriy"));
  EXPECT_EQ(kStateOrientationPitch, code("orip"));
  EXPECT_EQ(kStateOrientationRoll, code("orir"));
  EXPECT_EQ(kValueFlipOriginal, code("flor"));
  EXPECT_EQ(kValueFlipInverted, code("floi"));
}

// The interface: a call with a value code picks the unsigned overload, a real the double one.
class RecordingControl : public AudioControl {
 public:
  // The overloads return the distinct numbers 1 to 12, so the returned value tells which one the
  // compiler chose.
  AudioCodecError setState(CodecControllerID, double) override { return last = 1; }
  AudioCodecError setState(CodecControllerID, unsigned int) override { return last = 2; }
  AudioCodecError setState(CodecControllerID, unsigned int, double) override { return last = 3; }
  AudioCodecError setState(CodecControllerID, unsigned int, int) override { return last = 4; }
  AudioCodecError setState(CodecControllerID, unsigned int, unsigned int, double) override {
    return last = 5;
  }
  AudioCodecError setState(CodecControllerID, unsigned int, unsigned int, int) override { return last = 6; }
  AudioCodecError getState(CodecControllerID, double&) override { return last = 7; }
  AudioCodecError getState(CodecControllerID, unsigned int&) override { return last = 8; }
  AudioCodecError getState(CodecControllerID, unsigned int, double&) override { return last = 9; }
  AudioCodecError getState(CodecControllerID, unsigned int, int&) override { return last = 10; }
  AudioCodecError getState(CodecControllerID, unsigned int, unsigned int, double&) override {
    return last = 11;
  }
  AudioCodecError getState(CodecControllerID, unsigned int, unsigned int, int&) override { return last = 12; }
  int last = 0;
};

TEST(ControlVocabulary, AudioControlOverloads) {
  RecordingControl control;
  AudioControl& c = control;
  EXPECT_EQ(c.setState(kControllerAgc, kValueAgcAuto), 2);
  EXPECT_EQ(c.setState(kControllerFocus, kStateFocusAzimuth, 30.0), 3);
  // The cast selects the int overload. An unsigned third argument would convert equally well to
  // double and to int, and the call would be ambiguous.
  EXPECT_EQ(c.setState(kControllerFocus, kStateFocusMode, static_cast<int>(kValueFocusOn)), 4);
  EXPECT_EQ(c.setState(kControllerFocus, 0u, kStateFocusGain, 2.0), 5);
  // A non-const reference does not bind to a variable of another arithmetic type, so the declared
  // type of the variable picks the getter: int here gives 10, unsigned int below gives 8.
  int v = 0;
  EXPECT_EQ(c.getState(kControllerFocus, kStateFocusBeamCount, v), 10);
  unsigned int u = 0;
  EXPECT_EQ(c.getState(kControllerAgc, u), 8);
}

}  // namespace
}  // namespace vekaudiocodec
