/*
 * Reads the tuning fixture into a RapidJSON document, changes device records in it and passes the
 * serialised text to the registry. The constructor sets mOk once the text has parsed and holds a
 * "products" array; a failed device lookup or unparsable value clears it for good, after which
 * Edit and SetApValue change nothing and Load refuses. Edits therefore chain without checks in
 * between, and the final Load reports the failure. All new values are allocated from the
 * document's own allocator, which must outlive them.
 */
#include "phone_fixture.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "micarray.h"
#include "tuningparametermanager.h"

namespace phonefixture {

namespace {

// A placeholder for a missing device or record, so that a wrong nickname fails the caller's
// expectations instead of crashing.
rapidjson::Value& Missing() {
  // One shared object, emptied on each call so that writes from an earlier miss do not show up in
  // the next. A reference from an earlier call sees the same reset.
  static rapidjson::Value missing;
  missing.SetObject();
  return missing;
}

// Writes to the placeholder never reach the document, and a missing member does not clear mOk;
// only a missing device does.
rapidjson::Value& Member(rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return Missing();
  auto it = object.FindMember(key);
  if (it == object.MemberEnd()) return Missing();
  return it->value;
}

// Writes micAzis, micEles and micDists (degrees, degrees, metres from the origin) for up to four
// microphones of the array; unused entries are 0.
void SetGeometry(rapidjson::Value& ap, micarray::Array const& array, Allocator& a) {
  constexpr double kDeg = 180.0 / 3.14159265358979323846;
  std::vector<float> azi(4, 0.0f), ele(4, 0.0f), dist(4, 0.0f);
  for (size_t m = 0; m < array.mics.size() && m < 4; ++m) {
    micarray::Vec3 const& p = array.mics[m].position;
    // Elevation is measured against the distance in the x-y plane. Mic 3 at (0, 0.05, 0.04) gives
    // azimuth 90, elevation about 38.7 and distance about 0.064.
    double const horizontal = std::sqrt(p.x * p.x + p.y * p.y);
    azi[m] = static_cast<float>(std::atan2(p.y, p.x) * kDeg);
    ele[m] = static_cast<float>(std::atan2(p.z, horizontal) * kDeg);
    dist[m] = static_cast<float>(std::sqrt(horizontal * horizontal + p.z * p.z));
  }
  SetFloats(ap, "micAzis", azi, a);
  SetFloats(ap, "micEles", ele, a);
  SetFloats(ap, "micDists", dist, a);
}

// Keeps the fields that depend on the input count in step: 3 inputs give the identity mapping [0,
// 1, 2] and three hptune gains of 1. hptune belongs to the device itself, the others to
// "ap_tunings".
void SetInputCount(rapidjson::Value& device, int inputs, Allocator& a) {
  rapidjson::Value& ap = Member(device, "ap_tunings");
  SetInt(ap, "spac_max_num_inputs", inputs, a);
  SetInt(ap, "num_analysis_inputs", inputs, a);
  std::vector<int> mapping;
  for (int i = 0; i < inputs; ++i) mapping.push_back(i);
  SetInts(ap, "input_mapping", mapping, a);
  SetFloats(device, "hptune", std::vector<float>(static_cast<size_t>(inputs), 1.0f), a);
}

// An empty result stands for an unreadable file; the constructor then leaves mOk false.
std::string FixtureText() {
  std::ifstream in(VEK_PHONE_FIXTURE_PATH, std::ios::binary);
  if (!in) return std::string();
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::vector<BrokenValue> const& BrokenApTunings() {
  // The cases are meant for the four-input device: microphone indices run from 0 to 3, so 4 is the
  // first one beyond the channels. "widecorr low above high" also relies on the fixture's
  // widecorr_high being below 61.
  static const std::vector<BrokenValue> cases = {
      {"resolution zero", "lr_corr_resolution", "0"},
      {"resolution negative", "lr_corr_resolution", "-0.5"},
      {"widecorr high beyond tables", "widecorr_high", "701"},
      {"widecorr low negative", "widecorr_low", "-1"},
      {"widecorr low above high", "widecorr_low", "61"},
      {"maxshift_fb negative", "maxshift_fb", "-1"},
      {"maxshift_fb too large", "maxshift_fb", "129"},
      {"offset left too large", "offset_left", "31"},
      {"offset right too small", "offset_right_high_mid", "-31"},
      {"band row out of range", "subband_q_index", "18"},
      {"analysis inputs below 2", "num_analysis_inputs", "1"},
      {"analysis inputs beyond channels", "num_analysis_inputs", "5"},
      {"vertical reference beyond channels", "down_up_ref_mic", "4"},
      {"vertical reference negative", "down_up_ref_mic", "-1"},
      {"front/back reference beyond channels", "frontback_ref_mic", "4"},
      {"mic eq too short", "deviceEqMicsBins", "[1.0, 1.0]"},
  };
  return cases;
}

PhoneFixture::PhoneFixture() {
  std::string const text = FixtureText();
  if (text.empty()) return;
  mDoc.Parse(text.c_str(), text.size());
  // The order of the tests matters: HasMember needs an object, and operator[] needs the member to
  // exist.
  mOk = !mDoc.HasParseError() && mDoc.IsObject() && mDoc.HasMember("products") && mDoc["products"].IsArray();
}

// Linear search in which the first match wins; entries without a string nickname are skipped. A
// miss makes ok() false permanently, even when the caller only meant to read.
rapidjson::Value& PhoneFixture::device(const char* nickname) {
  if (!mOk) return Missing();
  for (rapidjson::Value& d : mDoc["products"].GetArray()) {
    if (d.IsObject() && d.HasMember("nickname") && d["nickname"].IsString() &&
        std::strcmp(d["nickname"].GetString(), nickname) == 0) {
      return d;
    }
  }
  mOk = false;
  return Missing();
}

rapidjson::Value& PhoneFixture::apTunings(const char* nickname) { return Member(device(nickname), "ap_tunings"); }

PhoneFixture& PhoneFixture::Edit(DeviceEdit const& edit, const char* nickname) {
  // The lookup has to come before the mOk test, since a wrong nickname clears mOk here and the
  // edit must then not run on the placeholder.
  rapidjson::Value& d = device(nickname);
  if (mOk) edit(d, allocator());
  return *this;
}

PhoneFixture& PhoneFixture::Apply(Variant variant) {
  return Edit([variant](rapidjson::Value& device, Allocator& a) {
    rapidjson::Value& ap = Member(device, "ap_tunings");
    switch (variant) {
      case Variant::ThreeInputs:
        SetInputCount(device, 3, a);
        SetGeometry(ap, micarray::Phone4(0.0, true), a);
        break;
      case Variant::ClosePair:
        SetInputCount(device, 2, a);
        // 0.01 m is also the spacing given to PhonePair below; the scalar and the geometry lists
        // must describe the same pair.
        SetNumber(ap, "d", 0.01, a);
        SetNumber(ap, "h", 0.0, a);
        SetGeometry(ap, micarray::PhonePair(0.01), a);
        break;
      case Variant::WidePair:
        SetNumber(ap, "d", 0.14, a);
        SetGeometry(ap, micarray::Phone4Spaced(0.14), a);
        break;
      case Variant::FlatMicEq: {
        rapidjson::Value& inputs = Member(ap, "spac_max_num_inputs");
        // Takes the count from the document, so ThreeInputs applied first gives 3 x 1025 = 3075
        // gains instead of 4100. Four is the fallback when the field is missing or not an integer.
        int const mics = inputs.IsInt() ? inputs.GetInt() : 4;
        SetFloats(ap, "deviceEqMicsBins", std::vector<float>(static_cast<size_t>(mics) * kPhoneBins, 1.0f), a);
        break;
      }
      case Variant::NoiseMicV1:
        SetInt(Member(device, "noisemic"), "version", 1, a);
        break;
    }
  });
}

PhoneFixture& PhoneFixture::SetApValue(const char* key, const char* json) {
  rapidjson::Document value(&allocator());
  value.Parse(json);
  if (value.HasParseError()) {
    mOk = false;
    return *this;
  }
  rapidjson::Value& ap = apTunings();
  // mOk is tested again because apTunings() may just have cleared it.
  if (mOk) SetMember(ap, key, rapidjson::Value(value, allocator()), allocator());
  return *this;
}

std::string PhoneFixture::Text() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  mDoc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// Writes whatever the document holds without consulting mOk, unlike Load().
bool PhoneFixture::WriteTo(std::string const& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  std::string const text = Text();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool PhoneFixture::Load() const {
  if (!mOk) return false;
  // Serialises at the time of the call, so edits made after Load() reach the registry only through
  // another Load().
  std::string const text = Text();
  return TuningParameterManager::getInstance().loadTuningDocument(text.data(), text.size());
}

// A target that is not an object is replaced by an empty one, losing its old value. The key is
// copied into the allocator, so the caller's string need not live on; a value that owns memory
// must come from that same allocator.
void SetMember(rapidjson::Value& object, const char* key, rapidjson::Value value, Allocator& allocator) {
  if (!object.IsObject()) object.SetObject();
  auto it = object.FindMember(key);
  if (it != object.MemberEnd()) {
    // RapidJSON assignment moves: the member takes over the contents and `value` becomes null.
    it->value = value;
    return;
  }
  object.AddMember(rapidjson::Value(key, allocator), value, allocator);
}

void SetNumber(rapidjson::Value& object, const char* key, double value, Allocator& allocator) {
  SetMember(object, key, rapidjson::Value(value), allocator);
}

// Stores a JSON integer, which the IsInt() test in Variant::FlatMicEq depends on; SetNumber would
// store a double.
void SetInt(rapidjson::Value& object, const char* key, int value, Allocator& allocator) {
  SetMember(object, key, rapidjson::Value(value), allocator);
}

void SetFloats(rapidjson::Value& object, const char* key, std::vector<float> const& values, Allocator& allocator) {
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(values.size()), allocator);
  // Widening is exact, so 0.1f is stored as about 0.100000001, not as 0.1.
  for (float v : values) array.PushBack(rapidjson::Value(static_cast<double>(v)), allocator);
  SetMember(object, key, std::move(array), allocator);
}

void SetInts(rapidjson::Value& object, const char* key, std::vector<int> const& values, Allocator& allocator) {
  rapidjson::Value array(rapidjson::kArrayType);
  array.Reserve(static_cast<rapidjson::SizeType>(values.size()), allocator);
  for (int v : values) array.PushBack(rapidjson::Value(v), allocator);
  SetMember(object, key, std::move(array), allocator);
}

// Asks the registry, not a fixture, so a fixture's edits are visible here only after its Load()
// has succeeded.
KubCaptureDevicePtr Phone4MicDevice() { return TuningParameterManager::getInstance().getDevice(kPhone4Mic); }

}  // namespace phonefixture
