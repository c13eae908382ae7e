// Value handlers of the tuning-document parser: one number, boolean, string or array into one
// record field. Part of the tuningparser handler tree (tuningparser.h).
//
// A value of a form its key does not take refuses the document: the handler answers false, which
// stops the reader, and keeps the form it expected for the message (refusal()). The forms are
// those of the document format: a number for a number field (an integer field truncates a real
// toward zero), true or false, a string, an array of numbers (or null) for a fixed array or a
// vector, an array of arrays of numbers for a vector of vectors.
//
// Number conversions, shared by every value handler:
// - int fields: a JSON integer is stored; a JSON real is truncated toward zero. A number whose
//   integer part lies outside the int32 range (a 64-bit integer, or an integer from 2^31 up that
//   arrives as unsigned) is refused, never wrapped or clamped.
// - float fields: the value is rounded to the nearest float; magnitudes beyond the float range are
//   clamped to +-FLT_MAX, so that no infinity enters a tuning record.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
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
  // Values up to INT32_MAX go the Int path, larger ones the Double path (so an int field refuses
  // them rather than wrapping them).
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

  // The value form this handler (or the child it forwarded to) expected when it refused an event;
  // null when it refused none.
  const char* refusal() const { return mRefusal; }

  // A fixed array that closed with another number of values than its field holds: the values
  // found and the length taken. Set by the array's end, handed up by each handler that forwarded
  // the event, and taken (cleared) by the root, which reports it with its path.
  struct LengthNote {
    size_t found = 0;
    size_t taken = 0;
  };
  bool takeLengthNote(LengthNote* note) {
    if (!mNoted) return false;
    *note = mNote;
    mNoted = false;
    return true;
  }

 protected:
  bool refuse(const char* expected) {
    mRefusal = expected;
    return false;
  }
  void noteLength(const LengthNote& note) {
    mNote = note;
    mNoted = true;
  }
  bool mDone = false;
  const char* mRefusal = nullptr;
  bool mNoted = false;
  LengthNote mNote;
};

// The value forms a refusal names.
constexpr const char* kFormInt = "an integer from -2147483648 to 2147483647";
constexpr const char* kFormNumber = "a number";
constexpr const char* kFormBool = "true or false";
constexpr const char* kFormString = "a string";
constexpr const char* kFormIntArray = "an array of integers from -2147483648 to 2147483647, or null";
constexpr const char* kFormNumberArray = "an array of numbers, or null";
constexpr const char* kFormNumberRows = "an array of arrays of numbers";
constexpr const char* kFormObject = "an object";
constexpr const char* kFormObjectOrNull = "an object or null";
constexpr const char* kFormObjectArray = "an array of objects";
constexpr const char* kFormStringArray = "an array of strings";

// A handler of one value: every event outside its form refuses the document.
class ValueHandler : public BaseHandler {
 public:
  explicit ValueHandler(const char* form) : mForm(form) {}
  bool String(const char*, rapidjson::SizeType, bool) override { return refuse(mForm); }
  bool Null() override { return refuse(mForm); }
  bool Bool(bool) override { return refuse(mForm); }
  bool Int(int) override { return refuse(mForm); }
  bool Double(double) override { return refuse(mForm); }
  bool StartObject() override { return refuse(mForm); }
  bool EndObject(rapidjson::SizeType) override { return refuse(mForm); }
  bool StartArray() override { return refuse(mForm); }
  bool EndArray(rapidjson::SizeType) override { return refuse(mForm); }
  bool Key(const char*, rapidjson::SizeType, bool) override { return refuse(mForm); }

 protected:
  const char* mForm;
};

// Conversion of one JSON number into a field of type T; false when the number does not fit.
inline bool ToIntField(double v, int* out) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return false;  // also NaN
  *out = static_cast<int>(v);                                  // truncates toward zero
  return true;
}
inline float ToFloatField(double v) {
  if (std::isnan(v)) return 0.0f;
  if (v > static_cast<double>(FLT_MAX)) return FLT_MAX;
  if (v < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  return static_cast<float>(v);
}
template <typename T>
bool ConvertNumber(double v, T* out);
template <>
inline bool ConvertNumber<int>(double v, int* out) {
  return ToIntField(v, out);
}
template <>
inline bool ConvertNumber<float>(double v, float* out) {
  *out = ToFloatField(v);
  return true;
}
template <typename T>
constexpr const char* ItemForm() {
  return std::is_same<T, int>::value ? kFormInt : kFormNumber;
}
template <typename T>
constexpr const char* ArrayForm() {
  return std::is_same<T, int>::value ? kFormIntArray : kFormNumberArray;
}

// One number into a field. T is int (also the int enumerations) or float; J names the JSON number
// type of the design (int, double or float) and does not change the conversion.
template <typename T, typename J>
class DataItemHandler : public ValueHandler {
 public:
  explicit DataItemHandler(T* field) : ValueHandler(ItemForm<T>()), mField(field) {}
  bool Int(int value) override {
    *mField = static_cast<T>(value);
    mDone = true;
    return true;
  }
  bool Double(double value) override {
    if (!ConvertNumber<T>(value, mField)) return refuse(mForm);
    mDone = true;
    return true;
  }

 private:
  T* mField;
};

// One boolean.
class BoolDataHandler : public ValueHandler {
 public:
  explicit BoolDataHandler(bool* field) : ValueHandler(kFormBool), mField(field) {}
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
class AllocatingStringHandler : public ValueHandler {
 public:
  explicit AllocatingStringHandler(char** field) : ValueHandler(kFormString), mField(field) { mDone = true; }
  bool String(const char* text, rapidjson::SizeType length, bool copy) override;

 private:
  char** mField;
};

// The array part of the fixed-array and vector handlers: null in place of the array, then one
// array of numbers, each number converted and handed to take(); a nested array, any other value
// inside, or a value that is no array refuses the document.
template <typename T, typename Derived>
class NumberArrayHandler : public ValueHandler {
 public:
  NumberArrayHandler() : ValueHandler(ArrayForm<T>()) {}
  bool StartArray() override {
    if (mOpened) return refuse(mForm);
    mOpened = true;
    return true;
  }
  bool Int(int value) override {
    if (!mOpened) return refuse(mForm);
    static_cast<Derived*>(this)->take(static_cast<T>(value));
    return true;
  }
  bool Double(double value) override {
    T v{};
    if (!mOpened || !ConvertNumber<T>(value, &v)) return refuse(mForm);
    static_cast<Derived*>(this)->take(v);
    return true;
  }
  bool EndArray(rapidjson::SizeType) override {
    if (!mOpened) return refuse(mForm);
    static_cast<Derived*>(this)->finish();
    mDone = true;
    return true;
  }
  bool Null() override {
    if (mOpened) return refuse(mForm);
    mDone = true;
    return true;
  }

 private:
  bool mOpened = false;
};

// A JSON array into a fixed array of `count` elements: the first values fill the field, the rest
// of the field is set to 0; values beyond the field are ignored. Either is noted (LengthNote), so
// that the loader can say which array was filled or cut. Null changes nothing.
template <typename T, typename J>
class DataArrayHandler : public NumberArrayHandler<T, DataArrayHandler<T, J>> {
 public:
  DataArrayHandler(T* field, size_t count) : mField(field), mCount(count) {}
  void take(T v) {
    if (mValues.size() < mCount) mValues.push_back(v);
    ++mFound;
  }
  void finish() {
    for (size_t i = 0; i < mCount; ++i) mField[i] = i < mValues.size() ? mValues[i] : T(0);
    if (mFound != mCount) this->noteLength({mFound, mCount});
  }

 private:
  T* mField;
  size_t mCount;
  size_t mFound = 0;       // values in the JSON array
  std::vector<T> mValues;  // at most mCount values
};

// A JSON array appended to a vector. Null changes nothing.
template <typename T, typename J>
class DataArrayVecHandler : public NumberArrayHandler<T, DataArrayVecHandler<T, J>> {
 public:
  explicit DataArrayVecHandler(std::vector<T>* field) : mField(field) {}
  void take(T v) { mField->push_back(v); }
  void finish() {}

 private:
  std::vector<T>* mField;
};

// An array of arrays of numbers, each inner array appended as one row. Anything else (a bare
// number at the outer level, a third level of arrays, a value that is no array) refuses the
// document.
template <typename T, typename J>
class DataArrayVecOfVecHandler : public ValueHandler {
 public:
  explicit DataArrayVecOfVecHandler(std::vector<std::vector<T>>* field)
      : ValueHandler(kFormNumberRows), mField(field) {}
  bool StartArray() override {
    if (mLevel >= 2) return refuse(mForm);
    ++mArrayDepth;
    if (mLevel >= 1) mRow.clear();
    ++mLevel;
    return true;
  }
  bool Int(int value) override {
    if (mLevel < 2) return refuse(mForm);
    mRow.push_back(static_cast<T>(value));
    return true;
  }
  bool Double(double value) override {
    T v{};
    if (mLevel < 2 || !ConvertNumber<T>(value, &v)) return refuse(mForm);
    mRow.push_back(v);
    return true;
  }
  bool EndArray(rapidjson::SizeType) override {
    if (mArrayDepth == 0) return refuse(mForm);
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
