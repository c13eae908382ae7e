// vekdemo decode IN OUT.wav [options]: decodes a coded AAC stream (an MP4 file of `vekdemo encode`,
// an ADTS stream, MPEG-TS) with the decoder library and our AAC decoder (the host AAC decoder
// adapter), and renders it to binaural, a loudspeaker layout, ambisonics or the decomposition
// output, into a float WAV file.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "command.h"
#include "mp4_reader.h"
#include "stream_decode.h"

namespace {

// The same word is spelled again in kReg at the end, so a rename has to touch both.
constexpr char kCommand[] = "decode";
// Ends in a colon because Usage appends the render table right behind it. The decibel figures
// under --order follow from 10 log10(2C): C = 1 gives 3.0, C = 6 gives 10.8 and C = 14 gives 14.5.
constexpr char kUsage[] =
    "usage: vekdemo decode IN OUT.wav [--to binaural|loudspeakers|ambisonics|decomposition] [--layout NAME]\n"
    "                      [--order N] [--yaw DEG] [--pitch DEG] [--roll DEG] [--track "
    "spatial|loudspeaker|foa]\n"
    "  IN                   an MP4 (.m4a, .mp4), Matroska (.mkv), MPEG-TS (.ts) or ADTS (.aac) file of AAC\n"
    "  --to RENDER          binaural (default, head-tracked), loudspeakers, ambisonics or decomposition\n"
    "  --layout NAME        the loudspeaker layout of --to loudspeakers (default 5.0)\n"
    "  --order N            the ambisonic order of --to ambisonics, 1 to 4 (default 1): (N+1)^2 channels,\n"
    "                       ACN/SN3D; a loudspeaker track of C channels (an LFE counts) is encoded at\n"
    "                       1 / (sqrt(C) sqrt(2)): W is 3.0 dB under a channel's source for mono, 10.8 dB\n"
    "                       for 5.1, 14.5 dB for 14 channels\n"
    "  --yaw/--pitch/--roll DEG  the listener's orientation for binaural output, degrees\n"
    "  --track TYPE         the track kind; default: the kind the MP4 file's encoder tag names, else\n"
    "                       spatial when the configuration announces spatial metadata or (neither\n"
    "                       naming a kind: ADTS, MPEG-TS, a remux of it) one of the first 16 frames\n"
    "                       carries it, else loudspeaker (an ambisonic track without its tag must be\n"
    "                       named); of a file of several audio tracks, the first of the kind is decoded\n"
    "                       (spatial: one that announces spatial metadata; loudspeaker: one that does\n"
    "                       not, not coded as quad before one that is; foa: one of those of 4\n"
    "                       channels, coded as quad before another)\n"
    "The WAV starts at the capture's first sample and is as long as the capture where the file states\n"
    "them (an MP4 file's edit list): the encoder's delay and the decoder's own are taken off the start,\n"
    "and the renderer's tail is flushed after the last frame. ADTS, Matroska and an MP4 file without an\n"
    "edit list state neither: every coded frame is written, the encoder's delay included (a warning on\n"
    "stderr says so), and the decoder's own delay is taken off.\n"
    "Each track kind is rendered to these outputs only; another --to is refused:\n";

// Feeds the help text only; a --layout value is judged by CheckDecodeRequest, not against this
// list. The null entry closes the array, which is handed on without a count.
constexpr const char* kLayouts[] = {"mono",  "stereo", "quad",        "4.0",  "5.0",  "5.0_protools", "5.0_iso",
                                    "5.1",   "5.1_iso", "6.0",        "7.0",  "7.0_nuendo", "7.1_iso", "7.1_iso_vek",
                                    "8.0",   "10.0",   "12.0",        "13.0", "14.0", "15.0",  "15.1",   "16.0",
                                    nullptr};

// For a malformed command line. The joined text is a temporary that lives until UsageError
// returns, so its c_str() must not be kept beyond the call.
int Usage(const std::string& problem) {
  return vekdemo::UsageError(kCommand, problem,
                             (std::string(kUsage) + vekdemo::kRenderTable +
                              "Layouts of --layout, each channel's azimuth in degrees (positive to the left, AZ/EL "
                              "when raised):\n" +
                              vekdemo::LayoutUsage(kLayouts))
                                 .c_str());
}
// For a known option whose value is refused; accepts completes the message with what would have
// been taken.
int BadValue(const std::string& option, const char* value, const std::string& accepts) {
  return vekdemo::BadOptionValue(kCommand, option, value, accepts);
}

// Takes the text only when the whole of it is one number: "30" passes, "30deg" does not. On
// failure *value keeps what it held.
bool ParseNumber(const char* text, double* value) {
  if (!text || !*text) return false;
  // strtod sets errno on a range error but never clears it, so a stale value would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  // Text without a number leaves end at its start, so *end catches it too. strtod also reads "nan"
  // and "inf": a NaN would slip through both range comparisons, hence v == v, while the bounds
  // stop infinity and keep a later conversion to int defined.
  if (errno != 0 || *end != '\0' || !(v == v) || v > 1e6 || v < -1e6) return false;
  *value = v;
  return true;
}

int Run(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  vekdemo::DecodeRequest request;
  // Record that an option was typed, which the request cannot tell from a default: --yaw 0 leaves
  // the angle at zero yet still counts as given.
  bool orientationGiven = false, layoutGiven = false, orderGiven = false;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kEnd) continue;
    if (kind == vekdemo::Argument::kOperand) {
      if (!vekdemo::TakeInOrOut(argv[i], in, out)) return Usage("unexpected argument '" + a + "'");
      continue;
    }
    // Null when the option comes last. It is tested only for known options, so a trailing unknown
    // one is reported as unknown rather than as lacking a value.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--to" || a == "--layout" || a == "--order" || a == "--track" || a == "--yaw" || a == "--pitch" ||
        a == "--roll") {
      if (!value) return Usage(a + " needs a value");
      // Steps over the value so that the loop does not read it as an argument; in "--yaw -30" the
      // -30 is thus an angle, not an option.
      ++i;
      if (a == "--to") {
        request.render = value;
      } else if (a == "--layout") {
        request.layout = value;
        layoutGiven = true;
      } else if (a == "--track") {
        request.track = value;
      } else if (a == "--order") {
        double order = 0;
        // Refuses fractions: 2.5 becomes 2 and differs, while "2.0" passes. An order of 7 passes
        // here as well; the range is left to CheckDecodeRequest.
        if (!ParseNumber(value, &order) || order != double(int(order)))
          return BadValue(a, value, "an ambisonic order from 1 to 4");
        request.order = int(order);
        orderGiven = true;
      } else {
        double angle = 0;
        // The choice below yields the field itself, so one assignment serves all three angles; its
        // last arm can only be --roll.
        if (!ParseNumber(value, &angle)) return BadValue(a, value, "an angle in degrees");
        (a == "--yaw" ? request.yawDeg : a == "--pitch" ? request.pitchDeg : request.rollDeg) = angle;
        orientationGiven = true;
      }
    } else {
      return Usage("unknown option '" + a + "'");
    }
  }
  if (!in || !out) return Usage("takes IN OUT.wav");
  std::string option, accepts;
  // Runs after the loop because the options may come in any order and depend on each other.
  if (!vekdemo::CheckDecodeRequest(request, option, accepts)) {
    // Finds the refused value again by the option's name, with anything but the three named taken
    // as the order. The order is printed from its integer, so "7.0" is reported as 7. The
    // reference keeps the resulting temporary string alive for the call below.
    const std::string& value = option == "--to" ? request.render
                               : option == "--layout" ? request.layout
                               : option == "--track"  ? request.track
                                                      : std::to_string(request.order);
    return BadValue(option, value.c_str(), accepts);
  }
  // An option the output does not use is refused rather than ignored.
  if (orientationGiven && request.render != "binaural")
    return Usage("--yaw, --pitch and --roll apply to --to binaural only");
  // Tests the flag, not request.layout, so that a default layout does not trip other renders.
  if (layoutGiven && request.render != "loudspeakers") return Usage("--layout applies to --to loudspeakers only");
  if (orderGiven && request.render != "ambisonics") return Usage("--order applies to --to ambisonics only");
  std::string error;
  // Opened only once the whole command line has passed, so a usage error is reported before the
  // input is touched.
  vekdemo::CodedReader reader;
  // In a file of several tracks, the first of the kind --track names.
  if (!reader.Open(in, error, request.track)) return vekdemo::Failure(kCommand, error);
  vekdemo::DecodeSummary summary;
  // The result of the decode becomes the command's exit status.
  return vekdemo::DecodeToWav(kCommand, reader, request, out, summary);
}

// Constructed during static initialisation, this object hands over Run's address; nothing in this
// file calls Run by name.
const vekdemo::Registration kReg{"decode", "Decode an AAC stream (MP4 or ADTS) to binaural, loudspeakers or ambisonics",
                                 31, &Run, 0};

}  // namespace
