// A SimpleC2Component whose hooks follow a script set by the test, for testing the work loop on
// its own. Every hook call is recorded as a short text ("init", "process 3 buffers=1", ...), and
// process can be held at a gate.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "C2SoftVekEnc.h"
#include "base/SimpleC2Component.h"
#include "codecs/work_listener.h"

namespace vektest {

// A configuration update nobody declares; its destruction is counted, so a test can see that a
// work item carrying it was destroyed.
class CountedParam : public C2ValueParam<uint32_t> {
 public:
  static constexpr uint32_t kIndex = 0x7fff;
  explicit CountedParam(DestructionCounter* counter) : C2ValueParam<uint32_t>(kIndex), mCounter(counter) {}
  ~CountedParam() override {
    if (mCounter) mCounter->add();
  }
  std::unique_ptr<C2Param> clone() const override { return std::make_unique<C2ValueParam<uint32_t>>(kIndex, value); }

 private:
  DestructionCounter* mCounter;
};

// The encoder component's real parameter set, over its own reflector.
inline std::shared_ptr<C2ComponentInterface> makeTestInterface() {
  auto impl = std::make_shared<android::C2SoftVekEnc::IntfImpl>(std::make_shared<C2ReflectorHelper>());
  return std::make_shared<android::SimpleC2Interface<android::C2SoftVekEnc::IntfImpl>>("c2.test.scripted", 1, impl);
}

// A work item with one worklet, frame index and timestamp, and optionally one linear input buffer.
inline std::unique_ptr<C2Work> makeWork(uint64_t frameIndex, uint32_t inputBytes = 0, uint32_t flags = 0) {
  auto work = std::make_unique<C2Work>();
  work->input.ordinal.frameIndex = frameIndex;
  work->input.ordinal.timestamp = frameIndex * 1000;
  work->input.flags = flags;
  if (inputBytes > 0) {
    auto block = C2LinearBlock::Create(inputBytes);
    work->input.buffers.push_back(C2Buffer::CreateLinearBuffer(block->share(0, inputBytes, C2Fence())));
  }
  work->worklets.emplace_back(new C2Worklet);
  return work;
}

class ScriptedComponent : public android::SimpleC2Component {
 public:
  using ProcessScript = std::function<void(ScriptedComponent&, const std::unique_ptr<C2Work>&,
                                           const std::shared_ptr<C2BlockPool>&)>;

  explicit ScriptedComponent(const std::shared_ptr<C2ComponentInterface>& intf, DestructionCounter* destroyed = nullptr)
      : SimpleC2Component(intf), mDestroyed(destroyed) {}
  ~ScriptedComponent() override {
    if (mDestroyed) mDestroyed->add();
  }

  // Script, set before the work it concerns is queued.
  std::atomic<int32_t> initResult{C2_OK};
  // Default: finish every item with result C2_OK.
  ProcessScript onProcess;
  // process of the work item with this frame index (of any item: all ones) passes the gate.
  Gate gate;
  std::atomic<uint64_t> gatedIndex{~0ull};

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }

  // The base's services, for scripts.
  using SimpleC2Component::cloneAndSend;
  using SimpleC2Component::createGraphicBuffer;
  using SimpleC2Component::createLinearBuffer;
  using SimpleC2Component::finish;

  c2_status_t onInit() override { return record("init"), static_cast<c2_status_t>(initResult.load()); }
  c2_status_t onStop() override { return record("stop"), C2_OK; }
  c2_status_t onReset() override { return record("reset"), C2_OK; }
  void onRelease() override { record("release"); }
  c2_status_t onFlush_sm() override { return record("flush"), C2_OK; }
  void process(const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>& pool) override {
    record("process " + std::to_string(work->input.ordinal.frameIndex) +
           " buffers=" + std::to_string(work->input.buffers.size()));
    uint64_t gated = gatedIndex.load();
    if (gated == ~0ull || gated == work->input.ordinal.frameIndex) gate.pass();
    if (onProcess) {
      onProcess(*this, work, pool);
      return;
    }
    work->result = C2_OK;
    work->workletsProcessed = 1;
  }
  c2_status_t drain(uint32_t drainMode, const std::shared_ptr<C2BlockPool>&) override {
    record("drain " + std::to_string(drainMode));
    bool known = drainMode == DRAIN_COMPONENT_WITH_EOS || drainMode == DRAIN_COMPONENT_NO_EOS || drainMode == NO_DRAIN;
    return known ? C2_OK : C2_BAD_VALUE;
  }

 private:
  int record(std::string text) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(std::move(text));
    return 0;
  }
  std::mutex mMutex;
  std::vector<std::string> mCalls;
  DestructionCounter* mDestroyed;
};

// Leaves the work unfinished, so it waits in the pending work.
inline void leavePending(ScriptedComponent&, const std::unique_ptr<C2Work>& work, const std::shared_ptr<C2BlockPool>&) {
  work->workletsProcessed = 0;
}

}  // namespace vektest
