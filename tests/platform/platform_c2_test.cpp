// The stand-in Codec2 layer: looper ordering and shutdown, reference counting, assertions,
// status texts and block pools.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "c2platform/c2_buffer.h"
#include "c2platform/foundation.h"
#include "c2platform/log.h"
#include "support/sanitizer.h"
#include "vek_c2_store.h"

using namespace android;

namespace {

// Exercises loopers, messages, reference counting, log capture and block pools through their
// public calls. In the looper cases a handler runs on the looper's thread while the test thread
// posts, waits and checks; the two share state through a mutex with a condition variable, or
// through atomics. A handler has to be registered and its looper started before a message can
// reach it. The waits that take this timeout give up after ten seconds, so a lost wakeup there
// becomes a failed check.
constexpr auto kTimeout = std::chrono::seconds(10);

// Records (sender, sequence) of each "numbered" message and answers awaited ones with "err" set
// to the sequence number.
class RecordingHandler : public AHandler {
 public:
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<std::pair<int32_t, int32_t>> received;

  // The predicate is tested under the lock before sleeping, so messages recorded before the call
  // count too. Returns false on timeout.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, kTimeout, [&] { return received.size() >= count; });
  }

 protected:
  void onMessageReceived(const sp<AMessage>& msg) override {
    // A sender left at -1 fails the range check in the ordering test instead of indexing its table
    // out of bounds.
    int32_t sender = -1, seq = -1;
    msg->findInt32("sender", &sender);
    msg->findInt32("seq", &seq);
    {
      // Recording comes before the reply, so an awaiting sender that wakes up finds its own
      // message already in the list. The scope ends before the notify, so the woken thread can
      // take the mutex at once.
      std::lock_guard<std::mutex> lock(mutex);
      received.emplace_back(sender, seq);
    }
    cond.notify_all();
    sp<AReplyToken> token;
    // A message sent with plain post() has no one waiting and gets no reply.
    if (msg->senderAwaitsResponse(&token)) {
      sp<AMessage> reply = new AMessage;
      reply->setInt32("err", seq);
      reply->postReply(token);
    }
  }
};

// Blocks inside its first message until released.
class BlockingHandler : public AHandler {
 public:
  std::mutex mutex;
  std::condition_variable cond;
  bool entered = false;
  bool released = false;
  // Atomic because the test reads it without taking the mutex.
  std::atomic<int> calls{0};

  bool waitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, kTimeout, [&] { return entered; });
  }
  // The flag stays set, so messages handled after the release do not block.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    cond.notify_all();
  }

 protected:
  // One condition variable serves both directions, entered towards the test and released towards
  // the handler, hence notify_all and a predicate on each wait. The bounded wait lets the looper's
  // thread go on even if a failed assertion ends the test before release().
  void onMessageReceived(const sp<AMessage>&) override {
    ++calls;
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    cond.notify_all();
    cond.wait_for(lock, kTimeout, [&] { return released; });
  }
};

// Order is promised only within one sender; the four streams may interleave freely. Each sender
// awaits every tenth message (0, 10, ... 90), so both ways of posting mix in one queue.
TEST(Looper, FourSendersKeepTheirOrderAndAwaitedRepliesCarryErr) {
  sp<ALooper> looper = new ALooper;
  looper->setName("order-test");
  sp<RecordingHandler> handler = new RecordingHandler;
  looper->registerHandler(handler);
  // The first false keeps the loop off the calling thread, so start() returns and the test can go
  // on posting.
  ASSERT_EQ(OK, looper->start(false, false, -10));

  constexpr int kSenders = 4;
  constexpr int kMessages = 100;
  std::atomic<int> badReplies{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kMessages; ++i) {
        sp<AMessage> msg = new AMessage(0, handler);
        msg->setInt32("sender", s);
        msg->setInt32("seq", i);
        if (i % 10 == 0) {
          sp<AMessage> reply;
          int32_t err = -1;
          // Comparing err with i also catches a reply that was meant for another message.
          if (msg->postAndAwaitResponse(&reply) != OK || !reply || !reply->findInt32("err", &err) || err != i) {
            ++badReplies;
          }
        } else if (msg->post() != OK) {
          ++badReplies;
        }
      }
    });
  }
  for (auto& t : senders) t.join();
  // Joining shows only that the messages were posted: the last one of each sender, 99, is not
  // awaited and may still be queued.
  ASSERT_TRUE(handler->waitFor(kSenders * kMessages));
  EXPECT_EQ(0, badReplies.load());

  std::vector<int32_t> next(kSenders, 0);
  // All 400 messages are recorded by now, so no handler call needs this mutex while it stays held
  // through stop().
  std::lock_guard<std::mutex> lock(handler->mutex);
  ASSERT_EQ(size_t(kSenders * kMessages), handler->received.size());
  for (auto [sender, seq] : handler->received) {
    ASSERT_GE(sender, 0);
    ASSERT_LT(sender, kSenders);
    EXPECT_EQ(next[sender], seq) << "sender " << sender;
    // Continuing from the number seen reports a gap once: after 4, a 6 fails against 5, and 7 is
    // expected next.
    next[sender] = seq + 1;
  }
  looper->stop();
}

TEST(Looper, StopRefusesLaterPostsAndWakesDroppedSenders) {
  sp<ALooper> looper = new ALooper;
  sp<BlockingHandler> handler = new BlockingHandler;
  looper->registerHandler(handler);
  ASSERT_EQ(OK, looper->start());

  ASSERT_EQ(OK, (new AMessage(1, handler))->post());
  // The looper's thread must be inside message 1 before anything else happens; otherwise stop
  // could drop that message, or message 2 could be handled.
  ASSERT_TRUE(handler->waitEntered());

  // A sender waits behind the blocked message; stop must wake it with an error, whether its
  // message was queued (dropped by stop) or came too late (refused).
  std::promise<void> started;
  auto waiter = std::async(std::launch::async, [&] {
    sp<AMessage> msg = new AMessage(2, handler);
    sp<AMessage> reply;
    started.set_value();
    return msg->postAndAwaitResponse(&reply);
  });
  started.get_future().wait();
  // Stop runs on a thread of its own because the handler is still blocked. The release comes only
  // after the waiter has returned, which shows that the waiter is woken without the running
  // message having to finish.
  auto stopper = std::async(std::launch::async, [&] { return looper->stop(); });
  ASSERT_EQ(std::future_status::ready, waiter.wait_for(kTimeout));
  EXPECT_NE(OK, waiter.get());
  handler->release();
  ASSERT_EQ(std::future_status::ready, stopper.wait_for(kTimeout));

  EXPECT_NE(OK, (new AMessage(3, handler))->post());
  // Only message 1 got in; neither the awaited message 2 nor the refused message 3 reached the
  // handler.
  EXPECT_EQ(1, handler->calls.load());
}

TEST(Looper, MessagesOfAnUnregisteredHandlerAreDroppedAndTheSenderWoken) {
  sp<ALooper> looper = new ALooper;
  sp<RecordingHandler> handler = new RecordingHandler;
  ALooper::handler_id id = looper->registerHandler(handler);
  ASSERT_GT(id, 0);
  ASSERT_EQ(OK, looper->start());
  // Made while the handler is still registered, so its target goes away between creation and
  // posting.
  sp<AMessage> msg = new AMessage(0, handler);
  looper->unregisterHandler(id);
  sp<AMessage> reply;
  EXPECT_NE(OK, msg->postAndAwaitResponse(&reply));
  EXPECT_FALSE(reply);
  looper->stop();
  EXPECT_TRUE(handler->received.empty());
}

// An owner in the shape of a component: it owns a looper and a handler, and its destructor
// unregisters the handler and stops the looper, here from inside the looper's own message.
struct Owner;
std::atomic<bool> gOwnerDestroyed{false};

class OwnerHandler : public AHandler {
 public:
  // Owner and handler hold each other through this pointer, a cycle that lasts until the handler
  // clears it.
  sp<Owner> keep;  // the only strong reference once the test lets go
  std::atomic<bool> awaitFailedFast{false};

 protected:
  void onMessageReceived(const sp<AMessage>& msg) override;
};

struct Owner : public RefBase {
  sp<ALooper> looper = new ALooper;
  sp<OwnerHandler> handler = new OwnerHandler;
  // When keep.clear() drops the last reference, this runs on the looper's own thread, where stop()
  // cannot wait for that thread to end. The flag is set before the members are released, so it
  // does not yet mean that the looper object is gone.
  ~Owner() override {
    looper->unregisterHandler(handler->id());
    looper->stop();
    gOwnerDestroyed = true;
  }
};

void OwnerHandler::onMessageReceived(const sp<AMessage>& msg) {
  // Awaiting a reply on the looper's own thread could never be answered.
  sp<AMessage> self = new AMessage(msg->what() + 1, this);
  sp<AMessage> reply;
  // Stored before keep is cleared, so the result is in place by the time the test sees the owner
  // destroyed.
  awaitFailedFast = self->postAndAwaitResponse(&reply) != OK;
  keep.clear();
}

TEST(Looper, OwnerReleasedInsideItsOwnMessageEndsCleanly) {
  wp<ALooper> weakLooper;
  sp<OwnerHandler> handler;
  {
    sp<Owner> owner = new Owner;
    owner->looper->registerHandler(owner->handler);
    ASSERT_EQ(OK, owner->looper->start());
    owner->handler->keep = owner;
    weakLooper = owner->looper;
    // This second reference keeps the handler alive after its owner, so that awaitFailedFast can
    // still be read at the end.
    handler = owner->handler;
    ASSERT_EQ(OK, (new AMessage(7, owner->handler))->post());
  }
  // The looper object goes only when its thread has left the loop.
  auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while ((!gOwnerDestroyed || weakLooper.promote()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(gOwnerDestroyed);
  EXPECT_FALSE(weakLooper.promote());
  EXPECT_TRUE(handler->awaitFailedFast);
}

TEST(RefBase, PromoteFailsOnceTheLastStrongReferenceGoes) {
  struct Counted : RefBase {
    explicit Counted(bool* d) : destroyed(d) {}
    ~Counted() override { *destroyed = true; }
    bool* destroyed;
  };
  bool destroyed = false;
  sp<Counted> a = new Counted(&destroyed);
  wp<Counted> weak = a;
  sp<Counted> b = a;
  a.clear();
  // The promoted reference is a temporary that ends with this statement, so b is again the only
  // strong one when it is cleared.
  EXPECT_TRUE(weak.promote());
  EXPECT_FALSE(destroyed);
  b.clear();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(weak.promote());
}

TEST(PlatformDeathTest, CheckLogsTheConditionAndAborts) {
  // The threadsafe style runs the binary afresh for the child instead of only forking a process in
  // which other tests may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CHECK(1 + 1 == 3), "Check failed: 1 \\+ 1 == 3");
}

TEST(Platform, StatusTextsAndCapturedLog) {
  EXPECT_STREQ("OK", asString(C2_OK));
  EXPECT_STREQ("BAD_INDEX", asString(C2_BAD_INDEX));
  EXPECT_STREQ("OMITTED", asString(C2_OMITTED));
  // Values that match no status, such as 3 and -1, give a placeholder text rather than a null
  // pointer.
  EXPECT_STREQ("??", asString(static_cast<c2_status_t>(3)));
  EXPECT_STREQ("??", asString(static_cast<c2_status_t>(-1)));

  standin::captureLog(true);
  __android_log_print(C2_LOG_VERBOSE, "tag", "value %d", 42);
  std::vector<standin::LogLine> lines = standin::capturedLog();
  standin::captureLog(false);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(C2_LOG_VERBOSE, lines[0].priority);
  EXPECT_EQ("tag", lines[0].tag);
  EXPECT_EQ("value 42", lines[0].text);
}

TEST(BlockPool, LinearBlocksHaveExactCapacityAndShareRanges) {
  std::shared_ptr<C2BlockPool> pool;
  ASSERT_EQ(C2_OK, GetVekCodec2BlockPool(0, nullptr, &pool));
  ASSERT_TRUE(pool);
  EXPECT_EQ(0u, pool->getLocalId());
  EXPECT_EQ(0u, pool->getAllocatorId());

  std::shared_ptr<C2LinearBlock> block;
  ASSERT_EQ(C2_OK, pool->fetchLinearBlock(100, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), &block));
  ASSERT_TRUE(block);
  // The capacity is the size asked for, not one rounded up to a page or an alignment.
  EXPECT_EQ(100u, block->capacity());
  C2WriteView write = block->map();
  ASSERT_EQ(C2_OK, write.error());
  ASSERT_EQ(100u, write.capacity());
  for (uint32_t i = 0; i < 100; ++i) write.data()[i] = static_cast<uint8_t>(i);

  // Each byte holds its own index, so the range of 20 from offset 10 must read 10 first and 29
  // last.
  C2ReadView inside = block->share(10, 20, C2Fence()).map();
  ASSERT_EQ(C2_OK, inside.error());
  ASSERT_EQ(20u, inside.capacity());
  EXPECT_EQ(10, inside.data()[0]);
  EXPECT_EQ(29, inside.data()[19]);
  // Three ways to miss a block of 100: 90 + 11 ends at 101, 101 + 0 is empty but starts past the
  // end, and 0xffffffff + 2 wraps to 1 in 32 bits, which a plain check of the sum would let
  // through. share() itself reports nothing; the error appears in the mapped view.
  for (auto [offset, size] : {std::pair<uint32_t, uint32_t>{90, 11}, {101, 0}, {0xffffffffu, 2}}) {
    C2ReadView outside = block->share(offset, size, C2Fence()).map();
    EXPECT_EQ(C2_BAD_VALUE, outside.error()) << offset << "+" << size;
    EXPECT_EQ(nullptr, outside.data());
  }
  std::shared_ptr<C2Buffer> buffer = C2Buffer::CreateLinearBuffer(block->share(0, 100, C2Fence()));
  ASSERT_EQ(C2BufferData::LINEAR, buffer->data().type());
  ASSERT_EQ(1u, buffer->data().linearBlocks().size());
  EXPECT_EQ(99, buffer->data().linearBlocks()[0].map().data()[99]);
  EXPECT_EQ(C2_NO_INIT, C2ReadView(C2_NO_INIT).error());

  std::shared_ptr<C2GraphicBlock> graphic;
  std::shared_ptr<C2CircularBlock> circular;
  EXPECT_EQ(C2_OMITTED, pool->fetchGraphicBlock(4, 4, 0, C2MemoryUsage(5), &graphic));
  EXPECT_EQ(C2_OMITTED, pool->fetchCircularBlock(16, C2MemoryUsage(5), &circular));

#if defined(VEK_TEST_HAS_ASAN)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Index 100 is the first byte past the block, caught only if the allocation has no slack. The
  // write happens in the child process, so this one carries on.
  EXPECT_DEATH(block->map().data()[100] = 1, "heap-buffer-overflow");
#endif
}

TEST(BlockPool, GraphicPoolRegisteredPoolsAndUnknownIds) {
  std::shared_ptr<C2BlockPool> pool;
  ASSERT_EQ(C2_OK, GetVekCodec2BlockPool(1, nullptr, &pool));
  std::shared_ptr<C2GraphicBlock> graphic;
  ASSERT_EQ(C2_OK, pool->fetchGraphicBlock(64, 32, 7, C2MemoryUsage(5), &graphic));
  EXPECT_EQ(64u, graphic->width());
  EXPECT_EQ(32u, graphic->height());
  EXPECT_EQ(7u, graphic->format());
  // The rectangle is given as width, height, left, top: 10 by 8 at (2, 1), well inside the 64 by
  // 32 block.
  C2ConstGraphicBlock shared = graphic->share(C2Rect(10, 8, 2, 1), C2Fence());
  EXPECT_EQ(10u, shared.crop().width);
  EXPECT_EQ(2u, shared.crop().left);
  std::shared_ptr<C2LinearBlock> linear;
  EXPECT_EQ(C2_OMITTED, pool->fetchLinearBlock(16, C2MemoryUsage(5), &linear));
  EXPECT_FALSE(linear);

  // pool still holds the graphic pool here, so the check after this call shows that a failed
  // lookup clears the output.
  EXPECT_EQ(C2_NOT_FOUND, GetVekCodec2BlockPool(12345, nullptr, &pool));
  EXPECT_FALSE(pool);
  EXPECT_EQ(C2_BAD_VALUE, GetVekCodec2BlockPool(0, nullptr, nullptr));

  struct CountingPool : C2BlockPool {
    local_id_t getLocalId() const override { return 12345; }
    allocator_id_t getAllocatorId() const override { return 9; }
  };
  auto registered = std::make_shared<CountingPool>();
  // Id 0 already belongs to the linear pool. The refusal must leave that pool in place, which the
  // lookup at the end confirms.
  EXPECT_FALSE(standin::registerBlockPool(0, registered));
  ASSERT_TRUE(standin::registerBlockPool(12345, registered));
  ASSERT_EQ(C2_OK, GetVekCodec2BlockPool(12345, nullptr, &pool));
  EXPECT_EQ(registered, pool);
  // Registration outlives the local pointer's use here, so it is undone to keep the id unknown for
  // later lookups.
  standin::unregisterBlockPool(12345);
  EXPECT_EQ(C2_NOT_FOUND, GetVekCodec2BlockPool(12345, nullptr, &pool));
  ASSERT_EQ(C2_OK, GetVekCodec2BlockPool(0, nullptr, &pool));
  EXPECT_EQ(0u, pool->getLocalId());
}

}  // namespace
