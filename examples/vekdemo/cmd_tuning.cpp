// vekdemo tuning [FILE] (or --tuning FILE): loads a tuning document, lists its capture devices
// and checks that each one runs.
//
// The document goes through the public loader, vekaudioencoder::loadTuningDocument; the listing
// reads the library's device registry (an SDK-internal view, used here to show what was loaded).
// Without FILE the command loads the SDK's bundled tuning document, tests/data/tuning_fixture.json.
// The loader takes a record whose values only the processing can judge (a list of the wrong
// length, a mapping to a missing channel); so each device is also set up as `vekdemo encode`
// sets it up (the "vekaudio" encoder on the device's inputs, without a host codec), which runs
// the processors' own checks, and a device they refuse is listed with the reason they log. Every
// command that takes a device applies the same check (DeviceRefusal, command.h). The command
// fails when any device is refused.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "tuningparametermanager.h"

namespace {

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

constexpr char kCommand[] = "vekdemo tuning";
constexpr char kUsage[] =
    "usage: vekdemo tuning [FILE]\n"
    "       vekdemo tuning --tuning FILE\n"
    "  FILE: a tuning document (default: the bundled one); each device is checked as encode sets it up\n";

int Run(int argc, char** argv) {
  std::string path = vekdemo::BundledTuningPath();
  bool ended = false, named = false;
  for (int i = 1; i < argc; ++i) {
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kEnd) continue;
    const bool option = kind == vekdemo::Argument::kOption;
    if (option && std::string(argv[i]) != "--tuning")
      return vekdemo::UsageError(kCommand, std::string("unknown option '") + argv[i] + "'", kUsage);
    if (option && i + 1 >= argc) return vekdemo::UsageError(kCommand, "--tuning needs a file", kUsage);
    if (named) return vekdemo::UsageError(kCommand, "too many arguments", kUsage);
    named = true;
    path = argv[option ? ++i : i];
  }
  std::string error;
  if (!vekdemo::LoadTuningFile(path, error)) return vekdemo::Failure(kCommand, error);

  TuningParameterManager& registry = TuningParameterManager::getInstance();
  std::printf("tuning document: %s\n", path.c_str());
  std::printf("description: %s\n", registry.getDescription().c_str());
  // A copy: the set-ups of the checks run the devices' tuning actions.
  const std::vector<KubCaptureDevicePtr> devices = registry.getDevices();
  std::printf("devices: %zu\n", devices.size());
  size_t index = 0;
  std::vector<std::string> refused;
  for (const KubCaptureDevicePtr& d : devices) {
    std::printf("  %zu. %s\n", ++index, d->nickname ? d->nickname : "(no nickname)");
    std::printf("     uuid:         %s\n", d->uuid ? d->uuid : "(absent)");
    std::printf("     device type:  %d (%s)\n", d->devicetype, DeviceTypeName(d->devicetype));
    std::printf("     orientation:  %d\n", d->orientation);
    std::printf("     inputs:       %d\n", d->config.ap_tunings.spac_max_num_inputs);
    std::printf("     records:      %s\n", Records(*d).c_str());
    const std::string reason = vekdemo::DeviceRefusal(*d);
    std::printf("     check:        %s\n", reason.empty() ? "runs" : ("refused: " + reason).c_str());
    if (!reason.empty()) refused.push_back(std::string(d->nickname ? d->nickname : "(no nickname)") + ": " + reason);
  }
  if (refused.empty()) return 0;
  std::string problem = path + ": the processing refuses " + std::to_string(refused.size()) + " of its " +
                        std::to_string(devices.size()) + " devices";
  for (const std::string& r : refused) problem += "\n  " + r;
  return vekdemo::Failure(kCommand, problem);
}

const vekdemo::Registration kReg{"tuning", "Load a tuning document, list its devices and check that each runs [FILE]", 10, &Run,
                                 10};

}  // namespace
