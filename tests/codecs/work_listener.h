// Framework-side helpers for component tests: a listener that collects finished work in order and
// lets the test wait for it with a bound, and a gate that holds the looper thread at a chosen
// point until the test opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "c2platform/c2_component.h"

namespace vektest {

constexpr std::chrono::seconds kWaitBound{10};

class CollectingListener : public C2Component::Listener {
 public:
  void onWorkDone_nb(std::weak_ptr<C2Component> component, std::list<std::unique_ptr<C2Work>> items) override {
    std::function<void(std::weak_ptr<C2Component>)> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mBatchSizes.push_back(items.size());
      for (auto& w : items) mWork.push_back(std::move(w));
      hook = onDone;
    }
    mCond.notify_all();
    if (hook) hook(component);
  }
  void onError_nb(std::weak_ptr<C2Component>, uint32_t errorCode) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mErrors.push_back(errorCode);
    }
    mCond.notify_all();
  }

  // Waits until at least n work items have come back; false after the bound.
  bool waitForWork(size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, kWaitBound, [&] { return mWork.size() >= n; });
  }
  bool waitForErrors(size_t n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, kWaitBound, [&] { return mErrors.size() >= n; });
  }
  // The work received so far, in order of arrival; the listener keeps nothing.
  std::vector<std::unique_ptr<C2Work>> takeWork() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::unique_ptr<C2Work>> out = std::move(mWork);
    mWork.clear();
    return out;
  }
  size_t workCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWork.size();
  }
  std::vector<uint32_t> errors() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mErrors;
  }
  std::vector<size_t> batchSizes() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mBatchSizes;
  }

  // Called on the looper thread after each finished work item, with no lock held. Set it before
  // the component starts.
  std::function<void(std::weak_ptr<C2Component>)> onDone;

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  std::vector<std::unique_ptr<C2Work>> mWork;
  std::vector<size_t> mBatchSizes;
  std::vector<uint32_t> mErrors;
};

// Holds the thread that calls pass() while armed, until open() or the bound.
class Gate {
 public:
  void arm() {
    std::lock_guard<std::mutex> lock(mMutex);
    mArmed = true;
    mOpen = false;
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mArmed) return;
    ++mEntered;
    mCond.notify_all();
    mCond.wait_for(lock, kWaitBound, [&] { return mOpen; });
    mArmed = false;
  }
  bool waitEntered(int n = 1) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, kWaitBound, [&] { return mEntered >= n; });
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mOpen = true;
    }
    mCond.notify_all();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  bool mArmed = false;
  bool mOpen = false;
  int mEntered = 0;
};

// Counts destructions: lets a test see that work items were destroyed rather than returned.
class DestructionCounter {
 public:
  void add() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mCount;
    }
    mCond.notify_all();
  }
  bool waitFor(int n) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCond.wait_for(lock, kWaitBound, [&] { return mCount >= n; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCount;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mCond;
  int mCount = 0;
};

}  // namespace vektest
