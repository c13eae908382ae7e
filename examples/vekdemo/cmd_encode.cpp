// vekdemo encode IN.wav OUT.m4a --device NAME [options]: encodes a device's capture with the
// encoder library and our AAC encoder (the host AAC adapter) into an MP4 audio file whose frames
// carry the spatial metadata in data stream elements and whose decoder configuration announces
// it with the "spaC" extension. --adts writes an ADTS stream instead.
//
// The capture is read as float; it is coded frame by frame (the last frame padded with zeros),
// then silent frames follow until the coded stream covers the input plus the encoder's total
// delay, so that nothing of the input is cut off at the end. The MP4 file's edit list skips the
// delay and lasts the input's length, to the sample.
//
// --container FILE also keeps the capture container a capture host writes (CaptureRecorder): the
// input PCM of every coded frame and the control text, for vekdemo container and reencode.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "capture_file.h"
#include "capture_recorder.h"
#include "command.h"
#include "mp4_writer.h"
#include "stdio_file_stream.h"
#include "tuningparametermanager.h"
#include "wav_frames.h"
#include "wav_input.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudioencoder/vr_audio_encoder.h"

namespace {

constexpr char kCommand[] = "encode";
constexpr char kUsage[] =
    "usage: vekdemo encode IN.wav OUT.m4a --device NAME [--tuning FILE] [--encoder NAME] [--bitrate KBPS]\n"
    "                      [--channels N] [--layout NAME] [--input-layout NAME] [--adts] [--container FILE]\n"
    "  --device NAME        capture device (nickname or identifier) of the tuning document\n"
    "  --tuning FILE        tuning document (default: the bundled one)\n"
    "  --encoder NAME       what is coded, and the transport channels it takes:\n"
    "                         vekaudio (default)  2 channels plus spatial metadata (a spatial track)\n"
    "                         ls                  the channels of --layout (a loudspeaker track;\n"
    "                                             a phone's chain renders mono only)\n"
    "                         ambisonics          4 channels, first-order ambisonics (an ambisonic\n"
    "                                             track, coded in the layout quad)\n"
    "                         enhancement         enhanced microphone audio (a loudspeaker track), as\n"
    "                                             many channels as --layout has, else --channels N\n"
    "                                             (default 2): N up to the device's inputs, of\n"
    "                                             1 to 5, 7, 8, 10, 13 or 14 (every channel full band:\n"
    "                                             never a layout with LFE)\n"
    "  --bitrate KBPS       AAC audio bitrate of all transport channels, 8 to 1792 kbit/s (default 128\n"
    "                       per channel); the metadata comes on top. The AAC encoder codes at 48000 Hz\n"
    "                       only from a lowest rate up: 40 for mono, 96 for stereo, 96 per channel pair\n"
    "                       of a layout (5.0 and 5.1: 480); a lower rate is refused\n"
    "  --channels N         transport channels, 1 to 14, as --encoder says (default: its count);\n"
    "                       with --layout it must equal the layout's channel count\n"
    "  --layout NAME        output layout (required by ls; ambisonics: quad, the default;\n"
    "                       enhancement: one without LFE)\n"
    "  --input-layout NAME  input layout of a loudspeaker-layout device (default: by channel count)\n"
    "  --adts               write ADTS instead of MP4 (without the configuration's metadata extension)\n"
    "  --container FILE     also write the capture container (input audio and control text) to FILE;\n"
    "                       an existing FILE holding saved versions (reencode --save), or whose versions\n"
    "                       cannot be counted (it does not parse), is kept, and the command refused\n";

constexpr int kSampleRate = 48000;
constexpr int kMaxAacChannels = 14;  // the most channels our AAC encoder codes

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }
int Usage(const std::string& problem) { return vekdemo::UsageError(kCommand, problem, kUsage); }
int BadValue(const std::string& option, const char* value, const std::string& accepts) {
  return vekdemo::BadOptionValue(kCommand, option, value, accepts);
}

// The lowest bitrate at which our AAC encoder codes `channels` in `layout` (null: by count) at
// 48000 Hz; 0 when there is none.
int LowestKbps(int channels, const char* layout) {
  for (int kbps = 8; kbps <= 1792; ++kbps) {
    vekaudioencoder::AudioEncoderConfig probe = {};
    probe.codecParameter = int16_t(kbps);
    probe.encoderName = "loudspeakers";
    probe.inputFormat = "raw";
    probe.channels = int16_t(channels);
    probe.outputLayout = layout;
    probe.sampleRate = kSampleRate;
    probe.hostFlag = 1;
    vekhost::AacEncoderAdapter aac;
    const int status = aac.init(probe);
    if (status == vekhost::kAacAdapterOk) return kbps;
    if (status != vekhost::kAacAdapterNoTuning && status != vekhost::kAacAdapterOtherSampleRate) return 0;
  }
  return 0;
}

// "1 channel", "2 channels".
std::string ChannelCount(int n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); }

bool ParseInt(const char* text, long low, long high, long* value) {
  if (!text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

const char* DeviceTypeName(int type) {
  switch (type) {
    case 0:
      return "phone";
    case 1:
    case 2:
      return "camera-type device";
    case 3:
      return "loudspeaker-layout input";
    case 4:
      return "ambisonic input";
    default:
      return "unknown type";
  }
}

std::string Hex(const uint8_t* data, size_t bytes) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < bytes; ++i) {
    std::snprintf(two, sizeof two, "%02X", data[i]);
    if (i) text += ' ';
    text += two;
  }
  return text;
}

// True when the 32-bit tag "spaC" starts at any bit of the configuration (the extension follows
// the GA-specific configuration without byte alignment).
bool AnnouncesSpac(const uint8_t* data, size_t bytes) {
  constexpr uint32_t kTag = 0x73706143u;
  uint64_t window = 0;
  for (size_t bit = 0; bit < bytes * 8; ++bit) {
    window = (window << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
    if (bit >= 31 && uint32_t(window) == kTag) return true;
  }
  return false;
}

// Bytes of data stream element payload in a raw AAC frame (the embedded metadata).
size_t EmbeddedMetaBytes(const uint8_t* frame, size_t bytes, uint32_t sampleRateCode) {
  KUBC_Options options;
  KUBC_OptionsSetDefaults(&options);
  options.inputFormat = 2;
  options.sampleRateCode = sampleRateCode;
  options.allTags = true;
  static uint8_t payload[2][2048];
  KUBC_Buffer input{const_cast<uint8_t*>(frame), bytes, 0};
  KUBC_Buffer items[2] = {{payload[0], sizeof payload[0], 0}, {payload[1], sizeof payload[1], 0}};
  uint8_t tags[2] = {0, 1};
  KUBC_Result result{};
  KUBC_GetDataStream(&options, &result, &input, items, tags, 2);
  if (result.apiCode != 0) return 0;
  return size_t(items[0].used + items[1].used);
}

// The output's ChannelLayout payload (in the layout's channel order, as the encoder gives it) in
// the order the AAC stream's channels decode: the AAC encoder codes input channel j at position
// channelMap[j]. Empty when the payload holds no explicit position per coded channel (a defined
// layout is already in that order, and is kept as it is).
std::vector<uint8_t> DecodedOrderLayout(const uint8_t* payload, size_t bytes, const AACEncoderConfig& aac) {
  VekLoudspeakerPos positions[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
  const int channels = iso_chnl_read(payload, int(bytes), positions, ISO_CHANNEL_LAYOUT_MAX_CHANNELS, nullptr);
  if (channels <= 0 || channels != aac.channels) return {};
  std::vector<uint8_t> out(payload, payload + bytes);
  if (payload[1] != 0) return out;
  for (int j = 0; j < channels; ++j) {
    const int k = aac.channelMap[j];
    if (k < 0 || k >= channels) return {};
    std::copy_n(payload + 2 + 4 * j, 4, out.begin() + 2 + 4 * k);
  }
  return out;
}

// Why an ADTS stream cannot carry the coded layout (named `layout`), or "": an ADTS header states
// a channel configuration only, so a layout coded with a program config element has no
// description there, and one whose positions (decoded: [bytes] in decoded order) differ from those
// of its channel configuration would be played at the configuration's positions.
std::string AdtsRefusal(const AACEncoderConfig& aac, const std::vector<uint8_t>& decoded, const char* layout) {
  if (aac.usePce) return "its channels need a program config element, which an ADTS header cannot give";
  const int configuration = aac.channelConfiguration == -1 ? aac.channels : aac.channelConfiguration;
  const ISOChannelLayout* standard = iso_aac_configuration_layout(configuration);
  VekLoudspeakerPos positions[ISO_CHANNEL_LAYOUT_MAX_CHANNELS];
  const int channels =
      iso_chnl_read(decoded.data(), int(decoded.size()), positions, ISO_CHANNEL_LAYOUT_MAX_CHANNELS, nullptr);
  if (!standard || channels != standard->channels) return "";
  for (int c = 0; c < channels; ++c) {
    if (c == standard->lfeIndex) continue;
    if (positions[c].azimuth != standard->positions[c].azimuth ||
        positions[c].elevation != standard->positions[c].elevation)
      return "an ADTS header states only channel configuration " + std::to_string(configuration) +
             ", which players place as " + standard->name + ", not as " + (layout ? layout : "these channels");
  }
  return "";
}

struct EncoderDeleter {
  void operator()(vekaudioencoder::VekAudioEncoder* e) const { vekaudioencoder::VekAudioEncoder::destroy(e); }
};

// The output file: MP4 through libavformat, or ADTS frames converted by the data-stream editor.
class OutputFile {
 public:
  OutputFile(bool adts, uint32_t sampleRateCode) : adts_(adts), sampleRateCode_(sampleRateCode) {}
  ~OutputFile() {
    if (file_) std::fclose(file_);
  }
  void setChannelLayout(const std::vector<uint8_t>& payload) { mp4_.setChannelLayout(payload.data(), payload.size()); }
  // Written through file's descriptor; the messages name it by its Path.
  bool open(vekdemo::OutputFile& file, const uint8_t* asc, size_t ascBytes, int channels, int frameLength,
            const char* encoderName, std::string& error) {
    shownPath_ = file.Path();
    if (!adts_)
      return mp4_.open(file.Descriptor(), shownPath_, asc, ascBytes, kSampleRate, channels, frameLength,
                       encoderName, error);
    file_ = file.Stream("wb");
    if (!file_) error = vekdemo::CannotWrite(shownPath_, errno);
    return file_ != nullptr;
  }
  // The coded delay and the input's length: the MP4 file's edit list states them (ADTS has no
  // place for either).
  void setDelay(int samples) { mp4_.setDelay(samples); }
  void setLength(int64_t samples) { mp4_.setLength(samples); }
  bool write(const uint8_t* frame, size_t bytes, std::string& error) {
    if (!adts_) return mp4_.write(frame, bytes, error);
    KUBC_Options options;
    KUBC_OptionsSetDefaults(&options);
    options.inputFormat = 2;
    options.outputFormat = 1;
    options.sampleRateCode = sampleRateCode_;
    KUBC_Buffer input{const_cast<uint8_t*>(frame), bytes, 0};
    KUBC_Buffer output{adtsFrame_, sizeof adtsFrame_, 0};
    KUBC_Result result{};
    KUBC_ConvertStream(&options, &result, &input, &output);
    if (result.apiCode != 0 || output.used == 0) {
      error = "ADTS framing failed (editor code " + std::to_string(result.apiCode) + ")";
      return false;
    }
    if (std::fwrite(adtsFrame_, 1, size_t(output.used), file_) != size_t(output.used)) {
      error = vekdemo::CannotWrite(shownPath_, errno);
      return false;
    }
    return true;
  }
  bool finish(std::string& error) {
    if (!adts_) return mp4_.finish(error);
    errno = 0;
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok) error = vekdemo::CannotWrite(shownPath_, errno);
    return ok;
  }

 private:
  bool adts_;
  uint32_t sampleRateCode_;
  vekdemo::Mp4Writer mp4_;
  FILE* file_ = nullptr;
  std::string shownPath_;
  uint8_t adtsFrame_[4096];
};

// The container's commit, the first of encode --container's two: false with the cause in error,
// which says that `out` is not written when the container has its name all the same.
bool CommitContainer(vekdemo::OutputFile& container, const char* out, std::string& error) {
  if (container.Commit(error)) return true;
  if (container.Written()) error += std::string("; '") + out + "' is not written";
  return false;
}

// OUT's commit, after the container's (null: none). When it fails, a container that took a name no
// file had goes again, and one that replaced an earlier container stays, as the error then says.
bool CommitOutput(vekdemo::OutputFile& out, vekdemo::OutputFile* container, std::string& error) {
  if (out.Commit(error)) return true;
  if (container && !out.Written()) container->Withdraw();
  if (container && container->Written()) error += "; '" + container->Path() + "' is written";
  return false;
}

// The end of a command whose commits held the signals (held null: they were not held): a signal that
// came meanwhile is named after the report, and then ends the command by its status.
int HeldSignalEnds(std::unique_ptr<vekdemo::SignalsHeld>& held, const char* container, const char* out) {
  const int stopped = held ? held->Pending() : 0;
  std::fflush(stdout);
  if (stopped != 0)
    vekdemo::Failure(kCommand, std::string("stopped by ") + vekdemo::SignalName(stopped) + ": '" + container +
                                   "' and '" + out + "' are written");
  held.reset();
  return stopped != 0 ? 128 + stopped : vekdemo::kExitSuccess;
}

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  const char* device = nullptr;
  std::string tuning;
  const char* encoder = "vekaudio";
  long kbps = 0;
  long channels = 0;
  const char* layout = nullptr;
  const char* inputLayout = nullptr;
  bool adts = false;
  const char* container = nullptr;
};

// Parses the arguments; returns -1 when they are usable, else the exit status (after the message).
int ParseArguments(int argc, char** argv, Options& o) {
  o.tuning = vekdemo::BundledTuningPath();
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kEnd) continue;
    if (kind == vekdemo::Argument::kOperand) {
      if (!vekdemo::TakeInOrOut(argv[i], o.in, o.out)) return Usage("unexpected argument '" + a + "'");
      continue;
    }
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto needs = [&](const char* what) -> bool {
      if (value) return true;
      Usage(a + " needs " + what);
      return false;
    };
    if (a == "--device") {
      if (!needs("a device name")) return vekdemo::kExitUsage;
      o.device = value;
      ++i;
    } else if (a == "--tuning") {
      if (!needs("a file")) return vekdemo::kExitUsage;
      o.tuning = value;
      ++i;
    } else if (a == "--encoder") {
      if (!needs("an encoder name")) return vekdemo::kExitUsage;
      o.encoder = value;
      ++i;
    } else if (a == "--bitrate") {
      if (!ParseInt(value, 8, 1792, &o.kbps)) return BadValue(a, value, "kbit/s, a whole number from 8 to 1792");
      ++i;
    } else if (a == "--channels") {
      if (!ParseInt(value, 1, kMaxAacChannels, &o.channels))
        return BadValue(a, value, "a channel count from 1 to " + std::to_string(kMaxAacChannels));
      ++i;
    } else if (a == "--layout") {
      if (!needs("a layout name")) return vekdemo::kExitUsage;
      o.layout = value;
      ++i;
    } else if (a == "--input-layout") {
      if (!needs("a layout name")) return vekdemo::kExitUsage;
      o.inputLayout = value;
      ++i;
    } else if (a == "--adts") {
      o.adts = true;
    } else if (a == "--container") {
      if (!needs("a file")) return vekdemo::kExitUsage;
      o.container = value;
      ++i;
    } else {
      return Usage("unknown option '" + a + "'");
    }
  }
  if (!o.in || !o.out) return Usage("takes IN.wav OUT.m4a");
  if (!o.device) return Usage("needs --device NAME");
  if (o.container && vekdemo::NameSameFile(o.out, o.container))
    return Usage(std::string("--container '") + o.container + "' names OUT itself: the capture container needs a file of its own");
  return -1;
}

int Run(int argc, char** argv) {
  Options o;
  const int parsed = ParseArguments(argc, argv, o);
  if (parsed >= 0) return parsed;
  const std::string encoderName = o.encoder;
  if (encoderName == "vekaudio-masa")
    return Fail("the vekaudio-masa encoder does not run with a host codec: its 960-sample blocks do not divide "
                "AAC's 1024-sample frames (without a host codec it returns 960-sample frames with the metadata "
                "beside them)");
  const bool spatial = encoderName == "vekaudio";
  if (!spatial && encoderName != "ls" && encoderName != "ambisonics" && encoderName != "enhancement")
    return BadValue("--encoder", o.encoder, "vekaudio, ls, ambisonics or enhancement");
  if (encoderName == "ls" && !o.layout) return Usage("the ls encoder needs --layout NAME");
  // A container with saved versions, or one whose versions cannot be counted, is kept: a new
  // capture in its place would lose them. The look is repeated under the container's exclusive
  // lock before the new one takes its name.
  std::string error;
  if (o.container) {
    vekdemo::CaptureFile existing;
    if (!vekdemo::MayReplaceCaptureFile(kCommand, o.container, false, existing, error)) return Fail(error);
  }

  // The capture, as float.
  SF_INFO info{};
  vekdemo::SndFile wav;
  if (const int status = vekdemo::OpenAudioInput(kCommand, o.in, info, wav)) return status;
  if (info.samplerate != kSampleRate)
    return Fail(std::string("'") + o.in + "' is at " + std::to_string(info.samplerate) +
                " Hz; the encoder takes 48000 Hz only");
  const int inputs = info.channels;
  if (info.frames == 0) return vekdemo::NoAudio(kCommand, o.in);

  if (!vekdemo::LoadTuningFile(o.tuning, error)) return Fail(error);
  const KubCaptureDevicePtr device = get_device_type(o.device);
  if (!device) return Fail(std::string("unknown device '") + o.device + "' (not in " + o.tuning + ")");
  if (const int status = vekdemo::RefuseUnusableDevice(kCommand, o.tuning, *device)) return status;
  const int deviceInputs = device->config.ap_tunings.spac_max_num_inputs;
  if (deviceInputs > 0 && inputs != deviceInputs)
    return Fail(std::string("'") + o.in + "' has " + std::to_string(inputs) + " channels; device " +
                (device->nickname ? device->nickname : o.device) + " has " + std::to_string(deviceInputs) +
                " microphone inputs");
  const char* inputLayout = o.inputLayout;
  if (!inputLayout && device->devicetype == 3) {
    const ISOChannelLayout* row = iso_find_layout(nullptr, inputs);
    if (row) inputLayout = row->name;
  }

  // The transport channels each encoder codes through our AAC encoder.
  const bool ambisonics = encoderName == "ambisonics";
  if (ambisonics && !o.layout) o.layout = "quad";
  int outputs = ambisonics ? 4 : 2;
  const bool enhancement = encoderName == "enhancement";
  if (o.layout) {
    const ISOChannelLayout* row = iso_find_layout(o.layout, 0);
    if (!row) return BadValue("--layout", o.layout, "a layout name such as stereo, quad, 5.0, 5.1 or 7.1_iso");
    if ((encoderName == "ls" || enhancement) && row->channels > kMaxAacChannels)
      return BadValue("--layout", o.layout,
                      "a layout of at most " + std::to_string(kMaxAacChannels) +
                          " channels: the AAC encoder codes no more, and " + o.layout + " has " +
                          std::to_string(row->channels));
    if (enhancement && row->lfeIndex >= 0)
      return BadValue("--layout", o.layout,
                      "a layout without LFE with the enhancement encoder, such as quad, 5.0, 7.0 or 8.0: its "
                      "channels are all full band");
    if (encoderName == "ls" || enhancement) outputs = row->channels;
  }
  if (o.channels > 0 && o.channels != outputs) {
    const std::string given = std::to_string(o.channels);
    if (spatial)
      return BadValue("--channels", given.c_str(),
                      "2 with the vekaudio encoder: its spatial metadata travels with one AAC channel pair");
    if (ambisonics) return BadValue("--channels", given.c_str(), "4 with the ambisonics encoder (first order)");
    if (encoderName == "ls" || o.layout)
      return BadValue("--channels", given.c_str(),
                      std::to_string(outputs) + ", the channel count of the layout " + o.layout);
    if (!vekhost::AacEncoderAdapter::codesWithoutLfe(int(o.channels)))
      return BadValue("--channels", given.c_str(),
                      "1 to 5, 7, 8, 10, 13 or 14 with the enhancement encoder: the AAC encoder codes no other "
                      "count with every channel full band");
    outputs = int(o.channels);
  }
  if (enhancement && o.layout && !vekhost::AacEncoderAdapter::codesWithoutLfe(outputs))
    return BadValue("--layout", o.layout,
                    "a layout of 1 to 5, 7, 8, 10, 13 or 14 channels with the enhancement encoder: the AAC encoder "
                    "codes no other count with every channel full band");
  // Above this bitrate a coded frame cannot hold the audio: a value the command cannot code.
  const int highest = vekhost::AacEncoderAdapter::maxBitrateKbps(outputs);
  if (o.kbps > highest) {
    const std::string given = std::to_string(o.kbps);
    return BadValue("--bitrate", given.c_str(),
                    "at most " + std::to_string(highest) + " kbit/s for " + ChannelCount(outputs) +
                        ": a coded frame holds no more");
  }
  if (enhancement && outputs > inputs) {
    const std::string given = std::to_string(outputs);
    return BadValue(o.channels > 0 ? "--channels" : "--layout", o.channels > 0 ? given.c_str() : o.layout,
                    "at most " + std::to_string(inputs) + " channels with the enhancement encoder: one per input of '" +
                        o.in + "'");
  }

  std::unique_ptr<vekaudioencoder::VekAudioEncoder, EncoderDeleter> encoder(
      vekaudioencoder::VekAudioEncoder::create(encoderName.c_str()));
  if (!encoder) return Fail("cannot create the " + encoderName + " encoder");
  vekaudioencoder::VekAudioEncoderInitConfig init = {};
  init.inputChannels = int16_t(inputs);
  init.inputLayout = inputLayout;
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = kSampleRate;
  init.outputChannels = int16_t(outputs);
  init.outputLayout = o.layout;
  init.outputFormat = vekaudiocodec::kSampleFormatNone;
  init.deviceName = o.device;
  vekaudioencoder::VekAudioEncoderCodecConfig codec = {int16_t(o.kbps)};
  vekaudioencoder::VekAudioEncoderConfig config = {};
  config.initConfig = &init;
  config.codecConfig = &codec;
  vekhost::AacEncoderAdapter aac;
  // The capture container, written under a temporary name; the recorder's observers must be in
  // place before init, which sends the static control lines.
  vekdemo::OutputFile outFile, containerOut;
  if (!outFile.Open(o.out, error, o.adts ? nullptr : "MP4 without --adts") ||
      (o.container && !containerOut.Open(o.container, error, "a capture container")))
    return Fail(error);
  std::unique_ptr<vekhost::StdioFileStream> containerFile;
  std::unique_ptr<vekhost::CaptureRecorder> recorder;
  // A write of the container that failed, by the system's reason.
  const auto containerFailure = [&o, &containerFile](const std::string& otherwise) {
    const int cause = containerFile ? containerFile->errorNumber() : 0;
    return "cannot write the container '" + std::string(o.container) +
           "': " + (cause != 0 ? std::string(std::strerror(cause)) : otherwise);
  };
  if (o.container) {
    containerFile = vekhost::StdioFileStream::adopt(containerOut.Stream("wb"));
    if (!containerFile) return Fail(vekdemo::CannotWrite(o.container, errno));
    recorder = std::make_unique<vekhost::CaptureRecorder>(containerFile.get());
    if (!recorder->ok()) return Fail(containerFailure("the write failed"));
    if (recorder->attach(encoder.get()) != 0)
      return Fail(containerFailure("the encoder refused its recorder"));
  }
  const int status = encoder->init(config, &aac);
  if (status == vekaudiocodec::kCodecErrorHostInit && o.kbps > 0 &&
      (aac.lastInitStatus() == vekhost::kAacAdapterNoTuning ||
       aac.lastInitStatus() == vekhost::kAacAdapterOtherSampleRate)) {
    const int lowest = LowestKbps(outputs, o.layout);
    const std::string given = std::to_string(o.kbps);
    const std::string what = ChannelCount(outputs) + (o.layout ? std::string(" (") + o.layout + ")" : "");
    if (lowest > 0)
      return BadValue("--bitrate", given.c_str(),
                      "at least " + std::to_string(lowest) + " kbit/s for " + what +
                          ": below that the AAC encoder codes at a rate other than 48000 Hz");
  }
  // A layout the AAC encoder has no channel layout for is an option value the command cannot code.
  if (status == vekaudiocodec::kCodecErrorHostInit && o.layout && aac.lastInitStatus() == vekhost::kAacAdapterNoLayout)
    return BadValue("--layout", o.layout, "a layout the AAC encoder codes: it has none for " + ChannelCount(outputs));
  if (status != 0) {
    std::string cause = "the " + encoderName + " encoder refused the set-up (code " + std::to_string(status) + ")";
    if (status == vekaudiocodec::kCodecErrorHostInit)
      cause += ": " + std::string(vekhost::AacAdapterStatusText(aac.lastInitStatus())) + " (" +
               std::to_string(aac.audioBitrateKbps() ? aac.audioBitrateKbps() : (o.kbps ? o.kbps : 128 * outputs)) +
               " kbit/s for " + ChannelCount(outputs) + ")" +
               (aac.lastInitStatus() == vekhost::kAacAdapterNoLayout
                    ? "; the AAC encoder codes the layouts it names and, without one, 1 to 5, 7, 8, 10, 13 or 14 "
                      "channels"
                    : "") +
               (aac.lastInitStatus() == vekhost::kAacAdapterBitrateTooHigh
                    ? "; at most " + std::to_string(vekhost::AacEncoderAdapter::maxBitrateKbps(outputs)) + " kbit/s for " +
                          ChannelCount(outputs)
                    : "");
    else if (status == vekaudiocodec::kCodecErrorWrongState)
      cause += ": no processing chain accepts device " + std::string(o.device) + " with " + std::to_string(inputs) +
               " inputs and " + std::to_string(outputs) + " outputs";
    return Fail(cause);
  }
  const int frameLength = config.frameLength;
  const uint32_t rateCode = KUBC_GetSampleRate(kSampleRate);

  // A named layout's positions go with a loudspeaker track, in the order its channels decode.
  const bool loudspeakerTrack = encoderName == "ls" || encoderName == "enhancement";
  const std::vector<uint8_t> layoutPayload =
      o.layout ? DecodedOrderLayout(config.channelLayout, config.channelLayoutLength, aac.codingConfig())
               : std::vector<uint8_t>();
  if (o.adts) {
    const std::string refusal = AdtsRefusal(aac.codingConfig(), layoutPayload, o.layout);
    if (!refusal.empty())
      return Fail(std::string("--adts: cannot write ") +
                  (ambisonics ? std::string("the ambisonic track (coded as quad)")
                              : std::string("the layout ") + (o.layout ? o.layout : "of the channel count")) +
                  " as ADTS: " + refusal + "; write MP4 (leave out --adts)");
  }

  OutputFile output(o.adts, rateCode);
  if (loudspeakerTrack) output.setChannelLayout(layoutPayload);
  if (!output.open(outFile, config.codecConfigData, config.codecConfigLength, outputs, frameLength,
                   encoderName.c_str(), error))
    return Fail(error);
  output.setDelay(config.totalDelay);

  std::vector<float> pcm(size_t(frameLength) * size_t(inputs));
  long long inputSamples = 0, frames = 0, framesNeeded = -1, codedBytes = 0, metaBytes = 0, oversized = 0;
  bool ok = true;
  while (framesNeeded < 0 || frames < framesNeeded) {
    sf_count_t got = 0;
    if (framesNeeded < 0) {
      got = vekdemo::ReadFloatFrames(wav.get(), pcm.data(), frameLength);
      inputSamples += got;
      if (got < frameLength) {
        framesNeeded = (inputSamples + config.totalDelay + frameLength - 1) / frameLength;
        output.setLength(inputSamples);
      }
    }
    std::fill(pcm.begin() + got * inputs, pcm.end(), 0.0f);
    if (framesNeeded >= 0 && frames >= framesNeeded) break;
    vekaudiocodec::AudioDataContainer out;
    const int rc = encoder->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out);
    if (rc == vekaudiocodec::kCodecErrorMetadataSize) {
      ++oversized;  // the frame comes without its metadata
    } else if (rc != 0) {
      // The container's observer refuses the frame when its file does.
      error = containerFile && containerFile->failed()
                  ? containerFailure("the write failed")
                  : "encoding frame " + std::to_string(frames) + " failed (code " + std::to_string(rc) + ")";
      ok = false;
      break;
    }
    codedBytes += out.frame.size;
    if (spatial && config.metaOutOfBand == 0) {
      metaBytes += (long long)EmbeddedMetaBytes(out.frame.data, out.frame.size, rateCode);
    } else {
      for (int m = 0; m < out.metaCount && m < vekaudiocodec::AudioDataContainer::kMaxMeta; ++m)
        metaBytes += out.meta[m].size;
    }
    if (!output.write(out.frame.data, out.frame.size, error)) {
      ok = false;
      break;
    }
    ++frames;
    vekdemo::NoteProgress(long(frames * frameLength), kSampleRate);
  }
  if (ok) ok = output.finish(error);
  const uint64_t containerAudioBytes = recorder ? recorder->audioBytes() : 0;
  // From the container's commit to the report the signals wait, so that the two files take their
  // names together and the command says what it wrote before a signal stops it.
  std::unique_ptr<vekdemo::SignalsHeld> held;
  if (ok && recorder) {
    const bool finished = recorder->finish();
    const bool closed = containerFile->close();
    // The existing container stays locked until the new one has its name.
    vekdemo::CaptureFile existing;
    if (!finished || !closed) {
      error = containerFailure("the write failed");
      ok = false;
    } else if (!vekdemo::MayReplaceCaptureFile(kCommand, o.container, true, existing, error)) {
      ok = false;
    } else {
      held = std::make_unique<vekdemo::SignalsHeld>();
      ok = CommitContainer(containerOut, o.out, error);
    }
  }
  if (ok) ok = CommitOutput(outFile, o.container ? &containerOut : nullptr, error);
  if (!ok) return Fail(error);

  const double seconds = frames > 0 ? double(frames) * frameLength / kSampleRate : 1.0;
  const double metaKbps = double(metaBytes) * 8.0 / seconds / 1000.0;
  const double totalKbps = double(codedBytes) * 8.0 / seconds / 1000.0;
  std::printf("device:        %s (%s, type %d)\n", device->nickname ? device->nickname : o.device,
              DeviceTypeName(device->devicetype), device->devicetype);
  std::printf("encoder:       %s, input channels %d, transport channels %d%s%s\n", encoderName.c_str(), inputs, outputs,
              o.layout ? ", layout " : "", o.layout ? o.layout : "");
  std::printf("frames:        %lld of %d samples (%lld input samples)\n", frames, frameLength, inputSamples);
  std::printf("total delay:   %d samples\n", config.totalDelay);
  std::printf("bitrate:       audio %d kbit/s (AAC), metadata %.1f kbit/s, total %.1f kbit/s\n",
              aac.audioBitrateKbps(), metaKbps, totalKbps);
  std::printf("mean frame:    %.1f bytes coded, of which %.1f bytes metadata\n",
              frames ? double(codedBytes) / frames : 0.0, frames ? double(metaBytes) / frames : 0.0);
  if (oversized) std::printf("warning:       %lld frames without their metadata (too large)\n", oversized);
  const bool spac = AnnouncesSpac(config.codecConfigData, config.codecConfigLength);
  std::printf("configuration: %s (%s)\n", Hex(config.codecConfigData, config.codecConfigLength).c_str(),
              spac ? "announces \"spaC\"" : "no \"spaC\"");
  if (o.adts && spac)
    std::printf("note:          ADTS cannot carry the configuration's \"spaC\" extension; decoders see plain AAC "
                "(the metadata stays in the frames)\n");
  std::printf("output:        %s (%s)\n", o.out, o.adts ? "ADTS" : "MP4");
  if (o.container)
    std::printf("container:     %s (%llu bytes of input audio in %lld frames, control text version 0)\n", o.container,
                (unsigned long long)containerAudioBytes, frames);
  return HeldSignalEnds(held, o.container, o.out);
}

const vekdemo::Registration kReg{"encode", "Encode a device's capture (WAV) to AAC with spatial metadata (MP4)", 30,
                                 &Run, 0};

}  // namespace
