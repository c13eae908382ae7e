// Logger registry.
#include "logger_registry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vekaudiocodec {
namespace {

// Checks that messages sent through the VEKLOG macros reach registered loggers with the right
// level, text, order and count, while loggers mute, throw, remove themselves or run on two
// threads. Tests on the shared registry use a fixture that notes the logger count first, registers
// through its own helper, and afterwards removes what was added and compares the count. Most of
// them register a recorder, log, and then compare the stored level and text pairs.
class RecordingLogger : public Logger {
 public:
  void log(LoggerLevel level, const char* text) override { messages.emplace_back(level, text); }
  std::vector<std::pair<LoggerLevel, std::string>> messages;
};

// Every test leaves the library's registry as it found it.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = LoggerImpl::instance().loggerCount(); }
  void TearDown() override {
    for (Logger* logger : registered_) {
      // One removal takes out one entry, so a logger added twice needs the call repeated until it
      // reports false. A logger that the test has already removed ends the loop on the first call.
      while (unregister_logger(*logger)) {
      }
    }
    EXPECT_EQ(LoggerImpl::instance().loggerCount(), before_);
  }
  // The ASSERT ends this helper alone and not the calling test, so a logger whose registration
  // failed is not queued for removal.
  void add(Logger& logger, unsigned long mask) {
    ASSERT_TRUE(register_logger(logger, mask));
    registered_.push_back(&logger);
  }

 private:
  size_t before_ = 0;
  std::vector<Logger*> registered_;
};

// The mask is a set of level bits: 1 lets debug through, 2 lets info through, 3 both and 0
// neither.
struct MaskCase {
  unsigned long mask;
  bool getsDebug;
  bool getsInfo;
};

class LoggerMaskTest : public LoggerTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(LoggerMaskTest, MaskSelectsLevels) {
  RecordingLogger logger;
  add(logger, GetParam().mask);
  VEKLOG_DEBUG("debug %d", 1);
  VEKLOG_INFO("info %d", 2);
  std::vector<std::pair<LoggerLevel, std::string>> expected;
  if (GetParam().getsDebug) expected.emplace_back(kLoggerLevelDebug, "debug 1");
  if (GetParam().getsInfo) expected.emplace_back(kLoggerLevelInfo, "info 2");
  // Comparing the whole list also catches an extra message, a wrong level or a swapped order,
  // which a size check would miss.
  EXPECT_EQ(logger.messages, expected);
}

INSTANTIATE_TEST_SUITE_P(Masks, LoggerMaskTest,
                         ::testing::Values(MaskCase{3, true, true}, MaskCase{2, false, true},
                                           MaskCase{1, true, false}, MaskCase{0, false, false}),
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                           // The suffix built from the mask gives names such as Mask3; gtest needs
                           // them unique within the suite, so two cases may not share a mask.
                           return "Mask" + std::to_string(info.param.mask);
                         });

TEST_F(LoggerTest, DoubleRegistrationDeliversTwiceUntilRemovedOnce) {
  RecordingLogger logger;
  add(logger, 3);
  add(logger, 3);
  VEKLOG_INFO("twice");
  EXPECT_EQ(logger.messages.size(), 2u);
  // This drops one of the two entries; the other one still delivers "once" and is left for
  // TearDown to remove.
  EXPECT_TRUE(unregister_logger(logger));
  logger.messages.clear();
  VEKLOG_INFO("once");
  ASSERT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(logger.messages[0].second, "once");
}

TEST_F(LoggerTest, RemovingAnUnknownLoggerFailsAndKeepsTheList) {
  RecordingLogger known;
  RecordingLogger unknown;
  add(known, 2);
  const size_t count = LoggerImpl::instance().loggerCount();
  EXPECT_FALSE(unregister_logger(unknown));
  EXPECT_EQ(LoggerImpl::instance().loggerCount(), count);
  VEKLOG_INFO("still here");
  EXPECT_EQ(known.messages.size(), 1u);
}

// The three loggers share one list, so it records the order of the calls across them and not just
// who was called.
TEST_F(LoggerTest, RemovalKeepsTheOrderOfTheOthers) {
  std::vector<std::string> order;
  struct Named : Logger {
    Named(std::vector<std::string>* o, std::string n) : out(o), name(std::move(n)) {}
    void log(LoggerLevel, const char*) override { out->push_back(name); }
    std::vector<std::string>* out;
    std::string name;
  };
  Named a(&order, "a"), b(&order, "b"), c(&order, "c");
  add(a, 2);
  add(b, 2);
  add(c, 2);
  EXPECT_TRUE(unregister_logger(b));
  VEKLOG_INFO("x");
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
}

TEST_F(LoggerTest, TaggedDebugMessageIsTagColonBlankMessage) {
  RecordingLogger logger;
  add(logger, 3);
  VEKLOGTAG_DEBUG("Vek audio track decoder", "Invalid input configuration");
  ASSERT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(logger.messages[0].first, kLoggerLevelDebug);
  EXPECT_EQ(logger.messages[0].second, "Vek audio track decoder: Invalid input configuration");

  VEKLOGTAG_INFO("Capture manager", "device %s has %d mics", "phone", 3);
  ASSERT_EQ(logger.messages.size(), 2u);
  EXPECT_EQ(logger.messages[1].first, kLoggerLevelInfo);
  EXPECT_EQ(logger.messages[1].second, "Capture manager: device phone has 3 mics");
}

TEST_F(LoggerTest, TagIsNeverAFormat) {
  RecordingLogger logger;
  add(logger, 2);
  // Were the tag part of the format, its %s would consume the 7 and its %n would write through a
  // bogus pointer. It has to be copied as plain text, with 7 going to the %d of the message.
  VEKLOGTAG_INFO("100%s %n%d", "value %d", 7);
  ASSERT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(logger.messages[0].second, "100%s %n%d: value 7");
}

TEST_F(LoggerTest, LongMessagesAreCutTo1023Characters) {
  RecordingLogger logger;
  add(logger, 3);
  const std::string text(2000, 'x');
  VEKLOG_DEBUG("%s", text.c_str());
  ASSERT_EQ(logger.messages.size(), 1u);
  EXPECT_EQ(logger.messages[0].second, std::string(1023, 'x'));

  VEKLOGTAG_INFO("tag", "%s", text.c_str());
  ASSERT_EQ(logger.messages.size(), 2u);
  // The limit covers the tag as well: "tag: " takes 5 characters, which leaves 1018 for the text.
  EXPECT_EQ(logger.messages[1].second, "tag: " + std::string(1023 - 5, 'x'));

  const std::string longTag(1500, 't');
  VEKLOGTAG_INFO(longTag.c_str(), "%s", "m");
  ASSERT_EQ(logger.messages.size(), 3u);
  // A tag of 1500 characters uses up the whole limit, so neither the colon nor the message
  // appears.
  EXPECT_EQ(logger.messages[2].second, std::string(1023, 't'));
}

// A mute silences its own thread only, nests, and ends with the last one.
TEST_F(LoggerTest, MutesNestAndHoldOnTheirThreadOnly) {
  // Sent before the logger is registered, so it must not turn up later; the final count of 2
  // depends on that.
  VEKLOG_INFO("nobody listens %d", 5);
  RecordingLogger logger;
  add(logger, kLoggerLevelInfo);
  {
    LogMute outer;
    {
      LogMute inner;
      VEKLOG_INFO("muted %d", 1);
    }
    // The inner mute has ended here, but the outer one still holds, so this message must be
    // dropped too.
    VEKLOGTAG_INFO("tag", "muted %d", 2);
    std::thread other([] { VEKLOG_INFO("the other thread %d", 3); });
    // Joining inside the scope makes the other thread log while this one is muted, and makes its
    // write to the recorder finish before the list is read.
    other.join();
  }
  VEKLOG_INFO("heard %d", 4);
  ASSERT_EQ(logger.messages.size(), 2u);
  EXPECT_EQ(logger.messages[0].second, "the other thread 3");
  EXPECT_EQ(logger.messages[1].second, "heard 4");
}

TEST_F(LoggerTest, ThrowingLoggerDoesNotEscapeAndOthersStillReceive) {
  struct Throwing : Logger {
    void log(LoggerLevel, const char*) override { throw std::runtime_error("host failure"); }
  };
  Throwing thrower;
  RecordingLogger logger;
  // The thrower is registered first, so its exception comes up before the recorder's turn and
  // would cost the recorder its message if it ended the delivery.
  add(thrower, 3);
  add(logger, 3);
  EXPECT_NO_THROW(VEKLOG_INFO("hello"));
  EXPECT_EQ(logger.messages.size(), 1u);
}

TEST_F(LoggerTest, LoggerThatRemovesItselfWhileLogging) {
  struct SelfRemoving : Logger {
    void log(LoggerLevel, const char*) override {
      ++calls;
      // The entry disappears while the registry is still delivering "one", so the delivery has to
      // cope with a list that changes under it.
      unregister_logger(*this);
    }
    int calls = 0;
  };
  SelfRemoving self;
  RecordingLogger logger;
  add(self, 2);
  add(logger, 2);
  VEKLOG_INFO("one");
  VEKLOG_INFO("two");
  EXPECT_EQ(self.calls, 1);
  ASSERT_EQ(logger.messages.size(), 2u);  // the entry behind the removed one still gets "one"
  EXPECT_EQ(logger.messages[0].second, "one");
}

// Uses two registries of its own and leaves the shared one alone, so it needs no fixture.
TEST(LoggerImplTest, SeparateRegistriesAreIndependent) {
  LoggerImpl first;
  LoggerImpl second;
  RecordingLogger logger;
  first.addLogger(&logger, 3);
  EXPECT_FALSE(second.removeLogger(&logger));
  EXPECT_TRUE(first.removeLogger(&logger));
  EXPECT_FALSE(first.addLogger(nullptr, 3));
}

// A message formatted on one thread stays intact while another thread formats its own: the first
// thread's logger, still reading its text, lets the second thread log and only then compares.
TEST_F(LoggerTest, AThreadsTextSurvivesAnotherThreadsMessage) {
  struct HandOver : Logger {
    std::mutex mutex;
    std::condition_variable changed;
    bool otherLogged = false;
    std::thread::id first;
    std::string seenBefore;
    std::string seenAfter;
    void log(LoggerLevel, const char* text) override {
      // The second thread just raises the flag and returns; the first thread's call goes on to the
      // comparison below.
      if (std::this_thread::get_id() != first) {
        std::lock_guard<std::mutex> lock(mutex);
        otherLogged = true;
        changed.notify_all();
        return;
      }
      seenBefore = text;
      std::thread other([] { VEKLOG_INFO("the other thread's much longer message %d", 2); });
      {
        std::unique_lock<std::mutex> lock(mutex);
        // There is no timeout: the wait ends once the second thread's message has entered log
        // while this call is still running. The predicate also covers a notification that came
        // before the wait.
        changed.wait(lock, [this] { return otherLogged; });
      }
      other.join();
      seenAfter = text;
    }
  } logger;
  // Must be set before the first message, since log tells the two threads apart by this id.
  logger.first = std::this_thread::get_id();
  add(logger, kLoggerLevelInfo);
  VEKLOG_INFO("first thread %d", 1);
  EXPECT_TRUE(logger.otherLogged);
  EXPECT_EQ(logger.seenBefore, "first thread 1");
  EXPECT_EQ(logger.seenAfter, "first thread 1");
}

}  // namespace
}  // namespace vekaudiocodec
