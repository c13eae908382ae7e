// The capability manager: answers from the device registry.
#include "capability.h"

#include "kubcapturedevice.h"
#include "tuningparametermanager.h"
#include "vrprocessor/processor_factory.h"

namespace vekaudioencoder {

namespace {

// Made during static initialisation and never freed; it holds no state, so its end at process
// exit releases nothing.
VekAudioCapabilityManagerImpl gCapabilityManager;

}  // namespace

VekAudioCapabilityManager* VekAudioCapabilityManager::create() { return &gCapabilityManager; }

const char* VekAudioCapabilityManager::version() {
  return vrprocessor::ProcessorFactory::VersionString();
}

bool VekAudioCapabilityManagerImpl::getValue(const char* deviceName, size_t key, int& value) const {
  if (key != kKeyMaxInputs) return false;
  const KubCaptureDevicePtr device = TuningParameterManager::getInstance().getDevice(deviceName);
  if (!device || device->devicetype != kDeviceTypeMobile) return false;
  value = device->config.ap_tunings.spac_max_num_inputs;
  return true;
}

}  // namespace vekaudioencoder
