/*
 * Runs a codec component's work on its own looper thread while clients call in from other threads.
 * Queued items go into a queue guarded by mQueueLock, and a process message makes the looper take
 * them one at a time, hand them to the subclass and either deliver them to the listener or park
 * them by frame index until finish() is called. Start, stop, reset and release change the state
 * under mStateLock or send the looper a message that runs the matching hook. The two locks are
 * never held together here, and listener callbacks run with neither held. A listener has to be set
 * before start(), because that call also connects the handler to the component.
 */
#include "base/SimpleC2Component.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <exception>

#include "c2platform/c2_param_types.h"
#include "c2platform/log.h"
#include "vek_c2_store.h"

namespace android {
namespace {

constexpr const char* kTag = "SimpleVekC2Component";

// Message ids of the work handler.
enum : uint32_t {
  kWhatProcess = 0,
  kWhatInit = 1,
  kWhatStart = 2,
  kWhatStop = 3,
  kWhatReset = 4,
  kWhatRelease = 5,
};

// Priority of the looper thread (setpriority scale: lower is more urgent).
constexpr int32_t kLooperPriority = -10;
// The local id reported when no pool came back.
constexpr unsigned long long kNoPoolLocalId = 111000111ull;

// Answers a message sent with postAndAwaitResponse; the CHECK aborts for one that was merely
// posted, so kWhatProcess and kWhatStart must not come here. With a null err the reply carries no
// "err" entry, and the waiting side must not ask for one.
void replyTo(const sp<AMessage>& msg, const int32_t* err) {
  sp<AReplyToken> replyId;
  CHECK(msg->senderAwaitsResponse(&replyId));
  sp<AMessage> reply = new AMessage;
  if (err) reply->setInt32("err", *err);
  reply->postReply(replyId);
}

// Turns a pool's C2_BLOCKING answer into a wait by trying again every millisecond. Any other
// status, success or error, ends the loop and is passed on. The calling thread is held for as long
// as the pool keeps answering C2_BLOCKING.
template <typename Fetch>
c2_status_t fetchUntilNotBlocking(Fetch fetch) {
  for (;;) {
    c2_status_t status = fetch();
    if (status != C2_BLOCKING) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// ---- WorkHandler

class SimpleC2Component::WorkHandler : public AHandler {
 public:
  void setComponent(const std::weak_ptr<SimpleC2Component>& component) {
    std::lock_guard<std::mutex> lock(mMutex);
    mThiz = component;
  }
  // Lets the blocking calls recognise that they run on the looper. Before the first message the
  // stored id is the default one, which matches no running thread, so the answer is false.
  bool onLooperThread() const { return mLooperThread.load() == std::this_thread::get_id(); }

 protected:
  void onMessageReceived(const sp<AMessage>& msg) override {
    mLooperThread.store(std::this_thread::get_id());
    std::shared_ptr<SimpleC2Component> thiz;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // The handler keeps only a weak reference, so it does not keep the component alive. The
      // strong one taken here holds it for the duration of this message.
      thiz = mThiz.lock();
    }
    if (!thiz) {
      __android_log_print(C2_LOG_DEBUG, kTag, "component not yet set; msg = %s", msg->debugString().c_str());
      sp<AReplyToken> replyId;
      // A sender waiting for a reply would otherwise wait for nothing, so it gets C2_CORRUPTED.
      // This is what start() returns when setListener_vb has not been called yet.
      if (msg->senderAwaitsResponse(&replyId)) {
        sp<AMessage> reply = new AMessage;
        reply->setInt32("err", C2_CORRUPTED);
        reply->postReply(replyId);
      }
      return;
    }
    try {
      handle(thiz, msg);
    } catch (const std::exception& e) {
      __android_log_print(C2_LOG_ERROR, kTag, "message %u failed: %s", msg->what(), e.what());
    } catch (...) {
      __android_log_print(C2_LOG_ERROR, kTag, "message %u failed", msg->what());
    }
    // `thiz` may hold the last reference: the component is then destroyed here, on its own
    // looper thread, which ends the loop after this message.
  }

 private:
  // A hook that throws answers C2_CORRUPTED.
  template <typename Hook>
  static int32_t guarded(Hook hook) {
    try {
      return hook();
    } catch (const std::exception& e) {
      __android_log_print(C2_LOG_ERROR, kTag, "hook failed: %s", e.what());
    } catch (...) {
      __android_log_print(C2_LOG_ERROR, kTag, "hook failed");
    }
    return C2_CORRUPTED;
  }

  void handle(const std::shared_ptr<SimpleC2Component>& thiz, const sp<AMessage>& msg) {
    switch (msg->what()) {
      case kWhatProcess:
        // One item is handled per message and the next is posted, not looped over, so stop, reset
        // and release messages get their turn between items.
        if (mRunning && thiz->processQueue()) (new AMessage(kWhatProcess, this))->post();
        break;
      case kWhatInit: {
        int32_t err = guarded([&] { return thiz->onInit(); });
        replyTo(msg, &err);
        mRunning = true;
        break;
      }
      case kWhatStart:
        mRunning = true;
        break;
      case kWhatStop: {
        int32_t err = guarded([&] { return thiz->onStop(); });
        replyTo(msg, &err);
        break;
      }
      case kWhatReset:
        guarded([&] { return thiz->onReset(); });
        mRunning = false;
        replyTo(msg, nullptr);
        break;
      case kWhatRelease:
        // onRelease returns nothing, so the lambda supplies a status to fit guarded(). The reply
        // goes out even if the hook throws, which keeps release() from waiting on it forever.
        guarded([&] {
          thiz->onRelease();
          return C2_OK;
        });
        mRunning = false;
        replyTo(msg, nullptr);
        break;
      default:
        __android_log_print(C2_LOG_DEBUG, kTag, "Unrecognized msg: %d", static_cast<int>(msg->what()));
        break;
    }
  }

  std::mutex mMutex;
  std::weak_ptr<SimpleC2Component> mThiz;
  bool mRunning = false;  // looper thread only
  std::atomic<std::thread::id> mLooperThread{};
};

// ---- BlockingBlockPool

c2_status_t SimpleC2Component::BlockingBlockPool::fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                                                   std::shared_ptr<C2LinearBlock>* block) {
  return fetchUntilNotBlocking([&] { return mBase->fetchLinearBlock(capacity, usage, block); });
}

c2_status_t SimpleC2Component::BlockingBlockPool::fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                                                     std::shared_ptr<C2CircularBlock>* block) {
  return fetchUntilNotBlocking([&] { return mBase->fetchCircularBlock(capacity, usage, block); });
}

c2_status_t SimpleC2Component::BlockingBlockPool::fetchGraphicBlock(uint32_t width, uint32_t height,
                                                                    uint32_t format, C2MemoryUsage usage,
                                                                    std::shared_ptr<C2GraphicBlock>* block) {
  return fetchUntilNotBlocking([&] { return mBase->fetchGraphicBlock(width, height, format, usage, block); });
}

// ---- WorkQueue

std::unique_ptr<C2Work> SimpleC2Component::WorkQueue::pop_front() {
  std::unique_ptr<C2Work> work = std::move(mQueue.front().work);
  mQueue.pop_front();
  return work;
}

// Moves out the queued items first and then the parked ones, leaving both containers empty. Drain
// markers hold no work and are dropped. The caller must hold mQueueLock.
void SimpleC2Component::WorkQueue::takeAll(std::list<std::unique_ptr<C2Work>>* out) {
  for (Entry& entry : mQueue) {
    if (entry.work) out->push_back(std::move(entry.work));
  }
  mQueue.clear();
  for (auto& item : mPending) {
    if (item.second) out->push_back(std::move(item.second));
  }
  mPending.clear();
}

// ---- SimpleC2Component

SimpleC2Component::SimpleC2Component(const std::shared_ptr<C2ComponentInterface>& intf)
    : mDummyReadView(C2_NO_INIT), mIntf(intf), mLooper(new ALooper), mHandler(new WorkHandler) {
  mLooper->setName(intf ? intf->getName().c_str() : "");
  mLooper->registerHandler(mHandler);
  mLooper->start(false, false, kLooperPriority);
}

SimpleC2Component::~SimpleC2Component() {
  // The handler is unregistered before the loop stops, so no further message is dispatched to it
  // during teardown.
  mLooper->unregisterHandler(mHandler->id());
  mLooper->stop();
}

std::shared_ptr<C2ComponentInterface> SimpleC2Component::intf() { return mIntf; }

bool SimpleC2Component::onLooperThread() const { return mHandler->onLooperThread(); }

std::shared_ptr<C2Component::Listener> SimpleC2Component::listener() {
  std::lock_guard<std::mutex> lock(mStateLock);
  return mExecState.listener;
}

// Also gives the handler its weak reference to the component, which cannot be done in the
// constructor because weak_from_this() is not usable until a shared_ptr owns the object. While
// running, a new listener is refused with C2_BAD_STATE; removing the current one is allowed, but
// only for a caller that may block.
c2_status_t SimpleC2Component::setListener_vb(const std::shared_ptr<Listener>& listener, c2_blocking_t mayBlock) {
  mHandler->setComponent(weak_from_this());
  std::lock_guard<std::mutex> lock(mStateLock);
  if (mExecState.state == RUNNING) {
    if (listener) return C2_BAD_STATE;
    if (mayBlock == C2_DONT_BLOCK) return C2_BLOCKING;
  }
  mExecState.listener = listener;
  return C2_OK;
}

c2_status_t SimpleC2Component::queue_nb(std::list<std::unique_ptr<C2Work>>* items) {
  if (!items) return C2_BAD_VALUE;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (mExecState.state != RUNNING) return C2_BAD_STATE;
  }
  try {
    bool queueWasEmpty;
    {
      std::lock_guard<std::mutex> lock(mQueueLock);
      // Only the step from empty to non-empty needs a message. If items were already waiting, the
      // looper has a process message under way and keeps posting until the queue runs dry. Testing
      // and pushing under one lock keeps this decision in line with the one in processQueue().
      queueWasEmpty = mQueue.empty();
      while (!items->empty()) {
        mQueue.push_back(std::move(items->front()));
        items->pop_front();
      }
    }
    if (queueWasEmpty) (new AMessage(kWhatProcess, mHandler))->post();
    return C2_OK;
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "queue_nb failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

c2_status_t SimpleC2Component::announce_nb(const std::vector<C2WorkOutline>&) { return C2_OMITTED; }

// Hands queued and parked work back to the caller. An item being processed at this moment is in
// neither container; raising the generation under the same lock lets processQueue() notice and
// deliver it as C2_NOT_FOUND. The subclass hook is not called here but later, on the looper
// thread.
c2_status_t SimpleC2Component::flush_sm(flush_mode_t, std::list<std::unique_ptr<C2Work>>* flushedWork) {
  if (!flushedWork) return C2_BAD_VALUE;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (mExecState.state != RUNNING) return C2_BAD_STATE;
  }
  try {
    std::lock_guard<std::mutex> lock(mQueueLock);
    mQueue.incGeneration();
    mQueue.takeAll(flushedWork);
    return C2_OK;
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "flush_sm failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

c2_status_t SimpleC2Component::drain_nb(drain_mode_t mode) {
  if (mode == DRAIN_CHAIN) return C2_OMITTED;
  {
    std::lock_guard<std::mutex> lock(mStateLock);
    if (mExecState.state != RUNNING) return C2_BAD_STATE;
  }
  try {
    bool queueWasEmpty;
    {
      std::lock_guard<std::mutex> lock(mQueueLock);
      queueWasEmpty = mQueue.empty();
      // The marker waits its turn in the queue, so the work queued ahead of it is processed before
      // the subclass drains.
      mQueue.markDrain(mode);
    }
    if (queueWasEmpty) (new AMessage(kWhatProcess, mHandler))->post();
    return C2_OK;
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "drain_nb failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

// Blocks until the looper has handled the message. It must not be called on the looper thread,
// which would then wait for itself; hence the onLooperThread() checks in the callers. Pass err
// only for messages whose reply carries a status, as init and stop do, because the CHECK aborts
// when the entry is missing.
c2_status_t SimpleC2Component::postAndAwait(uint32_t what, int32_t* err) {
  sp<AMessage> reply;
  status_t status = (new AMessage(what, mHandler))->postAndAwaitResponse(&reply);
  if (status != OK || !reply) {
    __android_log_print(C2_LOG_ERROR, kTag, "message %u got no reply: %d", what, status);
    return C2_CORRUPTED;
  }
  if (err) CHECK(reply->findInt32("err", err));
  return C2_OK;
}

// From UNINITIALIZED it waits for onInit and becomes RUNNING only if that succeeds. From STOPPED
// it merely posts kWhatStart, so a stop and restart does not initialise the subclass again,
// whereas a reset and restart does.
c2_status_t SimpleC2Component::start() {
  if (onLooperThread()) return C2_CORRUPTED;
  try {
    bool needsInit;
    {
      std::lock_guard<std::mutex> lock(mStateLock);
      if (mExecState.state == RUNNING) return C2_BAD_STATE;
      needsInit = mExecState.state == UNINITIALIZED;
    }
    if (needsInit) {
      int32_t err = C2_OK;
      c2_status_t status = postAndAwait(kWhatInit, &err);
      if (status != C2_OK) return status;
      if (err != C2_OK) return static_cast<c2_status_t>(err);
    } else {
      (new AMessage(kWhatStart, mHandler))->post();
    }
    std::lock_guard<std::mutex> lock(mStateLock);
    mExecState.state = RUNNING;
    return C2_OK;
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "start failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

c2_status_t SimpleC2Component::stop() {
  if (onLooperThread()) return C2_CORRUPTED;
  try {
    {
      std::lock_guard<std::mutex> lock(mStateLock);
      if (mExecState.state != RUNNING) return C2_BAD_STATE;
      // The state changes first, so that later queue_nb calls are refused before the queue is
      // emptied.
      mExecState.state = STOPPED;
    }
    std::list<std::unique_ptr<C2Work>> dropped;
    {
      std::lock_guard<std::mutex> lock(mQueueLock);
      mQueue.takeAll(&dropped);
    }
    // Dropped items are destroyed without being reported to the listener. This happens outside
    // mQueueLock, so releasing their buffers does not hold up other threads.
    dropped.clear();
    int32_t err = C2_OK;
    c2_status_t status = postAndAwait(kWhatStop, &err);
    return status != C2_OK ? status : static_cast<c2_status_t>(err);
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "stop failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

// Accepted in every state, unlike stop(). Going back to UNINITIALIZED makes the next start() run
// onInit again.
c2_status_t SimpleC2Component::reset() {
  if (onLooperThread()) return C2_CORRUPTED;
  try {
    {
      std::lock_guard<std::mutex> lock(mStateLock);
      mExecState.state = UNINITIALIZED;
    }
    std::list<std::unique_ptr<C2Work>> dropped;
    {
      std::lock_guard<std::mutex> lock(mQueueLock);
      mQueue.takeAll(&dropped);
    }
    dropped.clear();
    postAndAwait(kWhatReset, nullptr);
    return C2_OK;
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "reset failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

c2_status_t SimpleC2Component::release() {
  if (onLooperThread()) return C2_CORRUPTED;
  try {
    postAndAwait(kWhatRelease, nullptr);
    return C2_OK;
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "release failed: %s", e.what());
    return C2_CORRUPTED;
  }
}

// ---- services for the subclass

std::shared_ptr<C2Buffer> SimpleC2Component::createLinearBuffer(const std::shared_ptr<C2LinearBlock>& block) {
  if (!block) return nullptr;
  return createLinearBuffer(block, block->offset(), block->size());
}

// Both numbers are limited before the conversion to 32 bits. A plain cast would turn an offset of
// 4294967312 into 16 and quietly share the wrong bytes.
std::shared_ptr<C2Buffer> SimpleC2Component::createLinearBuffer(const std::shared_ptr<C2LinearBlock>& block,
                                                                size_t offset, size_t size) {
  if (!block) return nullptr;
  // Out-of-range values become a range that share() refuses.
  auto narrow = [](size_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); };
  return C2Buffer::CreateLinearBuffer(block->share(narrow(offset), narrow(size), C2Fence()));
}

std::shared_ptr<C2Buffer> SimpleC2Component::createGraphicBuffer(const std::shared_ptr<C2GraphicBlock>& block) {
  if (!block) return nullptr;
  return createGraphicBuffer(block, C2Rect(block->width(), block->height()));
}

std::shared_ptr<C2Buffer> SimpleC2Component::createGraphicBuffer(const std::shared_ptr<C2GraphicBlock>& block,
                                                                 const C2Rect& crop) {
  if (!block) return nullptr;
  return C2Buffer::CreateGraphicBuffer(block->share(crop, C2Fence()));
}

// Completes work that process() left unfinished. Taking it out of the map under the lock means a
// frame index can be finished once; a second call, or one after a flush, finds nothing and only
// logs.
void SimpleC2Component::finish(uint64_t frameIndex, const FillWork& fillWork) {
  std::unique_ptr<C2Work> work;
  {
    std::lock_guard<std::mutex> lock(mQueueLock);
    auto it = mQueue.pending().find(frameIndex);
    if (it == mQueue.pending().end()) {
      __android_log_print(C2_LOG_WARN, kTag, "unknown frame index: %llu", static_cast<unsigned long long>(frameIndex));
      return;
    }
    work = std::move(it->second);
    mQueue.pending().erase(it);
  }
  if (!work) return;
  // Runs after the lock is released, so the callback may use functions that take mQueueLock.
  if (fillWork) fillWork(work);
  deliverWork(std::move(work));
}

// Sends an extra result for a frame while the original work stays where it is. The clone gets the
// flags, the ordinal and one fresh worklet, but no input buffers. currentWork is needed because an
// item still inside process() has not been parked yet and would not be found in the map.
void SimpleC2Component::cloneAndSend(uint64_t frameIndex, const std::unique_ptr<C2Work>& currentWork,
                                     const FillWork& fillWork) {
  auto work = std::make_unique<C2Work>();
  if (currentWork && currentWork->input.ordinal.frameIndex == frameIndex) {
    work->input.flags = currentWork->input.flags;
    work->input.ordinal = currentWork->input.ordinal;
  } else {
    std::lock_guard<std::mutex> lock(mQueueLock);
    auto it = mQueue.pending().find(frameIndex);
    if (it == mQueue.pending().end() || !it->second) {
      __android_log_print(C2_LOG_WARN, kTag, "unknown frame index: %llu", static_cast<unsigned long long>(frameIndex));
      return;
    }
    work->input.flags = it->second->input.flags;
    work->input.ordinal = it->second->input.ordinal;
  }
  work->worklets.emplace_back(new C2Worklet);
  if (fillWork) fillWork(work);
  deliverWork(std::move(work));
}

// ---- looper side

void SimpleC2Component::deliverWork(std::unique_ptr<C2Work> work) {
  // The listener is copied under mStateLock and called without it, so a callback can call back
  // into the component without deadlock. With no listener the work is destroyed here.
  std::shared_ptr<Listener> l = listener();
  if (!l) {
    __android_log_print(C2_LOG_WARN, kTag, "no listener");
    return;
  }
  std::list<std::unique_ptr<C2Work>> items;
  items.push_back(std::move(work));
  l->onWorkDone_nb(shared_from_this(), std::move(items));
}

void SimpleC2Component::reportError(c2_status_t error) {
  std::shared_ptr<Listener> l = listener();
  if (!l) {
    __android_log_print(C2_LOG_WARN, kTag, "no listener");
    return;
  }
  l->onError_nb(shared_from_this(), static_cast<uint32_t>(error));
}

c2_status_t SimpleC2Component::obtainOutputPool() {
  C2OutputBufferTypeSetting bufferType;
  std::vector<std::unique_ptr<C2Param>> heapParams;
  c2_status_t err = mIntf ? mIntf->query_vb({&bufferType}, {C2OutputBlockPoolsTuning::PARAM_TYPE}, C2_DONT_BLOCK,
                                            &heapParams)
                          : C2_CORRUPTED;
  // C2_BAD_INDEX is tolerated because the query asks for two things and one may be unsupported;
  // the defaults below then fill the gap.
  if (err != C2_OK && err != C2_BAD_INDEX) {
    __android_log_print(C2_LOG_DEBUG, kTag, "query err = %d", err);
    return err;
  }
  // Falls back to pool 1 for graphic output and pool 0 for everything else. A configured list
  // overrides this with its first entry, so {17, 18} selects 17.
  uint64_t poolId = (bufferType.isValid() && bufferType.value == C2BufferData::GRAPHIC) ? 1 : 0;
  if (!heapParams.empty() && heapParams[0]) {
    const auto* pools = dynamic_cast<const C2ValueParam<std::vector<uint64_t>>*>(heapParams[0].get());
    if (pools && !pools->value.empty()) poolId = pools->value[0];
  }
  std::shared_ptr<C2BlockPool> blockPool;
  err = GetVekCodec2BlockPool(poolId, shared_from_this(), &blockPool);
  __android_log_print(C2_LOG_DEBUG, kTag, "Using output block pool with poolID %llu => got %llu - %d",
                      static_cast<unsigned long long>(poolId),
                      blockPool ? static_cast<unsigned long long>(blockPool->getLocalId()) : kNoPoolLocalId, err);
  if (err == C2_OK) {
    if (!blockPool) return C2_CORRUPTED;
    // Wrapped so that the subclass can fetch blocks without handling C2_BLOCKING itself.
    mOutputBlockPool = std::make_shared<BlockingBlockPool>(blockPool);
  }
  return err;
}

// Handles one queue entry on the looper thread and returns whether more were waiting when it was
// taken. If that was false, the next queue_nb or drain_nb sees an empty queue and posts its own
// message.
bool SimpleC2Component::processQueue() {
  std::unique_ptr<C2Work> work;
  uint64_t generation;
  uint32_t drainMode;
  bool isFlushPending;
  bool hasQueuedWork;
  {
    std::lock_guard<std::mutex> lock(mQueueLock);
    if (mQueue.empty()) return false;
    // The generation is noted along with the pop, to be compared after process() has run without
    // the lock. The drain mode is read before pop_front() removes the entry.
    generation = mQueue.generation();
    drainMode = mQueue.drainMode();
    isFlushPending = mQueue.popPendingFlush();
    work = mQueue.pop_front();
    hasQueuedWork = !mQueue.empty();
  }
  // A flush is passed to the subclass here, ahead of the next entry, so its old state is gone
  // before new data arrives. A failure is logged and processing goes on.
  if (isFlushPending) {
    c2_status_t err = C2_CORRUPTED;
    try {
      err = onFlush_sm();
    } catch (const std::exception& e) {
      __android_log_print(C2_LOG_ERROR, kTag, "onFlush_sm failed: %s", e.what());
    }
    if (err != C2_OK) __android_log_print(C2_LOG_DEBUG, kTag, "flush err: %d", err);
  }

  // Looked up when the first entry is handled and kept for later ones. After a failure the member
  // stays empty, so the next entry tries again.
  if (!mOutputBlockPool) {
    c2_status_t err = obtainOutputPool();
    if (err != C2_OK) {
      reportError(err);
      // The item is not lost: it comes back with the pool's status.
      if (work) {
        work->result = err;
        deliverWork(std::move(work));
      }
      return hasQueuedWork;
    }
  }

  if (!work) {
    c2_status_t err = C2_CORRUPTED;
    try {
      err = drain(drainMode, mOutputBlockPool);
    } catch (const std::exception& e) {
      __android_log_print(C2_LOG_ERROR, kTag, "drain failed: %s", e.what());
    }
    if (err != C2_OK) reportError(err);
    return hasQueuedWork;
  }

  bool failed = false;
  try {
    std::vector<C2Param*> updates;
    for (const std::unique_ptr<C2Param>& param : work->input.configUpdate) {
      if (param) updates.push_back(param.get());
    }
    // Settings that travel with an item are applied just before it is processed, so they take
    // effect from that frame on. A failed update is logged and does not stop the item.
    if (!updates.empty()) {
      std::vector<std::unique_ptr<C2SettingResult>> failures;
      c2_status_t err = mIntf->config_vb(updates, C2_MAY_BLOCK, &failures);
      __android_log_print(C2_LOG_DEBUG, kTag, "applied %zu configUpdates => %s (%d)", updates.size(), asString(err),
                          err);
    }
    // A null first buffer empties the whole list, so process() sees an item without input instead
    // of a null pointer.
    if (!work->input.buffers.empty() && !work->input.buffers.front()) {
      __android_log_print(C2_LOG_DEBUG, kTag, "Encountered null input buffer. Clearing the input buffer");
      work->input.buffers.clear();
    }
    process(work, mOutputBlockPool);
  } catch (const std::exception& e) {
    __android_log_print(C2_LOG_ERROR, kTag, "process failed: %s", e.what());
    failed = true;
  } catch (...) {
    __android_log_print(C2_LOG_ERROR, kTag, "process failed");
    failed = true;
  }
  if (failed) work->result = C2_CORRUPTED;

  std::unique_ptr<C2Work> unexpected;
  {
    std::unique_lock<std::mutex> lock(mQueueLock);
    // A flush came in while process() ran without the lock. The client has already taken back the
    // rest, so this item must not be parked among newer work.
    if (mQueue.generation() != generation) {
      __android_log_print(C2_LOG_DEBUG, kTag, "work form old generation: was %llu now %llu",
                          static_cast<unsigned long long>(generation),
                          static_cast<unsigned long long>(mQueue.generation()));
      work->result = C2_NOT_FOUND;
      lock.unlock();
      deliverWork(std::move(work));
      return hasQueuedWork;
    }
    // A nonzero workletsProcessed means the subclass completed the item. A failed one is delivered
    // as well, since no later finish() can be expected for it.
    if (work->workletsProcessed != 0 || failed) {
      lock.unlock();
      deliverWork(std::move(work));
      return hasQueuedWork;
    }
    // A parked item no longer needs its input, so the buffers are released early; its ordinal and
    // flags remain for finish() and cloneAndSend().
    work->input.buffers.clear();
    auto& pending = mQueue.pending();
    uint64_t frameIndex = work->input.ordinal.frameIndex;
    auto it = pending.find(frameIndex);
    if (it != pending.end()) {
      // Two items with the same frame index cannot both be parked. The newer one takes the place,
      // and the older is returned with C2_CORRUPTED once the lock is released.
      unexpected = std::move(it->second);
      it->second = std::move(work);
    } else {
      pending.emplace(frameIndex, std::move(work));
    }
  }
  if (unexpected) {
    __android_log_print(C2_LOG_DEBUG, kTag, "unexpected pending work");
    unexpected->result = C2_CORRUPTED;
    deliverWork(std::move(unexpected));
  }
  return hasQueuedWork;
}

}  // namespace android
