/*
 * Stores a component's parameter declarations and answers queries and settings on them. mDecls
 * holds the declarations in order of first declaration, and mPositions maps a parameter index to
 * its place there; mMutex guards both. A setting passes the checks of its declaration's setter
 * before it changes the stored value, and queries copy stored values out. Batch calls go through
 * all their entries and return the first failure.
 */
#include "c2platform/c2_interface_helper.h"

C2InterfaceHelper::C2InterfaceHelper(std::shared_ptr<C2ReflectorHelper> reflector) : mReflector(std::move(reflector)) {}

C2InterfaceHelper::~C2InterfaceHelper() = default;

// Takes no lock: callers hold mMutex already. The pointer leads into mDecls, so use it only while
// that lock is held.
const C2InterfaceHelper::Declaration* C2InterfaceHelper::find(C2Param::Index index) const {
  auto it = mPositions.find(index);
  return it == mPositions.end() ? nullptr : &mDecls[it->second];
}

void C2InterfaceHelper::addParameter(Declaration declaration) {
  if (!declaration.param) return;
  const C2Param& param = *declaration.param;
  if (mReflector) {
    mReflector->addStructDescriptor(
        C2StructDescriptor{param.coreIndex(), {C2FieldDescriptor{"value", param.type(), param.isFlexible()}}});
  }
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mPositions.find(param.index());
  if (it != mPositions.end()) {
    // Declaring an index again replaces the old declaration in place, so its position and the
    // order seen by querySupportedParams stay the same.
    mDecls[it->second] = std::move(declaration);
    return;
  }
  // The size before the push is the position the new declaration gets.
  mPositions.emplace(param.index(), mDecls.size());
  mDecls.push_back(std::move(declaration));
}

c2_status_t C2InterfaceHelper::query(const std::vector<C2Param*>& stackParams,
                                     const std::vector<C2Param::Index>& heapParamIndices, c2_blocking_t,
                                     std::vector<std::unique_ptr<C2Param>>* heapParams) const {
  std::lock_guard<std::mutex> lock(mMutex);
  c2_status_t status = C2_OK;
  auto note = [&status](c2_status_t s) {
    if (status == C2_OK) status = s;
  };
  for (C2Param* p : stackParams) {
    if (!p) continue;
    const Declaration* d = find(p->index());
    if (!d) {
      // Invalidated so the caller can tell this parameter from those that were filled, as the call
      // returns a single status.
      p->invalidate();
      note(C2_BAD_INDEX);
    } else if (!p->assignValue(*d->param)) {
      p->invalidate();
      note(C2_BAD_VALUE);
    }
  }
  for (C2Param::Index index : heapParamIndices) {
    const Declaration* d = find(index);
    if (!d) note(C2_BAD_INDEX);
    // An unknown index still adds a null entry, which keeps the new entries in step with the
    // request: {known, unknown} appends {clone, null}.
    if (heapParams) heapParams->push_back(d ? d->param->clone() : nullptr);
  }
  return status;
}

c2_status_t C2InterfaceHelper::config(const std::vector<C2Param*>& params, c2_blocking_t,
                                      std::vector<std::unique_ptr<C2SettingResult>>* failures, bool updateParams,
                                      std::vector<std::shared_ptr<C2Param>>* changes) {
  std::lock_guard<std::mutex> lock(mMutex);
  c2_status_t status = C2_OK;
  // Notes one refused parameter and keeps the first status. The loop goes on, so a failed call may
  // still have applied other parameters, before or after the refused one.
  auto refuse = [&](C2SettingResult::Failure failure, C2Param::Index index, c2_status_t s) {
    if (failures) failures->push_back(std::make_unique<C2SettingResult>(C2SettingResult{failure, index}));
    if (status == C2_OK) status = s;
  };
  for (C2Param* p : params) {
    if (!p) continue;
    auto it = mPositions.find(p->index());
    if (it == mPositions.end()) {
      refuse(C2SettingResult::BAD_INDEX, p->index(), C2_BAD_INDEX);
      continue;
    }
    Declaration& d = mDecls[it->second];
    C2Param& stored = *d.param;
    // Tested ahead of the setter, so a wrong type sent to a constant is reported as BAD_TYPE, not
    // READ_ONLY.
    if (p->type() != stored.type()) {
      refuse(C2SettingResult::BAD_TYPE, p->index(), C2_BAD_VALUE);
      continue;
    }
    bool apply = true;
    switch (d.setter) {
      case Setter::kConstant:
        refuse(C2SettingResult::READ_ONLY, p->index(), C2_BAD_VALUE);
        apply = false;
        break;
      case Setter::kStrict:
        // An unsupported value leaves the previous one in place; the setting still succeeds.
        apply = p->fits(d.values, d.length);
        break;
      // These setters apply a value of the right type without looking at d.values or d.length.
      case Setter::kNonStrict:
      case Setter::kString:
      case Setter::kList:
        break;
    }
    if (apply) {
      stored.assignValue(*p);
      // A clone, so later settings do not alter what the caller was given. It is added even when
      // the new value equals the old one.
      if (changes) changes->push_back(std::shared_ptr<C2Param>(stored.clone()));
    }
    // Reached for constants and unsupported strict values too, so the caller reads back the value
    // in force. With 2 stored and an unsupported 3 requested of a strict parameter, `p` ends as 2
    // and the status stays C2_OK.
    if (updateParams) p->assignValue(stored);
  }
  return status;
}

c2_status_t C2InterfaceHelper::querySupportedParams(std::vector<std::shared_ptr<C2ParamDescriptor>>* params) const {
  if (!params) return C2_BAD_VALUE;
  std::lock_guard<std::mutex> lock(mMutex);
  for (const Declaration& d : mDecls) {
    params->push_back(std::make_shared<C2ParamDescriptor>(d.param->index(), d.attrib, d.key));
  }
  return C2_OK;
}

c2_status_t C2InterfaceHelper::querySupportedValues(std::vector<C2FieldSupportedValuesQuery>& fields,
                                                    c2_blocking_t) const {
  std::lock_guard<std::mutex> lock(mMutex);
  c2_status_t status = C2_OK;
  for (C2FieldSupportedValuesQuery& q : fields) {
    const Declaration* d = find(q.index);
    if (!d) {
      q.values = C2FieldSupportedValues();
      q.status = C2_BAD_INDEX;
    } else if (q.field == C2FieldSupportedValuesQuery::Field::kLength && !d->param->isList()) {
      // Only a list has a length to ask about, so a known parameter that is no list answers
      // C2_NOT_FOUND.
      q.values = C2FieldSupportedValues();
      q.status = C2_NOT_FOUND;
    } else {
      q.values = q.field == C2FieldSupportedValuesQuery::Field::kLength ? d->length : d->values;
      q.status = C2_OK;
    }
    if (status == C2_OK) status = q.status;
  }
  return status;
}
