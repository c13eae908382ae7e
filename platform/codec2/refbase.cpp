/*
 * Each strong reference also holds a weak one, so the count record outlives the object's own
 * deletion and is freed by whichever decWeak drops the last weak count.
 */
#include "c2platform/refbase.h"

namespace android {

void RefBase::weakref_type::incWeak() { mWeak.fetch_add(1, std::memory_order_relaxed); }

void RefBase::weakref_type::decWeak() {
  if (mWeak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool RefBase::weakref_type::attemptIncStrong() {
  int32_t count = mStrong.load(std::memory_order_relaxed);
  while (count > 0) {
    // A failed exchange reloads count, so the loop ends once it reads zero and a dying object is
    // never revived.
    if (mStrong.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) {
      incWeak();
      return true;
    }
  }
  return false;
}

RefBase::RefBase() : mRefs(new weakref_type) { mRefs->mObject = this; }

RefBase::~RefBase() {
  // An object that never had a reference owns its count record alone.
  if (mRefs->mWeak.load(std::memory_order_acquire) == 0) delete mRefs;
}

void RefBase::incStrong(const void*) const {
  mRefs->incWeak();
  mRefs->mStrong.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong(const void*) const {
  // Read before the delete, because the member goes with the object.
  weakref_type* refs = mRefs;
  if (refs->mStrong.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  refs->decWeak();
}

int32_t RefBase::getStrongCount() const { return mRefs->mStrong.load(std::memory_order_relaxed); }

}  // namespace android
