// The phone fixture builder for tests: the committed tuning fixture (tests/data/tuning_fixture.json)
// as a mutable RapidJSON document, edited into variants of its "phone4mic" device and loaded into
// the device registry (TuningParameterManager).
//
// "phone4mic" matches micarray::Phone4(): front +x, left +y, up +z; mic 0 (0, +0.05, 0) and mic 1
// (0, -0.05, 0) the main pair (d 0.1 m), mic 2 (-0.015, +0.05, 0) behind mic 0 (front/back), mic 3
// (0, +0.05, 0.04) above mic 0 (vertical pair, h 0.04 m).
//
// Usage:
//   phonefixture::PhoneFixture f;
//   f.Apply(phonefixture::Variant::ThreeInputs).Edit(myRecordGenerator);
//   ASSERT_TRUE(f.Load());
// A record generator is any function (rapidjson::Value& device, Allocator&) that edits the device
// object in place; larger generators (the beam sets of phone_beams.h) live in their own .cpp files
// of this folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "kubcapturedevice.h"

namespace phonefixture {

inline constexpr char kPhone4Mic[] = "phone4mic";
constexpr int kPhoneBins = 1025;

using Allocator = rapidjson::Document::AllocatorType;
using DeviceEdit = std::function<void(rapidjson::Value& device, Allocator& allocator)>;

enum class Variant {
  ThreeInputs,  // mics 0-2 only: no vertical pair (micarray::Phone4(alpha, true))
  ClosePair,    // two microphones 0.01 m apart (micarray::PhonePair(0.01))
  WidePair,     // a 0.14 m main pair (micarray::Phone4Spaced(0.14))
  FlatMicEq,    // deviceEqMicsBins: 4 x 1025 gains of 1
  NoiseMicV1,   // the noisemic record with version 1
};

// One broken tuning value: a key of "ap_tunings" and the JSON text of its unusable value.
struct BrokenValue {
  const char* name;   // readable case name
  const char* key;    // "ap_tunings" key
  const char* json;   // replacement value as JSON text
};
// The unusable "ap_tunings" values the analysis check refuses for a four-input phone (one per
// case; each alone makes the device unusable).
std::vector<BrokenValue> const& BrokenApTunings();

class PhoneFixture {
 public:
  // Parses the committed fixture; ok() is false when it could not be read or parsed.
  PhoneFixture();
  bool ok() const { return mOk; }

  Allocator& allocator() { return mDoc.GetAllocator(); }
  // The device object with this nickname (default "phone4mic"); the fixture must hold it.
  rapidjson::Value& device(const char* nickname = kPhone4Mic);
  rapidjson::Value& apTunings(const char* nickname = kPhone4Mic);

  // Runs a generator on the device object.
  PhoneFixture& Edit(DeviceEdit const& edit, const char* nickname = kPhone4Mic);
  PhoneFixture& Apply(Variant variant);
  // Sets "ap_tunings"[key] (added when missing) to a value given as JSON text; an unparsable
  // text leaves the document unchanged and makes ok() false.
  PhoneFixture& SetApValue(const char* key, const char* json);
  PhoneFixture& Apply(BrokenValue const& broken) { return SetApValue(broken.key, broken.json); }

  // The document as JSON text.
  std::string Text() const;
  bool WriteTo(std::string const& path) const;
  // Loads Text() into the device registry; true when the registry accepted it.
  bool Load() const;

 private:
  rapidjson::Document mDoc;
  bool mOk = false;
};

// Member helpers for generators: set (add or replace) a member of an object.
void SetMember(rapidjson::Value& object, const char* key, rapidjson::Value value, Allocator& allocator);
void SetNumber(rapidjson::Value& object, const char* key, double value, Allocator& allocator);
void SetInt(rapidjson::Value& object, const char* key, int value, Allocator& allocator);
void SetFloats(rapidjson::Value& object, const char* key, std::vector<float> const& values, Allocator& allocator);
void SetInts(rapidjson::Value& object, const char* key, std::vector<int> const& values, Allocator& allocator);

// The registry's "phone4mic" (after Load); empty when absent.
KubCaptureDevicePtr Phone4MicDevice();

}  // namespace phonefixture
