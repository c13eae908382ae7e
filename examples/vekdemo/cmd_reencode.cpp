// vekdemo reencode FILE OUT.m4a: re-encodes one control version of a capture container with the
// AAC adapter into an MP4 audio file, written as vekdemo encode writes its output. Each --set adds
// a control event to the version's list before the re-encode; --save exports the edited list as a
// new version of the container.
//
// An unedited version re-encodes to the capture's own coded frames, so the new file decodes to
// the same PCM as the file the capture wrote.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aac_encoder_adapter.h"
#include "capture_file.h"
#include "command.h"
#include "control_tables.h"
#include "mp4_writer.h"
#include "vekaudioencoder/post_capture.h"

namespace {

constexpr char kCommand[] = "reencode";
constexpr char kUsage[] =
    "usage: vekdemo reencode FILE OUT.m4a [--version N] [--set FRAME NAME [VALUE]]... [--save DESCRIPTION]\n"
    "                        [--tuning FILE]\n"
    "  FILE                   a capture container (vekdemo encode --container)\n"
    "  --version N            the control version to re-encode (default 0)\n"
    "  --set FRAME NAME [VALUE]  a control event before frame FRAME: a control name such as\n"
    "                         kAgcLimiterMode, kChannelGain 0.5 or kWnrToggle kWnrOnValue. The\n"
    "                         version's own lines are taken as --set takes its events: a line it\n"
    "                         would refuse is named in a warning and skipped. \"events:\" counts the\n"
    "                         events replayed, also those the device's chain ignores\n"
    "  --save DESCRIPTION     store the edited control list as a new version of FILE, described by the\n"
    "                         first 255 bytes of DESCRIPTION. A save that cannot finish (a full disk)\n"
    "                         leaves FILE as it was\n"
    "  --tuning FILE          tuning document (default: the bundled one)\n"
    "  FILE is read and re-encoded under a shared lock; --save then takes an exclusive one for the save\n"
    "  alone, reads the versions again and adds the new one to those there then, so saves into one\n"
    "  container run one after the other. A command that finds the lock taken says so on stderr and\n"
    "  waits. A version saved is reported (\"saved:\") whatever follows: a signal or an OUT that cannot\n"
    "  be written then ends the command, saying so, after the save\n";

constexpr int kSampleRate = 48000;

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }
// The control names --set takes, from the codec's control vocabulary.
std::string ControlNames() {
  std::string none, number, valued;
  const auto& values = vekaudiocodec::controlValueTable();
  const auto& ranges = vekaudiocodec::controlRangeTable();
  for (const auto& row : vekaudiocodec::controlNameTable()) {
    const vekaudiocodec::ControlNameEntry& e = row.second;
    if (e.type == vekaudioencoder::kControlValueNone) {
      none += (none.size() % 100 + row.first.size() > 96 ? "\n   " : "") + (" " + row.first);
    } else if (e.type == vekaudioencoder::kControlValueDouble) {
      const auto range = ranges.find(e.valueId);
      number += "    " + row.first +
                (range != ranges.end() ? " " + std::to_string(int(range->second.minimum)) + " to " +
                                             std::to_string(int(range->second.maximum))
                                       : std::string(" (a gain factor, 1 = unchanged; not under kAgcAutoMode)")) +
                "\n";
    } else if (values.count(e.valueId) != 0) {
      valued += "    " + row.first + " ";
      const char* sep = "";
      for (uint32_t code : values.at(e.valueId)) {
        valued += sep + std::string(vekaudiocodec::findControlByValueId(code));
        sep = "|";
      }
      valued += "\n";
    }
  }
  return "  Control names of --set:\n  without a value:\n   " + none + "\n  with a number:\n" + number +
         "  with a value name:\n" + valued;
}

int Usage(const std::string& problem) {
  return vekdemo::UsageError(kCommand, problem, (std::string(kUsage) + ControlNames()).c_str());
}
int BadValue(const std::string& option, const char* value, const std::string& accepts) {
  return vekdemo::BadOptionValue(kCommand, option, value, accepts);
}

struct PostDeleter {
  void operator()(vekaudioencoder::VekAudioPostCapture* p) const { vekaudioencoder::VekAudioPostCapture::destroy(p); }
};

struct Set {
  std::string frameText;
  std::string name;
  std::string value;  // empty when not given
};

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  std::string versionText = "0";
  std::vector<Set> sets;
  const char* save = nullptr;
  std::string tuning;
};

bool ParseUnsigned(const std::string& text, unsigned long& value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = v;
  return true;
}

bool IsOption(const char* text) { return text[0] == '-' && text[1] == '-'; }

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
    const bool hasValue = i + 1 < argc;
    if (a == "--version") {
      if (!hasValue) return Usage("--version needs a number");
      o.versionText = argv[++i];
      unsigned long version = 0;
      if (!ParseUnsigned(o.versionText, version))
        return BadValue(a, o.versionText.c_str(), "a version number (0 for the capture's own)");
    } else if (a == "--set") {
      if (i + 2 >= argc) return Usage("--set needs FRAME NAME [VALUE]");
      Set s{argv[i + 1], argv[i + 2], ""};
      unsigned long frame = 0;
      if (!ParseUnsigned(s.frameText, frame))
        return BadValue("--set", argv[i + 1], "a frame number (0 for the first frame) before the control name");
      i += 2;
      // A value follows for controls that carry one.
      const vekaudiocodec::ControlNameEntry* row = vekaudiocodec::findControlByName(s.name.c_str());
      if (row == nullptr) return BadValue("--set", argv[i], "a control name (see the list below the usage)");
      if (row->type != vekaudioencoder::kControlValueNone) {
        if (i + 1 >= argc || IsOption(argv[i + 1])) return Usage("control " + s.name + " needs a VALUE");
        s.value = argv[++i];
      }
      o.sets.push_back(s);
    } else if (a == "--save") {
      if (!hasValue) return Usage("--save needs a description");
      o.save = argv[++i];
    } else if (a == "--tuning") {
      if (!hasValue) return Usage("--tuning needs a file");
      o.tuning = argv[++i];
    } else {
      return Usage("unknown option '" + a + "'");
    }
  }
  if (!o.in || !o.out) return Usage("takes FILE OUT.m4a");
  return -1;
}


// Adds one control event, given as text (a --set or a line of the version), to the list: a
// control name and, for a control that carries one, its value (a value name or a number, which the
// control's vocabulary must take). Empty when added; else why not, and the list is unchanged.
std::string AddEvent(vekaudioencoder::ControlEventList& list, const Set& s) {
  unsigned long frame = 0;
  if (!ParseUnsigned(s.frameText, frame)) return "frame '" + s.frameText + "' is not a frame number";
  const vekaudiocodec::ControlNameEntry* row = vekaudiocodec::findControlByName(s.name.c_str());
  if (row == nullptr) return "unknown control name '" + s.name + "'";
  if (row->type != vekaudioencoder::kControlValueNone && s.value.empty()) return s.name + " has no value";
  bool added = false;
  switch (row->type) {
    case vekaudioencoder::kControlValueNone:
      added = list.add(frame, row->controller, row->valueId);
      break;
    case vekaudioencoder::kControlValueInt: {
      // A value code by its name, or a plain integer.
      int value = 0;
      if (const vekaudiocodec::ControlNameEntry* code = vekaudiocodec::findControlByName(s.value.c_str())) {
        value = int(code->valueId);
      } else {
        errno = 0;
        char* end = nullptr;
        const long v = std::strtol(s.value.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L)
          return "value '" + s.value + "' of " + s.name + " is neither a value name nor a number";
        value = int(v);
      }
      added = list.add(frame, row->controller, row->valueId, value);
      break;
    }
    case vekaudioencoder::kControlValueDouble: {
      errno = 0;
      char* end = nullptr;
      const double v = std::strtod(s.value.c_str(), &end);
      if (errno != 0 || *end != '\0') return "value '" + s.value + "' of " + s.name + " is not a number";
      added = list.add(frame, row->controller, row->valueId, v);
      break;
    }
  }
  if (!added)
    return "the control list refuses " + s.name + (s.value.empty() ? "" : " " + s.value) + " at frame " +
           s.frameText + " (a value the control does not take)";
  return "";
}

// Empty when frame lies within the capture's frameCount frames; else why not.
std::string PastTheEnd(uint64_t frame, uint64_t frameCount) {
  if (frame < frameCount) return "";
  return "the capture has " + std::to_string(frameCount) + " frames (0 to " +
         std::to_string(frameCount ? frameCount - 1 : 0) + "); frame " + std::to_string(frame) + " is past its last";
}

// True when the control vocabulary takes the event's value as it is: the check of a list's add.
bool TakesItsValue(vekaudioencoder::ControlEvent& e) {
  switch (e.getValueType()) {
    case vekaudioencoder::kControlValueNone: return e.setSelectorId(e.getSelectorId());
    case vekaudioencoder::kControlValueInt: return e.setValueInt(e.getValueInt());
    case vekaudioencoder::kControlValueDouble: return e.setValueDouble(e.getValueDouble());
  }
  return false;
}

// The fields of an event line "frame: N event: NAME [value: V]" as the library's reader takes
// them: the token after the first of each keyword, tokens split at every single space. False when
// the line has no frame or no control name.
bool ParseEventLine(const std::string& line, Set& s) {
  const char* const keywords[] = {"frame:", "event:", "value:"};
  std::string* const fields[] = {&s.frameText, &s.name, &s.value};
  bool found[3] = {};
  std::string previous;
  for (size_t start = 0, k = 0; start <= line.size(); ++k) {
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    std::string token = line.substr(start, end - start);
    for (int f = 0; f < 3 && k > 0; ++f)
      if (!found[f] && previous == keywords[f]) {
        found[f] = true;
        *fields[f] = token;
      }
    previous = std::move(token);
    start = end + 1;
  }
  return found[0] && found[1];
}

// Text from a control text as a warning shows it: at most `limit` bytes (then "..."), bytes other
// than printable ASCII as \xHH.
std::string Printable(const std::string& text, size_t limit) {
  std::string shown;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown += char(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  return text.size() > limit ? shown + "..." : shown;
}

// Replaces the event list the library read from version `version` by the events of its lines
// taken as --set takes its events, so that the list holds what is replayed, and names every line
// that is not, with its number in the text (the version line is line 1), in a warning on stderr:
// a line that is no event line, names an unknown control or a value the control does not take
// is skipped; an event past the capture's last frame stays in the list (a save keeps it) but is
// not replayed. recorded: the events taken; skipped: the lines not.
void TakeRecordedEvents(vekaudioencoder::ControlEventList& list, const std::vector<std::string>& lines,
                        unsigned long version, uint64_t frameCount, unsigned long& recorded, unsigned long& skipped) {
  recorded = skipped = 0;
  // Behind the version line and the static line, a version-2 text has its attribute line.
  const size_t firstEvent = lines.empty() || lines[0].compare(0, 1, "2") != 0 ? 2 : 3;
  auto where = [&](size_t i) {
    return std::string(kCommand) + ": warning: line " + std::to_string(i + 1) + " of version " +
           std::to_string(version) + " (\"" + Printable(lines[i], 80) + "\"): ";
  };
  // Most often the library's reader took every line, one event each in their order, and the
  // vocabulary takes every value: then its list is what the lines give, and it stays (building it
  // again costs an insertion that walks the list per line).
  const size_t eventLines = lines.size() > firstEvent ? lines.size() - firstEvent : 0;
  bool asRead = list.size() == eventLines;
  for (unsigned long i = 0; asRead && i < list.size(); ++i) asRead = TakesItsValue(*list.at(i));
  if (asRead) {
    recorded = list.size();
    for (unsigned long i = 0; i < list.size(); ++i) {
      const std::string why = PastTheEnd(list.at(i)->getFramePosition(), frameCount);
      if (!why.empty()) std::fprintf(stderr, "%s%s: not replayed\n", where(firstEvent + i).c_str(), why.c_str());
    }
    return;
  }
  while (list.size() > 0) list.erase(list.size() - 1);
  for (size_t i = firstEvent; i < lines.size(); ++i) {
    Set s;
    std::string why;
    if (!ParseEventLine(lines[i], s)) {
      why = "not an event line (\"frame: N event: NAME [value: V]\")";
    } else {
      const vekaudiocodec::ControlNameEntry* row = vekaudiocodec::findControlByName(s.name.c_str());
      if (row != nullptr && row->type == vekaudioencoder::kControlValueNone) s.value.clear();  // ignored
      why = AddEvent(list, s);
    }
    if (!why.empty()) {
      ++skipped;
      std::fprintf(stderr, "%s%s; skipped\n", where(i).c_str(), Printable(why, 200).c_str());
      continue;
    }
    ++recorded;
    unsigned long frame = 0;
    ParseUnsigned(s.frameText, frame);
    why = PastTheEnd(frame, frameCount);
    if (!why.empty()) std::fprintf(stderr, "%s%s: not replayed\n", where(i).c_str(), why.c_str());
  }
}

// A channel gain does nothing while the AGC is in auto mode: the automatic gain control sets the
// gain itself and takes the channel gain as 1 (the phone devices' tuning starts it so). False,
// with the cause in error, for a kChannelGain event at `frame` under such an AGC.
bool GainTakesEffect(const vekaudioencoder::ControlEventList& list, unsigned long frame, const std::string& name,
                     std::string& error) {
  if (name != "kChannelGain") return true;
  const vekaudioencoder::ControlEvent* agc = nullptr;
  for (unsigned long i = 0; i < list.size(); ++i) {
    const vekaudioencoder::ControlEvent* e = list.at(i);
    if (e && e->getControllerId() == vekaudiocodec::kControllerAgc && e->getFramePosition() <= frame &&
        (!agc || e->getFramePosition() >= agc->getFramePosition()))
      agc = e;
  }
  if (!agc || agc->getSelectorId() != vekaudiocodec::kValueAgcAuto) return true;
  error = "--set " + std::to_string(frame) + " kChannelGain: the AGC is in auto mode from frame " +
          std::to_string(agc->getFramePosition()) +
          " (kAgcAutoMode), which sets the gain itself and ignores the channel gain; switch it to kAgcUserMode or "
          "kAgcLimiterMode before (such as --set " + std::to_string(agc->getFramePosition()) + " kAgcUserMode)";
  return false;
}

int Run(int argc, char** argv) {
  Options o;
  const int parsed = ParseArguments(argc, argv, o);
  if (parsed >= 0) return parsed;

  std::string error;
  vekdemo::CaptureFile capture;
  // Read, and re-encoded, under a shared lock: a listing need not wait for the re-encode.
  if (!vekdemo::OpenCaptureFile(kCommand, o.in, vekdemo::CaptureAccess::kRead, capture, error)) return Fail(error);
  // A container the save cannot write is refused before the re-encode.
  if (o.save != nullptr && !vekhost::StdioFileStream::open(o.in, vekhost::StdioFileStream::kExisting, &error))
    return Fail("cannot open " + error);
  vekaudioencoder::PostCaptureFileReader& container = *capture.container;
  unsigned long version = 0;
  ParseUnsigned(o.versionText, version);
  if (version >= container.ctrlVersions())
    return Fail("version " + o.versionText + " out of range: '" + o.in + "' holds " +
                std::to_string(container.ctrlVersions()) + (container.ctrlVersions() == 1 ? " version" : " versions"));

  std::vector<std::string> lines;
  vekdemo::ReadVersionLines(container, version, lines);
  vekdemo::StaticLine config;
  if (lines.size() < 2 || !vekdemo::ParseStaticLine(lines[1], config))
    return Fail("version " + std::to_string(version) + " has no usable static line");
  if (config.outputFormat != 0)
    return Fail("the capture was encoded without a host codec (output format " + std::to_string(config.outputFormat) +
                "); reencode codes AAC, which needs a capture made through one");
  if (!vekdemo::LoadTuningFile(o.tuning, error)) return Fail(error);
  if (const int status = vekdemo::RefuseUnusableDevice(kCommand, o.tuning, config.device)) return status;

  vekhost::AacEncoderAdapter aac;
  std::unique_ptr<vekaudioencoder::VekAudioPostCapture, PostDeleter> post(
      vekaudioencoder::VekAudioPostCapture::create());
  if (!post) return Fail("out of memory");
  vekaudioencoder::VekAudioEncoderOutConfig out = {};
  const int rc = post->init(container.getMicReader(), container.getCtrlReader(), &aac, out);
  if (rc != 0)
    return Fail("the " + config.mode + " encoder for device " + config.device + " refused the capture's set-up (code " +
                std::to_string(rc) + ")");
  vekaudioencoder::ControlEventList& list = *post->getControlEventList();
  const uint64_t frameCount = post->getInfo().frameCount;
  if (frameCount == 0)
    return vekdemo::NoAudio(kCommand, o.in,
                            "to re-encode (" + std::to_string(capture.audioBytes) + " bytes of microphone data)");
  unsigned long recorded = 0, skipped = 0;
  TakeRecordedEvents(list, lines, version, frameCount, recorded, skipped);
  for (const Set& s : o.sets) {
    unsigned long frame = 0;
    ParseUnsigned(s.frameText, frame);
    error = PastTheEnd(frame, frameCount);
    if (!error.empty()) return Fail("--set " + s.frameText + " " + s.name + ": " + error);
    error = AddEvent(list, s);
    if (!error.empty()) return vekdemo::UsageError(kCommand, "--set: " + error, "");  // a value it cannot code
    if (!GainTakesEffect(list, frame, s.name, error)) return Fail(error);
  }

  vekdemo::OutputFile outFile;
  vekdemo::Mp4Writer mp4;
  if (!outFile.Open(o.out, error, "MP4") ||
      !mp4.open(outFile.Descriptor(), o.out, out.codecConfigData, out.codecConfigLength, kSampleRate,
                config.outputChannels, out.frameLength, config.mode.c_str(), error))
    return Fail(error);
  // The edit list skips the delay and lasts the container's audio as far as the frames reach it
  // (the container keeps whole frames, not the capture's own length).
  mp4.setDelay(out.totalDelay);
  mp4.setLength(int64_t(frameCount) * out.frameLength);
  vekdemo::SetProgressTotal((long long)frameCount * out.frameLength, kSampleRate);
  long long frames = 0;
  bool ok = true;
  for (;;) {
    vekaudiocodec::AudioDataContainer frame;
    const int result = post->encode(frame);
    if (result == vekaudiocodec::kCodecErrorEndOfInput) break;
    if (result != 0 && result != vekaudiocodec::kCodecErrorMetadataSize) {
      error = "re-encoding frame " + std::to_string(frames) + " failed (code " + std::to_string(result) + ")";
      ok = false;
      break;
    }
    if (!mp4.write(frame.frame.data, frame.frame.size, error)) {
      ok = false;
      break;
    }
    ++frames;
    vekdemo::NoteProgress(long(frames * out.frameLength), kSampleRate);
  }
  if (ok) ok = mp4.finish(error);
  if (ok && frames == 0) {
    error = std::string("'") + o.in + "' holds no audio to re-encode (" + std::to_string(capture.audioBytes) +
            " bytes of microphone data)";
    ok = false;
  }
  // The new version goes into the container before OUT takes its name: a failed save leaves no OUT.
  const std::string description = container.getCtrlDescription(version) ? container.getCtrlDescription(version) : "";
  unsigned long savedIndex = 0, savedLines = 0;
  std::string savedDescription;
  bool saved = false;
  // From the save to the report the signals wait, so that a saved version is always reported.
  std::unique_ptr<vekdemo::SignalsHeld> held;
  if (ok && o.save != nullptr) {
    // The save opens the container again, under an exclusive lock, and adds the version to the
    // collection as it is then (other saves may have added versions since it was read).
    vekdemo::UnlockCaptureFile(capture);
    vekdemo::CaptureFile target;
    vekaudioencoder::CtrlWriter* writer = nullptr;
    int exported = 0;
    if (!vekdemo::OpenCaptureFile(kCommand, o.in, vekdemo::CaptureAccess::kSave, target, error)) {
      error = std::string("cannot save the new version: ") + error;
    } else if (!vekdemo::SameCaptureFile(capture, target)) {
      error = std::string("cannot save the new version: '") + o.in +
              "' is another file than the one re-encoded (a file took its name meanwhile)";
    } else if ((writer = target.container->createCtrlWriter(o.save, savedIndex)) == nullptr) {
      error = "the container holds the most versions it can";
    } else if ((exported = post->exportControl(writer)) != 0) {
      error = "exporting the control list failed (code " + std::to_string(exported) + ")";
    } else {
      held = std::make_unique<vekdemo::SignalsHeld>();
      if (!vekdemo::SaveCaptureFile(target, error)) {
        error = std::string("cannot save the new version into '") + o.in + "': " + error;
      } else {
        savedLines = writer->lineCount();
        savedDescription = target.container->getCtrlDescription(savedIndex);  // as stored: at most 255 bytes
        saved = true;
      }
    }
    ok = saved;
  }
  const int stopped = held ? held->Pending() : 0;
  if (ok && stopped == 0) ok = outFile.Commit(error);
  if (!ok && !saved) return Fail(error);
  const std::string savedLine = "saved:         version " + std::to_string(savedIndex) + " \"" + savedDescription +
                                "\" (" + std::to_string(savedLines) + " lines)\n";
  if (!ok || stopped != 0) {
    // Saved, but OUT is not written: the report says both, and a held signal then ends the command.
    std::fputs(savedLine.c_str(), stdout);
    // An OUT whose folder could not be synced has its name, as error says.
    const std::string kept = "version " + std::to_string(savedIndex) + " is saved in '" + o.in + "'" +
                             (outFile.Written() ? "" : ", '" + std::string(o.out) + "' is not written");
    if (stopped != 0)
      Fail(std::string("stopped by ") + vekdemo::SignalName(stopped) + " during the save: " + kept);
    else
      Fail(error + "; " + kept);
    outFile.Discard();
    std::fflush(stdout);
    held.reset();
    return stopped != 0 ? 128 + stopped : vekdemo::kExitFailure;
  }

  // The events the re-encode handed to the encoder before their frames; one that the device's
  // chain has no use for counts as well (see the README).
  unsigned long replayed = 0;
  for (unsigned long i = 0; i < list.size(); ++i)
    if (list.at(i)->getFramePosition() < (unsigned long long)frames) ++replayed;
  std::printf("version:       %lu \"%s\" (%s on %s)\n", version, description.c_str(), config.mode.c_str(),
              config.device.c_str());
  std::printf("frames:        %lld of %d samples\n", frames, out.frameLength);
  std::printf("events:        %lu replayed (%lu recorded, %zu added", replayed, recorded, o.sets.size());
  if (skipped > 0) std::printf(", %lu %s skipped", skipped, skipped == 1 ? "line" : "lines");
  std::printf(")\n");
  std::printf("output:        %s (MP4)\n", o.out);
  if (o.save != nullptr) std::fputs(savedLine.c_str(), stdout);
  std::fflush(stdout);
  // A signal that came while OUT took its name ends the command once the report is out.
  const int late = held ? held->Pending() : 0;
  if (late != 0)
    Fail(std::string("stopped by ") + vekdemo::SignalName(late) + " after the save: version " +
         std::to_string(savedIndex) + " is saved in '" + o.in + "' and '" + o.out + "' is written");
  held.reset();
  return late != 0 ? 128 + late : vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"reencode", "Re-encode a capture container's control version to AAC (MP4)", 34, &Run,
                                 0};

}  // namespace
