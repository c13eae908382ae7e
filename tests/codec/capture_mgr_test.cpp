// The capture device processing table: every chain of the table for every kind of device, with
// binaural metadata on and off, for one and two output channels, and the exact debug messages.
#include "capture_mgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encoder_attributes.h"
#include "logger_registry.h"
#include "phone_fixture.h"

namespace {

using vekaudiocodec::kLoggerLevelDebug;
using vekaudiocodec::Logger;
using vekaudiocodec::LoggerLevel;
using vekaudioencoder::VekAudioEncoderAttributes;
using vraudio::CaptureDeviceManager;
using vraudio::EncodingMode;
using vrprocessor::ProcessorType;
using Messages = std::vector<std::pair<LoggerLevel, std::string>>;

constexpr char kUnknown[] = "Capture manager: Unknown device ID";
constexpr char kNoBinaural[] = "Capture manager: Binaural meta not supported";

class CapturingLogger : public Logger {
 public:
  void log(LoggerLevel level, const char* text) override { messages.emplace_back(level, text); }
  Messages messages;
};

// Registers a capturing logger for debug and info messages while it lives.
class LogCapture {
 public:
  LogCapture() { registered_ = vekaudiocodec::register_logger(logger_, ~0ul); }
  ~LogCapture() {
    if (registered_) vekaudiocodec::unregister_logger(logger_);
  }
  bool registered() const { return registered_; }
  Messages take() { return std::exchange(logger_.messages, {}); }

 private:
  CapturingLogger logger_;
  bool registered_ = false;
};

// The two registry documents: the fixture as committed, and a variant in which "yr1" is a
// type-2 device, "wexol360p1" has the unknown type 7 and "phone3mic" the type -1.
enum class Doc { Fixture, Variant };

bool LoadDoc(Doc doc) {
  phonefixture::PhoneFixture f;
  if (doc == Doc::Variant) {
    auto type = [](int t) {
      return [t](rapidjson::Value& device, phonefixture::Allocator& a) { phonefixture::SetInt(device, "devicetype", t, a); };
    };
    f.Edit(type(2), "yr1").Edit(type(7), "wexol360p1").Edit(type(-1), "phone3mic");
  }
  return f.ok() && f.Load();
}

struct Device {
  Doc doc;
  const char* name;
  int type;  // as the loaded document gives it; kUnregistered for a name it lacks
};
constexpr int kUnregistered = 1000;

const std::vector<Device>& Devices() {
  static const std::vector<Device> devices = {
      {Doc::Fixture, "phone3mic", 0},      {Doc::Fixture, "phone4mic", 0}, {Doc::Fixture, "yr1", 1},
      {Doc::Fixture, "wexol360p1", 1},     {Doc::Variant, "yr1", 2},       {Doc::Fixture, "lsinput50", 3},
      {Doc::Fixture, "foa4", 4},           {Doc::Variant, "wexol360p1", 7}, {Doc::Variant, "phone3mic", -1},
      {Doc::Fixture, "nosuch", kUnregistered}, {Doc::Fixture, "", kUnregistered},
      {Doc::Fixture, nullptr, kUnregistered},
  };
  return devices;
}

enum Bin { kOff, kOn, kEither };
constexpr int kBoth = 0;  // the row holds for one and for two output channels

struct Row {
  int mode;
  std::vector<int> types;
  Bin binaural;
  int channels;           // 1, 2 or kBoth
  bool chain;             // an entry is expected
  ProcessorType processor;
  int frameSize;
  int objectLayout;
  const char* message;    // the one expected message, or null for none
};

const std::vector<int> kEveryOther = {0, 1, 2, 3, 4, 7, -1};
const std::vector<int> kEveryType = {0, 1, 2, 3, 4, 7, -1, kUnregistered};

const std::vector<Row>& Rows() {
  using P = ProcessorType;
  static const std::vector<Row> rows = {
      // Loudspeaker output: the phone chain renders to one channel only.
      {0, {0}, kEither, 1, true, P::MicLsProcessorMobile, 1024, 0, nullptr},
      {0, {0}, kEither, 2, false, P::BypassProcessor, 0, 0, nullptr},
      {0, {1, 2}, kEither, kBoth, true, P::MicLsProcessorVek, 512, 0, nullptr},
      {0, {3, 4, 7, -1}, kEither, kBoth, false, P::BypassProcessor, 0, 0, nullptr},
      // SPAC metadata.
      {1, {0}, kOff, kBoth, true, P::MicAnalysisProcessorMobile, 1024, 0, nullptr},
      {1, {0}, kOn, kBoth, true, P::MicAnalysisProcessorMobileBin, 1024, 0, nullptr},
      {1, {1}, kOff, kBoth, true, P::MicAnalysisProcessorVek, 512, 1, nullptr},
      {1, {1}, kOn, kBoth, true, P::MicAnalysisProcessorVekBin, 512, 1, nullptr},
      {1, {2}, kOff, kBoth, true, P::MicAnalysisProcessorVekFocus, 512, 1, nullptr},
      {1, {2}, kOn, kBoth, true, P::MicAnalysisProcessorVekFocusBin, 512, 1, nullptr},
      {1, {3}, kOff, kBoth, true, P::LsAnalysisProcessor, 512, 0, nullptr},
      {1, {3}, kOn, kBoth, true, P::LsAnalysisProcessorBin, 512, 0, nullptr},
      {1, {4}, kOff, kBoth, true, P::ShAnalysisProcessor, 512, 0, nullptr},
      {1, {4}, kOn, kBoth, false, P::BypassProcessor, 0, 0, kNoBinaural},
      {1, {7, -1}, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      // Ambisonics.
      {2, {0}, kEither, kBoth, true, P::MicShProcessor, 1024, 0, nullptr},
      {2, {1, 2}, kEither, kBoth, true, P::MicShProcessor, 512, 0, nullptr},
      {2, {3, 4, 7, -1}, kEither, kBoth, false, P::BypassProcessor, 0, 0, nullptr},
      // Enhancement ignores the device type.
      {3, kEveryOther, kEither, kBoth, true, P::MicEnhancementProcessor, 1024, 0, nullptr},
      // MASA: phones only.
      {4, {0}, kOff, kBoth, true, P::MicAnalysisProcessorMobile, 960, 0, nullptr},
      {4, {0}, kOn, kBoth, true, P::MicAnalysisProcessorMobileBin, 960, 0, nullptr},
      {4, {1, 2, 3, 4, 7, -1}, kEither, kBoth, false, P::BypassProcessor, 0, 0, nullptr},
      // Modes the table does not know, and names the registry does not know.
      {5, kEveryType, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      {-1, kEveryType, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      {0, {kUnregistered}, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      {1, {kUnregistered}, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      {2, {kUnregistered}, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      {3, {kUnregistered}, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
      {4, {kUnregistered}, kEither, kBoth, false, P::BypassProcessor, 0, 0, kUnknown},
  };
  return rows;
}

// The attribute stores behind "binaural off" and "binaural on". A store that lacks the key asks
// for binaural metadata; any number other than 1 turns it off, and so does no store at all.
struct Attributes {
  const char* name;
  bool binaural;
  std::unique_ptr<VekAudioEncoderAttributes> store;
};

std::vector<Attributes> MakeAttributes() {
  std::vector<Attributes> a;
  a.push_back({"no store", false, nullptr});
  for (auto [name, value] : {std::pair<const char*, int>{"binaural 0", 0}, {"binaural 2", 2}, {"binaural 1", 1}}) {
    auto store = std::make_unique<VekAudioEncoderAttributes>();
    store->setInt32Data("binaural", value);
    a.push_back({name, value == 1, std::move(store)});
  }
  a.push_back({"default store", true, std::make_unique<VekAudioEncoderAttributes>()});
  return a;
}

class CaptureManagerTable : public ::testing::Test {
 protected:
  // Runs every row against every device of one document.
  void RunDocument(Doc doc, int* casesRun) {
    ASSERT_TRUE(LoadDoc(doc));
    LogCapture log;
    ASSERT_TRUE(log.registered());
    const std::vector<Attributes> attributes = MakeAttributes();
    for (const Row& row : Rows()) {
      for (int type : row.types) {
        for (const Device& device : Devices()) {
          if (device.doc != doc && device.type != kUnregistered) continue;
          if (device.type != type) continue;
          for (const Attributes& a : attributes) {
            if (row.binaural == kOff && a.binaural) continue;
            if (row.binaural == kOn && !a.binaural) continue;
            for (int channels : {1, 2}) {
              if (row.channels != kBoth && row.channels != channels) continue;
              SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", device "
                                              << (device.name ? device.name : "(null)") << " (type " << type
                                              << "), " << a.name << ", " << channels << " output channels");
              CaptureDeviceManager manager(static_cast<EncodingMode>(row.mode), a.store.get(), device.name);
              log.take();
              const CaptureDeviceManager::ChainEntry* entry = manager.getFormatConfig(static_cast<short>(channels));
              Messages expected;
              if (row.message) expected.emplace_back(kLoggerLevelDebug, row.message);
              EXPECT_EQ(log.take(), expected);
              ASSERT_EQ(entry != nullptr, row.chain);
              if (entry) {
                EXPECT_EQ(std::get<0>(*entry), row.processor);
                EXPECT_EQ(std::get<1>(*entry), row.frameSize);
                EXPECT_EQ(std::get<2>(*entry), row.objectLayout);
              }
              ++*casesRun;
            }
          }
        }
      }
    }
  }
};

TEST_F(CaptureManagerTable, EveryRowForEveryDeviceKind) {
  int cases = 0;
  RunDocument(Doc::Fixture, &cases);
  RunDocument(Doc::Variant, &cases);
  // Every device of each document meets exactly one row in each of the modes -1 to 5, for each
  // attribute store and output count (EachCombinationHasOneRow): no combination is left out.
  int expected = 0;
  for (Doc doc : {Doc::Fixture, Doc::Variant})
    for (const Device& device : Devices())
      if (device.doc == doc || device.type == kUnregistered) expected += 7 * static_cast<int>(MakeAttributes().size()) * 2;
  EXPECT_EQ(cases, expected);
}

// The same combinations, each answered by exactly one row: the table above covers every mode for
// every device and binaural state, so a case missing from it would show here.
TEST(CaptureManagerTableRows, EachCombinationHasOneRow) {
  for (int mode = -1; mode <= 5; ++mode) {
    for (int type : {0, 1, 2, 3, 4, 7, -1, kUnregistered}) {
      for (bool binaural : {false, true}) {
        for (int channels : {1, 2}) {
          int matches = 0;
          for (const Row& row : Rows()) {
            bool typeMatches = false;
            for (int t : row.types) typeMatches = typeMatches || t == type;
            if (row.mode != mode || !typeMatches) continue;
            if ((row.binaural == kOff && binaural) || (row.binaural == kOn && !binaural)) continue;
            if (row.channels != kBoth && row.channels != channels) continue;
            ++matches;
          }
          EXPECT_EQ(matches, 1) << "mode " << mode << " type " << type << " binaural " << binaural << " channels "
                                << channels;
        }
      }
    }
  }
}

// The maps themselves: one entry each, keyed by the one output count of the phone's "ls" chain or
// by any count; and a single shared chain for enhancement across devices.
TEST(CaptureManager, MapsHoldOneEntryAndEnhancementSharesItsChain) {
  ASSERT_TRUE(LoadDoc(Doc::Fixture));
  LogCapture log;
  const CaptureDeviceManager::ChainMap* enhancement = nullptr;
  for (const char* name : {"phone3mic", "phone4mic", "yr1", "wexol360p1", "lsinput50", "foa4"}) {
    SCOPED_TRACE(name);
    for (int mode = 0; mode <= 4; ++mode) {
      const CaptureDeviceManager::ChainMap* map =
          CaptureDeviceManager(static_cast<EncodingMode>(mode), nullptr, name).getDeviceConfigMap();
      if (!map) continue;
      ASSERT_EQ(map->size(), 1u);
      const int key = map->begin()->first;
      const bool phoneLs = mode == 0 && std::string(name).rfind("phone", 0) == 0;
      EXPECT_EQ(key, phoneLs ? 1 : CaptureDeviceManager::kAnyChannelCount) << "mode " << mode;
    }
    const CaptureDeviceManager::ChainMap* map =
        CaptureDeviceManager(EncodingMode::Enhancement, nullptr, name).getDeviceConfigMap();
    if (!enhancement) enhancement = map;
    EXPECT_EQ(map, enhancement);
  }
  EXPECT_TRUE(log.take().empty());

  // Output counts far from the keys still find the any-count entry; the phone's "ls" key does not
  // answer for other counts.
  CaptureDeviceManager camera(EncodingMode::Base, nullptr, "yr1");
  CaptureDeviceManager phone(EncodingMode::Base, nullptr, "phone4mic");
  for (short channels : {short{-1}, short{0}, short{32767}, short{-32768}}) {
    SCOPED_TRACE(channels);
    ASSERT_NE(camera.getFormatConfig(channels), nullptr);
    EXPECT_EQ(std::get<0>(*camera.getFormatConfig(channels)), ProcessorType::MicLsProcessorVek);
    EXPECT_EQ(phone.getFormatConfig(channels), nullptr);
  }
}

TEST(CaptureManager, LayoutRequirements) {
  ASSERT_TRUE(LoadDoc(Doc::Fixture));
  LogCapture log;
  struct Case {
    const char* name;
    bool input;
  };
  for (const Case& c : {Case{"lsinput50", true}, Case{"foa4", false}, Case{"yr1", false},
                        Case{"phone4mic", false}, Case{"nosuch", false}, Case{nullptr, false}}) {
    for (int mode = -1; mode <= 5; ++mode) {
      SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " mode " << mode);
      CaptureDeviceManager manager(static_cast<EncodingMode>(mode), nullptr, c.name);
      EXPECT_EQ(manager.inputLayoutRequired(), c.input);
      EXPECT_EQ(manager.outputLayoutRequired(), mode == 0);
    }
  }
  // Neither question looks at the chain, so neither logs.
  EXPECT_TRUE(log.take().empty());
}

// The manager holds its device record: a registry reload while it lives leaves its answers as
// they were when it was made.
TEST(CaptureManager, KeepsTheDeviceRecordAcrossAReload) {
  ASSERT_TRUE(LoadDoc(Doc::Fixture));
  CaptureDeviceManager manager(EncodingMode::Spac, nullptr, "yr1");
  ASSERT_TRUE(LoadDoc(Doc::Variant));
  const CaptureDeviceManager::ChainEntry* entry = manager.getFormatConfig(2);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::get<0>(*entry), ProcessorType::MicAnalysisProcessorVek);
  ASSERT_NE(CaptureDeviceManager(EncodingMode::Spac, nullptr, "yr1").getFormatConfig(2), nullptr);
  EXPECT_EQ(std::get<0>(*CaptureDeviceManager(EncodingMode::Spac, nullptr, "yr1").getFormatConfig(2)),
            ProcessorType::MicAnalysisProcessorVekFocus);
}

}  // namespace
