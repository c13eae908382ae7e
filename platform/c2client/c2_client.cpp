/*
 * Drives one codec component from the caller's side and gathers what it returns. queuePcm copies
 * samples into a pool block, wraps them in a work item and queues it; the component later hands
 * the item to the listener, which passes it to onWorkDone to become an Output. The addresses of
 * queued items stay in mOutstanding until they return, and waitAll waits on mCond until that set
 * is empty. mMutex guards the set, both counters and the collected outputs and errors. Call start
 * before queuePcm, since start is what sets the listener.
 */
#include "c2client/c2_client.h"

#include <cstring>

#include "c2platform/c2_param_types.h"
#include "vek_c2_store.h"

namespace c2client {

// Holds a plain pointer that does not keep the client alive, so callbacks must have ended before
// the client's members go away.
class Client::Listener : public C2Component::Listener {
 public:
  explicit Listener(Client* owner) : mOwner(owner) {}
  void onWorkDone_nb(std::weak_ptr<C2Component>, std::list<std::unique_ptr<C2Work>> items) override {
    mOwner->onWorkDone(std::move(items));
  }
  void onError_nb(std::weak_ptr<C2Component>, uint32_t errorCode) override { mOwner->onError(errorCode); }

 private:
  Client* mOwner;
};

Client::Client(std::shared_ptr<C2Component> component, std::shared_ptr<C2BlockPool> inputPool)
    : mComponent(std::move(component)), mPool(std::move(inputPool)), mListener(std::make_shared<Listener>(this)) {
  // If mPool is still null after this, queuePcm answers C2_NO_INIT for an item with data, while an
  // item of size 0 needs no pool.
  if (!mPool) android::GetVekCodec2BlockPool(0, mComponent, &mPool);
}

Client::~Client() {
  // The listener points at this client: take it away from a component that outlives the client.
  if (mComponent) {
    mComponent->stop();
    mComponent->setListener_vb(nullptr, C2_MAY_BLOCK);
  }
}

c2_status_t Client::start() {
  if (!mComponent) return C2_NO_INIT;
  const c2_status_t listening = mComponent->setListener_vb(mListener, C2_MAY_BLOCK);
  // Without a listener the finished work could not get back here, so the component is not started.
  if (listening != C2_OK) return listening;
  return mComponent->start();
}

c2_status_t Client::stop() { return mComponent ? mComponent->stop() : C2_NO_INIT; }

c2_status_t Client::queuePcm(const uint8_t* pcm, size_t size, uint64_t frameIndex, uint64_t timestamp_us,
                             bool endOfStream) {
  if (!mComponent) return C2_NO_INIT;
  // Block sizes are 32 bits wide: without this check a size of 4294967296 would be cast to 0
  // below. A null `pcm` is accepted only with size 0.
  if (size > UINT32_MAX || (size > 0 && !pcm)) return C2_BAD_VALUE;
  auto work = std::make_unique<C2Work>();
  work->input.ordinal.frameIndex = frameIndex;
  work->input.ordinal.timestamp = timestamp_us;
  work->input.flags = endOfStream ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u;
  if (size > 0) {
    if (!mPool) return C2_NO_INIT;
    std::shared_ptr<C2LinearBlock> block;
    const c2_status_t fetched =
        mPool->fetchLinearBlock(uint32_t(size), C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), &block);
    // Success without a block becomes C2_CORRUPTED, so C2_OK is not returned for an item that was
    // not queued.
    if (fetched != C2_OK || !block) return fetched != C2_OK ? fetched : C2_CORRUPTED;
    C2WriteView view = block->map();
    // The view may be larger than asked for, as only `size` bytes are shared below; a smaller one
    // would let the copy run past its end.
    if (view.error() != C2_OK || view.capacity() < size) return C2_CORRUPTED;
    std::memcpy(view.data(), pcm, size);
    work->input.buffers.push_back(C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(size), C2Fence())));
  }
  work->worklets.emplace_back(new C2Worklet);
  // The address stays the same when the item moves into the list. It serves as a key only and is
  // not dereferenced.
  const C2Work* key = work.get();
  {
    // Registered before queue_nb because the item can come back on another thread before that call
    // returns. Registered later, it would pass for an extra output and its key would stay behind,
    // so waitAll would run into its bound.
    std::lock_guard<std::mutex> lock(mMutex);
    mOutstanding.insert(key);
    ++mQueued;
  }
  std::list<std::unique_ptr<C2Work>> items;
  items.push_back(std::move(work));
  const c2_status_t queued = mComponent->queue_nb(&items);
  if (queued != C2_OK) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOutstanding.erase(key);
    --mQueued;
  }
  return queued;
}

void Client::onWorkDone(std::list<std::unique_ptr<C2Work>> items) {
  // The bytes are copied without the lock, so a large output does not hold up the getters; the
  // second pass records the whole batch under one lock.
  std::vector<Output> converted;
  for (const std::unique_ptr<C2Work>& w : items) {
    if (!w) continue;
    Output o;
    o.frameIndex = w->input.ordinal.frameIndex;
    o.result = w->result;
    if (!w->worklets.empty() && w->worklets.front()) {
      const C2FrameData& out = w->worklets.front()->output;
      o.flags = out.flags;
      o.timestamp_us = out.ordinal.timestamp;
      if (!out.buffers.empty() && out.buffers.front() && !out.buffers.front()->data().linearBlocks().empty()) {
        C2ReadView view = out.buffers.front()->data().linearBlocks().front().map();
        if (view.error() == C2_OK) {
          o.hasBuffer = true;
          o.bytes.assign(view.data(), view.data() + view.capacity());
        }
      }
      for (const std::unique_ptr<C2Param>& p : out.configUpdate) {
        // The index check is what makes the cast below valid. With several such updates, the last
        // one is kept.
        if (p && p->index() == C2OutputInitDataInfo::PARAM_TYPE) {
          o.hasInitData = true;
          o.initData = static_cast<const C2OutputInitDataInfo&>(*p).value;
        }
      }
    }
    converted.push_back(std::move(o));
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Counts non-null items only, in step with the first pass: for items {A, null, B}, B takes
    // converted[1].
    size_t i = 0;
    for (const std::unique_ptr<C2Work>& w : items) {
      if (!w) continue;
      // A queued item is still alive until it is erased here, so no extra output can share its
      // address while it is outstanding.
      Output& o = converted[i++];
      o.queuedItem = mOutstanding.erase(w.get()) > 0;
      mReturned += o.queuedItem ? 1 : 0;
      mOutputs.push_back(std::move(o));
    }
  }
  mCond.notify_all();
}

void Client::onError(uint32_t code) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mErrors.push_back(code);
  }
  mCond.notify_all();
}

bool Client::waitAll(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mMutex);
  // True at once when nothing is outstanding. An error also wakes the wait, but does not end it
  // while items are still out.
  return mCond.wait_for(lock, bound, [this] { return mOutstanding.empty(); });
}

std::vector<Output> Client::outputs() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mOutputs;
}

std::vector<uint32_t> Client::errors() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mErrors;
}

size_t Client::queuedCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mQueued;
}

size_t Client::returnedCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mReturned;
}

}  // namespace c2client
