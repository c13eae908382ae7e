// vekdemo aac-decode IN OUT.wav: decodes an ADTS or ADIF AAC-LC stream, or the AAC track of an MP4,
// Matroska or MPEG-TS file (read with libavformat, as decode reads it), with the SDK's AAC decoder
// into a 16-bit WAV file at the stream's rate and channel count. Channels are written in WAV order
// (L R C LFE Ls Rs for 5.1), as other players write them, with the channel mask of that order where
// the layout has one (wav_output.h).
//
// Damage: an ADTS stream is split as vekdemo decode splits it (adts_stream.h). A frame that is
// damaged or fails to decode becomes silence of its own length, so what follows keeps its place
// (and a gap in an MP4 or Matroska file's frame times is silence that keeps the frames after it
// within half a frame of their times); damaged bytes of unknown length are skipped. One line on
// stderr names each run of silent frames, gap and skipped span, with where it lies in the output,
// and a closing warning lists them; the summary counts each frame once (decode_report.h). A new
// run of headers of the same format starts a fresh decoder; a change of format ends the decode
// with an error naming it. An ADIF stream stops at its first failed
// frame (it has no header to resume at). Exit status 0 when at least one frame decoded (with the
// warning when any was concealed), 1 and no WAV when none did. A frame of fewer raw data blocks
// than the stream's (the last one of a stream of two per frame) decodes its own blocks. The input
// is read through a bounded window (FileWindow), so memory does not grow with the file; a file cut
// short while it is read is decoded up to where reading finds its end, with a warning naming the
// last frame. Tags in an ADTS stream (ID3v2 in front, ID3v1, ID3v2 or APEv2 between or behind the
// frames) are no damage: each is skipped with a note on stdout. An ADTS stream of channel
// configuration 0 takes its channels from the program config element of its first frame: the
// decoder is configured from an AudioSpecificConfig that carries it (as an MP4 track's does) and
// decodes each frame's raw data block.
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aac_decoder_adapter.h"
#include "aacdec/aac_decoder.h"
#include "adts_stream.h"
#include "asc_reader.h"
#include "command.h"
#include "decode_report.h"
#include "mp4_reader.h"
#include "wav_output.h"

namespace {

constexpr char kCommand[] = "aac-decode";
constexpr char kUsage[] =
    "usage: vekdemo aac-decode IN OUT.wav\n"
    "  IN   an ADTS or ADIF stream (.aac), or an MP4 (.m4a, .mp4), Matroska (.mkv) or MPEG-TS file (.ts)\n"
    "       with an AAC track\n"
    "  channels are written in WAV order, as ffmpeg writes them (5.1: L R C LFE Ls Rs)\n"
    "  an MP4 file's WAV is the presentation its edit list states (the encoder's delay skipped, the\n"
    "  input's length); an ADTS or ADIF stream's or an MPEG-TS file's, every frame\n";

int Fail(const std::string& message) { return vekdemo::Failure(kCommand, message); }

// The WAV file, created with the first frame written (with the channel mask set before). It grows
// under a temporary name; Finish gives it its own, and without Finish (a write error, no frame
// that decoded) the partial file goes. Samples reach the file in blocks of kBlockSamples (a write
// call per frame would cost more than the decode), so a write error shows at the Write that fills
// a block or at Finish.
class WavOut {
 public:
  explicit WavOut(const char* path) : path_(path) {}
  ~WavOut() {
    if (file_) sf_close(file_);
  }
  // Before anything is decoded: refuses an output that is an input (vekdemo::OutputFile).
  bool Open(std::string& error) { return output_.Open(path_, error); }
  WavOut(const WavOut&) = delete;
  WavOut& operator=(const WavOut&) = delete;
  // The WAVE channel mask of the channels written (0: a plain WAVE file); one bit per channel.
  void SetChannelMask(uint32_t mask) { mask_ = mask; }
  bool Write(const int16_t* samples, int count, int channels, int rate) {
    if (count <= 0 || channels <= 0) return true;
    if (!file_) {
      file_ = vekdemo::OpenWavOutput(output_, rate, channels, SF_FORMAT_PCM_16,
                                     __builtin_popcount(mask_) == channels ? mask_ : 0, error_);
      if (!file_) return false;
      channels_ = channels;
      block_.reserve(kBlockSamples);
    }
    if (channels != channels_) {
      error_ = vekdemo::CannotWrite(path_, 0,
                                    "the stream changes from " + std::to_string(channels_) + " to " +
                                        std::to_string(channels) + " channels");
      return false;
    }
    if (block_.size() + size_t(count) > kBlockSamples && !Flush()) return false;
    if (size_t(count) >= kBlockSamples) return WriteSamples(samples, count);
    block_.insert(block_.end(), samples, samples + count);
    return true;
  }
  // Writes what is held, closes the file and renames it to the path; false (and no file) when
  // that fails.
  bool Finish() {
    const bool written = Flush();
    SNDFILE* f = file_;
    file_ = nullptr;
    errno = 0;
    const bool closed = sf_close(f) == 0;
    if (written && !closed) error_ = vekdemo::SndWriteFailure(path_, nullptr, errno);
    if (written && closed && output_.Commit(error_)) return true;
    output_.Discard();
    return false;
  }
  // Why Write or Finish failed: "cannot write 'PATH': reason".
  const std::string& Error() const { return error_; }

 private:
  static constexpr size_t kBlockSamples = size_t(1) << 18;  // 512 KiB of 16-bit samples

  bool WriteSamples(const int16_t* samples, sf_count_t count) {
    if (!file_) return false;
    if (sf_write_short(file_, samples, count) == count) return true;
    error_ = vekdemo::SndWriteFailure(path_, file_, errno);
    return false;
  }
  bool Flush() {
    if (block_.empty()) return true;
    const bool written = WriteSamples(block_.data(), sf_count_t(block_.size()));
    block_.clear();
    return written;
  }

  const char* path_;
  vekdemo::OutputFile output_;
  SNDFILE* file_ = nullptr;
  int channels_ = 0;
  uint32_t mask_ = 0;
  std::vector<int16_t> block_;
  std::string error_;
};

// WAV channel order (front left, right, centre, LFE, back, side: the order of the WAVE channel
// mask, which players follow) from the decoder's element order, for the channel configurations
// 3 to 7 and the two program-config layouts with side and back elements that our encoder writes
// (7.0: front 2, side 1, back 1; 8.0: front 2, side 1, back 2; the centre listed first). Other
// streams stay as decoded: ffmpeg's encoder lists the front pair first and codes its channels in
// its own order, which is the mask's (7.0: FL FR FC BL BR SL SR; octagonal: FL FR FC BL BR BC SL SR).
// order[k] is the decoded channel written as WAV channel k; null keeps the order.
const int* WavOrder(int channels, int channelConfiguration, int front, int side, int back, bool centreFirst) {
  static const int k3[] = {1, 2, 0}, k4[] = {1, 2, 0, 3}, k5[] = {1, 2, 0, 3, 4}, k6[] = {1, 2, 0, 5, 3, 4},
                   k8[] = {1, 2, 0, 7, 5, 6, 3, 4}, k70[] = {1, 2, 0, 5, 6, 3, 4}, k80[] = {1, 2, 0, 5, 6, 7, 3, 4};
  if (channelConfiguration > 0) {
    switch (channels) {
      case 3: return k3;
      case 4: return k4;
      case 5: return k5;
      case 6: return k6;
      case 8: return channelConfiguration == 7 ? k8 : nullptr;
      default: return nullptr;
    }
  }
  if (!centreFirst) return nullptr;
  if (channels == 7 && front == 2 && side == 1 && back == 1) return k70;
  if (channels == 8 && front == 2 && side == 1 && back == 2) return k80;
  return nullptr;
}

// The WAVE channel mask (wav_output.h) of the channels in the order WavOrder gives, for the
// configurations 3 to 7 and the program-config layouts quad (front 1, back 1), 7.0 and 8.0;
// 0 (a plain WAVE file) for mono, stereo and the streams that stay as decoded.
uint32_t WavMask(int channels, int channelConfiguration, int front, int side, int back) {
  using namespace vekdemo;
  constexpr uint32_t k30 = kWavFrontLeft | kWavFrontRight | kWavFrontCenter;
  constexpr uint32_t k50 = k30 | kWavBackLeft | kWavBackRight;
  if (channelConfiguration > 0) {
    switch (channels) {
      case 3: return k30;
      case 4: return k30 | kWavBackCenter;
      case 5: return k50;
      case 6: return k50 | kWavLfe;
      // Configuration 7's outer front pair (written last) goes to the sides, as ffmpeg places it.
      case 8: return channelConfiguration == 7 ? k50 | kWavLfe | kWavSideLeft | kWavSideRight : 0;
      default: return 0;
    }
  }
  if (channels == 4 && front == 1 && side == 0 && back == 1)
    return kWavFrontLeft | kWavFrontRight | kWavBackLeft | kWavBackRight;
  if (channels == 7 && front == 2 && side == 1 && back == 1) return k50 | kWavSideLeft | kWavSideRight;
  if (channels == 8 && front == 2 && side == 1 && back == 2)
    return k50 | kWavBackCenter | kWavSideLeft | kWavSideRight;
  return 0;
}

// The channel configuration of an AudioSpecificConfig and, for 0, the front, side and back
// element counts of its program config element and whether its front list opens with a single
// channel (the centre), as the codec's AudioSpecificConfig reader reads them; false for one it
// does not read, and for an escaped sample rate (whose streams stay as decoded).
bool ReadLayout(const std::vector<uint8_t>& asc, int& configuration, int& front, int& side, int& back,
                bool& centreFirst) {
  // The sampling-frequency index: 4 bits behind the 5 of the object type.
  if (asc.size() < 2 || ((asc[0] & 0x07) << 1 | asc[1] >> 7) == 15) return false;
  vekaudiocodec::MP4AudioConfig config;
  std::memset(&config, 0, sizeof config);
  if (vekaudiocodec::ReadMP4AudioConfig(asc.data(), asc.size(), &config) != 1) return false;
  configuration = config.channelConfiguration;
  front = config.front.count;
  side = config.side.count;
  back = config.back.count;
  centreFirst = front > 0 && config.front.flags[0] == 0;  // a single channel element first
  return true;
}

// The summary line on stdout: each frame once (the frames, those that failed, those not written),
// the silence written for gaps, the output.
void PrintSummary(const vekdemo::DecodeReport& report, long rate, long channels, const char* container,
                  const char* out) {
  const std::string silence = report.Silence();
  std::printf("aac-decode: %ld frames, %s%s, %ld Hz, %ld %s%s -> %s\n", report.held(),
              report.Counts().c_str(), silence.empty() ? "" : (", " + silence).c_str(), rate, channels,
              channels == 1 ? "channel" : "channels",
              container ? (std::string(" (") + container + ")").c_str() : "", out);
}

// The AAC track of an MP4 file through the host AAC decoder adapter (raw data blocks configured
// from the track's AudioSpecificConfig, decoded in WAV order), read frame by frame.
int DecodeMp4(const char* in, const char* out) {
  vekdemo::CodedReader reader;
  std::string error;
  if (!reader.Open(in, error)) return Fail(error);
  const vekdemo::CodedInfo& audio = reader.info();
  vekhost::AacDecoderAdapter aac;
  vekaudiocodec::AudioDataContainer csd;
  csd.frame.data = audio.config.data();
  csd.frame.size = uint32_t(audio.config.size());
  vekaudiodecoder::AudioDecoderConfig config = {};
  if (aac.init(csd, config) != 0)
    return Fail(std::string("'") + in + "': the AAC decoder refuses its configuration: " +
                vekhost::AacDecoderAdapterStatusText(aac.lastInitStatus()));
  const int channels = aac.channels();
  int configuration = -1, front = 0, side = 0, back = 0;
  bool centreFirst = false;
  const int* order = ReadLayout(audio.config, configuration, front, side, back, centreFirst)
                         ? WavOrder(channels, configuration, front, side, back, centreFirst)
                         : nullptr;
  if (order && aac.setChannelOrder(order, channels) != vekhost::kAacDecoderOk)
    return Fail(std::string("'") + in + "': the AAC decoder refuses the WAV channel order");
  WavOut wav(out);
  if (!wav.Open(error)) return Fail(error);
  if (configuration >= 0) wav.SetChannelMask(WavMask(channels, configuration, front, side, back));
  constexpr int kFrameLength = vekhost::AacDecoderAdapter::kFrameLength;
  const std::vector<int16_t> silence(size_t(kFrameLength) * size_t(channels), 0);
  vekdemo::DecodeReport report(vekdemo::DecodeReport::kPrefixed, kCommand, aac.sampleRate(), kFrameLength,
                               audio.skipSamples, audio.keepSamples);
  long written = 0;
  // Writes what the presentation holds of slot `slot` (past the encoder delay, up to the input's
  // end); false on a write error.
  const auto put = [&](const int16_t* samples, int64_t slot) {
    vekdemo::NoteProgress(long(slot + 1) * kFrameLength, aac.sampleRate());
    int first = 0, end = 0;
    report.Span(slot, &first, &end);
    written += end - first;
    return wav.Write(samples + size_t(first) * size_t(channels), (end - first) * channels, channels,
                     aac.sampleRate());
  };
  vekdemo::CodedItem item;
  while (reader.Next(item, error)) {
    const int64_t slot = report.slots();
    const int16_t* samples = silence.data();
    if (item.kind == vekdemo::CodedItem::kGap || item.kind == vekdemo::CodedItem::kSilent) {
      // A gap in the frames' times, or damaged frames: silence of their length.
      if (item.kind == vekdemo::CodedItem::kGap)
        report.Gap(item.frames, item.lateSamples, item.note);
      else
        report.Damaged(item.frames, item.note);
      for (long k = 0; k < item.frames; ++k)
        if (!put(samples, slot + k)) return Fail(wav.Error());
      continue;
    }
    if (item.kind == vekdemo::CodedItem::kLost) {
      report.Lost(item.note);
      continue;
    }
    if (item.kind == vekdemo::CodedItem::kNote) continue;
    const uint8_t* pcm = nullptr;
    const int rc = aac.decode(item.data, uint32_t(item.size), &pcm);
    if (rc != 0 || !pcm) {
      report.Failed(vekhost::AacDecoderAdapterStatusText(rc));
    } else {
      report.Decoded();
      samples = reinterpret_cast<const int16_t*>(pcm);
    }
    if (!put(samples, slot)) return Fail(wav.Error());
  }
  if (!error.empty()) return Fail(error);
  report.Unread(reader.unread());
  report.Finish();
  // The reader names the damage that cost them, where it knows it.
  if (report.decoded() == 0 && report.failed() > 0)
    return Fail((reader.shortEnd().empty() ? std::string("'") + in + "': " : reader.shortEnd() + "; ") +
                "none of its " + std::to_string(report.frames()) + " frames decoded");
  if (written == 0)
    return vekdemo::NoAudio(
        kCommand, in,
        "(its " + std::to_string(report.frames()) + " frames end before the presentation starts)");
  if (!wav.Finish()) return Fail(wav.Error());
  PrintSummary(report, aac.sampleRate(), channels, audio.container.c_str(), out);
  if (!audio.trackNote.empty()) std::fprintf(stderr, "aac-decode: note: %s\n", audio.trackNote.c_str());
  if (!audio.note.empty()) std::fprintf(stderr, "aac-decode: note: %s\n", audio.note.c_str());
  if (!audio.warning.empty()) std::fprintf(stderr, "aac-decode: warning: %s\n", audio.warning.c_str());
  if (!audio.elements.empty()) std::fprintf(stderr, "aac-decode: warning: %s\n", audio.elements.c_str());
  if (!audio.damage.empty()) std::fprintf(stderr, "aac-decode: warning: %s\n", audio.damage.c_str());
  vekdemo::PrintReadNotes(kCommand, reader);
  // A decode that concealed damage still succeeds; the warnings name what was concealed.
  report.Warn(in);
  return vekdemo::kExitSuccess;
}

// Bytes of the stream the decoder may look at from a frame's start: more than its largest frame
// (6144 bits per channel, 48 channels) and a header search.
constexpr size_t kFrameWindow = size_t(64) << 10;

struct Session {
  IDecoder* decoder = nullptr;
  ~Session() { AACCD_ReleaseDecoder(&decoder); }
};

int Run(int argc, char** argv) {
  std::vector<const char*> operands;
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const vekdemo::Argument kind = vekdemo::ReadArgument(argv[i], ended);
    if (kind == vekdemo::Argument::kOption)
      return vekdemo::UsageError(kCommand, std::string("unknown option '") + argv[i] + "'", kUsage);
    if (kind == vekdemo::Argument::kOperand) operands.push_back(argv[i]);
  }
  if (operands.size() != 2) {
    return vekdemo::UsageError(kCommand, operands.size() < 2 ? "takes IN.aac OUT.wav" : "too many arguments",
                               kUsage);
  }
  const char* in = operands[0];
  const char* out = operands[1];
  std::string error;
  vekdemo::FileWindow file;
  if (!file.Open(in, error)) return Fail(error);
  const uint64_t size = file.size();
  const bool adif = size >= 4 && std::memcmp(file.At(0, 4), "ADIF", 4) == 0;
  if (!adif && !vekdemo::LooksLikeAdts(file)) return DecodeMp4(in, out);
  const std::string name = std::string("'") + in + "': ";
  vekdemo::AdtsSplitter split;
  if (!adif && !split.Open(in, error)) return Fail(name + error);
  const vekdemo::AdtsStream& stream = split.stream();
  if (!adif && stream.tagBytes > 0) std::printf("aac-decode: %s\n", vekdemo::TagNote(stream).c_str());
  const std::string refused = adif ? "" : vekdemo::AudioConfigRefusal(stream.config);
  if (!refused.empty()) return Fail(name + refused);
  // Channel configuration 0: the decoder takes the AudioSpecificConfig that carries the first
  // frame's program config element, and each frame's raw data block.
  const bool raw = !adif && stream.channelConfiguration == 0;
  if (raw && stream.blocks != 1)
    return Fail(
        name + "its frames hold " + std::to_string(stream.blocks) +
        " raw data blocks each and take their channels from a program config element; the AAC decoder "
        "decodes such frames of one raw data block only");
  // The stream's bytes: the split's window for ADTS.
  vekdemo::FileWindow& bytes = adif ? file : split.window();
  const auto at = [&bytes](uint64_t offset) {
    return const_cast<unsigned char*>(bytes.At(offset, kFrameWindow));
  };

  Session s;
  int consumed = 0, needed = 0, frame_bytes = 0, frame_length = 0, sync = 1;
  unsigned long rate = 0, channels = 0;
  std::vector<uint8_t> config = adif ? std::vector<uint8_t>() : stream.config;  // Init takes it mutable
  // A fresh decoder on the stream from `first` (the header the split trusts, a new run's first, or
  // an ADIF header), or on the configuration; Init's result.
  const auto open = [&](unsigned char* first, size_t readable) {
    AACCD_ReleaseDecoder(&s.decoder);
    s.decoder = nullptr;
    if (AACCD_CreateDecoder(&s.decoder) != 0) return -2;
    if (!raw)
      return s.decoder->Init(first, readable, &consumed, &needed, &frame_bytes, &rate, &channels,
                             &frame_length, &sync);
    sync = 0;
    return s.decoder->Init(config.data(), config.size(), &rate, &channels, &frame_length);
  };
  const uint64_t reference = adif ? 0 : stream.reference;
  unsigned char* first = at(reference);  // before Readable: it reads the window this loads
  const int header = open(first, bytes.Readable(reference));
  if (header == -2) return Fail("cannot create the decoder");
  if (sync != 0) return Fail(name + "no AAC frame found");
  if (header < 0)
    return Fail(name + (raw ? "the AAC decoder refuses its program config element" : "not an AAC-LC stream"));
  if (channels < 1) return Fail(name + "its program config element lists no channel");

  WavOut wav(out);
  if (!wav.Open(error)) return Fail(error);
  // The layout the channels are written in: an ADTS stream's configuration or program config
  // element; an ADIF stream's channel count as a configuration (8 channels: 7).
  const int streamChannels = static_cast<int>(channels);
  int configuration = streamChannels == 8 ? 7 : streamChannels, front = 0, side = 0, back = 0;
  bool centreFirst = false;
  if (!adif) ReadLayout(stream.config, configuration, front, side, back, centreFirst);
  wav.SetChannelMask(WavMask(streamChannels, configuration, front, side, back));
  // The decoder writes its frames in WAV order itself (a decoder made anew at a restart too).
  const int* const order = WavOrder(streamChannels, configuration, front, side, back, centreFirst);
  if (order) AACCD_SetChannelOrder(s.decoder, order, streamChannels);
  // Every frame, from the first to the last.
  vekdemo::DecodeReport t(vekdemo::DecodeReport::kPrefixed, kCommand, int(rate),
                          1024 * (adif ? 1 : std::max(stream.blocks, 1)), 0, -1);
  _DECODERFRAMEINFO info;
  // Decodes `count` bytes at buffer as the next frame, which starts at byte `start`; false on a
  // write error.
  const auto decode = [&](uint64_t start, unsigned char* buffer, size_t count) {
    const void* pcm = s.decoder->Decode(&info, buffer, static_cast<int>(count));
    if (info.error)
      t.Failed("byte " + std::to_string(start) + ": " + s.decoder->GetErrorMessage(info.error) + " (" +
               std::to_string(info.error) + ")");
    else
      t.Decoded();
    const int ch = info.num_channels > 0 ? info.num_channels : static_cast<int>(channels);
    const int rate_hz = info.sample_rate > 0 ? info.sample_rate : static_cast<int>(rate);
    if (!pcm || ch <= 0) return true;
    vekdemo::NoteProgress(t.frames() * (info.num_samples / ch), rate_hz);
    // Every frame arrives as 16-bit samples (the default output type), in WAV order.
    return wav.Write(static_cast<const int16_t*>(pcm), info.num_samples, ch, rate_hz);
  };
  uint64_t adifEnd = 0;  // behind the last ADIF frame decoded
  if (adif) {
    uint64_t& pos = adifEnd;
    pos = static_cast<uint64_t>(header);
    // The file's size as reading finds it (a file cut short while it is read ends there).
    while (pos < bytes.size()) {
      unsigned char* frame = at(pos);
      const uint64_t end = bytes.size();
      if (pos >= end) break;
      if (!decode(pos, frame, size_t(std::min<uint64_t>(end - pos, bytes.Readable(pos)))))
        return Fail(wav.Error());
      if (info.error || info.bytes_consumed <= 0) {
        // ADIF has no header to resume at.
        if (info.error)
          t.Lost("bytes " + std::to_string(pos) + " to " + std::to_string(end - 1) +
                 ": not decoded (ADIF has no frame header to resume at)");
        break;
      }
      pos += static_cast<uint64_t>(info.bytes_consumed);
    }
  } else {
    const std::vector<int16_t> silence(size_t(stream.blocks) * 1024 * size_t(std::max(stream.channels, 0)),
                                       0);
    vekdemo::AdtsSpan span;
    const uint8_t* spanBytes = nullptr;
    while (split.Next(span, &spanBytes)) {
      unsigned char* frame = const_cast<unsigned char*>(spanBytes);
      if (span.kind == vekdemo::AdtsSpan::kLost) {
        t.Lost("bytes " + std::to_string(span.offset) + " to " +
               std::to_string(span.offset + span.bytes - 1) + ": " + span.problem);
        continue;
      }
      if (span.kind == vekdemo::AdtsSpan::kTag) {  // no audio, no damage
        std::printf("aac-decode: %s\n", vekdemo::TagNote(span).c_str());
        continue;
      }
      if (span.kind == vekdemo::AdtsSpan::kChange) return Fail(vekdemo::ChangeRefusal(in, t.frames(), span));
      // A new run of headers of the same format: a decoder of its own, as for a new stream.
      if (span.restart) {
        if (open(frame, split.window().Readable(span.offset)) == -2) return Fail("cannot create the decoder");
        if (order) AACCD_SetChannelOrder(s.decoder, order, streamChannels);
      }
      // A good frame: the decoder reads its header (configured from the AudioSpecificConfig, it
      // has none to read), then decodes its raw data blocks.
      if (span.kind == vekdemo::AdtsSpan::kFrame &&
          (raw || (s.decoder->SeekSync(frame, split.window().Readable(span.offset), &consumed, &needed,
                                       &frame_bytes) == 0 &&
                   static_cast<size_t>(consumed) == span.headerBytes))) {
        if (!decode(span.offset, frame + span.headerBytes, size_t(span.bytes) - span.headerBytes))
          return Fail(wav.Error());
        if (!span.problem.empty())
          std::fprintf(stderr, "aac-decode: frame %ld at byte %llu: %s; decoded up to it\n", t.frames() - 1,
                       (unsigned long long)span.offset, span.problem.c_str());
        continue;
      }
      // Damaged: silence of its frames (several for damaged bytes between two frames that make so many).
      const long count = span.kind == vekdemo::AdtsSpan::kDamaged ? span.frames : 1;
      t.Damaged(count, "byte " + std::to_string(span.offset) + ": " +
                           (span.problem.empty() ? "the decoder cannot read its header" : span.problem));
      for (long k = 0; k < count; ++k)
        if (!wav.Write(silence.data(), static_cast<int>(silence.size()), stream.channels, stream.sampleRate))
          return Fail(wav.Error());
    }
  }
  if (bytes.failed()) return Fail(bytes.error());
  // A file cut short while it was read: decoded up to its end, with a warning.
  t.Finish();
  const std::string cut = adif ? bytes.ShortEnd(t.frames() - 1, adifEnd) : split.shortEnd();
  if (t.frames() == 0) return Fail(cut.empty() ? name + "no AAC frame found" : cut);
  if (t.decoded() == 0) return Fail(name + "none of its " + std::to_string(t.frames()) + " frames decoded");
  if (!wav.Finish()) return Fail(wav.Error());
  PrintSummary(t, long(rate), long(channels), nullptr, out);
  if (!adif && !stream.elements.empty())
    std::fprintf(stderr, "aac-decode: warning: %s%s\n", name.c_str(), stream.elements.c_str());
  if (!cut.empty()) std::fprintf(stderr, "aac-decode: warning: %s\n", cut.c_str());
  const std::string grew = bytes.Grew();
  if (!grew.empty()) std::fprintf(stderr, "aac-decode: warning: %s\n", grew.c_str());
  // A decode that concealed damage still succeeds; the warning names what was concealed.
  t.Warn(in);
  return vekdemo::kExitSuccess;
}

const vekdemo::Registration kReg{"aac-decode", "Decode an AAC file (ADTS, ADIF or MP4) to WAV", 21, &Run, 0};

}  // namespace
