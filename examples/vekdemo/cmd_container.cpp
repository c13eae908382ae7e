// vekdemo container FILE: lists a capture container: the size of its microphone audio, the number
// of whole frames in it, and each control version with its description, line count, blob size,
// static line and number of event lines.
//
// The frame count needs the frame length of the capture's encoder, so the command initialises a
// re-encoder over version 0 (with the AAC adapter when the capture was coded with a host codec).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "capture_file.h"
#include "command.h"
#include "vekaudioencoder/post_capture.h"

namespace vekdemo {

namespace {

bool LooksLikeText(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    const bool printable = (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t';
    if (!printable) return false;
  }
  return count > 0;
}

}  // namespace

bool OpenCaptureFile(const std::string& path, bool writable, CaptureFile& out, std::string& error) {
  // The reader seeks to the control versions behind the audio and back.
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    error = NotRegularFile(path);
    return false;
  }
  out.file = vekhost::StdioFileStream::open(
      path, writable ? vekhost::StdioFileStream::kExisting : vekhost::StdioFileStream::kReadOnly, &error);
  if (!out.file) {
    error = "cannot open " + error;
    return false;
  }
  uint8_t head[8] = {};
  const unsigned long got = out.file->read(head, sizeof head);
  out.file->seek(0, 2);
  out.fileBytes = out.file->tell();
  out.file->seek(0, 0);
  if (got < sizeof head) {
    error = "'" + path + "' is not a capture container: " + std::to_string(out.fileBytes) +
            " bytes, too short for its header";
    return false;
  }
  if (LooksLikeText(head, sizeof head)) {
    error = "'" + path + "' is a text file, not a capture container";
    return false;
  }
  out.audioBytes = 0;
  for (int i = 7; i >= 0; --i) out.audioBytes = (out.audioBytes << 8) | head[i];
  if (out.audioBytes > out.fileBytes - 8) {
    error = "'" + path + "' is not a capture container or is truncated: its header announces " +
            std::to_string(out.audioBytes) + " bytes of audio, the file holds " + std::to_string(out.fileBytes - 8);
    return false;
  }
  out.container.reset(vekaudioencoder::PostCaptureFileReader::create());
  if (!out.container) {
    error = "out of memory";
    return false;
  }
  if (!out.container->init(out.file.get())) {
    error = "'" + path + "' is truncated or damaged: the control collection behind its " +
            std::to_string(out.audioBytes) + " bytes of audio does not parse";
    return false;
  }
  return true;
}

bool ReadVersionLines(vekaudioencoder::PostCaptureFileReader& container, unsigned long i,
                      std::vector<std::string>& lines) {
  lines.clear();
  if (!container.setActiveVersion(i)) return false;
  const char* line = nullptr;
  while (container.getCtrlReader()->readLine(&line) == 0 && line != nullptr) lines.emplace_back(line);
  container.setActiveVersion(i);
  return true;
}

bool ParseStaticLine(const std::string& line, StaticLine& out) {
  char mode[17] = {}, inputLayout[17] = {}, outputLayout[17] = {}, device[41] = {};
  int binaural = 0;
  const int fields = std::sscanf(line.c_str(), "%16s %16s %i %i %i %16s %40s %i %i %i %i", mode, inputLayout,
                                 &out.inputFormat, &out.inputChannels, &out.outputChannels, outputLayout, device,
                                 &out.outputFormat, &out.sampleRate, &out.codecParameter, &binaural);
  out.mode = mode;
  out.device = device;
  return fields == 11;
}

namespace {

constexpr char kCommand[] = "container";
constexpr char kUsage[] =
    "usage: vekdemo container FILE [--tuning FILE]\n"
    "  FILE           a capture container (vekdemo encode --container)\n"
    "  --tuning FILE  tuning document for the frame count (default: the bundled one)\n";

struct PostDeleter {
  void operator()(vekaudioencoder::VekAudioPostCapture* p) const { vekaudioencoder::VekAudioPostCapture::destroy(p); }
};

int Run(int argc, char** argv) {
  const char* path = nullptr;
  std::string tuning = BundledTuningPath();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tuning") {
      if (i + 1 >= argc) return UsageError(kCommand, "--tuning needs a file", kUsage);
      tuning = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError(kCommand, "unknown option '" + a + "'", kUsage);
    } else if (!path) {
      path = argv[i];
    } else {
      return UsageError(kCommand, "unexpected argument '" + a + "'", kUsage);
    }
  }
  if (!path) return UsageError(kCommand, "takes FILE", kUsage);

  std::string error;
  CaptureFile capture;
  if (!OpenCaptureFile(path, false, capture, error)) return Failure(kCommand, error);
  vekaudioencoder::PostCaptureFileReader& container = *capture.container;
  const unsigned long versions = container.ctrlVersions();

  std::printf("container:   %s (%llu bytes)\n", path, (unsigned long long)capture.fileBytes);
  std::printf("audio:       %llu bytes\n", (unsigned long long)capture.audioBytes);
  for (unsigned long v = 0; v < versions; ++v) {
    std::vector<std::string> lines;
    ReadVersionLines(container, v, lines);
    unsigned long blobBytes = 0;
    container.getBlob(v, blobBytes);
    std::printf("version %lu:   \"%s\", %zu lines, blob %lu bytes\n", v, container.getCtrlDescription(v),
                lines.size(), blobBytes);
    std::printf("  static:    %s\n", lines.size() > 1 ? lines[1].c_str() : "(none)");
    StaticLine fields;
    if (lines.size() > 1 && ParseStaticLine(lines[1], fields)) {
      std::printf("             (encoder %s, input layout, input format %d, %d input channels, %d output channels,\n"
                  "             output layout, device %s, output format %d, %d Hz, codec parameter %d, binaural flag)\n",
                  fields.mode.c_str(), fields.inputFormat, fields.inputChannels, fields.outputChannels,
                  fields.device.c_str(), fields.outputFormat, fields.sampleRate, fields.codecParameter);
    }
    // Behind the static line a version-2 text has its "attributes:" line; then the events, each
    // "frame: N event: NAME [value: V]", the frame before which it applies.
    size_t firstEvent = 2;
    constexpr char kAttributes[] = "attributes:";
    if (lines.size() > 2 && lines[2].compare(0, sizeof kAttributes - 1, kAttributes) == 0) {
      std::printf("  %s\n", lines[2].c_str());
      firstEvent = 3;
    }
    const size_t events = lines.size() > firstEvent ? lines.size() - firstEvent : 0;
    std::printf("  events:    %zu %s\n", events, events == 1 ? "line" : "lines");
    for (size_t k = firstEvent; k < lines.size(); ++k) std::printf("    %s\n", lines[k].c_str());
  }

  // Whole frames: the frame length is the capture's encoder's.
  std::vector<std::string> lines;
  ReadVersionLines(container, 0, lines);
  StaticLine config;
  if (lines.size() < 2 || !ParseStaticLine(lines[1], config))
    return Failure(kCommand, std::string("'") + path + "': version 0 has no usable static line");
  if (!LoadTuningFile(tuning, error)) return Failure(kCommand, error);
  if (const int status = RefuseUnusableDevice(kCommand, tuning, config.device)) return status;
  vekhost::AacEncoderAdapter aac;
  std::unique_ptr<vekaudioencoder::VekAudioPostCapture, PostDeleter> post(
      vekaudioencoder::VekAudioPostCapture::create());
  vekaudioencoder::VekAudioEncoderOutConfig out = {};
  const int rc = post ? post->init(container.getMicReader(), container.getCtrlReader(),
                                   config.outputFormat == 0 ? &aac : nullptr, out)
                      : -1;
  if (rc != 0)
    return Failure(kCommand, "cannot count the frames: the " + config.mode + " encoder for device " + config.device +
                                 " refused the capture's set-up (code " + std::to_string(rc) + ")");
  std::printf("frames:      %llu whole frames of %d samples (%d channels, format %d)\n",
              (unsigned long long)post->getInfo().frameCount, out.frameLength, config.inputChannels,
              config.inputFormat);
  return kExitSuccess;
}

const Registration kReg{"container", "List the audio and control versions of a capture container", 32, &Run, 0};

}  // namespace

}  // namespace vekdemo
