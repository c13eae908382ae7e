/*
 * Looks a device name up in two places when constructed, the registry and the built-in table, and
 * lets each getter choose between them. The registry device may be null and is tested before use,
 * while the built-in entry is dereferenced unchecked. Getters return addresses inside those
 * records or static defaults, so a registry answer is valid only while its device record exists.
 * The validators apply the same two lookups; those taking a channel count first build a
 * DeviceConfig or query the table directly, and treat a failed build as no match.
 */
#include "devconfig.h"

#include <exception>

#include "agcdefaults.h"
#include "allocation_note.h"
#include "tuningparametermanager.h"

namespace devconfig {

// The extern declaration in devconfig.h gives this constant external linkage; without that
// include, const would keep it local to this file.
const NoiseMicParameters noiseMicDefaultParameters = {
    {-6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6,
     -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -6, -8, -8, -8},
    {8, 7, 6, 6, 6, 6, 6, 6, 6, 4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
    {-36, -40, -46, -54, -56, -58, -59, -61, -61, -64, -69, -70, -71, -72, -73, -73,
     -74, -74, -75, -76, -76, -77, -77, -78, -78, -79, -80, -81, -83, -84, -84, -84},
    0,
};

const float hpTuneMicGainDefault[kHpTuneMicGainDefaultCount] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                                1, 1, 1, 1, 1, 1, 1, 1};

DeviceConfig::DeviceConfig(std::string name)
    : mDevice(get_device_type(name.c_str())), mVrDevice(FetchVrDeviceConfig(name)) {}

// Null means no registry device. The records are members of its config, so an existing device
// always gives a non-null pointer.
const AP_Tunings* DeviceConfig::GetApTunings() const {
  return mDevice ? &mDevice->config.ap_tunings : nullptr;
}
const BF_tunings* DeviceConfig::GetBfTunings() const {
  return mDevice ? &mDevice->config.bf_tunings : nullptr;
}
const SF_tunings* DeviceConfig::GetSfTunings() const {
  return mDevice ? &mDevice->config.sf_tunings : nullptr;
}

// The first source present supplies the whole record; values from different sources are never
// merged.
const NoiseMicParameters* DeviceConfig::GetNoiseMicParameters() const {
  if (mDevice && mDevice->config.noisemic) return mDevice->config.noisemic.get();
  if (mVrDevice->noiseMicDefaults != nullptr) return mVrDevice->noiseMicDefaults;
  return &noiseMicDefaultParameters;
}

const float* DeviceConfig::GetHpTuneMicParameters() const {
  if (mDevice && !mDevice->config.hptune.empty()) return mDevice->config.hptune.data();
  if (mVrDevice->hpTuneMicGains != nullptr) return mVrDevice->hpTuneMicGains;
  return hpTuneMicGainDefault;
}

// Must test the same condition as GetHpTuneMicParameters, or the count would describe another
// array. A document list of 4 gains gives 4; an empty list gives 16.
int DeviceConfig::GetHpTuneMicParameterCount() const {
  if (mDevice && !mDevice->config.hptune.empty()) return static_cast<int>(mDevice->config.hptune.size());
  return kHpTuneMicGainDefaultCount;  // the built-in gains are hpTuneMicGainDefault
}

// Null covers two cases: no registry device, or a device without this record.
const NoiseWindParameters* DeviceConfig::GetNoiseWindParameters() const {
  return mDevice ? mDevice->config.noisewind.get() : nullptr;
}

const SoundSourceParameters* DeviceConfig::GetSoundSourceParameters() const {
  return mDevice ? mDevice->config.soundsource.get() : nullptr;
}

std::vector<const AgcParameters*> DeviceConfig::GetAgcParameters(int processor) const {
  if (mDevice && !mDevice->config.agc.empty()) {
    std::vector<const AgcParameters*> answer;
    // Iterates by reference because the addresses are returned; a copy would leave dangling
    // pointers. Matches keep the list's order. A list with only processor 1 records gives an empty
    // answer for processor 4, not the defaults.
    for (const AgcParameters& a : mDevice->config.agc) {
      if (a.AgcProcessor == processor) answer.push_back(&a);
    }
    return answer;
  }
  return DefaultAgcParameters(processor);
}

// The orientation groups overlap: 4 is both selfie and rotated, 5 is both selfie and portrait, and
// 3 is selfie alone. Without a registry device all three tests are false.
bool DeviceConfig::isSelfieOrientation() const {
  return mDevice && (mDevice->orientation == 3 || mDevice->orientation == 4 || mDevice->orientation == 5);
}
bool DeviceConfig::isPortraitOrientation() const {
  return mDevice && (mDevice->orientation == 2 || mDevice->orientation == 5);
}
bool DeviceConfig::isRotatedOrientation() const {
  return mDevice && (mDevice->orientation == 1 || mDevice->orientation == 4);
}

// Only exceptions derived from std::exception become null; anything else passes through to the
// caller.
std::unique_ptr<DeviceConfig> MakeDeviceConfig(std::string name) {
  try {
    return std::unique_ptr<DeviceConfig>(new DeviceConfig(std::move(name)));
  } catch (const std::exception&) {
    vrprocessor::NoteCurrentException();
    return nullptr;
  }
}

namespace {

bool IsVrType(const KubCaptureDevice& d) { return d.devicetype == 1 || d.devicetype == 2; }

// A registry device exists and channels equals its inputs.
bool RegistryInputsMatch(const std::string& name, int channels) {
  std::unique_ptr<DeviceConfig> c = MakeDeviceConfig(name);
  if (!c) return false;
  const AP_Tunings* t = c->GetApTunings();
  // t points into the device held by c, so c has to stay alive until this comparison is done. A
  // name without a registry device gives null and fails.
  return t != nullptr && t->spac_max_num_inputs == channels;
}

}  // namespace

// Accepts every device type, including values other than the 0, 1 and 2 that the narrower checks
// look for.
bool ValidateDevice(std::string name) { return get_device_type(name.c_str()) != nullptr; }

bool ValidateMobileDevice(std::string name) {
  KubCaptureDevicePtr d = get_device_type(name.c_str());
  return d && d->devicetype == 0;
}

bool ValidateVrDevice(std::string name) {
  KubCaptureDevicePtr d = get_device_type(name.c_str());
  return d && IsVrType(*d);
}

bool ValidateInternalVrDevice(std::string name) {
  const VrDeviceConfig* v = FetchVrDeviceConfig(name);
  // The lookup also answers for unknown names, so comparing the entry's own name shows whether it
  // really belongs to this one.
  return v->name == name && name != "undefinedDevice";
}

bool ValidateDeviceWithVrProtos(std::string name) {
  return ValidateMobileDevice(name) || ValidateVrDevice(name) || ValidateInternalVrDevice(name);
}

bool ValidateDevice(std::string name, int channels) {
  return RegistryInputsMatch(name, channels) || ValidateVrDevice(name, channels);
}

// The device type plays no part here, unlike in the one-argument overload.
bool ValidateMobileDevice(std::string name, int channels) { return RegistryInputsMatch(name, channels); }

bool ValidateVrDevice(std::string name, int channels) {
  std::unique_ptr<DeviceConfig> c = MakeDeviceConfig(name);
  if (!c) return false;
  KubCaptureDevicePtr d = c->GetKubCaptureDeviceConfig();
  if (!d || !IsVrType(*d)) return false;
  // The built-in entry is looked up by the registry device's nickname, not by the name.
  const VrDeviceConfig* v = FetchVrDeviceConfig(d->nickname != nullptr ? d->nickname : "");
  // With 4 microphones, 4 channels pass, and 6 pass too if the entry has external stereo
  // microphones.
  return channels == v->micCount || (v->externalStereoMics && channels == v->micCount + 2);
}

bool ValidateInternalVrDevice(std::string name, int channels) {
  std::unique_ptr<DeviceConfig> c = MakeDeviceConfig(name);
  if (!c) return false;
  const VrDeviceConfig* v = c->GetVrDeviceConfig();
  // This test precedes the name comparison, so the name matters only when the channels equal the
  // plain microphone count.
  if (v->externalStereoMics && channels == v->micCount + 2) return true;
  return v->name == name && channels == v->micCount;  // "undefinedDevice" is not excluded here
}

namespace {

// A non-empty key of the built-in table whose entry has this many channels: its microphones, plus
// the two external ones with external stereo microphones.
bool BuiltinKeyChannelsMatch(const std::string& name, int channels) {
  if (name.empty()) return false;
  const VrDeviceConfig* v = FetchVrDeviceConfig(name);
  // Compares addresses, not names, so a key whose entry carries a different name still counts as
  // found.
  if (v == FallbackVrDeviceConfig()) return false;  // not a key of the table
  // Exactly one count fits: 4 microphones with external stereo need 6 channels, and 4 alone fail
  // here.
  return channels == v->micCount + (v->externalStereoMics ? 2 : 0);
}

}  // namespace

// The last check adds keys whose entry bears another name, which the internal check rejects at the
// plain microphone count.
bool ValidateDeviceWithVrProtos(std::string name, int channels) {
  return RegistryInputsMatch(name, channels) || ValidateVrDevice(name, channels) ||
         ValidateInternalVrDevice(name, channels) || BuiltinKeyChannelsMatch(name, channels);
}

}  // namespace devconfig
