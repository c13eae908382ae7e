// The process-wide device registry: the devices and description of the last tuning document.
//
// Empty until a document is loaded; every load replaces it as a whole. A failed load (parse error
// or no devices) leaves it empty. No locks: the host serialises loads against lookups.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kubcapturedevice.h"

class TuningParameterManager {
 public:
  // The registry object, made on first use.
  static TuningParameterManager& getInstance();

  // Parses exactly `length` bytes at `text`. True when the document parsed without error and gave
  // at least one device. On failure logs "Parsing error %i" (the reader's error code) or
  // "No devices found" at info level, and the registry is left empty; a value of the wrong form
  // adds the line "Refused "KEY" at PATH: expected FORM, found WHAT". A document that loads logs
  // "Warning: "KEY" at PATH holds N values where M are taken: ..." for each fixed array of
  // another length, which was filled with zeros or cut. A document without "description" keeps
  // the previous description.
  bool loadTuningDocument(const char* text, size_t length);

  // The first device whose uuid or, failing that, nickname equals id; empty for null or "".
  KubCaptureDevicePtr getDevice(const char* id) const;
  // The nickname of every device in registry order (pointers into the records; null for a device
  // without nickname).
  std::vector<const char*> getDeviceList() const;
  // The matching device's InitActions / PostCtrlActions, or null. Valid until the next load.
  BaseActions* getInitActions(const char* id) const;
  BaseActions* getPostCtrlActions(const char* id) const;

  const std::string& getDescription() const { return mDescription; }
  // Every registered device in document order.
  const std::vector<KubCaptureDevicePtr>& getDevices() const { return mDevices; }
  size_t deviceCount() const { return mDevices.size(); }

 private:
  TuningParameterManager() = default;
  static std::vector<KubCaptureDevicePtr> mDevices;
  static std::string mDescription;
};

// Makes sure the registry exists, then the same lookup as TuningParameterManager::getDevice.
KubCaptureDevicePtr get_device_type(const char* id);
