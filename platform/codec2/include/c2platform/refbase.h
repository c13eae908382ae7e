// Reference counting of the stand-in platform utilities: an intrusively counted base class with
// strong (sp) and weak (wp) pointers, and the platform's status type.
//
// An object derived from RefBase is deleted when its last strong reference goes. Weak references
// keep only a small shared count record alive; wp::promote gives null once the object is gone.
// Counting is atomic, so references may be taken and dropped on any thread.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace android {

// 0 for success, negative errno values for failures.
using status_t = int32_t;
constexpr status_t OK = 0;

class RefBase {
 public:
  // The shared count record. It outlives the object while weak references exist.
  class weakref_type {
   public:
    void incWeak();
    void decWeak();
    // Takes a strong reference if the object still lives; false otherwise.
    bool attemptIncStrong();
    RefBase* object() const { return mObject; }

   private:
    friend class RefBase;
    std::atomic<int32_t> mStrong{0};
    std::atomic<int32_t> mWeak{0};
    RefBase* mObject = nullptr;
  };

  void incStrong(const void* id) const;
  void decStrong(const void* id) const;
  int32_t getStrongCount() const;
  weakref_type* getWeakRefs() const { return mRefs; }

 protected:
  RefBase();
  virtual ~RefBase();

 private:
  RefBase(const RefBase&) = delete;
  RefBase& operator=(const RefBase&) = delete;
  weakref_type* const mRefs;
};

template <typename T>
class wp;

// Strong pointer: holds one strong reference.
template <typename T>
class sp {
 public:
  sp() = default;
  sp(T* other) : mPtr(other) {  // NOLINT: implicit, as raw pointers convert to owners here
    if (mPtr) mPtr->incStrong(this);
  }
  sp(const sp& other) : sp(other.mPtr) {}
  template <typename U>
  sp(const sp<U>& other) : sp(other.get()) {}
  sp(sp&& other) noexcept : mPtr(other.mPtr) { other.mPtr = nullptr; }
  ~sp() { clear(); }

  sp& operator=(const sp& other) {
    sp copy(other);
    std::swap(mPtr, copy.mPtr);
    return *this;
  }
  sp& operator=(sp&& other) noexcept {
    std::swap(mPtr, other.mPtr);
    return *this;
  }
  sp& operator=(T* other) { return *this = sp(other); }

  void clear() {
    if (mPtr) {
      T* p = mPtr;
      mPtr = nullptr;
      p->decStrong(this);
    }
  }
  T* get() const { return mPtr; }
  T* operator->() const { return mPtr; }
  T& operator*() const { return *mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  bool operator==(const sp& o) const { return mPtr == o.mPtr; }
  bool operator!=(const sp& o) const { return mPtr != o.mPtr; }
  bool operator==(std::nullptr_t) const { return mPtr == nullptr; }
  bool operator!=(std::nullptr_t) const { return mPtr != nullptr; }

 private:
  template <typename U>
  friend class wp;
  struct AdoptTag {};
  // Takes over a strong reference already counted (by promote).
  sp(T* p, AdoptTag) : mPtr(p) {}
  T* mPtr = nullptr;
};

// Weak pointer: does not keep the object alive; promote() gives a strong pointer or null.
template <typename T>
class wp {
 public:
  wp() = default;
  wp(T* other) { set(other); }  // NOLINT
  wp(const sp<T>& other) { set(other.get()); }  // NOLINT
  wp(const wp& other) { set(other.mPtr, other.mRefs); }
  ~wp() { clear(); }
  wp& operator=(const wp& other) {
    if (this != &other) {
      clear();
      set(other.mPtr, other.mRefs);
    }
    return *this;
  }
  wp& operator=(const sp<T>& other) { return *this = other.get(); }
  wp& operator=(T* other) {
    if (other != mPtr) {
      clear();
      set(other);
    }
    return *this;
  }

  sp<T> promote() const {
    if (mRefs && mRefs->attemptIncStrong()) return sp<T>(mPtr, typename sp<T>::AdoptTag{});
    return sp<T>();
  }
  void clear() {
    if (mRefs) mRefs->decWeak();
    mRefs = nullptr;
    mPtr = nullptr;
  }
  T* unsafe_get() const { return mPtr; }

 private:
  void set(T* p) { set(p, p ? p->getWeakRefs() : nullptr); }
  void set(T* p, RefBase::weakref_type* refs) {
    mPtr = p;
    mRefs = refs;
    if (mRefs) mRefs->incWeak();
  }
  T* mPtr = nullptr;
  RefBase::weakref_type* mRefs = nullptr;
};

}  // namespace android
