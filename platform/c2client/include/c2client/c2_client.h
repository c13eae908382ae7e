// A framework-side client of one Codec2 component: it queues PCM work items whose buffers come
// from a block pool, listens for finished work and errors, and collects every output in order of
// arrival. Waits are bounded; nothing sleeps.
//
//   c2client::Client client(component);            // component from a factory's createComponent
//   if (client.start() != C2_OK) ...               // setListener_vb, then start
//   client.queuePcm(bytes, n, index, ts_us, last); // one work item per call
//   client.waitAll(std::chrono::seconds(10));      // every queued item back
//   for (const c2client::Output& o : client.outputs()) ...
//
// Thread-safe: the component's looper thread calls the listener while the caller waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "c2platform/c2_buffer.h"
#include "c2platform/c2_component.h"
#include "c2platform/c2_work.h"

namespace c2client {

// One work item handed back to the listener.
struct Output {
  uint64_t frameIndex = 0;       // of the input ordinal
  uint64_t timestamp_us = 0;     // of the output ordinal (first worklet)
  uint32_t flags = 0;            // output flags (C2FrameData::FLAG_END_OF_STREAM)
  c2_status_t result = C2_OK;
  bool queuedItem = false;       // one of the items this client queued (else an extra output)
  bool hasBuffer = false;
  std::vector<uint8_t> bytes;    // the first output buffer's first linear block
  bool hasInitData = false;
  std::vector<uint8_t> initData;  // an output init-data (codec configuration) update it carried
};

class Client {
 public:
  // `inputPool` serves the input blocks; null takes the store's basic linear pool.
  explicit Client(std::shared_ptr<C2Component> component, std::shared_ptr<C2BlockPool> inputPool = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sets the listener, then starts the component; the first status that is not C2_OK.
  c2_status_t start();
  // Stops the component; its answer.
  c2_status_t stop();

  // Queues one work item with `size` bytes of PCM copied into a block of the input pool (no
  // buffer when size is 0). The component's answer, or the pool's when it gave no block.
  c2_status_t queuePcm(const uint8_t* pcm, size_t size, uint64_t frameIndex, uint64_t timestamp_us,
                       bool endOfStream);

  // Waits until every queued item has come back; false when `bound` passed first.
  bool waitAll(std::chrono::milliseconds bound);
  // The outputs so far, in order of arrival.
  std::vector<Output> outputs() const;
  // Errors reported through onError_nb, in order.
  std::vector<uint32_t> errors() const;
  size_t queuedCount() const;
  size_t returnedCount() const;

 private:
  class Listener;
  void onWorkDone(std::list<std::unique_ptr<C2Work>> items);
  void onError(uint32_t code);

  std::shared_ptr<C2Component> mComponent;
  std::shared_ptr<C2BlockPool> mPool;
  std::shared_ptr<Listener> mListener;
  mutable std::mutex mMutex;
  std::condition_variable mCond;
  std::set<const C2Work*> mOutstanding;  // queued and not yet back
  size_t mQueued = 0;
  size_t mReturned = 0;
  std::vector<Output> mOutputs;
  std::vector<uint32_t> mErrors;
};

}  // namespace c2client
