// Parameter-set machinery of the stand-in Codec2 layer (in place of libcodec2_vndk): declaration,
// query, configuration and supported-value queries over typed parameters.
//
// A parameter set derives from C2InterfaceHelper and declares each parameter with a builder:
//   addParameter(DefineParam(mSampleRate, "raw.sample-rate")
//                    .withDefault(48000)
//                    .withFields(C2FieldSupportedValues::Values({48000}))
//                    .withSetter(Setter::kStrict)
//                    .build());
// The builder stores a new parameter in the member; the helper keeps the same object and updates
// it in place on configuration, so the member always reads the current value under lock().
//
// Setters: strict puts the previous value back when a new one is not supported (and reports
// success); non-strict, string and list store what they get; constants refuse every change.
// Refusals in config: an undeclared index (bad index, C2_BAD_INDEX), a constant (read only,
// C2_BAD_VALUE), a value type that differs from the declared one (bad type, C2_BAD_VALUE). Each
// parameter is handled on its own; the call answers the status of its first refusal.
//
// Re-declaring an index replaces its value and definition and keeps its first position.
// One mutex serialises query, config and declaration. Callers of lock() must not call query or
// config while holding it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "c2platform/c2_param.h"

class C2InterfaceHelper {
 public:
  enum class Setter { kStrict, kNonStrict, kString, kList, kConstant };

  // One parameter's definition, made by ParamBuilder::build().
  struct Declaration {
    std::string key;
    std::shared_ptr<C2Param> param;
    Setter setter = Setter::kNonStrict;
    uint32_t attrib = C2ParamDescriptor::IS_PERSISTENT;
    C2FieldSupportedValues values = C2FieldSupportedValues::Any();
    C2FieldSupportedValues length = C2FieldSupportedValues::Any();
  };

  template <typename T>
  class ParamBuilder {
   public:
    using value_type = typename T::value_type;
    ParamBuilder(std::shared_ptr<T>& member, const char* key) : mMember(member) { mDecl.key = key; }

    ParamBuilder& withAttributes(uint32_t attrib) {
      mDecl.attrib = attrib;
      return *this;
    }
    ParamBuilder& withDefault(value_type v) {
      mValue = std::move(v);
      return *this;
    }
    // A fixed value: read-only and constant.
    ParamBuilder& withConstValue(value_type v) {
      mValue = std::move(v);
      mDecl.setter = Setter::kConstant;
      mDecl.attrib |= C2ParamDescriptor::IS_READ_ONLY | C2ParamDescriptor::IS_CONSTANT;
      return *this;
    }
    // Supported values of the value (of each element, for lists).
    ParamBuilder& withFields(C2FieldSupportedValues values) {
      mDecl.values = std::move(values);
      return *this;
    }
    // Supported element counts of a list.
    ParamBuilder& withLength(C2FieldSupportedValues length) {
      mDecl.length = std::move(length);
      return *this;
    }
    ParamBuilder& withSetter(Setter setter) {
      if (mDecl.setter != Setter::kConstant) mDecl.setter = setter;
      return *this;
    }
    // Stores a new parameter holding the default (or constant) in the member and answers the
    // declaration that refers to it.
    Declaration build() {
      mMember = std::make_shared<T>(mValue);
      mDecl.param = mMember;
      return mDecl;
    }

   private:
    std::shared_ptr<T>& mMember;
    value_type mValue{};
    Declaration mDecl;
  };

  explicit C2InterfaceHelper(std::shared_ptr<C2ReflectorHelper> reflector);
  virtual ~C2InterfaceHelper();
  C2InterfaceHelper(const C2InterfaceHelper&) = delete;
  C2InterfaceHelper& operator=(const C2InterfaceHelper&) = delete;

  template <typename T>
  static ParamBuilder<T> DefineParam(std::shared_ptr<T>& member, const char* key) {
    return ParamBuilder<T>(member, key);
  }

  // Declares (or re-declares) a parameter and registers its structure with the reflector.
  void addParameter(Declaration declaration);

  // Fills the stack parameters in place and appends a copy of each heap index to heapParams
  // (null for an undeclared one). An undeclared stack parameter is marked invalid, one of another
  // value type too; the others are still answered. Answers C2_BAD_INDEX when an index is not
  // declared, C2_BAD_VALUE for a value-type mismatch, else C2_OK.
  c2_status_t query(const std::vector<C2Param*>& stackParams, const std::vector<C2Param::Index>& heapParamIndices,
                    c2_blocking_t mayBlock, std::vector<std::unique_ptr<C2Param>>* heapParams) const;

  // Applies the parameters in order, each on its own, appending one failure record per refusal.
  // With updateParams each caller's parameter is rewritten with the resulting value. changes,
  // when given, receives a copy of every parameter whose value changed.
  virtual c2_status_t config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                             std::vector<std::unique_ptr<C2SettingResult>>* failures, bool updateParams = true,
                             std::vector<std::shared_ptr<C2Param>>* changes = nullptr);

  // Every declared parameter in declaration order.
  c2_status_t querySupportedParams(std::vector<std::shared_ptr<C2ParamDescriptor>>* params) const;

  // Answers each query's values as declared, or sets its status.
  c2_status_t querySupportedValues(std::vector<C2FieldSupportedValuesQuery>& fields, c2_blocking_t mayBlock) const;

  // Holds the parameter lock; members read under it are consistent.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mMutex); }

  const std::shared_ptr<C2ReflectorHelper>& reflector() const { return mReflector; }

 private:
  const Declaration* find(C2Param::Index index) const;

  std::shared_ptr<C2ReflectorHelper> mReflector;
  mutable std::mutex mMutex;
  std::vector<Declaration> mDecls;  // declaration order
  std::unordered_map<C2Param::Index, size_t> mPositions;
};
