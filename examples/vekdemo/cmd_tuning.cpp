// vekdemo tuning [FILE]: loads a tuning document and lists its capture devices.
//
// The document goes through the public loader, vekaudioencoder::loadTuningDocument; the listing
// reads the library's device registry (an SDK-internal view, used here to show what was loaded).
// Without FILE the command loads the SDK's bundled tuning document, tests/data/tuning_fixture.json.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "logger_registry.h"
#include "rapidjson/error/en.h"
#include "tuningparametermanager.h"
#include "vekaudioencoder/tuning.h"

namespace {

// Keeps the last message of the library's log, to explain a failed load.
class LastMessage : public vekaudiocodec::Logger {
 public:
  void log(vekaudiocodec::LoggerLevel, const char* text) override { last = text; }
  std::string last;
};

// The loader's last log line, with the reader's text for a parse error code.
std::string Explain(const std::string& message) {
  if (message.empty()) return "load failed";
  size_t at = message.find("Parsing error ");
  if (at == std::string::npos)
    return message.substr(message.find(": ") == std::string::npos ? 0 : message.find(": ") + 2);
  int code = std::atoi(message.c_str() + at + 14);
  std::string text = "JSON parse error " + std::to_string(code);
  if (code > 0 && code <= rapidjson::kParseErrorUnspecificSyntaxError) {
    text +=
        std::string(" (") + rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(code)) + ")";
  }
  if (code == rapidjson::kParseErrorTermination) text += ", a wrong key count or a misplaced value";
  return text;
}

const char* DeviceTypeName(int type) {
  switch (type) {
    case 0:
      return "phone";
    case 1:
      return "camera-type (VR) device, kind 1";
    case 2:
      return "camera-type (VR) device, kind 2";
    case 3:
      return "loudspeaker-layout input";
    case 4:
      return "ambisonic input";
    default:
      return "unknown";
  }
}

bool AnySet(const SF_tunings& s) {
  return s.spatialFilterElevationAttenuation || s.sector_transition_deg != 0 || s.subband_gain_boost != 0 ||
         s.high_freq_suppression != 0 || s.out_of_focus_amplification_dB != 0 ||
         s.focus_amplification_dB != 0 || s.focus_additional_amplification_dB != 0 ||
         s.focus_smoothing_amplification_dB != 0 || s.focus_compensator_dB != 0 ||
         s.ene_estimation_IIR_factor != 0 || s.filter_gain_limit != 0 || s.lowest_filter_band != 0 ||
         s.highest_filter_band != 0 || s.number_of_history_frames != 0;
}

// The records a device carries, in document order.
std::string Records(const KubCaptureDevice& d) {
  const CaptureDeviceConfigData& c = d.config;
  std::vector<std::string> r;
  char text[128];
  if (c.ap_tunings.spac_max_num_inputs != -1) r.push_back("ap_tunings");
  if (c.bf_tunings.beamBinCount != 0) {
    std::snprintf(text, sizeof text, "bf_tunings (%zu beams, %d bins per beam)", c.bf_tunings.beams.size(),
                  c.bf_tunings.beamBinCount);
    r.push_back(text);
  }
  if (AnySet(c.sf_tunings)) r.push_back("sf_tunings");
  if (!c.hptune.empty()) {
    std::snprintf(text, sizeof text, "hptune (%zu gains)", c.hptune.size());
    r.push_back(text);
  }
  if (c.noisemic) r.push_back("noisemic");
  if (!c.agc.empty()) {
    std::snprintf(text, sizeof text, "agc (%zu records)", c.agc.size());
    r.push_back(text);
  }
  if (c.noisewind) {
    r.push_back(c.noisewind->disableNoiseWindProcessing ? "noisewind (processing disabled)" : "noisewind");
  }
  if (c.soundsource) {
    std::snprintf(text, sizeof text, "soundsource (%zu %s)", c.soundsource->sectors.size(),
                  c.soundsource->sectors.size() == 1 ? "sector" : "sectors");
    r.push_back(text);
  }
  if (d.customprocessing[0] || d.customprocessing[1]) {
    std::snprintf(text, sizeof text, "customprocessing (frequency-domain %s, time-domain %s)",
                  d.customprocessing[0] ? "on" : "off", d.customprocessing[1] ? "on" : "off");
    r.push_back(text);
  }
  if (c.actions) {
    std::snprintf(text, sizeof text, "actions (%zu pre-init, %zu post-init)",
                  c.actions->initActions.strings.size(), c.actions->postCtrlActions.strings.size());
    r.push_back(text);
  }
  std::string joined;
  for (const std::string& s : r) joined += (joined.empty() ? "" : ", ") + s;
  return joined.empty() ? "none" : joined;
}

constexpr char kUsage[] = "usage: vekdemo tuning [FILE]\n";

int Run(int argc, char** argv) {
  if (argc > 2) {
    return vekdemo::UsageError("vekdemo tuning", "too many arguments", kUsage);
  }
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0')
    return vekdemo::UsageError("vekdemo tuning", std::string("unknown option '") + argv[1] + "'", kUsage);
  const std::string path = argc == 2 ? argv[1] : vekdemo::BundledTuningPath();
  std::string text, error;
  if (!vekdemo::ReadFile(path, text, error)) {
    return vekdemo::Failure("vekdemo tuning", "cannot read " + path + ": " + error);
  }
  LastMessage log;
  vekaudiocodec::register_logger(log, vekaudiocodec::kLoggerLevelInfo);
  bool loaded = vekaudioencoder::loadTuningDocument(text.data(), text.size());
  vekaudiocodec::unregister_logger(log);
  if (!loaded) {
    return vekdemo::Failure("vekdemo tuning",
                            path + " is not a usable tuning document: " + Explain(log.last));
  }

  TuningParameterManager& registry = TuningParameterManager::getInstance();
  std::printf("tuning document: %s\n", path.c_str());
  std::printf("description: %s\n", registry.getDescription().c_str());
  const std::vector<KubCaptureDevicePtr>& devices = registry.getDevices();
  std::printf("devices: %zu\n", devices.size());
  size_t index = 0;
  for (const KubCaptureDevicePtr& d : devices) {
    std::printf("  %zu. %s\n", ++index, d->nickname ? d->nickname : "(no nickname)");
    std::printf("     uuid:         %s\n", d->uuid ? d->uuid : "(absent)");
    std::printf("     device type:  %d (%s)\n", d->devicetype, DeviceTypeName(d->devicetype));
    std::printf("     orientation:  %d\n", d->orientation);
    std::printf("     inputs:       %d\n", d->config.ap_tunings.spac_max_num_inputs);
    std::printf("     records:      %s\n", Records(*d).c_str());
  }
  return 0;
}

const vekdemo::Registration kReg{"tuning", "Load a tuning document and list its devices [FILE]", 10, &Run,
                                 10};

}  // namespace
