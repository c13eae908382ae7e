// The device registry: loading, failed loads, lookups and the load messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "logger_registry.h"
#include "tuning_test_util.h"
#include "tuningparametermanager.h"
#include "vekaudioencoder/tuning.h"

using namespace tuningtest;

namespace {

// Loads small JSON documents built with the tuningtest helpers into the process-wide
// TuningParameterManager and checks what lookups return afterwards. The registry tests share that
// one instance, so each begins with its own load, which replaces the devices left by the test
// before; the description is the one thing shown to outlive a load. This logger stores level and
// text in two parallel lists, so a failed load can be matched to its message. The last test leaves
// the registry aside and checks that device records copy deeply.
class RecordingLogger : public vekaudiocodec::Logger {
 public:
  void log(vekaudiocodec::LoggerLevel level, const char* text) override {
    levels.push_back(level);
    texts.emplace_back(text);
  }
  std::vector<int> levels;
  std::vector<std::string> texts;
};

TuningParameterManager& Registry() { return TuningParameterManager::getInstance(); }

bool Load(const std::string& text) { return Registry().loadTuningDocument(text.data(), text.size()); }

TEST(TuningRegistry, EmptyDocumentFailsAndLeavesTheRegistryEmpty) {
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("a"))})));
  EXPECT_EQ(Registry().deviceCount(), 1u);
  EXPECT_FALSE(Load(""));
  EXPECT_EQ(Registry().deviceCount(), 0u);
  EXPECT_FALSE(Registry().getDevice("a"));
}

TEST(TuningRegistry, LookupByUuidOrNicknameFirstMatchWins) {
  // The first device's nickname equals the second's uuid: the first answers.
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("shared", "u1")), Obj(DeviceMembers("second", "shared"))})));
  KubCaptureDevicePtr d = Registry().getDevice("shared");
  ASSERT_TRUE(d);
  // The uuid tells the two records apart: "u1" belongs to the first device, so the match came
  // through its nickname and not through the second device's uuid.
  EXPECT_STREQ(d->uuid, "u1");
  ASSERT_TRUE(Registry().getDevice("second"));
  EXPECT_STREQ(Registry().getDevice("second")->uuid, "shared");
  // Compares pointers, so both lookups must hand out the same record and not two equal copies.
  EXPECT_EQ(get_device_type("u1"), Registry().getDevice("shared"));
  EXPECT_FALSE(Registry().getDevice("SHARED"));
  std::vector<const char*> list = Registry().getDeviceList();
  ASSERT_EQ(list.size(), 2u);
  // The list holds nicknames in document order, not uuids.
  EXPECT_STREQ(list[0], "shared");
  EXPECT_STREQ(list[1], "second");
}

TEST(TuningRegistry, EmptyAndNullIdentifiersFindNothing) {
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("", ""))})));
  // The device with empty names is registered, so the null results below come from the identifiers
  // and not from an empty registry.
  EXPECT_EQ(Registry().deviceCount(), 1u);
  EXPECT_FALSE(Registry().getDevice(""));
  EXPECT_FALSE(Registry().getDevice(nullptr));
  EXPECT_FALSE(get_device_type(nullptr));
  EXPECT_EQ(Registry().getInitActions(""), nullptr);
  EXPECT_EQ(Registry().getPostCtrlActions(nullptr), nullptr);
}

TEST(TuningRegistry, ActionLookups) {
  Members withActions =
      Set(DeviceMembers("acts"), "actions", "{\"pre-init\":[\"p1\"],\"post-init\":[\"q1\",\"q2\"]}");
  // A repeated key in place of "actions" completes the count and leaves the device without an
  // ActionsControl.
  Members without = Add(Drop(DeviceMembers("none"), "actions"), "orientation", "0");
  ASSERT_TRUE(Load(Doc({Obj(withActions), Obj(without)})));
  BaseActions* init = Registry().getInitActions("acts");
  BaseActions* post = Registry().getPostCtrlActions("acts");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(post, nullptr);
  EXPECT_EQ(init->strings, (std::vector<std::string>{"p1"}));
  EXPECT_EQ(post->strings, (std::vector<std::string>{"q1", "q2"}));
  // The device itself is found, so a null action result does not mean that the device is missing.
  ASSERT_TRUE(Registry().getDevice("none"));
  EXPECT_EQ(Registry().getInitActions("none"), nullptr);
  EXPECT_EQ(Registry().getPostCtrlActions("none"), nullptr);
  EXPECT_EQ(Registry().getInitActions("missing"), nullptr);
}

// Dropping "uuid" leaves the second device with 13 members instead of 14. That device alone is
// skipped, and the load still succeeds because one device was accepted.
TEST(TuningRegistry, ValidDeviceThenWrongCountLoadsOne) {
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("good")), Obj(Drop(DeviceMembers("bad"), "uuid"))})));
  EXPECT_EQ(Registry().deviceCount(), 1u);
  EXPECT_TRUE(Registry().getDevice("good"));
  EXPECT_FALSE(Registry().getDevice("bad"));
}

TEST(TuningRegistry, FailedLoadsLeaveNothingAndLog) {
  RecordingLogger logger;
  ASSERT_TRUE(vekaudiocodec::register_logger(logger, vekaudiocodec::kLoggerLevelInfo));

  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("first"))})));
  // A syntax error after one valid device: false, nothing registered (the device the parser
  // appended before the error is removed), "Parsing error %i" at level 2.
  std::string broken = "{\"products\": [" + Obj(DeviceMembers("second")) + ", {\"nickname\" 1}]}";
  // The syntax error is the missing colon after the last object's key.
  EXPECT_FALSE(Load(broken));
  EXPECT_EQ(Registry().deviceCount(), 0u);
  // A failed load also discards the devices of the earlier successful load.
  EXPECT_FALSE(Registry().getDevice("first"));
  EXPECT_FALSE(Registry().getDevice("second"));
  // Exactly one message so far, so the successful load above logged nothing at this level.
  ASSERT_EQ(logger.texts.size(), 1u);
  EXPECT_EQ(logger.levels[0], 2);
  EXPECT_NE(logger.texts[0].find("Parsing error "), std::string::npos) << logger.texts[0];

  // A document without devices: "No devices found".
  EXPECT_FALSE(Load("{\"description\": \"none\", \"products\": []}"));
  ASSERT_EQ(logger.texts.size(), 2u);
  EXPECT_NE(logger.texts[1].find("No devices found"), std::string::npos) << logger.texts[1];

  // A termination error (a stand-alone count) reports the reader's code 16.
  EXPECT_FALSE(Load(Doc({Obj(Set(DeviceMembers(), "noisewind", "{}"))})));
  ASSERT_EQ(logger.texts.size(), 3u);
  EXPECT_NE(logger.texts[2].find("Parsing error 16"), std::string::npos) << logger.texts[2];

  // 100000 nested arrays: false without a crash.
  EXPECT_FALSE(Load("{\"products\":" + std::string(100000, '[')));
  EXPECT_EQ(Registry().deviceCount(), 0u);

  // The logger is a local object, so it is unregistered before it goes out of scope; later tests
  // load documents too.
  EXPECT_TRUE(vekaudiocodec::unregister_logger(logger));
}

TEST(TuningRegistry, DescriptionIsKeptWhenTheDocumentHasNone) {
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers())}, "first text")));
  EXPECT_EQ(Registry().getDescription(), "first text");
  // Assembled by hand because Doc() always writes a "description" member.
  ASSERT_TRUE(Load("{\"products\": [" + Obj(DeviceMembers()) + "]}"));
  EXPECT_EQ(Registry().getDescription(), "first text");
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers())}, "second text")));
  EXPECT_EQ(Registry().getDescription(), "second text");
}

// Lookups return shared ownership: the reload drops the record from the registry, while the held
// pointer keeps it and its strings alive.
TEST(TuningRegistry, HolderKeepsARecordAfterAReload) {
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("kept"))})));
  KubCaptureDevicePtr held = Registry().getDevice("kept");
  ASSERT_TRUE(Load(Doc({Obj(DeviceMembers("other"))})));
  EXPECT_FALSE(Registry().getDevice("kept"));
  ASSERT_TRUE(held);
  EXPECT_STREQ(held->nickname, "kept");
}

TEST(TuningRegistry, PublicLoader) {
  std::string doc = Doc({Obj(DeviceMembers("pub"))});
  EXPECT_TRUE(vekaudioencoder::loadTuningDocument(doc.data(), doc.size()));
  EXPECT_TRUE(Registry().getDevice("pub"));
  // A null buffer with a nonzero length is refused, and like other failed loads it empties the
  // registry, so "pub" is gone.
  EXPECT_FALSE(vekaudioencoder::loadTuningDocument(nullptr, 5));
  EXPECT_EQ(Registry().deviceCount(), 0u);
}

}  // namespace

namespace {

TEST(TuningRecords, DeviceRecordsCopyDeeply) {
  KubCaptureDevicePtr d = NewKubCaptureDevice();
  // Four bytes hold the three letters and the terminator, which the memcpy below brings along.
  d->uuid = static_cast<char*>(std::malloc(4));
  std::memcpy(d->uuid, "abc", 4);
  d->config.hptune = {1, 2};
  d->config.noisewind = std::make_shared<NoiseWindParameters>();
  KubCaptureDevice copy(*d);
  ASSERT_NE(copy.uuid, nullptr);
  EXPECT_NE(copy.uuid, d->uuid);
  EXPECT_STREQ(copy.uuid, "abc");
  // A string that was never set stays null in the copy and does not become an empty string.
  EXPECT_EQ(copy.nickname, nullptr);
  EXPECT_EQ(copy.config.hptune, d->config.hptune);
  ASSERT_TRUE(copy.config.noisewind);
  EXPECT_NE(copy.config.noisewind, d->config.noisewind);  // a duplicate, not a shared record
  EXPECT_FALSE(copy.config.soundsource);
  KubCaptureDevice assigned;
  // Assignment must duplicate as the copy constructor does: equal text in a separate buffer.
  assigned = copy;
  EXPECT_STREQ(assigned.uuid, "abc");
  EXPECT_NE(assigned.uuid, copy.uuid);
}

}  // namespace
