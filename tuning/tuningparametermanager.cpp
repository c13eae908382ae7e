/*
 * Holds the devices of the last loaded document in static members and finds them by uuid or
 * nickname. A load parses into locals and publishes the devices only after an error-free parse
 * that gave at least one. The action getters build on getDevice and return pointers into the
 * registered records.
 */
#include "tuningparametermanager.h"

#include <cstring>
#include <new>

#include "logger_registry.h"
#include "tuningparser.h"

namespace {

constexpr const char* kLogTag = "Tuning parameter manager";

bool SameText(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

std::vector<KubCaptureDevicePtr> TuningParameterManager::mDevices;
std::string TuningParameterManager::mDescription;

TuningParameterManager& TuningParameterManager::getInstance() {
  static TuningParameterManager instance;
  return instance;
}

bool TuningParameterManager::loadTuningDocument(const char* text, size_t length) {
  // Cleared first, so the failing returns below leave the registry empty. Devices that callers
  // still hold live on through their own references.
  mDevices.clear();
  std::vector<KubCaptureDevicePtr> devices;
  std::string description;
  bool descriptionGiven = false;
  std::string problem;
  std::vector<std::string> notes;
  int error;
  try {
    error = tuningparser::ParseTuningDocument(text, length, &description, &descriptionGiven, &devices, &problem,
                                              &notes);
  } catch (const std::bad_alloc&) {
    error = -1;
  }
  // Stands before the error check, so a description read ahead of a later parse error still
  // replaces the old one.
  if (descriptionGiven) mDescription = description;
  if (error != 0) {
    VEKLOGTAG_INFO(kLogTag, "Parsing error %i", error);
    if (!problem.empty()) VEKLOGTAG_INFO(kLogTag, "Refused %s", problem.c_str());
    return false;  // the devices appended before the error are dropped with `devices`
  }
  if (devices.empty()) {
    VEKLOGTAG_INFO(kLogTag, "No devices found");
    return false;
  }
  // The document loads; what was filled or cut on the way is said once per array.
  for (const std::string& note : notes) VEKLOGTAG_INFO(kLogTag, "Warning: %s", note.c_str());
  mDevices = std::move(devices);
  return true;
}

KubCaptureDevicePtr TuningParameterManager::getDevice(const char* id) const {
  if (id == nullptr || id[0] == '\0') return nullptr;
  for (const KubCaptureDevicePtr& d : mDevices) {
    // Both texts are tested device by device, so an earlier device's nickname wins over a later
    // device's uuid.
    if (SameText(d->uuid, id) || SameText(d->nickname, id)) return d;
  }
  return nullptr;
}

std::vector<const char*> TuningParameterManager::getDeviceList() const {
  std::vector<const char*> names;
  names.reserve(mDevices.size());
  for (const KubCaptureDevicePtr& d : mDevices) names.push_back(d->nickname);
  return names;
}

BaseActions* TuningParameterManager::getInitActions(const char* id) const {
  KubCaptureDevicePtr d = getDevice(id);
  if (!d || !d->config.actions) return nullptr;
  // The registry's own reference keeps this record alive after the local d is gone.
  return &d->config.actions->initActions;
}

BaseActions* TuningParameterManager::getPostCtrlActions(const char* id) const {
  KubCaptureDevicePtr d = getDevice(id);
  if (!d || !d->config.actions) return nullptr;
  return &d->config.actions->postCtrlActions;
}

KubCaptureDevicePtr get_device_type(const char* id) {
  return TuningParameterManager::getInstance().getDevice(id);
}
