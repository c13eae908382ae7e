// The work loop every simple component is built on.
//
// SimpleC2Component implements the C2Component operations over a private looper thread. The
// framework's threads queue work items, drains and flushes; the looper thread runs every lifecycle
// hook and every work item, one at a time, and hands finished work to the framework's listener.
// A subclass supplies only the hooks (onInit, onStop, onReset, onRelease, onFlush_sm, process,
// drain); all of them run on the looper thread, so the subclass needs no lock of its own.
//
// Threads and locks:
// - Two mutexes guard the shared state: the state lock (state and listener) and the queue lock
//   (queue, generation, flush-pending flag, pending work). No path holds both, and neither is held
//   while a hook or a listener runs. Listeners always get a list of exactly one work item.
// - start, stop, reset and release block until the looper thread has run the hook and replied;
//   called on the looper thread itself (from a listener callback) they answer C2_CORRUPTED at once.
// - queue_nb, drain_nb and flush_sm return without waiting for the looper thread. A work item in
//   process during a flush comes back with C2_NOT_FOUND.
// - No exception leaves a framework operation (C2_CORRUPTED) or the looper thread: a work item
//   whose processing throws comes back with C2_CORRUPTED.
// - Finished work or an error with no listener set is destroyed, with the warning "no listener".
//
// The component must be owned by a std::shared_ptr: callbacks name it through a weak pointer, and
// the looper thread keeps it alive for the length of each message, so a listener may drop the last
// reference from inside a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "c2platform/c2_buffer.h"
#include "c2platform/c2_component.h"
#include "c2platform/c2_work.h"
#include "c2platform/foundation.h"

namespace android {

class SimpleC2Component : public C2Component, public std::enable_shared_from_this<SimpleC2Component> {
 public:
  explicit SimpleC2Component(const std::shared_ptr<C2ComponentInterface>& intf);
  ~SimpleC2Component() override;

  // C2Component. Results: C2_OK, C2_BAD_STATE (wrong state), C2_BLOCKING (a null listener while
  // running without leave to block), C2_OMITTED (announce_nb; drain_nb with DRAIN_CHAIN),
  // C2_BAD_VALUE (a null list), C2_CORRUPTED (called on the looper thread, or an internal failure).
  c2_status_t setListener_vb(const std::shared_ptr<Listener>& listener, c2_blocking_t mayBlock) override;
  // Takes every item out of the list, in order, when running; leaves them with the caller otherwise.
  c2_status_t queue_nb(std::list<std::unique_ptr<C2Work>>* items) override;
  c2_status_t announce_nb(const std::vector<C2WorkOutline>& items) override;
  // Appends the queued work (in queue order), then the pending work, to the flushed list.
  c2_status_t flush_sm(flush_mode_t mode, std::list<std::unique_ptr<C2Work>>* flushedWork) override;
  c2_status_t drain_nb(drain_mode_t mode) override;
  c2_status_t start() override;
  // Stop and reset destroy the queued and pending work without returning it.
  c2_status_t stop() override;
  c2_status_t reset() override;
  c2_status_t release() override;
  std::shared_ptr<C2ComponentInterface> intf() override;

  // Hooks, all called on the looper thread.
  virtual c2_status_t onInit() = 0;
  virtual c2_status_t onStop() = 0;
  // The result is ignored by the loop.
  virtual c2_status_t onReset() = 0;
  virtual void onRelease() = 0;
  virtual c2_status_t onFlush_sm() = 0;
  // Completes the work item (workletsProcessed != 0 hands it to the listener) or leaves it
  // unfinished (workletsProcessed == 0: it waits in the pending work until finish, flush, stop or
  // reset).
  virtual void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool) = 0;
  // A drain marker reached the front of the queue; a non-zero result goes to onError_nb.
  virtual c2_status_t drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>& pool) = 0;

 protected:
  using FillWork = std::function<void(const std::unique_ptr<C2Work>&)>;

  // Linear buffers over a block: the whole block, or the range (offset, size) of it. A range
  // outside the block gives a buffer whose views carry C2_BAD_VALUE. Null for a null block.
  std::shared_ptr<C2Buffer> createLinearBuffer(const std::shared_ptr<C2LinearBlock>& block);
  std::shared_ptr<C2Buffer> createLinearBuffer(const std::shared_ptr<C2LinearBlock>& block, size_t offset,
                                               size_t size);
  // Graphic buffers over a block: cropped to the whole block, or to `crop`.
  std::shared_ptr<C2Buffer> createGraphicBuffer(const std::shared_ptr<C2GraphicBlock>& block);
  std::shared_ptr<C2Buffer> createGraphicBuffer(const std::shared_ptr<C2GraphicBlock>& block, const C2Rect& crop);

  // Takes the pending work item with that input frame index, lets fillWork complete it and hands
  // it to the listener. An unknown index is logged at warning priority.
  void finish(uint64_t frameIndex, const FillWork& fillWork);
  // Sends an extra work item with one empty worklet. Its input flags and ordinal are those of
  // currentWork when its frame index matches, else those of the pending work item with that index.
  void cloneAndSend(uint64_t frameIndex, const std::unique_ptr<C2Work>& currentWork, const FillWork& fillWork);

  // An empty view (C2_NO_INIT), for work items without an input buffer.
  const C2ReadView mDummyReadView;

 private:
  class WorkHandler;

  // Fetches repeat, 1 ms apart, for as long as the underlying pool answers C2_BLOCKING, so the
  // component never sees a blocking answer.
  class BlockingBlockPool : public C2BlockPool {
   public:
    explicit BlockingBlockPool(const std::shared_ptr<C2BlockPool>& base) : mBase(base) {}
    local_id_t getLocalId() const override { return mBase->getLocalId(); }
    allocator_id_t getAllocatorId() const override { return mBase->getAllocatorId(); }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage, std::shared_ptr<C2LinearBlock>* block) override;
    c2_status_t fetchCircularBlock(uint32_t capacity, C2MemoryUsage usage,
                                   std::shared_ptr<C2CircularBlock>* block) override;
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format, C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override;

   private:
    std::shared_ptr<C2BlockPool> mBase;
  };

  class WorkQueue {
   public:
    struct Entry {
      std::unique_ptr<C2Work> work;
      uint32_t drainMode;
    };
    uint64_t generation() const { return mGeneration; }
    // Also sets the flush-pending flag.
    void incGeneration() {
      ++mGeneration;
      mFlush = true;
    }
    // Answers the flag and clears it.
    bool popPendingFlush() {
      bool flush = mFlush;
      mFlush = false;
      return flush;
    }
    void push_back(std::unique_ptr<C2Work> work) { mQueue.push_back({std::move(work), NO_DRAIN}); }
    void markDrain(uint32_t drainMode) { mQueue.push_back({nullptr, drainMode}); }
    bool empty() const { return mQueue.empty(); }
    uint32_t drainMode() const { return mQueue.front().drainMode; }
    // The front entry's work (null for a drain marker); the queue must not be empty.
    std::unique_ptr<C2Work> pop_front();
    std::list<Entry>& entries() { return mQueue; }
    std::unordered_map<uint64_t, std::unique_ptr<C2Work>>& pending() { return mPending; }
    // Moves every queued and pending work item into `out` (queued first), emptying both.
    void takeAll(std::list<std::unique_ptr<C2Work>>* out);

   private:
    bool mFlush = false;
    uint64_t mGeneration = 0;
    std::list<Entry> mQueue;
    std::unordered_map<uint64_t, std::unique_ptr<C2Work>> mPending;
  };

  enum ExecState : int { UNINITIALIZED = 0, STOPPED = 1, RUNNING = 2 };

  friend class WorkHandler;

  // Runs one queue entry; answers whether more entries are queued.
  bool processQueue();
  // Obtains the output pool the interface names; the status.
  c2_status_t obtainOutputPool();
  // Hands one work item to the listener (or destroys it with a warning when there is none).
  void deliverWork(std::unique_ptr<C2Work> work);
  void reportError(c2_status_t error);
  std::shared_ptr<Listener> listener();
  bool onLooperThread() const;
  // Posts a message and waits for the reply; the reply's "err" in *err when asked for.
  c2_status_t postAndAwait(uint32_t what, int32_t* err);

  std::shared_ptr<C2ComponentInterface> mIntf;

  struct ExecStateAndListener {
    ExecState state = UNINITIALIZED;
    std::shared_ptr<Listener> listener;
  };
  std::mutex mStateLock;
  ExecStateAndListener mExecState;

  sp<ALooper> mLooper;
  sp<WorkHandler> mHandler;

  std::mutex mQueueLock;
  WorkQueue mQueue;

  // Touched on the looper thread only.
  std::shared_ptr<C2BlockPool> mOutputBlockPool;
};

}  // namespace android
