#include "phone_beams.h"

#include <cmath>
#include <string>

#include "micarray.h"

namespace phonefixture {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBinHz = 48000.0 / 2048.0;

DeviceEdit RecordValue(const char* record, const char* key, const char* json) {
  std::string const recordName = record;
  std::string const keyName = key;
  std::string const text = json;
  return [recordName, keyName, text](rapidjson::Value& device, Allocator& a) {
    rapidjson::Document parsed;
    parsed.Parse(text.c_str());
    if (parsed.HasParseError()) return;
    auto it = device.FindMember(recordName.c_str());
    if (it == device.MemberEnd() || !it->value.IsObject()) return;
    rapidjson::Value value(parsed, a);
    SetMember(it->value, keyName.c_str(), std::move(value), a);
  };
}

// One beam object as the tuning document holds it.
rapidjson::Value PhoneBeam(float azimuthDeg, PhoneBeamOptions const& options, Allocator& a) {
  micarray::Array const phone = micarray::Phone4();
  micarray::Vec3 const u = micarray::Direction(azimuthDeg, 0.0);
  size_t const n = static_cast<size_t>(kPhoneBeamMics) * kPhoneBeamBins;
  std::vector<float> dRe(n), dIm(n);
  for (int m = 0; m < kPhoneBeamMics; ++m) {
    double const tau = micarray::Dot(u, phone.mics[m].position) / micarray::kSpeedOfSound;
    for (int k = 0; k < kPhoneBeamBins; ++k) {
      double const phase = 2.0 * kPi * k * kBinHz * tau;
      size_t const i = static_cast<size_t>(m) * kPhoneBeamBins + k;
      dRe[i] = static_cast<float>(std::cos(phase));
      dIm[i] = static_cast<float>(std::sin(phase));
    }
  }
  std::vector<int> const& mics = options.coefficientMics;
  float const share = mics.empty() ? 0.0f : 1.0f / static_cast<float>(mics.size());
  std::vector<float> cRe, cIm;
  for (int m : mics) {
    if (m < 0 || m >= kPhoneBeamMics) continue;
    for (int k = 0; k < kPhoneBeamBins; ++k) {
      size_t const i = static_cast<size_t>(m) * kPhoneBeamBins + k;
      cRe.push_back(dRe[i] * share);
      cIm.push_back(dIm[i] * share);
    }
  }
  std::vector<float> const none;
  rapidjson::Value beam(rapidjson::kObjectType);
  SetNumber(beam, "azimuth", azimuthDeg, a);
  SetNumber(beam, "elevation", 0.0f, a);
  SetInt(beam, "hf_channel", options.hfChannel, a);
  SetFloats(beam, "coeffs_re", cRe, a);
  SetFloats(beam, "coeffs_im", cIm, a);
  SetFloats(beam, "steering_vectors_re", options.steering ? dRe : none, a);
  SetFloats(beam, "steering_vectors_im", options.steering ? dIm : none, a);
  int const centre = static_cast<int>(std::lround(azimuthDeg));
  SetInts(beam, "affected_directions", {centre - 22, centre + 22}, a);
  return beam;
}

}  // namespace

std::vector<float> const& PhoneBeamAzimuths() {
  static std::vector<float> const azimuths = {0, 45, 90, 135, 180, -135, -90, -45};
  return azimuths;
}

DeviceEdit PhoneBeams(PhoneBeamOptions options, const char* list) {
  std::string const listName = list;
  return [options, listName](rapidjson::Value& device, Allocator& a) {
    auto it = device.FindMember("bf_tunings");
    if (it == device.MemberEnd() || !it->value.IsObject()) return;
    rapidjson::Value beams(rapidjson::kArrayType);
    for (float az : PhoneBeamAzimuths()) beams.PushBack(PhoneBeam(az, options, a), a);
    SetMember(it->value, listName.c_str(), std::move(beams), a);
  };
}

bool LoadPhoneWithBeams(std::vector<DeviceEdit> const& edits, PhoneBeamOptions options) {
  PhoneFixture fixture;
  if (!fixture.ok()) return false;
  fixture.Edit(PhoneBeams(std::move(options)));
  for (DeviceEdit const& edit : edits) fixture.Edit(edit);
  return fixture.ok() && fixture.Load();
}

DeviceEdit BfValue(const char* key, const char* json) { return RecordValue("bf_tunings", key, json); }
DeviceEdit SfValue(const char* key, const char* json) { return RecordValue("sf_tunings", key, json); }

}  // namespace phonefixture
