// Control events, the control-parameter text writer and its reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ctrltext_support.h"
#include "support/alloc_count.h"
#include "param_reader_v1.h"
#include "param_writer.h"
#include "vekaudiocodec/audio_meta_attributes.h"

namespace {

using namespace vekaudiocodec;
using paramfile::ParamEvent;
using vekaudioencoder::kControlValueDouble;
using vekaudioencoder::kControlValueInt;
using vekaudioencoder::kControlValueNone;

// The two null pointers stand where an event in a list has its frame counter and its list. Events
// made here can be serialised and validated alone, but have no position to be compared with.
ParamEvent plain(uint64_t frame, CodecControllerID id, uint32_t selector, vekaudioencoder::ControlValueType type,
                 int valueInt = 0, double valueDouble = 0.0) {
  return ParamEvent(frame, id, selector, type, valueInt, valueDouble, false, nullptr, nullptr);
}

// config points into this same object, so a copy would still refer to the members of the original;
// use it in place. The input and output fields have different values (4 and 2 channels, Int24 and
// Float), so swapped fields would change the expected line.
struct Text {
  vekaudioencoder::VekAudioEncoderInitConfig init = {4, "5.1", kSampleFormatInt24, 48000, 2, "stereo",
                                                     kSampleFormatFloat, "phone4mic"};
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {-7};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  Text() {
    config.initConfig = &init;
    config.codecConfig = &codec;
  }
};

TEST(ControlText, EventLines) {
  struct Case {
    ParamEvent event;
    const char* line;
  };
  // The cases fix the format at its edges. A mode value with a name is written as that name,
  // others such as 7 and -7 as plain numbers. Reals have six decimals, so 1e-7 becomes 0.000000.
  // The largest 64-bit frame number is written in full. An event that has no text form gives a
  // bare newline.
  const std::vector<Case> cases = {
      {plain(0, kControllerAgc, kValueAgcAuto, kControlValueNone), "frame: 0 event: kAgcAutoMode\n"},
      {plain(12, kControllerFocus, kStateFocusAzimuth, kControlValueDouble, 0, 30.0),
       "frame: 12 event: kFocusAzimuth value: 30.000000\n"},
      {plain(1, kControllerFocus, kStateFocusAzimuth, kControlValueDouble, 0, -90.0),
       "frame: 1 event: kFocusAzimuth value: -90.000000\n"},
      {plain(3, kControllerFocus, kStateFocusMode, kControlValueInt, static_cast<int>(kValueFocusOn)),
       "frame: 3 event: kFocusMode value: kFocusOnMode\n"},
      {plain(3, kControllerFocus, kStateFocusMode, kControlValueInt, 7), "frame: 3 event: kFocusMode value: 7\n"},
      {plain(3, kControllerFocus, kStateFocusMode, kControlValueInt, -7), "frame: 3 event: kFocusMode value: -7\n"},
      {plain(18446744073709551615ull, kControllerChannel, kStateChannelGain, kControlValueDouble, 0, 1e-7),
       "frame: 18446744073709551615 event: kChannelGain value: 0.000000\n"},
      {plain(0, kControllerCustom, kStateCustomMode, kControlValueInt, 1), "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.serializeEvent(), c.line);
    std::vector<std::string> lines;
    // add agrees with the serialised form: an event with a text appends exactly one line and
    // answers true, while the custom mode event answers false and leaves the vector empty.
    EXPECT_EQ(c.event.add(lines), std::string(c.line) != "\n");
    EXPECT_EQ(lines.size(), std::string(c.line) != "\n" ? 1u : 0u);
  }
}

// A refused set must leave the earlier value in place, so each group reads the value back after
// its refusals. The azimuth is still 0 after 181, NaN and an int were refused, and 180 itself is
// accepted.
TEST(ControlText, ValidatingSetters) {
  ParamEvent azimuth = plain(0, kControllerFocus, kStateFocusAzimuth, kControlValueDouble);
  EXPECT_FALSE(azimuth.setValueDouble(181.0));
  EXPECT_FALSE(azimuth.setValueDouble(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(azimuth.setValueInt(1));  // wrong type
  EXPECT_EQ(azimuth.getValueDouble(), 0.0);
  EXPECT_TRUE(azimuth.setValueDouble(180.0));
  EXPECT_EQ(azimuth.getValueDouble(), 180.0);
  ParamEvent wind = plain(0, kControllerWnr, kStateWnrToggle, kControlValueInt);
  EXPECT_TRUE(wind.setValueInt(static_cast<int>(kValueWnrOn)));
  EXPECT_FALSE(wind.setValueInt(2));
  EXPECT_EQ(wind.getValueInt(), static_cast<int>(kValueWnrOn));
  ParamEvent agc = plain(0, kControllerAgc, kValueAgcAuto, kControlValueNone);
  // Another selector is accepted only if it belongs to the event's controller. The limiter value
  // is an AGC one and is taken; the filter value is refused and the limiter stays.
  EXPECT_TRUE(agc.setSelectorId(kValueAgcLimiter));
  EXPECT_FALSE(agc.setSelectorId(kValueHpFilterLow));
  EXPECT_EQ(agc.getSelectorId(), kValueAgcLimiter);
  ParamEvent gain = plain(0, kControllerChannel, kStateChannelGain, kControlValueDouble);
  EXPECT_TRUE(gain.setValueDouble(-1e300));  // no range: anything goes
}

TEST(ControlText, ListInsertAndPending) {
  uint64_t counter = 0;
  std::vector<ParamEvent> list;
  // Events made here share one counter and one list, which is what lets an edit judge its position
  // among the others.
  auto at = [&](uint64_t frame, double v) {
    return ParamEvent(frame, kControllerFocus, kStateFocusGain, kControlValueDouble, 0, v, false, &counter, &list);
  };
  // Insertion is by frame number, and events of the same frame keep the order they were added in.
  // Value 5 comes last but has frame 4, so it lands between frames 3 and 5; the three events of
  // frame 5 stay 2, 3, 4. This gives 1, 5, 2, 3, 4.
  for (auto [frame, v] : std::vector<std::pair<uint64_t, double>>{{3, 1}, {5, 2}, {5, 3}, {5, 4}, {4, 5}}) {
    ParamEvent e = at(frame, v);
    ASSERT_TRUE(e.add(list));
  }
  std::vector<double> order;
  for (const ParamEvent& e : list) order.push_back(e.getValueDouble());
  EXPECT_EQ(order, (std::vector<double>{1, 5, 2, 3, 4}));
  ParamEvent unsupported(0, kControllerCustom, kStateCustomMode, kControlValueInt, 0, 0, false, &counter, &list);
  EXPECT_FALSE(unsupported.add(list));
  // The gain values 1 to 5 were accepted above and 9 is refused, so add validates the value and
  // not only the selector. Neither refusal changes the list, which still has five entries.
  ParamEvent refused = at(1, 9.0);
  EXPECT_FALSE(refused.add(list));
  EXPECT_EQ(list.size(), 5u);

  // Edit an event at frame 10 while the counter is 20.
  counter = 20;
  // The earlier events have frames 3 to 5 and would sort ahead of frame 10, so without the clear
  // list[0] would not be the event under test.
  list.clear();
  ParamEvent ten = at(10, 1.0);
  ASSERT_TRUE(ten.add(list));
  // Frame 10 has already been passed at counter 20 and no later gain event follows it, so the new
  // value is the one that should be in force now. It is marked pending to be applied.
  ASSERT_TRUE(list[0].setValueDouble(2.0));
  EXPECT_TRUE(list[0].isPending());
  ParamEvent fifteen = at(15, 3.0);
  ASSERT_TRUE(fifteen.add(list));
  // The gain event of frame 15 now lies between the edited one and the counter. Applying 2.5 at
  // this point would override the later value 3, so the edit clears the pending mark.
  ASSERT_TRUE(list[0].setValueDouble(2.5));
  EXPECT_FALSE(list[0].isPending());
}

TEST(ControlText, StaticLines) {
  Text t;
  ctrltext::RecordingObserver observer;
  vekaudioencoder::ParamWriter writer;
  // A writer without an observer reports success, so callers need not check whether recording is
  // on. The single block counted below shows that this call sent nothing.
  EXPECT_TRUE(writer.writeStaticConfig(t.config, true, "vekaudio"));  // no observer: nothing
  writer.observer = &observer;
  ASSERT_TRUE(writer.writeStaticConfig(t.config, true, "vekaudio"));
  ASSERT_EQ(observer.blocks.size(), 1u);
  // The order of the tokens differs from that of the struct. After the mode come input layout,
  // input format, input channels, output channels, output layout, device, output format, sample
  // rate, codec parameter and the flag passed to the call. Int24 is written as 2 and Float as 3.
  EXPECT_EQ(observer.blocks[0], "1\nvekaudio 5.1 2 4 2 stereo phone4mic 3 48000 -7 1\n");

  t.init.inputLayout = nullptr;
  t.init.outputLayout = "";
  t.init.deviceName = nullptr;
  t.config.codecConfig = nullptr;
  ASSERT_TRUE(writer.writeStaticConfig(t.config, false, nullptr));
  // A null name and an empty one are both written as null, as an empty token would shift the
  // fields behind it. A missing codec config counts as parameter 0.
  EXPECT_EQ(observer.blocks[1], "1\nnull null 2 4 2 null null 3 48000 0 0\n");

  // Names the reader could not read back as written are refused, and nothing is sent.
  const std::string name16(16, 'a');
  // The longest accepted names are 16 characters for the mode and the layouts and 40 for the
  // device. Longer ones are refused, and so are names with a space or tab, because the reader
  // splits the line at white space.
  const std::string name40(40, 'd');
  struct Case {
    const char* mode;
    const char* input;
    const char* output;
    const char* device;
    bool ok;
  };
  const std::vector<Case> cases = {
      {name16.c_str(), name16.c_str(), name16.c_str(), name40.c_str(), true},
      {"aaaaaaaaaaaaaaaaa", "x", "x", "x", false},
      {"x", "aaaaaaaaaaaaaaaaa", "x", "x", false},
      {"x", "x", "aaaaaaaaaaaaaaaaa", "x", false},
      {"x", "x", "x", "ddddddddddddddddddddddddddddddddddddddddd", false},
      {"two words", "x", "x", "x", false},
      {"x", "x", "x", "tab\there", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    t.init.inputLayout = c.input;
    t.init.outputLayout = c.output;
    t.init.deviceName = c.device;
    // Taken anew for each case, since an accepted line adds a block and a refused one must add
    // none.
    const size_t before = observer.blocks.size();
    EXPECT_EQ(writer.writeStaticConfig(t.config, false, c.mode), c.ok);
    EXPECT_EQ(observer.blocks.size(), before + (c.ok ? 1 : 0));
  }
  // The init config is required, unlike the codec config, which was null in the calls above.
  vekaudioencoder::VekAudioEncoderConfig noInit = {};
  EXPECT_FALSE(writer.writeStaticConfig(noInit, false, "x"));
  observer.accept = false;
  // The last case left a device name with a tab in it. Valid values are put back so that the
  // observer's refusal is the only reason left for the false result.
  t.init = {4, nullptr, kSampleFormatInt16, 48000, 2, nullptr, kSampleFormatInt16, nullptr};
  EXPECT_FALSE(writer.writeStaticConfig(t.config, false, "x"));
}

TEST(ControlText, FlushesAndRefusals) {
  ctrltext::RecordingObserver observer;
  vekaudioencoder::ParamWriter writer;
  writer.pendingLines = {"a\n"};
  // Without an observer the call succeeds but does nothing: the line stays pending and the frame
  // counter stays at 0.
  EXPECT_TRUE(writer.writeDynamicEvents());
  EXPECT_EQ(writer.frameCounter, 0u);
  EXPECT_EQ(writer.pendingLines.size(), 1u);
  writer.observer = &observer;
  writer.pendingLines = {"a\n", "b\n"};
  observer.accept = false;
  // The result is false if a line was refused, yet the second line is still offered. The observer
  // records what it is given even while it refuses, which is how both lines can be seen.
  EXPECT_FALSE(writer.writeDynamicEvents());
  EXPECT_EQ(observer.blocks, (std::vector<std::string>{"a\n", "b\n"}));  // goes on after a refusal
  EXPECT_TRUE(writer.pendingLines.empty());                             // not kept for a retry
  // The counter moves on in spite of the refusal. If it stood still, the events of later frames
  // would be written with frame numbers that are too low.
  EXPECT_EQ(writer.frameCounter, 1u);
  observer.accept = true;
  // A frame without pending lines sends no block but still counts, so the block count stays at 2.
  EXPECT_TRUE(writer.writeDynamicEvents());
  EXPECT_EQ(writer.frameCounter, 2u);
  EXPECT_EQ(observer.blocks.size(), 2u);

  Text t;
  ctrltext::RecordingObserver exported;
  vekaudioencoder::ControlParametersExportWriter exporter(&exported);
  // The export writer takes a finished list of events in one call, with no frame stepping; the
  // frame numbers come from the events themselves.
  ASSERT_TRUE(exporter.write(t.config, false, "vekaudio",
                             {plain(0, kControllerAgc, kValueAgcAuto, kControlValueNone),
                              plain(4, kControllerWnr, kStateWnrToggle, kControlValueInt, int(kValueWnrOff))}));
  EXPECT_EQ(exported.text(),
            "1\nvekaudio 5.1 2 4 2 stereo phone4mic 3 48000 -7 0\n"
            "frame: 0 event: kAgcAutoMode\nframe: 4 event: kWnrToggle value: kWnrOffValue\n");
  vekaudioencoder::ControlParametersExportWriter none(nullptr);
  EXPECT_TRUE(none.write(t.config, false, "vekaudio", {}));
}

// A small attribute store.
struct Store : vekaudiocodec::VekAudioMeta {
  // Only the latest key and value are kept, so the checks on this store see the last attribute
  // that was set.
  std::string key;
  int value = -1;
  bool setInt32Data(const char* k, int v) override {
    key = k;
    value = v;
    return true;
  }
  bool getInt32Data(const char*, int&) const override { return false; }
  bool setString(const char*, const char*) override { return false; }
  const char* getString(const char*) const override { return nullptr; }
  bool isReadOnly() const override { return false; }
};

// The file must be declared before the reader, because create already reads from it while the
// members are initialised. Tests then pass the same file to Init. The reader is null when the
// version line was refused, and the struct must not be copied, as both copies would destroy the
// same reader.
struct Read {
  explicit Read(const std::string& text) : file(text), reader(vekaudioencoder::ParamReader::create(&file)) {}
  ~Read() { vekaudioencoder::ParamReader::destroy(reader); }
  ctrltext::MemoryFileReader file;
  vekaudioencoder::ParamReader* reader;
};

// Ends in a newline, so tests can append event lines directly.
const std::string kStatic = "1\nvekaudio null 1 4 2 stereo null 1 48000 0 1\n";

TEST(ControlTextReader, StaticLine) {
  {
    Read r(kStatic);
    ASSERT_NE(r.reader, nullptr);
    ASSERT_TRUE(r.reader->Init(&r.file));
    vekaudioencoder::VekAudioEncoderInitConfig init = {};
    // Starts at 5 so that the 0 of the text is seen to be written and not just left over.
    vekaudioencoder::VekAudioEncoderCodecConfig codec = {5};
    EXPECT_STREQ(r.reader->getConfig()->setInitConfig(init, codec), "vekaudio");
    EXPECT_EQ(init.inputLayout, nullptr);
    EXPECT_EQ(init.deviceName, nullptr);
    EXPECT_STREQ(init.outputLayout, "stereo");
    EXPECT_EQ(init.sampleRate, 48000);
    EXPECT_EQ(init.inputChannels, 4);
    EXPECT_EQ(init.outputChannels, 2);
    EXPECT_EQ(init.inputFormat, kSampleFormatInt16);
    EXPECT_EQ(codec.codecParameter, 0);
    Store store;
    EXPECT_TRUE(r.reader->getConfig()->setInitMeta(&store));
    EXPECT_EQ(store.key, "binaural");
    EXPECT_EQ(store.value, 1);
    EXPECT_FALSE(r.reader->getConfig()->setInitMeta(nullptr));
  }
  // The version line must match exactly: signs, trailing characters and other numbers are refused.
  // With the empty string no version line is added, so the static line itself stands in its place
  // and create gives null for that too.
  for (const char* first : {"3\n", "0\n", "", "x\n", "1x\n", "+1\n", "2x\n"}) {
    Read r(std::string(first) + "vekaudio null 1 4 2 stereo null 1 48000 0 1\n");
    EXPECT_EQ(r.reader, nullptr) << first;
  }
  // Good lines with extra white space and an ignored twelfth token; refused lines.
  struct Case {
    const char* line;
    bool ok;
  };
  // Numbers must be plain decimals that fill the whole token and fit their range. The codec
  // parameter accepts -32768 and refuses 32768, a channel count of 70000 is too large, and so is a
  // sample rate of 4294967296. A line with ten tokens is refused, one with twelve is not.
  const std::vector<Case> cases = {
      {"vekaudio\tnull  1 4 2 stereo null 1 48000 0 1 extra", true},
      {"aaaaaaaaaaaaaaaa null 1 4 2 stereo null 1 48000 -32768 1", true},
      {"aaaaaaaaaaaaaaaaa null 1 4 2 stereo null 1 48000 0 1", false},
      {"vekaudio null 1 70000 2 stereo null 1 48000 0 1", false},
      {"vekaudio null 1 4x 2 stereo null 1 48000 0 1", false},
      {"vekaudio null 1 4 2 stereo null 1 48000 32768 1", false},
      {"vekaudio null 1 4 2 stereo null 1 4294967296 0 1", false},
      {"vekaudio null 1 4 2 stereo null 1 48000 0", false},
      {"vekaudio null 0x1 4 2 stereo null 1 48000 0 1", false},
      {"vekaudio null 1 4 2 stereo ddddddddddddddddddddddddddddddddddddddddd 1 48000 0 1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    Read r("1\n" + std::string(c.line) + "\nframe: 0 event: kAgcAutoMode\n");
    ASSERT_NE(r.reader, nullptr);
    EXPECT_EQ(r.reader->Init(&r.file), c.ok) << c.line;
    // The event line after the static line is valid in every case. It must not be loaded when the
    // static line was refused, so the size stays 0.
    EXPECT_EQ(r.reader->size(), c.ok ? 1u : 0u) << c.line;
  }
}

// Encoder attributes that change the coded stream: none gives today's version-1 text; any makes a
// version-2 text whose attribute line a reader sets again on a new encoder's store. A reader that
// knows only version 1 refuses it by its version line.
TEST(ControlTextReader, AttributeLinesRoundTrip) {
  using vekaudioencoder::StreamAttributes;
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, int32_t>> attributes;  // key index, value
    const char* attributeLine;                           // null: a version-1 text
  };
  // Whether an attribute was added decides the version, not its value: version=0 still makes a
  // version-2 text, while an empty set does not. The first member of each pair is an index into
  // kStreamAttributeKeys.
  const std::vector<Case> cases = {
      {"defaults", {}, nullptr},
      {"metadata version 0", {{0, 0}}, "attributes: version=0"},
      {"all four", {{0, 2}, {1, 0}, {2, 1}, {3, 1}},
       "attributes: version=2 payload-compensation=0 encode-processor-output=1 vek-decoder-config=1"},
      {"a negative value", {{0, -1}}, "attributes: version=-1"},
  };
  const std::string staticLine = "vekaudio 5.1 2 4 2 stereo phone4mic 3 48000 -7 0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamAttributes attributes;
    for (const auto& a : c.attributes) attributes.add(a.first, a.second);
    Text t;
    ctrltext::RecordingObserver observer;
    vekaudioencoder::ParamWriter writer;
    writer.observer = &observer;
    ASSERT_TRUE(writer.writeStaticConfig(t.config, false, "vekaudio", attributes));
    // Put in directly, without a dispatcher, so that an event line follows the header. Reading it
    // back shows that the reader uses up the attribute line and does not take it for an event, or
    // an event for it.
    writer.pendingLines = {"frame: 0 event: kAgcAutoMode\n"};
    ASSERT_TRUE(writer.writeDynamicEvents());
    const std::string expected = c.attributeLine == nullptr
                                     ? "1\n" + staticLine + "\n"
                                     : "2\n" + staticLine + "\n" + c.attributeLine + "\n";
    EXPECT_EQ(observer.text(), expected + "frame: 0 event: kAgcAutoMode\n");

    Read r(observer.text());
    ASSERT_NE(r.reader, nullptr);
    ASSERT_TRUE(r.reader->Init(&r.file));
    EXPECT_EQ(r.reader->size(), 1u) << "the event line after the attribute line";
    vekaudiocodec::VekAudioMetaAttributes store;
    ASSERT_TRUE(r.reader->getConfig()->setInitMeta(&store));
    int value = -100;
    EXPECT_TRUE(store.getInt32Data("binaural", value));
    EXPECT_EQ(value, 0);
    // Goes over all known keys and not only the ones written, because an attribute missing from
    // the text must stay unset in the store and not appear with a default. The -100 is a value
    // that no case writes.
    for (size_t k = 0; k < vekaudioencoder::kStreamAttributeCount; ++k) {
      const char* key = vekaudioencoder::kStreamAttributeKeys[k];
      const auto it = std::find_if(c.attributes.begin(), c.attributes.end(),
                                   [k](const std::pair<size_t, int32_t>& a) { return a.first == k; });
      value = -100;
      EXPECT_EQ(store.getInt32Data(key, value), it != c.attributes.end()) << key;
      if (it != c.attributes.end()) {
        EXPECT_EQ(value, it->second) << key;
      }
    }
  }

  // Attribute lines the reader refuses: it cannot set them again, so it re-creates nothing.
  const std::vector<std::string> refused = {
      "",
      "frame: 0 event: kAgcAutoMode",
      "attribute: version=0",
      "attributes: colour=1",
      "attributes: version",
      "attributes: version=",
      "attributes: version=0x1",
      "attributes: version=1 version=0",
      "attributes: version=0 vek-decoder-config=+1",
      "attributes: =1",
      "attributes: Version=0",
  };
  for (const std::string& line : refused) {
    Read r("2\n" + staticLine + "\n" + line + "\nframe: 0 event: kAgcAutoMode\n");
    ASSERT_NE(r.reader, nullptr);
    EXPECT_FALSE(r.reader->Init(&r.file)) << line;
    EXPECT_EQ(r.reader->size(), 0u) << line;
  }
  {
    // Here the text ends after the static line. The version number promises an attribute line, so
    // its absence is an error and not an empty set.
    Read r("2\n" + staticLine + "\n");
    ASSERT_NE(r.reader, nullptr);
    EXPECT_FALSE(r.reader->Init(&r.file)) << "a version-2 text without its attribute line";
  }
  // An attribute line alone, without keys, sets nothing but binaural.
  Read r("2\n" + staticLine + "\nattributes:\n");
  ASSERT_NE(r.reader, nullptr);
  ASSERT_TRUE(r.reader->Init(&r.file));
  vekaudiocodec::VekAudioMetaAttributes store;
  EXPECT_TRUE(r.reader->getConfig()->setInitMeta(&store));
  int value = 0;
  EXPECT_FALSE(store.getInt32Data("version", value));
}

TEST(ControlTextReader, EventLines) {
  struct Case {
    const char* line;
    bool added;
    uint64_t frame;
    uint32_t selector;
    int valueInt;
    double valueDouble;
  };
  // Labels may come in any order, and of a repeated label the first counts. Exactly one space
  // follows a label, so a second one makes its token empty, while extra spaces before a label do
  // no harm. Values are not checked against a control's range: an azimuth of 1500 is added here
  // although setValueDouble refuses 181.
  const std::vector<Case> cases = {
      {"frame: 7 event: kWnrToggle value: kWnrOnValue", true, 7, kStateWnrToggle, int(kValueWnrOn), 0},
      {"frame: 7 event: kWnrToggle", false, 0, 0, 0, 0},
      {"event: kAgcAutoMode frame: 9", true, 9, kValueAgcAuto, 0, 0},
      {"value: 12.5 event: kFocusGain frame: 2", true, 2, kStateFocusGain, 0, 12.5},
      {"frame: 1 event: kBogus", false, 0, 0, 0, 0},
      {"frame: 1x event: kAgcAutoMode", false, 0, 0, 0, 0},
      {"frame: -3 event: kAgcAutoMode", false, 0, 0, 0, 0},
      {"frame: +3 event: kAgcAutoMode", false, 0, 0, 0, 0},
      {"frame: 99999999999999999999999 event: kAgcAutoMode", false, 0, 0, 0, 0},
      {"frame: 18446744073709551615 event: kAgcAutoMode", true, 18446744073709551615ull, kValueAgcAuto, 0, 0},
      {"frame: 18446744073709551616 event: kAgcAutoMode", false, 0, 0, 0, 0},
      {"frame: 2 event: kFocusAzimuth value: abc", false, 0, 0, 0, 0},
      {"frame: 2 event: kFocusAzimuth value: 1.5e3", true, 2, kStateFocusAzimuth, 0, 1500.0},
      {"frame: 2 event: kFocusAzimuth value: 1.5x", false, 0, 0, 0, 0},
      {"frame: 3 event: kFocusMode value: 12abc", false, 0, 0, 0, 0},
      {"frame: 3 event: kFocusMode value: 4294967296", false, 0, 0, 0, 0},
      {"frame: 3 event: kFocusMode value: -7", true, 3, kStateFocusMode, -7, 0},
      {"frame:  3 event: kAgcAutoMode", false, 0, 0, 0, 0},  // the frame token is empty
      {"frame: 3 event:  kAgcAutoMode", false, 0, 0, 0, 0},
      {"frame: 3  event: kAgcAutoMode", true, 3, kValueAgcAuto, 0, 0},
      {"frame: 4 event: kFocusGain value: 1 value: 2", true, 4, kStateFocusGain, 0, 1.0},
      {"frame: 4 frame: 5 event: kAgcOffMode", true, 4, kValueAgcOff, 0, 0},
      {"frame:", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new reader for each line, so the size tells whether this line was added. ParseLine works
    // without Init, so no static line is needed.
    vekaudioencoder::ParamReaderV1 reader;
    reader.ParseLine(c.line);
    ASSERT_EQ(reader.size(), c.added ? 1u : 0u);
    if (!c.added) continue;
    const paramfile::ParamEvent& e = reader.getEvents()[0];
    EXPECT_EQ(e.getFramePosition(), c.frame);
    EXPECT_EQ(e.getSelectorId(), c.selector);
    EXPECT_EQ(e.getValueInt(), c.valueInt);
    EXPECT_EQ(e.getValueDouble(), c.valueDouble);
    EXPECT_FALSE(e.isPending());
  }
  // nan and inf are reals; the control refuses what it refuses at replay.
  vekaudioencoder::ParamReaderV1 reader;
  reader.ParseLine("frame: 1 event: kChannelGain value: nan");
  // Frame 0 comes after frame 1 and stays there, because parsing appends, whereas ParamEvent::add
  // inserts by frame number.
  reader.ParseLine("frame: 0 event: kChannelGain value: -inf");
  ASSERT_EQ(reader.size(), 2u);
  EXPECT_TRUE(std::isnan(reader.getEvents()[0].getValueDouble()));
  EXPECT_EQ(reader.getEvents()[1].getValueDouble(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(reader.getEvents()[1].getFramePosition(), 0u);  // text order kept, not re-sorted
}

// Counts the sets that reach it.
struct CountingControl : vekaudiocodec::AudioControl {
  // One tag per set, so a test can check both order and overload: k with the selector for a set
  // without a value, v for a real, i for an int, 2d and 2i for the forms with an index. Reals are
  // cut to whole numbers, so tests should use gains that differ in their whole part.
  std::vector<std::string> calls;
  // Answers 0, so to the reader each set looks accepted.
  AudioCodecError note(std::string s) {
    calls.push_back(std::move(s));
    return 0;
  }
  AudioCodecError setState(CodecControllerID, double) override { return note("d"); }
  AudioCodecError setState(CodecControllerID, unsigned int k) override { return note("k" + std::to_string(k)); }
  AudioCodecError setState(CodecControllerID, unsigned int, double v) override {
    return note("v" + std::to_string(static_cast<int>(v)));
  }
  AudioCodecError setState(CodecControllerID, unsigned int, int v) override { return note("i" + std::to_string(v)); }
  AudioCodecError setState(CodecControllerID, unsigned int, unsigned int, double) override { return note("2d"); }
  AudioCodecError setState(CodecControllerID, unsigned int, unsigned int, int) override { return note("2i"); }
  AudioCodecError getState(CodecControllerID, double&) override { return 0; }
  AudioCodecError getState(CodecControllerID, unsigned int&) override { return 0; }
  AudioCodecError getState(CodecControllerID, unsigned int, double&) override { return 0; }
  AudioCodecError getState(CodecControllerID, unsigned int, int&) override { return 0; }
  AudioCodecError getState(CodecControllerID, unsigned int, unsigned int, double&) override { return 0; }
  AudioCodecError getState(CodecControllerID, unsigned int, unsigned int, int&) override { return 0; }
};

TEST(ControlTextReader, ReplayStepsJumpsAndEdits) {
  Read r(kStatic + "frame: 0 event: kFocusGain value: 1\nframe: 0 event: kFocusGain value: 2\n"
                   "frame: 5 event: kFocusGain value: 3\n");
  ASSERT_TRUE(r.reader->Init(&r.file));
  CountingControl control;
  // A plain call applies the events of the current frame in text order and then moves on by one.
  // Both gains belong to frame 0, so both are sent; the next call is for frame 1 and sends
  // nothing.
  r.reader->setDynamicEvents(&control);
  EXPECT_EQ(control.calls, (std::vector<std::string>{"v1", "v2"}));
  r.reader->setDynamicEvents(&control);
  EXPECT_EQ(control.calls.size(), 2u);
  control.calls.clear();
  // A jump starts again at the first event, whatever the counter was, and stops before its target.
  // The two sets of frame 0 are repeated, the one at frame 5 is not, and the counter stands at 5
  // so that the next plain call sends it.
  r.reader->setDynamicEvents(&control, 5);
  EXPECT_EQ(control.calls, (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(r.reader->getFrameCount(), 5u);
  control.calls.clear();
  r.reader->setDynamicEvents(&control);
  EXPECT_EQ(control.calls, (std::vector<std::string>{"v3"}));

  // Edits: an event behind the counter is pending and applied by the next step; one ahead waits.
  r.reader->resetFrameCount();
  // Brings the counter to 10, past the three parsed events. Their sets are then cleared from the
  // record, so only the effects of the edits are counted below.
  r.reader->setDynamicEvents(&control, 10);
  control.calls.clear();
  EXPECT_TRUE(r.reader->add(3, kControllerAgc, kValueAgcUser));
  EXPECT_TRUE(r.reader->add(12, kControllerWnr, kStateWnrToggle, static_cast<int>(kValueWnrOn)));
  // These three are refused for different reasons: a focus value without a selector, a gain out of
  // range, and a filter selector on the AGC controller. The size of 5 is the three parsed events
  // and the two accepted additions.
  EXPECT_FALSE(r.reader->add(1, kControllerFocus, 1.0));
  EXPECT_FALSE(r.reader->add(1, kControllerFocus, kStateFocusGain, 9.0));
  EXPECT_FALSE(r.reader->add(1, kControllerAgc, kValueHpFilterLow));
  ASSERT_EQ(r.reader->size(), 5u);
  // The event added at frame 3 lies behind the counter and would not be reached by stepping, so it
  // is pending and is sent with frame 10.
  r.reader->setDynamicEvents(&control);  // frame 10
  EXPECT_EQ(control.calls, (std::vector<std::string>{"k" + std::to_string(kValueAgcUser)}));
  r.reader->setDynamicEvents(&control);  // 11
  r.reader->setDynamicEvents(&control);  // 12
  EXPECT_EQ(control.calls.back(), "i" + std::to_string(static_cast<int>(kValueWnrOn)));
  // Two sets over frames 10, 11 and 12 show that the pending event was sent once and not repeated
  // by the later steps.
  EXPECT_EQ(control.calls.size(), 2u);

  // Five events have the indices 0 to 4, so 5 is just past the end; at gives null and erase gives
  // false.
  EXPECT_EQ(r.reader->at(5), nullptr);
  EXPECT_FALSE(r.reader->erase(5));
  EXPECT_TRUE(r.reader->erase(0));
  EXPECT_EQ(r.reader->size(), 4u);
  // After the first event is erased, the second gain event of frame 0 moves to the front. The
  // pointer refers to the stored event and not to a copy, so the edit through it shows in
  // getEvents.
  vekaudioencoder::ControlEvent* e = r.reader->at(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->getFramePosition(), 0u);
  EXPECT_TRUE(e->setValueDouble(4.5));
  EXPECT_EQ(r.reader->getEvents()[0].getValueDouble(), 4.5);
}

// The per-frame calls of frames without events allocate nothing.
TEST(ControlTextReader, FramesWithoutEventsAllocateNothing) {
#ifndef VEK_TEST_COUNTS_ALLOCATIONS
  GTEST_SKIP() << "allocation hooks need the sanitizer build";
#else
  // The event at frame 900 lies beyond the frames stepped here, so the reader still has one ahead
  // of it and is not simply at its end.
  Read r(kStatic + "frame: 2 event: kFocusGain value: 1\nframe: 900 event: kAgcAutoMode\n");
  ASSERT_TRUE(r.reader->Init(&r.file));
  CountingControl control;
  // Room is reserved here and for the observer's blocks, so the helpers' own vectors do not have
  // to grow while allocations are counted.
  control.calls.reserve(8);
  ctrltext::RecordingObserver observer;
  observer.blocks.reserve(8);
  vekaudioencoder::ParamWriter writer;
  writer.observer = &observer;
  // The jump sends the event of frame 2 before counting starts, since recording that set may
  // allocate.
  r.reader->setDynamicEvents(&control, 3);
  testsupport::AllocationCounter counter;
  for (int frame = 3; frame < 100; ++frame) {
    r.reader->setDynamicEvents(&control);
    EXPECT_TRUE(writer.writeDynamicEvents());
  }
  EXPECT_EQ(counter.Stop(), 0);
  // Frames 3 to 99 make 97 calls. The writer takes no part in the reader's jump, so its counter
  // started from 0.
  EXPECT_EQ(writer.frameCounter, 97u);
  EXPECT_EQ(control.calls.size(), 1u);  // the jump's frame-2 event only
#endif
}

}  // namespace
