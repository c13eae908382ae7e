/*
 * Describes which values a parameter may take and keeps a registry of struct descriptors by core
 * index. Range and Values build a set that contains then tests. The registry is locked and hands
 * out copies, so a later registration does not change a descriptor already given out.
 */
#include "c2platform/c2_param.h"

#include <cmath>

C2FieldSupportedValues C2FieldSupportedValues::Range(double min, double max, double step) {
  C2FieldSupportedValues v(Kind::kRange);
  v.mMin = min;
  v.mMax = max;
  v.mStep = step;
  return v;
}

C2FieldSupportedValues C2FieldSupportedValues::Values(std::vector<double> values) {
  C2FieldSupportedValues v(Kind::kValues);
  v.mValues = std::move(values);
  return v;
}

bool C2FieldSupportedValues::contains(double v) const {
  switch (mKind) {
    case Kind::kEmpty:
      return false;
    case Kind::kAny:
      return true;
    case Kind::kRange:
      if (!(v >= mMin && v <= mMax)) return false;  // also refuses NaN
      // Steps count from mMin, not from 0: with min 8, max 20 and step 4, 16 passes since fmod(8,
      // 4) is 0, and 14 fails. A step of 0 or less allows the whole range.
      return mStep <= 0 || std::fmod(v - mMin, mStep) == 0;
    case Kind::kValues:
      for (double e : mValues) {
        if (e == v) return true;
      }
      return false;
  }
  return false;
}

std::unique_ptr<C2StructDescriptor> C2ReflectorHelper::describe(uint32_t coreIndex) const {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mStructs.find(coreIndex);
  if (it == mStructs.end()) return nullptr;
  return std::make_unique<C2StructDescriptor>(it->second);
}

void C2ReflectorHelper::addStructDescriptor(const C2StructDescriptor& descriptor) {
  std::lock_guard<std::mutex> lock(mMutex);
  mStructs[descriptor.coreIndex] = descriptor;
}
