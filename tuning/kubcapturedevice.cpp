/*
 * Gives the device records deep copies and one way of being released. Copying a config duplicates
 * its shared sub-records, and copying a device also duplicates its two malloc'ed texts, so two
 * devices do not share data. NewKubCaptureDevice pairs the record it makes with the deleter, which
 * empties the record before the destructor runs.
 */
#include "kubcapturedevice.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "allocation_note.h"

namespace {

char* CopyText(const char* text) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(vrprocessor::NotedMalloc(n));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text, n);
  return copy;
}

template <typename T>
std::shared_ptr<T> Duplicate(const std::shared_ptr<T>& p) {
  return p ? std::make_shared<T>(*p) : nullptr;
}

}  // namespace

CaptureDeviceConfigData::CaptureDeviceConfigData(const CaptureDeviceConfigData& other)
    : ap_tunings(other.ap_tunings),
      noisemic(Duplicate(other.noisemic)),
      hptune(other.hptune),
      bf_tunings(other.bf_tunings),
      sf_tunings(other.sf_tunings),
      agc(other.agc),
      noisewind(Duplicate(other.noisewind)),
      soundsource(Duplicate(other.soundsource)),
      actions(Duplicate(other.actions)) {}

CaptureDeviceConfigData& CaptureDeviceConfigData::operator=(const CaptureDeviceConfigData& other) {
  // The temporary selects the defaulted move assignment, so this does not recurse; if copying
  // throws, the target is still unchanged.
  if (this != &other) *this = CaptureDeviceConfigData(other);
  return *this;
}

void BaseActions::addString(const char* text) {
  if (text != nullptr) strings.emplace_back(text);
}

KubCaptureDevice::KubCaptureDevice(const KubCaptureDevice& other)
    : orientation(other.orientation), devicetype(other.devicetype), config(other.config) {
  customprocessing[0] = other.customprocessing[0];
  customprocessing[1] = other.customprocessing[1];
  uuid = CopyText(other.uuid);
  try {
    nickname = CopyText(other.nickname);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the first text must
    // be freed here.
    std::free(uuid);
    throw;
  }
}

KubCaptureDevice& KubCaptureDevice::operator=(const KubCaptureDevice& other) {
  if (this != &other) {
    // The copy receives the old texts in the swap and frees them when it goes out of scope.
    KubCaptureDevice copy(other);
    std::swap(uuid, copy.uuid);
    std::swap(nickname, copy.nickname);
    orientation = copy.orientation;
    devicetype = copy.devicetype;
    config = copy.config;
    customprocessing[0] = copy.customprocessing[0];
    customprocessing[1] = copy.customprocessing[1];
  }
  return *this;
}

KubCaptureDevice::~KubCaptureDevice() {
  std::free(uuid);
  std::free(nickname);
}

void KubCaptureDeviceDeleter::operator()(KubCaptureDevice* device) const {
  if (device == nullptr) return;
  std::free(device->uuid);
  std::free(device->nickname);
  // Cleared because delete runs the destructor, which passes both pointers to free again; a null
  // there does nothing.
  device->uuid = nullptr;
  device->nickname = nullptr;
  device->config.noisemic.reset();
  device->config = CaptureDeviceConfigData();
  delete device;
}

KubCaptureDevicePtr NewKubCaptureDevice() {
  return KubCaptureDevicePtr(new KubCaptureDevice(), KubCaptureDeviceDeleter());
}

void ResetApTunings(AP_Tunings& t) {
  t = AP_Tunings();
  // A "spac_max_num_inputs" key read afterwards overwrites this.
  t.spac_max_num_inputs = -1;
}
