// Parameters of the stand-in Codec2 layer.
//
// A parameter is a C++ object with a 32-bit index and a value of one of six types (uint32, float,
// string, uint32 list, uint64 list, bytes). Index layout: the low 16 bits are the core index,
// 0x00010000 marks a flexible (variable-length) parameter. Nothing here trusts a caller's size or
// layout: values are assigned only between parameters of the same value type, and strings and
// lists have any length.
#pragma once

#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <vector>

#include "c2platform/c2_core.h"

class C2FieldSupportedValues;

class C2Param {
 public:
  using Index = uint32_t;
  enum class Type : uint8_t { kUint32, kFloat, kString, kUint32List, kUint64List, kBytes };
  static constexpr uint32_t kFlexibleFlag = 0x00010000;
  static constexpr uint32_t kCoreIndexMask = 0x0000ffff;

  virtual ~C2Param() = default;

  Index index() const { return mIndex; }
  uint32_t coreIndex() const { return mIndex & kCoreIndexMask; }
  bool isFlexible() const { return (mIndex & kFlexibleFlag) != 0; }
  bool isValid() const { return mValid; }
  void invalidate() { mValid = false; }
  Type type() const { return mType; }

  // A copy with the same dynamic type, index and value.
  virtual std::unique_ptr<C2Param> clone() const = 0;
  // Copies the value of a parameter of the same value type (index and validity are kept).
  // Answers false and changes nothing for another value type.
  virtual bool assignValue(const C2Param& other) = 0;
  // Whether the value lies in the supported values (for lists: every element in `values` and
  // the element count in `length`). Strings and bytes always fit.
  virtual bool fits(const C2FieldSupportedValues& values, const C2FieldSupportedValues& length) const = 0;
  // Whether the parameter is one of the list types (a length field exists).
  bool isList() const { return mType == Type::kUint32List || mType == Type::kUint64List; }

 protected:
  C2Param(Index index, Type type) : mIndex(index), mType(type) {}
  C2Param(const C2Param&) = default;
  C2Param& operator=(const C2Param&) = default;

 private:
  Index mIndex;
  Type mType;
  bool mValid = true;
};

// Supported values of one field: none, any, a range with a step, or a set of values. Numbers are
// held as double, which is exact for every uint32 and float value.
class C2FieldSupportedValues {
 public:
  enum class Kind { kEmpty, kAny, kRange, kValues };

  static C2FieldSupportedValues Any() { return C2FieldSupportedValues(Kind::kAny); }
  static C2FieldSupportedValues Range(double min, double max, double step = 1);
  static C2FieldSupportedValues Values(std::vector<double> values);
  C2FieldSupportedValues() = default;

  Kind kind() const { return mKind; }
  double min() const { return mMin; }
  double max() const { return mMax; }
  double step() const { return mStep; }
  const std::vector<double>& values() const { return mValues; }
  bool contains(double v) const;

 private:
  explicit C2FieldSupportedValues(Kind k) : mKind(k) {}
  Kind mKind = Kind::kEmpty;
  double mMin = 0;
  double mMax = 0;
  double mStep = 0;
  std::vector<double> mValues;
};

namespace c2detail {
template <typename V>
struct ValueTraits;
template <>
struct ValueTraits<uint32_t> {
  static constexpr C2Param::Type kType = C2Param::Type::kUint32;
};
template <>
struct ValueTraits<float> {
  static constexpr C2Param::Type kType = C2Param::Type::kFloat;
};
template <>
struct ValueTraits<std::string> {
  static constexpr C2Param::Type kType = C2Param::Type::kString;
};
template <>
struct ValueTraits<std::vector<uint32_t>> {
  static constexpr C2Param::Type kType = C2Param::Type::kUint32List;
};
template <>
struct ValueTraits<std::vector<uint64_t>> {
  static constexpr C2Param::Type kType = C2Param::Type::kUint64List;
};
template <>
struct ValueTraits<std::vector<uint8_t>> {
  static constexpr C2Param::Type kType = C2Param::Type::kBytes;
};

inline bool fitsValue(uint32_t v, const C2FieldSupportedValues& s, const C2FieldSupportedValues&) {
  return s.contains(v);
}
inline bool fitsValue(float v, const C2FieldSupportedValues& s, const C2FieldSupportedValues&) {
  return s.contains(v);
}
inline bool fitsValue(const std::string&, const C2FieldSupportedValues&, const C2FieldSupportedValues&) {
  return true;
}
inline bool fitsValue(const std::vector<uint8_t>&, const C2FieldSupportedValues&, const C2FieldSupportedValues&) {
  return true;
}
template <typename E>
bool fitsValue(const std::vector<E>& v, const C2FieldSupportedValues& s, const C2FieldSupportedValues& len) {
  if (!len.contains(static_cast<double>(v.size()))) return false;
  for (E e : v) {
    if (!s.contains(static_cast<double>(e))) return false;
  }
  return true;
}
}  // namespace c2detail

// A parameter holding one value of type V under a run-time index.
template <typename V>
class C2ValueParam : public C2Param {
 public:
  using value_type = V;
  explicit C2ValueParam(Index index, V v = V()) : C2Param(index, c2detail::ValueTraits<V>::kType), value(std::move(v)) {}

  std::unique_ptr<C2Param> clone() const override { return std::make_unique<C2ValueParam>(*this); }
  bool assignValue(const C2Param& other) override {
    if (other.type() != type()) return false;
    value = static_cast<const C2ValueParam&>(other).value;
    return true;
  }
  bool fits(const C2FieldSupportedValues& values, const C2FieldSupportedValues& length) const override {
    return c2detail::fitsValue(value, values, length);
  }

  V value;
};

// A named parameter type: a value type bound to a fixed index.
template <uint32_t I, typename V>
class C2TypedParam : public C2ValueParam<V> {
 public:
  static constexpr uint32_t PARAM_TYPE = I;
  C2TypedParam() : C2ValueParam<V>(I) {}
  explicit C2TypedParam(V v) : C2ValueParam<V>(I, std::move(v)) {}
  std::unique_ptr<C2Param> clone() const override { return std::make_unique<C2TypedParam>(*this); }
};

// What a parameter set declares about one parameter.
class C2ParamDescriptor {
 public:
  enum attrib_t : uint32_t {
    IS_PERSISTENT = 1u << 0,
    IS_READ_ONLY = 1u << 1,
    IS_CONSTANT = 1u << 2,
  };
  C2ParamDescriptor(C2Param::Index index, uint32_t attrib, std::string name)
      : mIndex(index), mAttrib(attrib), mName(std::move(name)) {}
  C2Param::Index index() const { return mIndex; }
  uint32_t attrib() const { return mAttrib; }
  const std::string& name() const { return mName; }
  bool isPersistent() const { return (mAttrib & IS_PERSISTENT) != 0; }
  bool isReadOnly() const { return (mAttrib & IS_READ_ONLY) != 0; }
  bool isConstant() const { return (mAttrib & IS_CONSTANT) != 0; }

 private:
  C2Param::Index mIndex;
  uint32_t mAttrib;
  std::string mName;
};

// One supported-values query: in, the parameter index and the field (the value, or the element
// count of a list); out, the values and a status (C2_BAD_INDEX for an undeclared index,
// C2_NOT_FOUND for a length query on a parameter that is not a list).
struct C2FieldSupportedValuesQuery {
  enum class Field { kValue, kLength };
  static C2FieldSupportedValuesQuery Current(C2Param::Index index, Field field = Field::kValue) {
    C2FieldSupportedValuesQuery q;
    q.index = index;
    q.field = field;
    return q;
  }
  C2Param::Index index = 0;
  Field field = Field::kValue;
  C2FieldSupportedValues values;
  c2_status_t status = C2_OK;
};

// Why one parameter of a configuration was refused.
struct C2SettingResult {
  enum Failure : uint32_t {
    BAD_INDEX,   // the index is not declared
    BAD_TYPE,    // the value type differs from the declared one
    READ_ONLY,   // the parameter is a constant
  };
  Failure failure;
  C2Param::Index index;
};

// Structure of one parameter as the reflector describes it.
struct C2FieldDescriptor {
  std::string name;
  C2Param::Type type;
  bool flexible;
};
struct C2StructDescriptor {
  uint32_t coreIndex;
  std::vector<C2FieldDescriptor> fields;
};

class C2ParamReflector {
 public:
  virtual ~C2ParamReflector() = default;
  // The structure registered for a core index, or null when none is.
  virtual std::unique_ptr<C2StructDescriptor> describe(uint32_t coreIndex) const = 0;
};

// A reflector that parameter sets register their structures with. Shared by every parameter set
// of a factory and used from any thread, so it takes its own lock.
class C2ReflectorHelper : public C2ParamReflector {
 public:
  std::unique_ptr<C2StructDescriptor> describe(uint32_t coreIndex) const override;
  // Registers (or replaces) the structure of a core index.
  void addStructDescriptor(const C2StructDescriptor& descriptor);

 private:
  mutable std::mutex mMutex;
  std::map<uint32_t, C2StructDescriptor> mStructs;
};
