// Writes seeds for controltext_fuzz: controltext_fuzz_seeds <out dir>. Each seed is a whole
// control-parameter text made by the writer: the static lines and a run of event lines.
#include <cstdio>
#include <string>
#include <vector>

#include "ctrltext_support.h"
#include "param_writer.h"

namespace {

using namespace vekaudiocodec;
using paramfile::ParamEvent;
using vekaudioencoder::kControlValueDouble;
using vekaudioencoder::kControlValueInt;
using vekaudioencoder::kControlValueNone;

// Binary mode keeps newlines as the writer made them. The file is closed even after a short write,
// and a failing fclose counts as failure because buffered bytes may be written only then.
bool writeSeed(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// Shortens the run tables below: the last three constructor arguments are the same for each event.
// Events of type kControlValueNone carry their setting in the selector, as kValueAgcAuto does, and
// leave both values 0.
ParamEvent event(uint64_t frame, CodecControllerID id, uint32_t selector, vekaudioencoder::ControlValueType type,
                 int valueInt, double valueDouble) {
  return ParamEvent(frame, id, selector, type, valueInt, valueDouble, false, nullptr, nullptr);
}

}  // namespace

// Returns 2 for a wrong argument count and 1 when a seed cannot be made or stored. The directory
// must exist, since fopen does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: controltext_fuzz_seeds <out dir>\n");
    return 2;
  }
  const std::string dir = argv[1];
  vekaudioencoder::VekAudioEncoderInitConfig init = {4, nullptr, kSampleFormatInt16, 48000, 2, "stereo",
                                                     kSampleFormatInt16, "phone4mic"};
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {0};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  // The configuration holds pointers to these locals, so they must live until the last write.
  config.initConfig = &init;
  config.codecConfig = &codec;
  // The empty run gives a text without events. The last run has frame 2 before frame 1, a focus
  // mode of 7 and a gain of 1e30.
  const std::vector<std::vector<ParamEvent>> runs = {
      {},
      {event(0, kControllerAgc, kValueAgcAuto, kControlValueNone, 0, 0)},
      {event(0, kControllerFocus, kStateFocusAzimuth, kControlValueDouble, 0, 30.0),
       event(0, kControllerFocus, kStateFocusMode, kControlValueInt, static_cast<int>(kValueFocusOn), 0),
       event(3, kControllerWnr, kStateWnrToggle, kControlValueInt, static_cast<int>(kValueWnrOn), 0),
       event(5, kControllerHpFilter, kValueHpFilterMid, kControlValueNone, 0, 0),
       event(5, kControllerFocus, kStateFocusGain, kControlValueDouble, 0, 2.5),
       event(9, kControllerChannel, kStateChannelGain, kControlValueDouble, 0, -0.125),
       event(12, kControllerAgc, kValueAgcLimiter, kControlValueNone, 0, 0)},
      {event(2, kControllerFocus, kStateFocusElevation, kControlValueDouble, 0, -90.0),
       event(1, kControllerFocus, kStateFocusSectorWidth, kControlValueDouble, 0, 360.0),
       event(7, kControllerFocus, kStateFocusMode, kControlValueInt, 7, 0),
       event(7, kControllerChannel, kStateChannelGain, kControlValueDouble, 0, 1e30)},
  };
  int n = 0;
  for (const auto& run : runs) {
    ctrltext::RecordingObserver observer;
    vekaudioencoder::ControlParametersExportWriter writer(&observer);
    // The flag is true for runs 1 and 3. The counter moves on only in the file name below, giving
    // writer0 to writer3.
    if (!writer.write(config, n % 2 == 1, "vekaudio", run)) return 1;
    if (!writeSeed(dir + "/writer" + std::to_string(n++), observer.text())) return 1;
  }
  return 0;
}
