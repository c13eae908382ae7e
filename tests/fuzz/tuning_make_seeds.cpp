// Writes seeds for tuning_fuzz from a tuning document: tuning_fuzz_seeds <out dir> <document.json>
// The document itself (compact), each device alone, and small edits of it: values the device checks
// refuse, records given as null, mismatched counts and mappings, numbers outside the field ranges,
// a repeated device, a device with a key missing and cut documents.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using rapidjson::Document;
using rapidjson::Value;

std::string compact(Value const& v) {
  rapidjson::StringBuffer b;
  rapidjson::Writer<rapidjson::StringBuffer> w(b);
  v.Accept(w);
  return b.GetString();
}

bool writeSeed(std::string const& dir, std::string const& name, std::string const& text) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

Value* device(Document& d, char const* nickname) {
  for (Value& p : d["products"].GetArray()) {
    if (p.HasMember("nickname") && p["nickname"].IsString() && std::string(p["nickname"].GetString()) == nickname) return &p;
  }
  return nullptr;
}

// Sets object[key] (added when missing) to a value given as JSON text.
void set(Document& d, Value& object, char const* key, char const* json) {
  if (!object.IsObject()) return;
  Document parsed(&d.GetAllocator());
  parsed.Parse(json);
  Value v(parsed, d.GetAllocator());
  if (object.HasMember(key)) {
    object[key] = v;
  } else {
    object.AddMember(Value(key, d.GetAllocator()), v, d.GetAllocator());
  }
}

// Record `record` of the device (the device itself for null).
Value* at(Document& d, char const* nickname, char const* record) {
  Value* dev = device(d, nickname);
  if (!dev || !record) return dev;
  return dev->HasMember(record) ? &(*dev)[record] : nullptr;
}

// Removes every device but the one with this nickname.
void keepOnly(Document& d, char const* nickname) {
  Value& list = d["products"];
  for (rapidjson::SizeType i = list.Size(); i-- > 0;) {
    Value const& q = list[i];
    if (!q.HasMember("nickname") || !q["nickname"].IsString() || std::string(nickname) != q["nickname"].GetString()) {
      list.Erase(list.Begin() + i);
    }
  }
}

struct Edit {
  char const* name;
  char const* nickname;  // device the edit applies to
  char const* record;    // record of the device (null: the device object)
  char const* key;
  char const* json;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <out dir> <document.json>\n", argv[0]);
    return 2;
  }
  std::string const dir = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Document original;
  original.Parse(text.str().c_str());
  if (!in || original.HasParseError() || !original.IsObject() || !original.HasMember("products") ||
      !original["products"].IsArray() || original["products"].Empty()) {
    std::fprintf(stderr, "%s: not a tuning document with products\n", argv[2]);
    return 1;
  }
  int written = 0;
  auto emit = [&](std::string const& name, std::string const& seed) {
    if (!writeSeed(dir, name, seed)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
      std::exit(1);
    }
    ++written;
  };
  auto edited = [&](std::function<bool(Document&)> const& change) {
    Document d;
    d.CopyFrom(original, d.GetAllocator());
    return change(d) ? compact(d) : std::string();
  };

  std::string const whole = compact(original);
  emit("document", whole);

  // Each device alone.
  std::vector<std::string> nicknames;
  for (Value const& p : original["products"].GetArray()) {
    std::string const nick = p.HasMember("nickname") && p["nickname"].IsString() ? p["nickname"].GetString() : "";
    nicknames.push_back(nick);
    emit("alone_" + nick, edited([&](Document& d) {
           keepOnly(d, nick.c_str());
           return true;
         }));
  }

  // One value changed per seed, each on its device alone (small inputs run fast); most go to the
  // small "phone3mic", few to "phone4mic", whose full beam lists make every copy large.
  std::vector<Edit> const edits = {
      {"phone3_fast_knee_0", "phone3mic", nullptr, "agc0", "fastKneePoint"},
      {"phone4_slow_knee_0", "phone4mic", nullptr, "agc0", "slowKneePoint"},
      {"phone3_ap_null", "phone3mic", nullptr, "ap_tunings", "null"},
      {"phone4_bf_null", "phone4mic", nullptr, "bf_tunings", "null"},
      {"phone3_sf_null", "phone3mic", nullptr, "sf_tunings", "null"},
      {"phone3_noisemic_null", "phone3mic", nullptr, "noisemic", "null"},
      {"phone3_inputs_9", "phone3mic", "ap_tunings", "spac_max_num_inputs", "9"},
      {"phone3_mapping_out_of_range", "phone3mic", "ap_tunings", "input_mapping", "[0,1,7,-2]"},
      {"phone3_output_mapping", "phone3mic", "ap_tunings", "output_mapping", "[5,-1]"},
      {"phone3_band_row", "phone3mic", "ap_tunings", "subband_q_index", "99"},
      {"phone3_corr_resolution", "phone3mic", "ap_tunings", "lr_corr_resolution", "-3"},
      {"phone3_maxshift", "phone3mic", "ap_tunings", "maxshift_fb", "100000"},
      {"phone3_widecorr", "phone3mic", "ap_tunings", "widecorr_high", "5000"},
      {"phone3_eq_bins_short", "phone3mic", "ap_tunings", "deviceEqMicsBins", "[1,1,1]"},
      {"phone3_huge_float", "phone3mic", "ap_tunings", "d", "1e39"},
      {"phone3_huge_int", "phone3mic", "ap_tunings", "down_up_ref_mic", "3000000000"},
      {"phone3_beam_count", "phone3mic", "bf_tunings", "max_active_beam_count", "40"},
      {"phone3_beam_mics", "phone3mic", "bf_tunings", "focus_beam_mic_count", "1"},
      {"phone3_beam_bins", "phone3mic", "bf_tunings", "focus_beam_fft_bin_count_applied", "5000"},
      {"phone3_beams_empty", "phone3mic", "bf_tunings", "beams", "[]"},
      {"phone3_method_static", "phone3mic", "bf_tunings", "beamformingMethod", "1"},
      {"phone3_sf_high_band", "phone3mic", "sf_tunings", "highest_filter_band", "40"},
      {"phone3_sf_history", "phone3mic", "sf_tunings", "number_of_history_frames", "0"},
      {"phone3_hptune_short", "phone3mic", nullptr, "hptune", "[1]"},
      {"phone3_wind_empty", "phone3mic", "noisewind", "bandEstBandLimitsHz", "[]"},
      {"phone3_wind_inputs", "phone3mic", "noisewind", "activeInputs", "[0,9]"},
      {"phone3_sources", "phone3mic", "soundsource", "source_num", "100000"},
      {"phone3_source_bands", "phone3mic", "soundsource", "band_weights", "[]"},
      {"phone3_type_camera", "phone3mic", nullptr, "devicetype", "1"},
      {"yr1_type_phone", "yr1", nullptr, "devicetype", "0"},
      {"yr1_inputs_4", "yr1", "ap_tunings", "spac_max_num_inputs", "4"},
      {"wexol_agc_empty", "wexol360p1", nullptr, "agc", "[{}]"},
      {"phone3_customprocessing", "phone3mic", nullptr, "customprocessing", "[1,1]"},
  };
  for (Edit const& e : edits) {
    std::string const seed = edited([&](Document& d) {
      keepOnly(d, e.nickname);
      // "agc0": a knee point of the device's first AGC set set to 0.
      if (std::string(e.key) == "agc0") {
        Value* dev = device(d, e.nickname);
        if (!dev || !dev->HasMember("agc") || !(*dev)["agc"].IsArray() || (*dev)["agc"].Empty()) return false;
        set(d, (*dev)["agc"][0], e.json, "0");
        return true;
      }
      Value* target = at(d, e.nickname, e.record);
      if (!target || !target->IsObject()) return false;
      set(d, *target, e.key, e.json);
      return true;
    });
    if (!seed.empty()) emit(e.name, seed);
  }

  // A device twice; a device with a key missing (dropped) before one that loads; both on the first
  // two devices, so the seeds stay small.
  std::string const first = nicknames.front(), second = nicknames.size() > 1 ? nicknames[1] : nicknames.front();
  emit("device_repeated", edited([&](Document& d) {
         keepOnly(d, first.c_str());
         Value copy(d["products"][0], d.GetAllocator());
         d["products"].PushBack(copy, d.GetAllocator());
         return true;
       }));
  emit("device_key_missing", edited([&](Document& d) {
         Value missing(*device(d, first.c_str()), d.GetAllocator());
         missing.RemoveMember("uuid");
         keepOnly(d, second.c_str());
         d["products"].PushBack(missing, d.GetAllocator());
         return true;
       }));
  // Cut documents: a parse error part way through a device, and the text before the first device
  // closes.
  std::string const alone = edited([&](Document& d) {
    keepOnly(d, first.c_str());
    return true;
  });
  emit("cut_half", alone.substr(0, alone.size() / 2));
  emit("cut_short", whole.substr(0, 200));
  std::printf("tuning_fuzz_seeds: %d seeds in %s\n", written, dir.c_str());
  return 0;
}
