// phonebeams: writes the beams of "phone4mic" into a tuning document.
//
//   phonebeams DOCUMENT [OUT]
//
// Reads DOCUMENT, replaces bf_tunings.beams of the device "phone4mic" with the beams generated
// from its geometry (phonefixture::GeneratePhoneBeams with BundledPhoneBeamOptions: steering
// vectors on all eight beams, delay-and-sum coefficients on the first) and writes the document to
// OUT (default: DOCUMENT itself, through a temporary file). Run by hand after editing the bundled
// document (tests/data/tuning_fixture.json) or the beam generator; never by the build.
//
// Output form: one key per line, indented by one space per level; arrays of numbers on one line
// (lists longer than 64 values without spaces); every other value keeps its parsed value. Beam
// list values are rounded to kDecimals decimals: their error, below 5e-6 on unit-magnitude
// values, is far under what the beamformer can tell, and the document stays near 340 kB.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "phone_beams.h"

namespace {

constexpr int kDecimals = 5;
constexpr size_t kCompactListLength = 64;
constexpr char kDevice[] = "phone4mic";

// A scalar (string, number, bool, null) as JSON text.
std::string Scalar(rapidjson::Value const& v) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  v.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool IsScalar(rapidjson::Value const& v) { return !v.IsObject() && !v.IsArray(); }

void Emit(rapidjson::Value const& v, int depth, std::string& out) {
  std::string const indent(static_cast<size_t>(depth) + 1, ' ');
  std::string const closing(static_cast<size_t>(depth), ' ');
  if (v.IsObject()) {
    if (v.MemberCount() == 0) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto const& m : v.GetObject()) {
      if (!first) out += ",\n";
      first = false;
      out += indent + Scalar(m.name) + ": ";
      Emit(m.value, depth + 1, out);
    }
    out += "\n" + closing + "}";
    return;
  }
  if (v.IsArray()) {
    bool scalars = true;
    for (auto const& e : v.GetArray()) scalars = scalars && IsScalar(e);
    if (scalars) {
      char const* separator = v.Size() > kCompactListLength ? "," : ", ";
      out += "[";
      for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
        if (i) out += separator;
        out += Scalar(v[i]);
      }
      out += "]";
      return;
    }
    out += "[\n";
    for (rapidjson::SizeType i = 0; i < v.Size(); ++i) {
      if (i) out += ",\n";
      out += indent;
      Emit(v[i], depth + 1, out);
    }
    out += "\n" + closing + "]";
    return;
  }
  out += Scalar(v);
}

rapidjson::Value* FindDevice(rapidjson::Document& doc, char const* nickname) {
  if (!doc.IsObject() || !doc.HasMember("products") || !doc["products"].IsArray()) return nullptr;
  for (rapidjson::Value& d : doc["products"].GetArray()) {
    if (d.IsObject() && d.HasMember("nickname") && d["nickname"].IsString() &&
        std::strcmp(d["nickname"].GetString(), nickname) == 0) {
      return &d;
    }
  }
  return nullptr;
}

int Fail(std::string const& message) {
  std::fprintf(stderr, "phonebeams: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: phonebeams DOCUMENT [OUT]\n");
    return 2;
  }
  std::string const in = argv[1];
  std::string const out = argc == 3 ? argv[2] : in;
  std::ifstream file(in, std::ios::binary);
  if (!file) return Fail("cannot read " + in);
  std::stringstream text;
  text << file.rdbuf();
  std::string const source = text.str();

  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(source.c_str(), source.size());
  if (doc.HasParseError()) {
    return Fail(in + " is not JSON (error " + std::to_string(doc.GetParseError()) + " at byte " +
                std::to_string(doc.GetErrorOffset()) + ")");
  }
  rapidjson::Value* device = FindDevice(doc, kDevice);
  if (!device || !device->HasMember("bf_tunings") || !(*device)["bf_tunings"].IsObject()) {
    return Fail(in + " has no device " + kDevice + " with a bf_tunings object");
  }
  phonefixture::Allocator& a = doc.GetAllocator();
  rapidjson::Value beams(rapidjson::kArrayType);
  for (Beam const& beam : phonefixture::GeneratePhoneBeams(phonefixture::BundledPhoneBeamOptions())) {
    beams.PushBack(phonefixture::BeamObject(beam, a, kDecimals), a);
  }
  phonefixture::SetMember((*device)["bf_tunings"], "beams", std::move(beams), a);

  std::string result;
  Emit(doc, 0, result);
  result += "\n";
  std::string const temp = out + ".part";
  {
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o.write(result.data(), static_cast<std::streamsize>(result.size()));
    if (!o) {
      std::remove(temp.c_str());
      return Fail("cannot write " + temp);
    }
  }
  if (std::rename(temp.c_str(), out.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail("cannot replace " + out);
  }
  std::printf("phonebeams: %s: %zu beams of %s, %zu bytes\n", out.c_str(),
              phonefixture::PhoneBeamAzimuths().size(), kDevice, result.size());
  return 0;
}
