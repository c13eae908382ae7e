// The component work loop, driven through a subclass with scripted hooks. Every wait is bounded
// and waits on a condition (a listener callback, the gate, a destruction count); the blocking
// lifecycle calls serve as barriers.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "c2platform/c2_param_types.h"
#include "c2platform/log.h"
#include "codecs/scripted_component.h"
#include "vek_c2_store.h"

namespace {

using vektest::CollectingListener;
using vektest::CountedParam;
using vektest::DestructionCounter;
using vektest::makeWork;
using vektest::ScriptedComponent;

// Drives the component work loop through a scripted subclass and checks what comes out: returned
// items, errors, log lines and the recorded hook calls. Rig joins one component to its parameter
// interface and a collecting listener; intf is declared before comp because comp is built from it.
// A test sets script and gate, calls startWithListener, queues work, waits on the listener and
// takes the results. The listener must be set before start, which otherwise fails. Since takeWork
// empties the listener, a later waitForWork counts from zero again.
struct Rig {
  std::shared_ptr<C2ComponentInterface> intf = vektest::makeTestInterface();
  std::shared_ptr<ScriptedComponent> comp = std::make_shared<ScriptedComponent>(intf);
  std::shared_ptr<CollectingListener> listener = std::make_shared<CollectingListener>();

  c2_status_t startWithListener() {
    c2_status_t s = comp->setListener_vb(listener, C2_MAY_BLOCK);
    return s != C2_OK ? s : comp->start();
  }
  c2_status_t queue(std::unique_ptr<C2Work> work) {
    std::list<std::unique_ptr<C2Work>> items;
    items.push_back(std::move(work));
    return comp->queue_nb(&items);
  }
};

// Compares the whole text, not a part of it, and looks only at the work loop's own tag. A negative
// priority accepts a line of any priority.
bool logHas(const std::string& text, int priority = -1) {
  for (const auto& line : android::standin::capturedLog()) {
    if (line.tag == "SimpleVekC2Component" && line.text == text && (priority < 0 || line.priority == priority)) {
      return true;
    }
  }
  return false;
}

// Keeps the order of arrival, so one comparison checks order, number and identity of the returned
// items.
std::vector<uint64_t> frameIndices(const std::vector<std::unique_ptr<C2Work>>& works) {
  std::vector<uint64_t> out;
  for (const auto& w : works) out.push_back(w->input.ordinal.frameIndex);
  return out;
}

// Takes one component through its states and tries the calls each state must refuse. The hook list
// at the end shows that refused calls reached no hook.
TEST(WorkLoop, StateRulesOfTheFrameworkOperations) {
  android::standin::captureLog(true);
  Rig rig;
  // The handler knows its component only once a listener is set.
  EXPECT_EQ(C2_CORRUPTED, rig.comp->start());
  bool notSet = false;
  for (const auto& line : android::standin::capturedLog()) {
    // rfind with position 0 tests for a prefix, which leaves the message number after it open.
    notSet |= line.tag == "SimpleVekC2Component" && line.text.rfind("component not yet set; msg = ", 0) == 0;
  }
  EXPECT_TRUE(notSet);

  // Chain draining is answered as omitted before start, while running and after stop, whereas the
  // next call gets C2_BAD_STATE. The mode is therefore judged before the state.
  EXPECT_EQ(C2_OMITTED, rig.comp->drain_nb(C2Component::DRAIN_CHAIN));
  EXPECT_EQ(C2_BAD_STATE, rig.comp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS));
  EXPECT_EQ(C2_OMITTED, rig.comp->announce_nb({}));
  std::list<std::unique_ptr<C2Work>> flushed;
  EXPECT_EQ(C2_BAD_STATE, rig.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));

  ASSERT_EQ(C2_OK, rig.startWithListener());
  EXPECT_EQ(C2_BAD_STATE, rig.comp->start());
  EXPECT_EQ(C2_BAD_STATE, rig.comp->setListener_vb(rig.listener, C2_MAY_BLOCK));
  // The null-listener test makes this same call before start and it is accepted, so the answer
  // depends on the state as well as on the flag.
  EXPECT_EQ(C2_BLOCKING, rig.comp->setListener_vb(nullptr, C2_DONT_BLOCK));
  EXPECT_EQ(C2_OMITTED, rig.comp->drain_nb(C2Component::DRAIN_CHAIN));

  ASSERT_EQ(C2_OK, rig.comp->stop());
  EXPECT_EQ(C2_BAD_STATE, rig.comp->stop());
  EXPECT_EQ(C2_OMITTED, rig.comp->drain_nb(C2Component::DRAIN_CHAIN));
  std::list<std::unique_ptr<C2Work>> items;
  items.push_back(makeWork(1));
  EXPECT_EQ(C2_BAD_STATE, rig.comp->queue_nb(&items));
  EXPECT_EQ(1u, items.size());  // left with the caller

  // From stopped, start runs no second init; release leaves the state as it is.
  ASSERT_EQ(C2_OK, rig.comp->start());
  EXPECT_EQ(C2_OK, rig.comp->release());
  EXPECT_EQ(C2_BAD_STATE, rig.comp->start());
  // Release left the component counting as running, which is why start was refused. Reset ends
  // that state, so the stop after it is refused in turn.
  EXPECT_EQ(C2_OK, rig.comp->reset());
  EXPECT_EQ(C2_BAD_STATE, rig.comp->stop());
  // One init for two successful starts, and one stop for three stop calls, of which two were
  // refused.
  EXPECT_EQ((std::vector<std::string>{"init", "stop", "release", "reset"}), rig.comp->calls());
  android::standin::captureLog(false);
}

// The status of the init hook must come out of start unchanged, and the component must then refuse
// work as if it had never been started.
TEST(WorkLoop, FailingInitFailsStartAndLeavesTheComponentUninitialised) {
  Rig rig;
  rig.comp->initResult = C2_NO_INIT;
  EXPECT_EQ(C2_NO_INIT, rig.startWithListener());
  std::list<std::unique_ptr<C2Work>> items;
  items.push_back(makeWork(1));
  EXPECT_EQ(C2_BAD_STATE, rig.comp->queue_nb(&items));
  rig.comp->initResult = C2_OK;
  // The listener set earlier is still in place, so start alone is enough. A second "init" is
  // expected because the first one failed; a start after stop would run none.
  EXPECT_EQ(C2_OK, rig.comp->start());
  EXPECT_EQ((std::vector<std::string>{"init", "init"}), rig.comp->calls());
}

TEST(WorkLoop, WorkComesBackOnceInOrderOneItemPerCall) {
  android::standin::captureLog(true);
  Rig rig;
  ASSERT_EQ(C2_OK, rig.startWithListener());
  std::list<std::unique_ptr<C2Work>> items;
  for (uint64_t i = 0; i < 5; ++i) items.push_back(makeWork(i, 16));
  // A null first input buffer reaches process as no input buffer.
  items.back()->input.buffers[0].reset();
  // A configuration update travels with the work and reaches the interface before process.
  items.front()->input.configUpdate.push_back(std::make_unique<C2InputChannelCountInfo>(6));
  ASSERT_EQ(C2_OK, rig.comp->queue_nb(&items));
  // An accepted call takes over every item and leaves the caller's list empty; a refused one
  // leaves the items in it.
  EXPECT_TRUE(items.empty());
  ASSERT_TRUE(rig.listener->waitForWork(5));
  auto works = rig.listener->takeWork();
  EXPECT_EQ((std::vector<uint64_t>{0, 1, 2, 3, 4}), frameIndices(works));
  // Five batches of one item each. The parentheses matter: in braces, the same numbers would mean
  // two batches, of sizes 5 and 1.
  EXPECT_EQ(std::vector<size_t>(5, 1), rig.listener->batchSizes());
  auto calls = rig.comp->calls();
  // The init call comes first, so item n stands at position n + 1: item 0 at calls[1] and item 4
  // at calls[5].
  ASSERT_EQ(6u, calls.size());
  EXPECT_EQ("process 0 buffers=1", calls[1]);
  EXPECT_EQ("process 4 buffers=0", calls[5]);
  EXPECT_TRUE(logHas("Encountered null input buffer. Clearing the input buffer"));
  EXPECT_TRUE(logHas("applied 1 configUpdates => OK (0)"));
  EXPECT_TRUE(logHas("Using output block pool with poolID 0 => got 0 - 0"));
  // Queried through the same interface object the component was built on, so the update carried by
  // item 0 has to be visible here.
  C2InputChannelCountInfo channels;
  ASSERT_EQ(C2_OK, rig.intf->query_vb({&channels}, {}, C2_MAY_BLOCK, nullptr));
  EXPECT_EQ(6u, channels.value);
  android::standin::captureLog(false);
}

// A flush has to deal with items in three places: waiting in the queue, pending after process, and
// inside process at that moment. The gate holds the third kind still while the test flushes.
TEST(WorkLoop, FlushReturnsQueuedThenPendingAndTheItemInProcessComesBackNotFound) {
  android::standin::captureLog(true);
  Rig rig;
  rig.comp->onProcess = [](ScriptedComponent&, const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>&) {
    work->workletsProcessed = work->input.ordinal.frameIndex == 10 ? 0 : 1;  // item 10 stays pending
  };
  ASSERT_EQ(C2_OK, rig.startWithListener());
  // Item 11 is held in process while 12, a drain marker and 13 wait in the queue.
  rig.comp->gatedIndex = 11;
  // The gate must be armed before item 11 is queued, because an unarmed gate lets its caller
  // straight through. The gated index keeps item 10 from being held instead.
  rig.comp->gate.arm();
  ASSERT_EQ(C2_OK, rig.queue(makeWork(10)));
  ASSERT_EQ(C2_OK, rig.queue(makeWork(11)));
  // Once item 11 is inside process, item 10 has been through it and is pending, and whatever is
  // queued from here on has to wait. Without this wait the flush could meet other states.
  ASSERT_TRUE(rig.comp->gate.waitEntered());
  ASSERT_EQ(C2_OK, rig.queue(makeWork(12)));
  ASSERT_EQ(C2_OK, rig.comp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS));
  ASSERT_EQ(C2_OK, rig.queue(makeWork(13)));

  std::list<std::unique_ptr<C2Work>> flushed;
  ASSERT_EQ(C2_OK, rig.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed));
  std::vector<uint64_t> order;
  for (auto& w : flushed) order.push_back(w->input.ordinal.frameIndex);
  // Queued items come first, in queue order, then the pending item 10. The drain marker yields no
  // item, and item 11 is missing because process still holds it.
  EXPECT_EQ((std::vector<uint64_t>{12, 13, 10}), order);

  rig.comp->gate.open();
  ASSERT_TRUE(rig.listener->waitForWork(1));
  auto works = rig.listener->takeWork();
  ASSERT_EQ(1u, works.size());
  EXPECT_EQ(11u, works[0]->input.ordinal.frameIndex);
  // The script does finish item 11, but the flush raised the generation from 0 to 1 in the
  // meantime, so the item comes back with this result instead of C2_OK.
  EXPECT_EQ(C2_NOT_FOUND, works[0]->result);
  EXPECT_TRUE(logHas("work form old generation: was 0 now 1"));

  // The subclass's flush runs on the looper thread before the next entry.
  ASSERT_EQ(C2_OK, rig.queue(makeWork(14)));
  // The hook calls can be read after this wait, since item 14 is recorded in process before it is
  // returned.
  ASSERT_TRUE(rig.listener->waitForWork(1));
  auto calls = rig.comp->calls();
  ASSERT_GE(calls.size(), 2u);
  // The full list is init, process 10, process 11, flush, process 14, so the last but one of the
  // five is the flush.
  EXPECT_EQ("flush", calls[calls.size() - 2]);
  EXPECT_EQ("process 14 buffers=0", calls.back());
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "flush"));
  EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "drain 1"));  // the marker went with the flush
  android::standin::captureLog(false);
}

TEST(WorkLoop, SecondPendingItemWithTheSameIndexReturnsTheFirstCorrupted) {
  android::standin::captureLog(true);
  Rig rig;
  rig.comp->onProcess = vektest::leavePending;
  ASSERT_EQ(C2_OK, rig.startWithListener());
  auto first = makeWork(7);
  // Both items have frame index 7, so the timestamps are what tells them apart later.
  first->input.ordinal.timestamp = 111;
  auto second = makeWork(7);
  second->input.ordinal.timestamp = 222;
  ASSERT_EQ(C2_OK, rig.queue(std::move(first)));
  ASSERT_EQ(C2_OK, rig.queue(std::move(second)));
  ASSERT_TRUE(rig.listener->waitForWork(1));
  auto works = rig.listener->takeWork();
  ASSERT_EQ(1u, works.size());
  EXPECT_EQ(111u, works[0]->input.ordinal.timestamp);
  EXPECT_EQ(C2_CORRUPTED, works[0]->result);
  EXPECT_TRUE(logHas("unexpected pending work"));

  // The later one stays pending until the subclass finishes it.
  rig.comp->finish(7, [](const std::unique_ptr<C2Work>& w) {
    w->workletsProcessed = 1;
    w->result = C2_OK;
  });
  ASSERT_TRUE(rig.listener->waitForWork(1));
  works = rig.listener->takeWork();
  EXPECT_EQ(222u, works[0]->input.ordinal.timestamp);
  EXPECT_EQ(C2_OK, works[0]->result);
  // Nothing with index 7 is pending any more, so this ends in a warning and the null function must
  // not be called.
  rig.comp->finish(7, nullptr);
  EXPECT_TRUE(logHas("unknown frame index: 7", C2_LOG_WARN));
  android::standin::captureLog(false);
}

TEST(WorkLoop, DrainMarkersReachTheSubclassInQueueOrderAndFailuresTheListener) {
  Rig rig;
  ASSERT_EQ(C2_OK, rig.startWithListener());
  ASSERT_EQ(C2_OK, rig.queue(makeWork(1)));
  ASSERT_EQ(C2_OK, rig.comp->drain_nb(C2Component::DRAIN_COMPONENT_NO_EOS));
  // The scripted drain hook rejects this mode, but drain_nb still accepts it: the failure appears
  // only when the marker's turn comes, and goes to the listener as an error.
  ASSERT_EQ(C2_OK, rig.comp->drain_nb(static_cast<C2Component::drain_mode_t>(2)));
  ASSERT_EQ(C2_OK, rig.queue(makeWork(2)));
  ASSERT_TRUE(rig.listener->waitForWork(2));
  // Work and errors arrive through separate callbacks, so each needs its own wait.
  ASSERT_TRUE(rig.listener->waitForErrors(1));
  EXPECT_EQ(std::vector<uint32_t>{C2_BAD_VALUE}, rig.listener->errors());
  // "process 2" after the rejected drain shows that a failing marker doesn't stop the loop.
  EXPECT_EQ((std::vector<std::string>{"init", "process 1 buffers=0", "drain 1", "drain 2", "process 2 buffers=0"}),
            rig.comp->calls());
}

TEST(WorkLoop, CloneAndSendTakesTheOrdinalOfTheCurrentOrThePendingItem) {
  android::standin::captureLog(true);
  Rig rig;
  rig.comp->onProcess = [](ScriptedComponent& c, const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>&) {
    // Applied to each copy before it is sent. The timestamp 5 marks the copies, as the script
    // doesn't touch the output of the items themselves.
    auto fill = [](const std::unique_ptr<C2Work>& w) {
      w->workletsProcessed = 1;
      w->worklets.front()->output.ordinal.timestamp = 5;
    };
    uint64_t index = work->input.ordinal.frameIndex;
    if (index == 1) {
      work->workletsProcessed = 0;  // pending
      return;
    }
    c.cloneAndSend(index, work, fill);  // the current item
    c.cloneAndSend(1, work, fill);      // the pending one
    c.cloneAndSend(99, work, fill);     // unknown
    work->workletsProcessed = 1;
  };
  ASSERT_EQ(C2_OK, rig.startWithListener());
  // Item 1 has to be queued first, so that it is already pending when the script for item 2 asks
  // for a copy of it.
  ASSERT_EQ(C2_OK, rig.queue(makeWork(1, 0, C2FrameData::FLAG_END_OF_STREAM)));
  ASSERT_EQ(C2_OK, rig.queue(makeWork(2)));
  ASSERT_TRUE(rig.listener->waitForWork(3));
  auto works = rig.listener->takeWork();
  ASSERT_EQ(3u, works.size());
  // While item 2 is in process, the copy of 2 goes out, then the copy of 1; index 99 sends
  // nothing, and item 2 itself returns last. That makes 2, 1, 2.
  EXPECT_EQ((std::vector<uint64_t>{2, 1, 2}), frameIndices(works));
  // makeWork sets the timestamp to the index times 1000, so 2000 and 1000 show which item each
  // copy took its ordinal from. The flags must follow the same item.
  EXPECT_EQ(2000u, works[0]->input.ordinal.timestamp);
  EXPECT_EQ(0u, works[0]->input.flags);
  EXPECT_EQ(1000u, works[1]->input.ordinal.timestamp);
  EXPECT_EQ(uint32_t(C2FrameData::FLAG_END_OF_STREAM), works[1]->input.flags);
  // Only the first two are copies; the third is item 2 itself, without the marker timestamp.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(1u, works[i]->worklets.size());
    EXPECT_EQ(5u, works[i]->worklets.front()->output.ordinal.timestamp);
    EXPECT_TRUE(works[i]->input.buffers.empty());
  }
  EXPECT_TRUE(logHas("unknown frame index: 99", C2_LOG_WARN));
  android::standin::captureLog(false);
}

// Stop and reset destroy queued and pending work instead of returning it.
TEST(WorkLoop, StopAndResetDestroyQueuedAndPendingWork) {
  for (bool viaReset : {false, true}) {
    SCOPED_TRACE(viaReset ? "reset" : "stop");
    // Declared before the rig so that it outlives it: work still held by the component may carry
    // parameters that point to this counter.
    DestructionCounter destroyed;
    Rig rig;
    rig.comp->onProcess = [](ScriptedComponent&, const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>&) {
      work->workletsProcessed = work->input.ordinal.frameIndex == 1 ? 0 : 1;
    };
    ASSERT_EQ(C2_OK, rig.startWithListener());
    // Destroying the item destroys the parameter in it, which raises the counter. Item 2 is made
    // without one, so the total stands for items 1, 3 and 4 alone.
    auto counted = [&](uint64_t index) {
      auto w = makeWork(index);
      w->input.configUpdate.push_back(std::make_unique<CountedParam>(&destroyed));
      return w;
    };
    rig.comp->gatedIndex = 2;
    rig.comp->gate.arm();
    ASSERT_EQ(C2_OK, rig.queue(counted(1)));  // stays pending
    ASSERT_EQ(C2_OK, rig.queue(makeWork(2)));  // held in process
    ASSERT_TRUE(rig.comp->gate.waitEntered());
    ASSERT_EQ(C2_OK, rig.queue(counted(3)));
    ASSERT_EQ(C2_OK, rig.queue(counted(4)));

    c2_status_t result = C2_CORRUPTED;
    // Stop and reset wait for the looper thread, which is held at the gate. Called on the test's
    // own thread, they would keep it from opening the gate.
    std::thread caller([&] { result = viaReset ? rig.comp->reset() : rig.comp->stop(); });
    // The pending and the two queued items go before the looper thread is free again.
    EXPECT_TRUE(destroyed.waitFor(3));
    // Opened only after the count was awaited; otherwise the test couldn't tell whether the items
    // went before or after the looper thread came free.
    rig.comp->gate.open();
    caller.join();
    EXPECT_EQ(C2_OK, result);
    // Read again after the call has returned, to show that nothing more was destroyed.
    EXPECT_EQ(3, destroyed.count());
    auto works = rig.listener->takeWork();
    EXPECT_EQ(std::vector<uint64_t>{2}, frameIndices(works));  // only the item in process
  }
}

TEST(WorkLoop, WithANullListenerFinishedWorkIsDestroyedWithAWarning) {
  android::standin::captureLog(true);
  DestructionCounter destroyed;
  Rig rig;
  // Setting a null listener still counts as setting one, so start succeeds here, while it fails if
  // setListener_vb was never called.
  ASSERT_EQ(C2_OK, rig.comp->setListener_vb(nullptr, C2_DONT_BLOCK));
  ASSERT_EQ(C2_OK, rig.comp->start());
  ASSERT_EQ(C2_OK, rig.comp->drain_nb(static_cast<C2Component::drain_mode_t>(2)));  // an error with no listener
  auto work = makeWork(1);
  work->input.configUpdate.push_back(std::make_unique<CountedParam>(&destroyed));
  ASSERT_EQ(C2_OK, rig.queue(std::move(work)));
  // Without a listener nothing is reported back, so the destruction of the item serves as the
  // signal that both entries were handled.
  ASSERT_TRUE(destroyed.waitFor(1));  // the drain ran before
  int warnings = 0;
  for (const auto& line : android::standin::capturedLog()) {
    warnings += line.tag == "SimpleVekC2Component" && line.text == "no listener" && line.priority == C2_LOG_WARN;
  }
  // One warning for the error of the rejected drain and one for the finished item.
  EXPECT_EQ(2, warnings);
  android::standin::captureLog(false);
}

TEST(WorkLoop, UnknownPoolIdReportsNotFoundThenReturnsTheItem) {
  android::standin::captureLog(true);
  Rig rig;
  // An id under which no pool is registered, put into the interface before start so that the first
  // item already meets it.
  C2OutputBlockPoolsTuning pools(std::vector<uint64_t>{424242});
  ASSERT_EQ(C2_OK, rig.intf->config_vb({&pools}, C2_MAY_BLOCK, nullptr));
  ASSERT_EQ(C2_OK, rig.startWithListener());
  ASSERT_EQ(C2_OK, rig.queue(makeWork(3)));
  ASSERT_TRUE(rig.listener->waitForWork(1));
  // Needs no wait of its own, because the error is expected ahead of the item that was just
  // awaited.
  EXPECT_EQ(std::vector<uint32_t>{C2_NOT_FOUND}, rig.listener->errors());  // reported before the item
  auto works = rig.listener->takeWork();
  EXPECT_EQ(C2_NOT_FOUND, works[0]->result);
  // Without an output pool the item must be returned before it reaches process, so init stays the
  // only hook call.
  EXPECT_EQ((std::vector<std::string>{"init"}), rig.comp->calls());
  EXPECT_TRUE(logHas("Using output block pool with poolID 424242 => got 111000111 - 2"));
  android::standin::captureLog(false);
}

// A pool that refuses the first three fetches and serves the fourth. A refused fetch leaves the
// caller's block pointer untouched.
class BlockingThreeTimesPool : public C2BlockPool {
 public:
  local_id_t getLocalId() const override { return 4711; }
  allocator_id_t getAllocatorId() const override { return 0; }
  c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage, std::shared_ptr<C2LinearBlock>* block) override {
    if (++calls <= 3) return C2_BLOCKING;
    *block = C2LinearBlock::Create(capacity);
    return C2_OK;
  }
  // Raised on the thread that runs process and read by the test thread, hence atomic.
  std::atomic<int> calls{0};
};

TEST(WorkLoop, OutputPoolNeverAnswersBlocking) {
  auto pool = std::make_shared<BlockingThreeTimesPool>();
  // The id matches what getLocalId returns, and the interface is configured with it below, which
  // is how the component finds this pool.
  ASSERT_TRUE(android::standin::registerBlockPool(4711, pool));
  Rig rig;
  C2OutputBlockPoolsTuning pools(std::vector<uint64_t>{4711});
  ASSERT_EQ(C2_OK, rig.intf->config_vb({&pools}, C2_MAY_BLOCK, nullptr));
  // These start with values the test doesn't expect, so a script that never ran can't pass.
  c2_status_t fetched = C2_NO_INIT;
  uint32_t capacity = 0;
  uint64_t localId = 0;
  rig.comp->onProcess = [&](ScriptedComponent&, const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& p) {
    std::shared_ptr<C2LinearBlock> block;
    // The script asks once and doesn't retry. The pool passed to process must therefore absorb the
    // three refusals itself and hand out the block from the fourth attempt.
    fetched = p->fetchLinearBlock(333, C2MemoryUsage(5), &block);
    capacity = block ? block->capacity() : 0;
    localId = p->getLocalId();
    work->workletsProcessed = 1;
  };
  ASSERT_EQ(C2_OK, rig.startWithListener());
  ASSERT_EQ(C2_OK, rig.queue(makeWork(1)));
  ASSERT_TRUE(rig.listener->waitForWork(1));
  EXPECT_EQ(C2_OK, fetched);
  EXPECT_EQ(333u, capacity);
  EXPECT_EQ(4711u, localId);
  // Three refusals plus the fetch that succeeded. More calls would mean the pool was asked again
  // after it had delivered.
  EXPECT_EQ(4, pool->calls.load());
  // Takes the pool out of the registry again, so that it doesn't stay behind for later tests.
  android::standin::unregisterBlockPool(4711);
}

// An exception from process must cost only the item that caused it. Item 2 coming back with C2_OK
// shows that the looper thread survived.
TEST(WorkLoop, ThrowingProcessReturnsTheItemCorruptedAndTheLoopGoesOn) {
  Rig rig;
  rig.comp->onProcess = [](ScriptedComponent&, const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>&) {
    if (work->input.ordinal.frameIndex == 1) throw std::runtime_error("scripted");
    work->workletsProcessed = 1;
  };
  ASSERT_EQ(C2_OK, rig.startWithListener());
  ASSERT_EQ(C2_OK, rig.queue(makeWork(1)));
  ASSERT_EQ(C2_OK, rig.queue(makeWork(2)));
  ASSERT_TRUE(rig.listener->waitForWork(2));
  auto works = rig.listener->takeWork();
  EXPECT_EQ(C2_CORRUPTED, works[0]->result);
  EXPECT_EQ(C2_OK, works[1]->result);
}

TEST(WorkLoop, LifecycleCallsFromAListenerCallbackAnswerCorruptedAtOnce) {
  Rig rig;
  std::vector<c2_status_t> results;
  // The hook lives in the listener that the component reports to, so a strong pointer here could
  // keep the component alive through its own listener.
  std::weak_ptr<ScriptedComponent> weak = rig.comp;
  rig.listener->onDone = [&results, weak](std::weak_ptr<C2Component>) {
    auto c = weak.lock();
    if (!c) return;
    // This runs on the looper thread, the one these calls would otherwise wait for, so they must
    // answer at once or they would block forever. The braces guarantee evaluation from left to
    // right.
    results = {c->start(), c->stop(), c->reset(), c->release()};
  };
  ASSERT_EQ(C2_OK, rig.startWithListener());
  ASSERT_EQ(C2_OK, rig.queue(makeWork(1)));
  ASSERT_TRUE(rig.listener->waitForWork(1));
  // waitForWork can return before the hook has run, because the listener wakes its waiters first.
  // Stop waits for the looper thread, so results may be read after it. Its success also shows that
  // the calls in the hook left the state alone.
  ASSERT_EQ(C2_OK, rig.comp->stop());  // barrier: the callback has returned
  EXPECT_EQ(std::vector<c2_status_t>(4, C2_CORRUPTED), results);
}

// The last reference may go away on the looper thread itself, so the component's destruction there
// must not wait for that same thread to end.
TEST(WorkLoop, ComponentDestroyedFromInsideAListenerCallback) {
  DestructionCounter destroyed;
  auto intf = vektest::makeTestInterface();
  auto listener = std::make_shared<CollectingListener>();
  auto comp = std::make_shared<ScriptedComponent>(intf, &destroyed);
  // One more level of pointer, so that the hook can clear the reference: what a lambda captures is
  // const inside it, but the object behind the pointer isn't.
  auto holder = std::make_shared<std::shared_ptr<C2Component>>(comp);
  listener->onDone = [holder](std::weak_ptr<C2Component>) { holder->reset(); };
  ASSERT_EQ(C2_OK, comp->setListener_vb(listener, C2_MAY_BLOCK));
  ASSERT_EQ(C2_OK, comp->start());
  std::list<std::unique_ptr<C2Work>> items;
  // With two items, one may still be queued when the first callback drops the component.
  items.push_back(makeWork(1));
  items.push_back(makeWork(2));
  ASSERT_EQ(C2_OK, comp->queue_nb(&items));
  comp.reset();  // the listener now holds the last reference
  ASSERT_TRUE(destroyed.waitFor(1));
  // Only the first item is certain to arrive; the test leaves open whether the second is returned
  // or destroyed with the component.
  EXPECT_GE(listener->workCount(), 1u);
}

// The buffer helpers work on a component that was never started and has no listener.
TEST(WorkLoop, BuffersOverBlocks) {
  Rig rig;
  auto block = C2LinearBlock::Create(100);
  // Without a range the buffer covers the whole block, here all 100 bytes.
  auto whole = rig.comp->createLinearBuffer(block);
  ASSERT_TRUE(whole);
  ASSERT_EQ(1u, whole->data().linearBlocks().size());
  EXPECT_EQ(100u, whole->data().linearBlocks()[0].size());
  auto part = rig.comp->createLinearBuffer(block, 10, 20);
  EXPECT_EQ(10u, part->data().linearBlocks()[0].offset());
  EXPECT_EQ(20u, part->data().linearBlocks()[0].map().capacity());
  // The range would end at 90 + 20 = 110, past the 100 bytes of the block. The buffer is created
  // all the same, and the error shows only when it is mapped.
  EXPECT_EQ(C2_BAD_VALUE, rig.comp->createLinearBuffer(block, 90, 20)->data().linearBlocks()[0].map().error());
  // No block gives no buffer: the result is null, not an empty buffer.
  EXPECT_FALSE(rig.comp->createLinearBuffer(nullptr));

  auto picture = std::make_shared<C2GraphicBlock>(64, 48, 0);
  // Without a rectangle the crop is the full 64 by 48 picture.
  auto full = rig.comp->createGraphicBuffer(picture);
  ASSERT_EQ(C2BufferData::GRAPHIC, full->data().type());
  EXPECT_EQ(64u, full->data().graphicBlocks()[0].crop().width);
  EXPECT_EQ(48u, full->data().graphicBlocks()[0].crop().height);
  // The first argument of the rectangle is the width and the last is the top, as the two checks
  // below confirm.
  auto cropped = rig.comp->createGraphicBuffer(picture, C2Rect(8, 4, 2, 1));
  EXPECT_EQ(8u, cropped->data().graphicBlocks()[0].crop().width);
  EXPECT_EQ(1u, cropped->data().graphicBlocks()[0].crop().top);
}

}  // namespace
