/*
 * Computes steering vectors and delay-and-sum coefficients for the four-microphone phone and packs
 * them into edits of a tuning document. MakeBeam turns one azimuth into a Beam, GeneratePhoneBeams
 * runs it over the azimuth list, and PhoneBeams wraps the result as a DeviceEdit that serialises
 * each beam through BeamObject. LoadPhoneWithBeams applies that edit to a fresh fixture, then the
 * caller's edits, and loads the document.
 */
#include "phone_beams.h"

#include <cmath>
#include <string>

#include "micarray.h"

namespace phonefixture {

namespace {

constexpr double kPi = 3.14159265358979323846;
// 23.4375 Hz per bin, so the last of the 513 bins, bin 512, lies at 12000 Hz.
constexpr double kBinHz = 48000.0 / 2048.0;

// The closure copies the strings, so the edit may run after the caller's pointers are gone. A
// parse error or a missing record returns quietly and does not clear the fixture's ok().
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
    // Deep copy into the device's allocator, because the memory of `parsed` ends with this call.
    rapidjson::Value value(parsed, a);
    SetMember(it->value, keyName.c_str(), std::move(value), a);
  };
}

Beam MakeBeam(float azimuthDeg, PhoneBeamOptions const& options, bool coefficients) {
  micarray::Array const phone = micarray::Phone4();
  micarray::Vec3 const u = micarray::Direction(azimuthDeg, 0.0);
  size_t const n = static_cast<size_t>(kPhoneBeamMics) * kPhoneBeamBins;
  std::vector<float> dRe(n), dIm(n);
  for (int m = 0; m < kPhoneBeamMics; ++m) {
    // Positive when the wave reaches the microphone before the origin. For azimuth 90 and mic 0 (y
    // = 0.05), tau = 0.05 / 343, about 0.146 ms; at bin 100 (2343.75 Hz) the phase is then about
    // 2.147 rad.
    double const tau = micarray::Dot(u, phone.mics[m].position) / micarray::kSpeedOfSound;
    for (int k = 0; k < kPhoneBeamBins; ++k) {
      double const phase = 2.0 * kPi * k * kBinHz * tau;
      size_t const i = static_cast<size_t>(m) * kPhoneBeamBins + k;
      dRe[i] = static_cast<float>(std::cos(phase));
      dIm[i] = static_cast<float>(std::sin(phase));
    }
  }
  Beam beam;
  if (coefficients) {
    std::vector<int> const& mics = options.coefficientMics;
    // Four microphones get 0.25 each. An empty selection must not divide by zero; it leaves both
    // coefficient lists empty.
    float const share = mics.empty() ? 0.0f : 1.0f / static_cast<float>(mics.size());
    for (int m : mics) {
      if (m < 0 || m >= kPhoneBeamMics) continue;
      for (int k = 0; k < kPhoneBeamBins; ++k) {
        size_t const i = static_cast<size_t>(m) * kPhoneBeamBins + k;
        beam.coeffs_re.push_back(dRe[i] * share);
        beam.coeffs_im.push_back(dIm[i] * share);
      }
    }
  }
  // The move empties dRe and dIm, so it has to follow the coefficient loop that reads them.
  if (options.steering) {
    beam.steering_vectors_re = std::move(dRe);
    beam.steering_vectors_im = std::move(dIm);
  }
  int const centre = static_cast<int>(std::lround(azimuthDeg));
  // Whole degrees, not wrapped at 180: azimuth 45 gives {23, 67}, azimuth 180 gives {158, 202}.
  beam.affected_directions = {centre - 22, centre + 22};
  beam.azimuth = azimuthDeg;
  beam.elevation = 0.0f;
  beam.hf_channel = options.hfChannel;
  return beam;
}

// The values as doubles, rounded to `decimals` decimals when decimals >= 0 (no negative zero).
rapidjson::Value Numbers(std::vector<float> const& values, int decimals, Allocator& a) {
  double const scale = decimals >= 0 ? std::pow(10.0, decimals) : 0.0;
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(values.size()), a);
  for (float v : values) {
    double x = static_cast<double>(v);
    // Adding 0.0 turns -0.0 into 0.0: with 3 decimals, -0.0004 rounds to -0.0 and would otherwise
    // be written with its sign.
    if (decimals >= 0) x = std::round(x * scale) / scale + 0.0;
    array.PushBack(rapidjson::Value(x), a);
  }
  return array;
}

}  // namespace

std::vector<float> const& PhoneBeamAzimuths() {
  static std::vector<float> const azimuths = {0, 45, 90, 135, 180, -135, -90, -45};
  return azimuths;
}

PhoneBeamOptions BundledPhoneBeamOptions() {
  PhoneBeamOptions options;
  options.firstBeamCoefficientsOnly = true;
  return options;
}

std::vector<Beam> GeneratePhoneBeams(PhoneBeamOptions const& options) {
  std::vector<Beam> beams;
  for (float az : PhoneBeamAzimuths()) {
    // beams.empty() holds only in the first pass, so with firstBeamCoefficientsOnly just the
    // azimuth 0 beam gets coefficients.
    beams.push_back(MakeBeam(az, options, !options.firstBeamCoefficientsOnly || beams.empty()));
  }
  return beams;
}

rapidjson::Value BeamObject(Beam const& beam, Allocator& a, int decimals) {
  rapidjson::Value object(rapidjson::kObjectType);
  SetNumber(object, "azimuth", beam.azimuth, a);
  SetNumber(object, "elevation", beam.elevation, a);
  SetInt(object, "hf_channel", beam.hf_channel, a);
  SetMember(object, "coeffs_re", Numbers(beam.coeffs_re, decimals, a), a);
  SetMember(object, "coeffs_im", Numbers(beam.coeffs_im, decimals, a), a);
  SetMember(object, "steering_vectors_re", Numbers(beam.steering_vectors_re, decimals, a), a);
  SetMember(object, "steering_vectors_im", Numbers(beam.steering_vectors_im, decimals, a), a);
  SetInts(object, "affected_directions", beam.affected_directions, a);
  return object;
}

DeviceEdit PhoneBeams(PhoneBeamOptions options, const char* list) {
  std::string const listName = list;
  return [options, listName](rapidjson::Value& device, Allocator& a) {
    auto it = device.FindMember("bf_tunings");
    if (it == device.MemberEnd() || !it->value.IsObject()) return;
    rapidjson::Value beams(rapidjson::kArrayType);
    for (Beam const& beam : GeneratePhoneBeams(options)) beams.PushBack(BeamObject(beam, a), a);
    SetMember(it->value, listName.c_str(), std::move(beams), a);
  };
}

bool LoadPhoneWithBeams(std::vector<DeviceEdit> const& edits, PhoneBeamOptions options) {
  PhoneFixture fixture;
  if (!fixture.ok()) return false;
  fixture.Edit(PhoneBeams(std::move(options)));
  // These run after the beams are in place, so an edit can replace or alter a generated list.
  for (DeviceEdit const& edit : edits) fixture.Edit(edit);
  return fixture.ok() && fixture.Load();
}

DeviceEdit BfValue(const char* key, const char* json) { return RecordValue("bf_tunings", key, json); }
DeviceEdit SfValue(const char* key, const char* json) { return RecordValue("sf_tunings", key, json); }

}  // namespace phonefixture
