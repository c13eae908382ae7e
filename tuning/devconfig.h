// devconfig: the per-stream view of one capture device.
//
// A DeviceConfig joins the registry record of a device name (tuningparametermanager.h) with the
// built-in configuration of that name (vrdeviceconfig.h, never null). Processors make one when they
// initialise and read geometry, tunings and AGC parameter sets through it, with built-in defaults
// where the document gave nothing. The free validators answer whether a name (and a channel count)
// is one the processors can serve.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kubcapturedevice.h"
#include "vrdeviceconfig.h"

namespace devconfig {

// Noise-microphone defaults for devices without document values.
extern const NoiseMicParameters noiseMicDefaultParameters;
// High-pass tuning gains for devices without document values: 16 gains of 1.0.
constexpr int kHpTuneMicGainDefaultCount = 16;
extern const float hpTuneMicGainDefault[kHpTuneMicGainDefaultCount];

class DeviceConfig {
 public:
  // Looks the name up in the registry (get_device_type) and the built-in table.
  explicit DeviceConfig(std::string name);

  const VrDeviceConfig* GetVrDeviceConfig() const { return mVrDevice; }
  KubCaptureDevicePtr GetKubCaptureDeviceConfig() const { return mDevice; }
  // The registry device's records, or null without a registry device.
  const AP_Tunings* GetApTunings() const;
  const BF_tunings* GetBfTunings() const;
  const SF_tunings* GetSfTunings() const;
  // The device's noisemic record; else the built-in default of the configuration; else
  // noiseMicDefaultParameters. Never null.
  const NoiseMicParameters* GetNoiseMicParameters() const;
  // The device's hptune gains when it has any; else the built-in configuration's gains; else
  // hpTuneMicGainDefault. Never null; GetHpTuneMicParameterCount() values are behind it.
  const float* GetHpTuneMicParameters() const;
  // The number of gains behind GetHpTuneMicParameters() (16 for the defaults). Readers that take
  // one gain per channel check the channel count against it.
  int GetHpTuneMicParameterCount() const;
  // The registry device's record, or null.
  const NoiseWindParameters* GetNoiseWindParameters() const;
  const SoundSourceParameters* GetSoundSourceParameters() const;
  // The document's records for the processor when the device has an "agc" list (possibly none);
  // otherwise the built-in defaults of the processor, mode-0 record first.
  std::vector<const AgcParameters*> GetAgcParameters(int processor) const;

  bool isSelfieOrientation() const;    // orientation 3, 4 or 5
  bool isPortraitOrientation() const;  // orientation 2 or 5
  bool isRotatedOrientation() const;   // orientation 1 or 4

 private:
  KubCaptureDevicePtr mDevice;
  const VrDeviceConfig* mVrDevice;
};

// A new DeviceConfig owned by the caller, or null when building it throws a standard exception.
std::unique_ptr<DeviceConfig> MakeDeviceConfig(std::string name);

bool ValidateDevice(std::string name);
bool ValidateMobileDevice(std::string name);
bool ValidateVrDevice(std::string name);
bool ValidateInternalVrDevice(std::string name);
bool ValidateDeviceWithVrProtos(std::string name);
bool ValidateDevice(std::string name, int channels);
bool ValidateMobileDevice(std::string name, int channels);
bool ValidateVrDevice(std::string name, int channels);
bool ValidateInternalVrDevice(std::string name, int channels);
bool ValidateDeviceWithVrProtos(std::string name, int channels);

}  // namespace devconfig
