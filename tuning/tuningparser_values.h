// Value handlers of the tuning-document parser: one number, boolean, string or array into one
// record field. Part of the tuningparser handler tree (tuningparser.h).
//
// Number conversions, shared by every value handler:
// - int fields: a JSON integer is stored; a JSON real (also a 64-bit integer, which arrives as a
//   real) is truncated toward zero and clamped to the int32 range, since converting an
//   out-of-range double to int is undefined.
// - float fields: the value is rounded to the nearest float; magnitudes beyond the float range are
//   clamped to +-FLT_MAX, so that no infinity enters a tuning record.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rapidjson/reader.h"

namespace tuningparser {

// The event interface with a done flag. Virtual slots in the order done, String, Null, Bool,
// Uint, Int, Double, StartObject, EndObject, StartArray, EndArray, Key, destructor. Every event
// answers true to let the reader go on; false stops it with its termination error.
class BaseHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, BaseHandler> {
 public:
  virtual bool done() const { return mDone; }
  virtual bool String(const char* text, rapidjson::SizeType length, bool copy);
  virtual bool Null();
  virtual bool Bool(bool value);
  // Takes the value as a signed 32-bit integer, so 3000000000 becomes -1294967296.
  virtual bool Uint(unsigned value);
  virtual bool Int(int value);
  virtual bool Double(double value);
  virtual bool StartObject();
  virtual bool EndObject(rapidjson::SizeType memberCount);
  virtual bool StartArray();
  virtual bool EndArray(rapidjson::SizeType elementCount);
  virtual bool Key(const char* text, rapidjson::SizeType length, bool copy);
  virtual ~BaseHandler() = default;

  // The reader's 64-bit number events go the Double path (no handler has its own for them).
  bool Int64(int64_t value) { return Double(static_cast<double>(value)); }
  bool Uint64(uint64_t value) { return Double(static_cast<double>(value)); }

 protected:
  bool mDone = false;
};

// Conversion of one JSON number into a field of type T.
inline int ToIntField(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);  // truncates toward zero
}
inline float ToFloatField(double v) {
  if (std::isnan(v)) return 0.0f;
  if (v > static_cast<double>(FLT_MAX)) return FLT_MAX;
  if (v < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  return static_cast<float>(v);
}
template <typename T>
T ConvertNumber(double v);
template <>
inline int ConvertNumber<int>(double v) {
  return ToIntField(v);
}
template <>
inline float ConvertNumber<float>(double v) {
  return ToFloatField(v);
}

// One number into a field. T is int (also the int enumerations) or float; J names the JSON number
// type of the design (int, double or float) and does not change the conversion.
template <typename T, typename J>
class DataItemHandler : public BaseHandler {
 public:
  explicit DataItemHandler(T* field) : mField(field) {}
  bool Int(int value) override {
    *mField = static_cast<T>(value);
    mDone = true;
    return true;
  }
  bool Double(double value) override {
    *mField = ConvertNumber<T>(value);
    mDone = true;
    return true;
  }

 private:
  T* mField;
};

// One boolean.
class BoolDataHandler : public BaseHandler {
 public:
  explicit BoolDataHandler(bool* field) : mField(field) {}
  bool Bool(bool value) override {
    *mField = value;
    mDone = true;
    return true;
  }

 private:
  bool* mField;
};

// One string into an owned (malloc'ed) text field. Complete from construction, so the next event
// that checks completion drops it. A text already in the field is freed before the new one is
// stored.
class AllocatingStringHandler : public BaseHandler {
 public:
  explicit AllocatingStringHandler(char** field) : mField(field) { mDone = true; }
  bool String(const char* text, rapidjson::SizeType length, bool copy) override;

 private:
  char** mField;
};

// A JSON array into a fixed array of `count` elements: the first values fill the field, the rest
// of the field is set to 0; values beyond the field are ignored. Null changes nothing.
template <typename T, typename J>
class DataArrayHandler : public BaseHandler {
 public:
  DataArrayHandler(T* field, size_t count) : mField(field), mCount(count) {}
  bool Int(int value) override {
    collect(static_cast<T>(value));
    return true;
  }
  bool Double(double value) override {
    collect(ConvertNumber<T>(value));
    return true;
  }
  bool EndArray(rapidjson::SizeType) override {
    for (size_t i = 0; i < mCount; ++i) mField[i] = i < mValues.size() ? mValues[i] : T(0);
    mDone = true;
    return true;
  }
  bool Null() override {
    mDone = true;
    return true;
  }

 private:
  void collect(T v) {
    if (mValues.size() < mCount) mValues.push_back(v);
  }
  T* mField;
  size_t mCount;
  std::vector<T> mValues;  // at most mCount values
};

// A JSON array appended to a vector. Null changes nothing.
template <typename T, typename J>
class DataArrayVecHandler : public BaseHandler {
 public:
  explicit DataArrayVecHandler(std::vector<T>* field) : mField(field) {}
  bool Int(int value) override {
    mField->push_back(static_cast<T>(value));
    return true;
  }
  bool Double(double value) override {
    mField->push_back(ConvertNumber<T>(value));
    return true;
  }
  bool EndArray(rapidjson::SizeType) override {
    mDone = true;
    return true;
  }
  bool Null() override {
    mDone = true;
    return true;
  }

 private:
  std::vector<T>* mField;
};

// An array of arrays of numbers, each inner array appended as one row. A bare number at the outer
// level (no inner array open) is ignored.
template <typename T, typename J>
class DataArrayVecOfVecHandler : public BaseHandler {
 public:
  explicit DataArrayVecOfVecHandler(std::vector<std::vector<T>>* field) : mField(field) {}
  bool StartArray() override {
    ++mArrayDepth;
    if (mLevel >= 1) mRow.clear();
    ++mLevel;
    return true;
  }
  bool Int(int value) override {
    if (mLevel >= 2) mRow.push_back(static_cast<T>(value));
    return true;
  }
  bool Double(double value) override {
    if (mLevel >= 2) mRow.push_back(ConvertNumber<T>(value));
    return true;
  }
  bool EndArray(rapidjson::SizeType) override {
    if (mArrayDepth == 0) return true;  // an enclosing array's end: not ours
    --mArrayDepth;
    if (mLevel >= 2) mField->push_back(mRow);
    --mLevel;
    if (mArrayDepth == 0) mDone = true;
    return true;
  }

 private:
  std::vector<std::vector<T>>* mField;
  std::vector<T> mRow;
  int mLevel = 0;
  int mArrayDepth = 0;
};

}  // namespace tuningparser
