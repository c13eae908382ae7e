#include "stream_decode.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "aac_decoder_adapter.h"
#include "adts_stream.h"
#include "command.h"
#include "decode_report.h"
#include "meta_extractor.h"
#include "mp4_reader.h"
#include "spac_meta_reader.h"
#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "wav_output.h"

namespace vekdemo {
namespace {

using vekaudiodecoder::VekAudioMultiTrackDecoder;
constexpr int kTrackSampleRate = 48000;  // the only rate the decoder library renders
// The frames of a track that names no kind looked at for spatial metadata: the encoders carry it
// from the first frame on; the rest covers damage at the start.
constexpr long kLookAheadFrames = 16;

struct DecoderDeleter {
  void operator()(VekAudioMultiTrackDecoder* d) const { VekAudioMultiTrackDecoder::destroy(d); }
};
struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// The host decoder the library drives: the AAC decoder adapter while coded frames come, then
// (EndOfFrames) silence, from which the library renders its tail.
class TailDecoder final : public vekaudiodecoder::AudioDecoder {
 public:
  int init(const vekaudiocodec::AudioDataContainer& csd, vekaudiodecoder::AudioDecoderConfig& config) override {
    const int rc = aac_.init(csd, config);
    if (rc == 0) silence_.assign(size_t(config.frameLength) * size_t(config.channels), 0);
    return rc;
  }
  int decode(const uint8_t* frame, uint32_t size, const uint8_t** pcm) override {
    if (!tail_) return aac_.decode(frame, size, pcm);
    *pcm = reinterpret_cast<const uint8_t*>(silence_.data());
    return 0;
  }
  int flush() override { return aac_.flush(); }
  const char* codecName() override { return aac_.codecName(); }

  void EndOfFrames() { tail_ = true; }
  const vekhost::AacDecoderAdapter& aac() const { return aac_; }

 private:
  vekhost::AacDecoderAdapter aac_;
  std::vector<int16_t> silence_;
  bool tail_ = false;
};

int OutputChannels(const DecodeRequest& r) {
  if (r.render == "binaural") return 2;
  if (r.render == "decomposition") return 4;
  if (r.render == "ambisonics") return (r.order + 1) * (r.order + 1);
  const ISOChannelLayout* row = iso_find_layout(r.layout.c_str(), 0);
  return row ? row->channels : 0;
}

const char* TrackName(vekaudiodecoder::TrackType t) {
  switch (t) {
    case vekaudiodecoder::kTrackTypeSpatial: return "spatial";
    case vekaudiodecoder::kTrackTypeAmbisonics: return "ambisonic";
    default: return "loudspeaker";
  }
}

// The track kind of the request and the file, and where it came from; unstated is set when
// nothing names it (no --track, no encoder tag of a kind, no announcement of spatial metadata).
vekaudiodecoder::TrackType ChooseTrack(const CodedInfo& audio, const DecodeRequest& request, std::string& source,
                                       bool& unstated) {
  using vekaudiodecoder::TrackType;
  unstated = false;
  if (!request.track.empty()) {
    source = "--track " + request.track;
    if (request.track == "spatial") return vekaudiodecoder::kTrackTypeSpatial;
    if (request.track == "foa") return vekaudiodecoder::kTrackTypeAmbisonics;
    return vekaudiodecoder::kTrackTypeLoudspeaker;
  }
  if (!audio.encoder.empty()) {
    source = "written by the " + audio.encoder + " encoder";
    if (audio.encoder == "vekaudio") return vekaudiodecoder::kTrackTypeSpatial;
    if (audio.encoder == "ambisonics") return vekaudiodecoder::kTrackTypeAmbisonics;
    if (audio.encoder == "ls" || audio.encoder == "enhancement") return vekaudiodecoder::kTrackTypeLoudspeaker;
  }
  if (vekaudiodecoder::detectVekAudio("aac", audio.config.data(), audio.config.size())) {
    source = "its configuration announces spatial metadata";
    return vekaudiodecoder::kTrackTypeSpatial;
  }
  source = "no spatial metadata announced";
  unstated = true;
  return vekaudiodecoder::kTrackTypeLoudspeaker;
}

// Why the track kind is not rendered to `render`, or "" when it is.
std::string RenderRefusal(vekaudiodecoder::TrackType type, const std::string& render) {
  if (type == vekaudiodecoder::kTrackTypeAmbisonics && render != "binaural")
    return "an ambisonic track is rendered to binaural only";
  if (type == vekaudiodecoder::kTrackTypeLoudspeaker && render != "binaural" && render != "ambisonics")
    return "a loudspeaker track is rendered to binaural and ambisonics only";
  return "";
}

// The decoder's output written to the WAV aligned with the capture. The output stream is the
// decoder's PCM call by call, with a frame of silence for each slot it did not decode (a damaged or
// failed frame, a gap in the times) placed where that slot's samples come out, delay samples after
// the slot's own place; the presentation of the slots (DecodeReport: [start, end) of their samples)
// goes to the WAV delay samples later. Until the renderer runs (a spatial track before its metadata
// joins) the output is silence and the delay unknown: it is counted, and goes out at Start.
class AlignedWav {
 public:
  AlignedWav(SNDFILE* wav, int channels, int frameLength, int sampleRate, const DecodeReport& layout,
             std::vector<float>* keepPcm)
      : wav_(wav),
        channels_(channels),
        frameLength_(frameLength),
        sampleRate_(sampleRate),
        layout_(layout),
        keepPcm_(keepPcm),
        silence_(size_t(frameLength) * size_t(channels), 0.0f) {
    gaps_.reserve(8);
  }

  bool started() const { return started_; }
  int64_t delay() const { return delay_; }
  bool failed() const { return failed_; }
  // The errno of the write that failed.
  int cause() const { return cause_; }
  int64_t written() const { return written_; }

  // The renderer runs from here on, `delay` samples behind: the silence before goes out.
  void Start(int delay) {
    delay_ = delay;
    started_ = true;
    const int64_t held = produced_;
    produced_ = 0;
    Put(nullptr, held);
  }
  // The decoder's output of one call, count samples per channel.
  void Decoded(const float* pcm, int64_t count) {
    while (count > 0) {
      if (!gaps_.empty() && gaps_.front().first <= produced_) {
        Put(nullptr, gaps_.front().second * frameLength_);
        gaps_.erase(gaps_.begin());
        continue;
      }
      const int64_t n = gaps_.empty() ? count : std::min(count, gaps_.front().first - produced_);
      Put(pcm, n);
      pcm += n * channels_;
      count -= n;
    }
  }
  // Slot `slot` was not decoded: a frame of silence where its samples would come out.
  void Missing(long slot) {
    if (!started()) return Put(nullptr, frameLength_);
    const int64_t at = int64_t(slot) * frameLength_ + delay_;
    if (!gaps_.empty() && gaps_.back().first + gaps_.back().second * frameLength_ == at)
      ++gaps_.back().second;
    else
      gaps_.emplace_back(at, 1);
  }
  // After the last of `slots` slots: the presentation ends at the end the file states or with the
  // slots. False when it holds no sample.
  bool End(int64_t slots) {
    end_ = std::min(layout_.end(), slots * frameLength_) + delay_;
    return end_ > layout_.start() + delay_;
  }
  bool Complete() const { return produced_ >= end_; }
  // Silence up to the end.
  void Silence() {
    gaps_.clear();
    Put(nullptr, end_ - produced_);
  }

 private:
  // Output samples [produced_, produced_ + count): pcm, or silence for null.
  void Put(const float* pcm, int64_t count) {
    if (count <= 0) return;
    if (started()) {
      const int64_t end = end_ < INT64_MAX || layout_.end() == INT64_MAX ? end_ : layout_.end() + delay_;
      const int64_t a = std::max(produced_, layout_.start() + delay_), b = std::min(produced_ + count, end);
      for (int64_t at = a; at < b && !failed_;) {
        const int64_t n = pcm ? b - at : std::min<int64_t>(b - at, frameLength_);
        const float* from = pcm ? pcm + (at - produced_) * channels_ : silence_.data();
        if (sf_writef_float(wav_, from, n) != n) {
          failed_ = true;
          cause_ = errno;
        }
        if (keepPcm_) keepPcm_->insert(keepPcm_->end(), from, from + n * channels_);
        written_ += n;
        at += n;
      }
      NoteProgress(long(written_), sampleRate_);
    }
    produced_ += count;
  }

  SNDFILE* wav_;
  const int channels_, frameLength_, sampleRate_;
  const DecodeReport& layout_;
  std::vector<float>* keepPcm_;
  const std::vector<float> silence_;
  bool started_ = false;
  int64_t delay_ = 0, end_ = INT64_MAX;  // end_: set by End
  int64_t produced_ = 0, written_ = 0;
  std::vector<std::pair<int64_t, long>> gaps_;  // silent frames to come: where, how many
  bool failed_ = false;
  int cause_ = 0;
};

// The version 1 spatial metadata configuration that a coded frame's metadata opens with, read
// with the decoder library's own extractor and reader (as a spatial track whose metadata travels
// in its frames takes it).
class SpacConfigReader {
 public:
  explicit SpacConfigReader(int sampleRate)
      : sampleRate_(size_t(sampleRate)), extractor_(vekaudiodecoder::MetaExtractor::create("aac")),
        reader_(vraudio::SpacMetaReader::create(1)) {}
  ~SpacConfigReader() {
    if (extractor_) extractor_->destroy();
    delete reader_;
  }
  SpacConfigReader(const SpacConfigReader&) = delete;
  SpacConfigReader& operator=(const SpacConfigReader&) = delete;

  // The configuration of the frame (a raw data block) into box, its counts and flags only; false
  // when the frame carries none that reads.
  bool Read(const uint8_t* frame, size_t size, vraudio::SPACConfigBox& box) {
    box = vraudio::SPACConfigBox{};
    if (!extractor_ || !reader_ || !frame || size == 0) return false;
    vekaudiocodec::CodecData in, meta;
    in.data = frame;
    in.size = uint32_t(size);
    if (extractor_->extract(in, meta, sampleRate_) != 0 || meta.size == 0) return false;
    reader_->init(const_cast<unsigned char*>(meta.data), int(meta.size));
    return reader_->readConfigbox(&box) == 0;
  }

 private:
  const size_t sampleRate_;
  vekaudiodecoder::MetaExtractor* extractor_;
  vraudio::SpacMetaReader* reader_;
};

// The spatial metadata configurations of a spatial track's frames. The track runs on the
// configuration it joined with; a frame that opens with another one (other subframes or counts)
// fails to parse there (-16). kChangeFrames such frames in a row with one configuration are
// another capture joined to the stream: the decode stops at the first, naming the change; fewer
// are damage, written as silence.
class ConfigChange {
 public:
  explicit ConfigChange(int sampleRate) : reader_(sampleRate) {}

  // The frame (a raw data block) opens with a configuration other than that of `running` (the
  // last frame decoded); it is kept as the candidate.
  bool Differs(const uint8_t* frame, size_t size, const std::vector<uint8_t>& running) {
    return reader_.Read(frame, size, candidate_) && reader_.Read(running.data(), running.size(), was_) &&
           !Same(candidate_, was_);
  }
  // The candidate's configuration is that of the frames held (or none are held).
  bool Agrees() const { return held_ == 0 || Same(candidate_, config_); }
  // Holds frame f, of the candidate's configuration.
  void Hold(long f) {
    if (held_++ == 0) {
      first_ = f;
      config_ = candidate_;
      from_ = was_;
    }
  }
  bool Complete() const { return held_ >= kChangeFrames; }
  long first() const { return first_; }
  long held() const { return held_; }
  void Clear() { held_ = 0; }
  // "the spatial metadata configuration changes from ... to ..." for the frames held.
  std::string Text() const {
    return "the spatial metadata configuration changes from " + Describe(from_) + " to " + Describe(config_) +
           " (split the stream here)";
  }

 private:
  static bool Same(const vraudio::SPACConfigBox& a, const vraudio::SPACConfigBox& b) {
    return a.subframes == b.subframes && a.bands == b.bands && a.directions == b.directions &&
           a.micCount == b.micCount && a.extensionFlags == b.extensionFlags;
  }
  // "2 subframes, 32 bands, 1 direction, 2 microphones, binaural".
  static std::string Describe(const vraudio::SPACConfigBox& b) {
    const auto count = [](int n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    return count(b.subframes, "subframe") + ", " + count(b.bands, "band") + ", " +
           count(b.directions, "direction") + ", " + count(b.micCount, "microphone") +
           ((b.extensionFlags & vraudio::kSpacAudioExtension) ? ", binaural" : "") +
           ((b.extensionFlags & vraudio::kSpacFocusExtension) ? ", focus" : "");
  }

  SpacConfigReader reader_;
  vraudio::SPACConfigBox candidate_{}, was_{}, config_{}, from_{};
  long held_ = 0, first_ = 0;
};

// The items of a reader, the first ones read ahead before the decoder is set up (a track that
// announces no spatial metadata is looked at for it in its first frames) and handed out again in
// their order, then the reader's own. The frames read ahead are copied; the rest pass through.
class ItemQueue {
 public:
  explicit ItemQueue(CodedReader& reader) : reader_(reader) {}

  // Reads on until `frames` frames (kFrame or kSilent items) or twice as many items are held, the
  // stream ends or fails, or found(frame number, item) returns true for a frame with data. The
  // frame number of that one, else -1.
  template <class Found>
  long ReadAhead(long frames, Found found) {
    held_.reserve(size_t(2 * frames));
    for (long f = 0; f < frames && long(held_.size()) < 2 * frames && !ended_;) {
      CodedItem item;
      if (!reader_.Next(item, endError_)) {
        ended_ = true;
        break;
      }
      held_.push_back(Held{item, {}});
      Held& h = held_.back();
      if (item.kind == CodedItem::kFrame) {
        h.bytes.assign(item.data, item.data + item.size);
        if (found(f, item)) return f;
      }
      if (item.kind == CodedItem::kFrame) ++f;
      if (item.kind == CodedItem::kSilent) f += item.frames;  // a gap in the times: several
    }
    return -1;
  }
  // As CodedReader::Next.
  bool Next(CodedItem& item, std::string& error) {
    if (next_ < held_.size()) {
      Held& h = held_[next_++];
      item = std::move(h.item);
      if (item.kind == CodedItem::kFrame) item.data = h.bytes.data();
      error.clear();
      return true;
    }
    if (ended_) {
      error = endError_;
      return false;
    }
    return reader_.Next(item, error);
  }

 private:
  struct Held {
    CodedItem item;
    std::vector<uint8_t> bytes;  // of a kFrame item
  };
  CodedReader& reader_;
  std::vector<Held> held_;
  size_t next_ = 0;
  bool ended_ = false;  // the reader ended (endError_ empty) or failed while reading ahead
  std::string endError_;
};

std::string RenderText(const DecodeRequest& r, int channels) {
  if (r.render == "loudspeakers") return "loudspeakers \"" + r.layout + "\" (" + std::to_string(channels) + " channels)";
  if (r.render == "ambisonics")
    return "ambisonics order " + std::to_string(r.order) + " (" + std::to_string(channels) + " channels, ACN/SN3D)";
  if (r.render == "decomposition") return "decomposition (4 channels)";
  return "binaural (2 channels, head tracking)";
}

}  // namespace

const char kRenderTable[] =
    "  track kind (how it is known)                                rendered to\n"
    "  spatial     (encoder vekaudio, \"spaC\", metadata in frames)  "
    "binaural, loudspeakers, ambisonics, decomposition\n"
    "  loudspeaker (encoder ls or enhancement, plain AAC)          binaural, ambisonics\n"
    "  ambisonic   (encoder ambisonics)                            binaural\n";

bool CheckDecodeRequest(const DecodeRequest& r, std::string& option, std::string& accepts) {
  if (r.render != "binaural" && r.render != "loudspeakers" && r.render != "ambisonics" && r.render != "decomposition") {
    option = "--to";
    accepts = "binaural, loudspeakers, ambisonics or decomposition";
    return false;
  }
  if (r.render == "loudspeakers" && !iso_find_layout(r.layout.c_str(), 0)) {
    option = "--layout";
    accepts = "a layout name such as stereo, quad, 5.0, 5.1 or 7.1_iso (unknown layout '" + r.layout + "')";
    return false;
  }
  if (r.render == "ambisonics" && (r.order < 1 || r.order > 4)) {
    option = "--order";
    accepts = "an ambisonic order from 1 to 4 (" + std::to_string(r.order) + " is outside 1 to 4)";
    return false;
  }
  if (!r.track.empty() && r.track != "spatial" && r.track != "loudspeaker" && r.track != "foa") {
    option = "--track";
    accepts = "spatial, loudspeaker or foa";
    return false;
  }
  return true;
}

int DecodeToWav(const char* command, CodedReader& reader, const DecodeRequest& request, const std::string& outPath,
                DecodeSummary& s, bool keepPcm) {
  s = DecodeSummary{};
  const CodedInfo& audio = reader.info();
  std::string option, accepts;
  if (!CheckDecodeRequest(request, option, accepts)) return Failure(command, option + ": takes " + accepts);
  const int channels = OutputChannels(request);

  std::string source;
  bool unstated = false;
  vekaudiodecoder::TrackType type = ChooseTrack(audio, request, source, unstated);
  // A track that names no kind is spatial when one of its first frames carries the metadata (a
  // remux through MPEG-TS drops the announcement from the configuration, and ADTS has no place
  // for it), as --track spatial decodes it.
  ItemQueue items(reader);
  long carrier = -1;  // the first frame with spatial metadata of such a track
  if (unstated && audio.sampleRate == kTrackSampleRate) {
    SpacConfigReader spac(kTrackSampleRate);
    vraudio::SPACConfigBox box;
    carrier = items.ReadAhead(kLookAheadFrames,
                              [&](long, const CodedItem& item) { return spac.Read(item.data, item.size, box); });
    if (carrier >= 0) {
      type = vekaudiodecoder::kTrackTypeSpatial;
      source = "frame " + std::to_string(carrier) + " carries spatial metadata";
    }
  }
  s.trackType = TrackName(type);
  const std::string refusal = RenderRefusal(type, request.render);
  if (!refusal.empty())
    return Failure(command, "cannot render to " + request.render + ": the file holds " +
                                (type == vekaudiodecoder::kTrackTypeAmbisonics ? "an " : "a ") + s.trackType +
                                " track (" + source + "), and " + refusal);

  if (audio.sampleRate > 0 && audio.sampleRate != kTrackSampleRate)
    return Failure(command, "the " + s.trackType + " track is at " + std::to_string(audio.sampleRate) +
                                " Hz; the decoder renders 48000 Hz tracks only");
  // An ambisonic track is of first order: 4 channels.
  if (type == vekaudiodecoder::kTrackTypeAmbisonics && audio.channels > 0 && audio.channels != 4)
    return Failure(command, "'" + reader.path() + "': " +
                                (request.track == "foa"
                                     ? "--track foa takes an ambisonic track, of 4 channels, and no audio track of "
                                       "it has 4 (the one read has " +
                                           std::to_string(audio.channels) + ")"
                                     : "its ambisonic track (" + source + ") has " + std::to_string(audio.channels) +
                                           " channels, where first-order ambisonics has 4"));

  std::unique_ptr<VekAudioMultiTrackDecoder, DecoderDeleter> decoder(VekAudioMultiTrackDecoder::create());
  if (!decoder) return Failure(command, "cannot create the decoder");
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track = {};
  track.type = type;
  track.format = vekaudiocodec::kSampleFormatNone;
  track.csd.frame.data = audio.config.data();
  track.csd.frame.size = uint32_t(audio.config.size());
  if (type == vekaudiodecoder::kTrackTypeLoudspeaker && !audio.channelLayout.empty()) {
    // The positions the file states for its channels (read by addTrack).
    track.csd.metaCount = 1;
    track.csd.meta[0].data = audio.channelLayout.data();
    track.csd.meta[0].size = uint32_t(audio.channelLayout.size());
  }
  track.guidance = vekaudiodecoder::kRenderingHeadTracking;
  const vekaudiodecoder::VekAudioDecoderMixerConfig mixer = {
      vekaudiocodec::kSampleFormatFloat, int16_t(channels),
      request.render == "loudspeakers" ? request.layout.c_str() : nullptr, nullptr, request.render.c_str()};
  TailDecoder host;
  int rc = decoder->addTrack(track, mixer, &host);
  if (rc != 0) {
    std::string cause = std::string("the decoder refused the ") + s.trackType + " track (code " + std::to_string(rc) + ")";
    if (rc == vekaudiocodec::kCodecErrorHostInit)
      cause += std::string(": the AAC decoder: ") + vekhost::AacDecoderAdapterStatusText(host.aac().lastInitStatus());
    return Failure(command, cause);
  }
  rc = decoder->init(mixer);
  if (rc != 0)
    return Failure(command, "the decoder refused the output " + RenderText(request, channels) + " (code " +
                                std::to_string(rc) + ")");
  vekaudiodecoder::AudioFrameInfo trackInfo;
  decoder->getTrackInfo(0, trackInfo);
  s.sampleRate = trackInfo.sampleRate;
  s.outputChannels = channels;
  const int frameLength = trackInfo.frameLength > 0 ? trackInfo.frameLength : 1024;

  OutputFile outFile;
  std::string error;
  if (!outFile.Open(outPath, error)) return Failure(command, error);
  // Loudspeakers of a standard layout carry its channel mask.
  const ISOChannelLayout* row = request.render == "loudspeakers" ? iso_find_layout(request.layout.c_str(), 0) : nullptr;
  std::unique_ptr<SNDFILE, SndCloser> wav(
      OpenWavOutput(outFile, s.sampleRate, channels, SF_FORMAT_FLOAT, row ? WavChannelMask(*row) : 0, error));
  if (!wav) return Failure(command, error);

  std::printf("track:         %s, %d Hz, %d channels in (%s; %s)\n", s.trackType.c_str(), s.sampleRate,
              trackInfo.channels, audio.container.c_str(), source.c_str());
  std::printf("render:        %s\n", RenderText(request, channels).c_str());
  // An MPEG-TS file carries ADTS frames, which have no room for the announcement.
  const std::string adtsName = audio.container == "ADTS" ? "ADTS" : "ADTS frames in " + audio.container;
  if (carrier >= 0)
    std::printf("note:          %s, but frame %ld carries it: decoded as a spatial track\n",
                audio.adts ? (adtsName + " cannot announce spatial metadata").c_str()
                           : "its configuration does not announce spatial metadata (a remux through MPEG-TS drops "
                             "the announcement)",
                carrier);
  else if (audio.adts && request.track.empty())
    std::printf("note:          %s cannot announce spatial metadata, and none of its first frames carries it: "
                "decoded as a loudspeaker track (--track names another kind)\n",
                adtsName.c_str());
  if (!audio.note.empty()) std::printf("note:          %s\n", audio.note.c_str());

  DecodeReport report(DecodeReport::kColumns, command, s.sampleRate, frameLength, audio.skipSamples,
                      audio.keepSamples);
  AlignedWav aligned(wav.get(), channels, frameLength, s.sampleRate, report, keepPcm ? &s.pcm : nullptr);
  if (decoder->getControl(-1)) {
    vekaudiodecoder::AudioFrameInfo output;
    decoder->getTrackInfo(-1, output);
    aligned.Start(output.delay);
  }

  std::vector<uint8_t> lastFrame;  // the last frame decoded, whose metadata the tail repeats
  lastFrame.reserve(8192);
  bool orientationSet = false;
  const auto failedWhy = [](int code, int aacError) {
    return "code " + std::to_string(code) + (aacError ? ", AAC error " + std::to_string(aacError) : "");
  };
  std::unique_ptr<ConfigChange> change;
  if (type == vekaudiodecoder::kTrackTypeSpatial) change = std::make_unique<ConfigChange>(s.sampleRate);
  // Frames held as the start of another configuration were damage after all.
  const auto concealHeld = [&] {
    if (!change) return;
    for (long k = change->first(); k < change->first() + change->held(); ++k) {
      report.Failed(failedWhy(vekaudiocodec::kCodecErrorMetadataParse, 0));
      aligned.Missing(k);
    }
    change->Clear();
  };
  long slot = 0;  // the frames and the frames of silence for gaps before the item
  CodedItem item;
  while (!aligned.failed() && items.Next(item, error)) {
    const long f = slot;
    if (item.kind == CodedItem::kNote) {  // no audio, no damage
      std::printf("note:          %s\n", item.note.c_str());
      continue;
    }
    if (item.kind != CodedItem::kFrame) concealHeld();
    if (item.kind == CodedItem::kLost) {
      report.Lost(item.note);
      continue;
    }
    if (item.kind == CodedItem::kGap || item.kind == CodedItem::kSilent) {
      // A gap in the times, or damaged frames of the stream (item.frames of silence each): nothing to
      // decode.
      if (item.kind == CodedItem::kGap)
        report.Gap(item.frames, item.lateSamples, item.note);
      else
        report.Damaged(item.frames, item.note);
      for (long k = f; k < f + item.frames; ++k) aligned.Missing(k);
      slot += item.frames;
      continue;
    }
    const float* pcm = nullptr;  // not decoded: silence in its place
    int64_t samples = 0;
    s.codedBytes += (long long)item.size;
    vekaudiodecoder::VekAudioDecoderDynamicData in;
    in.frame.data = item.data;
    in.frame.size = uint32_t(item.size);
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
    vekaudiodecoder::AudioFrameInfo out;
    rc = decoder->decode(inputs, out);
    const bool other = change && rc == vekaudiocodec::kCodecErrorMetadataParse &&
                       change->Differs(item.data, item.size, lastFrame);
    if (!other || !change->Agrees()) concealHeld();
    if (other) {
      change->Hold(f);
      if (change->Complete())
        return Failure(command, ChangeRefusal(reader.path(), "frame " + std::to_string(change->first()),
                                              change->Text()));
      ++slot;
      continue;
    }
    if (rc != 0) {
      report.Failed(failedWhy(rc, host.aac().lastFrameError()));
    } else {
      report.Decoded();
      pcm = reinterpret_cast<const float*>(out.pcm);
      samples = out.samples;
      lastFrame.assign(item.data, item.data + item.size);
    }
    if (!item.note.empty())
      std::printf("frame %ld:     %s; decoded up to it\n", report.frames() - 1, item.note.c_str());
    ++slot;
    if (!orientationSet && decoder->getControl(-1)) {
      orientationSet = true;
      s.joinFrame = int(report.frames() - 1);
      vekaudiodecoder::AudioFrameInfo output;
      decoder->getTrackInfo(-1, output);
      if (!aligned.started()) aligned.Start(output.delay);
      if (request.render == "binaural") {
        vekaudiocodec::AudioControl* control = decoder->getControl(-1);
        const double angles[3] = {request.yawDeg, request.pitchDeg, request.rollDeg};
        const uint32_t states[3] = {vekaudiocodec::kStateOrientationYaw, vekaudiocodec::kStateOrientationPitch,
                                    vekaudiocodec::kStateOrientationRoll};
        for (int a = 0; a < 3; ++a) {
          if (angles[a] == 0.0) continue;
          const int set = control->setState(vekaudiocodec::kControllerListener, states[a], angles[a]);
          if (set != 0) std::printf("orientation:   refused (code %d)\n", set);
        }
      }
    }
    if (pcm)
      aligned.Decoded(pcm, samples / channels);
    else
      aligned.Missing(f);
  }
  if (!error.empty()) return Failure(command, error);
  concealHeld();
  report.Unread(reader.unread());
  report.Finish();
  s.frames = report.frames();
  s.failedFrames = report.failed();
  s.lostSpans = report.lostSpans();
  // The reader names the damage that cost them, where it knows it.
  if (!aligned.failed() && s.frames > 0 && report.decoded() == 0 && s.failedFrames > 0)
    return Failure(command, (reader.shortEnd().empty() ? std::string() : reader.shortEnd() + "; ") +
                                "none of the stream's " + std::to_string(s.frames) + " frames decoded");
  // A spatial track renders from its metadata: without any, its output would be silence.
  if (!aligned.failed() && type == vekaudiodecoder::kTrackTypeSpatial && s.joinFrame < 0)
    return Failure(command, "'" + reader.path() + "': none of its " + std::to_string(s.frames) +
                                " frames carries spatial metadata that the decoder reads, and a spatial track "
                                "renders nothing without it");

  if (!aligned.started()) aligned.Start(0);  // a renderer that never ran: silence all through
  if (!aligned.End(slot))
    return NoAudio(command, reader.path(),
                   "(its " + std::to_string(s.frames) + " frames end before the presentation starts)");
  // The renderer's tail: frames of silence (with the last frame's metadata) after the coded ones.
  host.EndOfFrames();
  while (!aligned.failed() && !aligned.Complete()) {
    vekaudiodecoder::AudioFrameInfo out;
    vekaudiodecoder::VekAudioDecoderDynamicData in;
    in.frame.data = lastFrame.data();
    in.frame.size = uint32_t(lastFrame.size());
    const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
    if (lastFrame.empty() || decoder->decode(inputs, out) != 0 || out.samples <= 0) {
      aligned.Silence();  // no renderer to flush
      break;
    }
    aligned.Decoded(reinterpret_cast<const float*>(out.pcm), out.samples / channels);
  }
  s.samplesPerChannel = long(aligned.written());
  s.delay = int(aligned.delay());
  s.flushResult = decoder->flush();
  std::string failure = aligned.failed() ? SndWriteFailure(outPath, wav.get(), aligned.cause()) : "";
  errno = 0;
  const bool closed = sf_close(wav.release()) == 0;
  if (failure.empty() && !closed) failure = SndWriteFailure(outPath, nullptr, errno);
  if (!failure.empty() || !outFile.Commit(failure)) return Failure(command, failure);

  const std::string silence = report.Silence();
  std::printf("frames:        %ld decoded, %s; %s%ld samples per channel written\n", report.decoded(),
              report.Counts().c_str(), silence.empty() ? "" : (silence + "; ").c_str(), s.samplesPerChannel);
  std::printf("delay:         %d samples (the decoder's own, taken off the start)\n", s.delay);
  if (s.joinFrame > 0)
    std::printf("note:          the renderer started at frame %d (silence before it)\n", s.joinFrame);
  if (s.flushResult == vekaudiocodec::kCodecErrorCodecFailure && type != vekaudiodecoder::kTrackTypeSpatial)
    std::printf("flush:         nothing to flush (%s %s track's renderer holds no tail)\n",
                type == vekaudiodecoder::kTrackTypeAmbisonics ? "an" : "a", s.trackType.c_str());
  else if (s.flushResult != 0)
    std::printf("flush:         failed (code %d)\n", s.flushResult);
  std::printf("output:        %s\n", outPath.c_str());
  // Which of the file's audio tracks was decoded.
  if (!audio.trackNote.empty())
    std::fprintf(stderr, "%s: note: %s%s\n", command, audio.trackNote.c_str(),
                 request.track.empty()
                     ? "; --track spatial, loudspeaker or foa takes the first track of that kind"
                     : "");
  // What a script can tell from stderr alone: a file without spatial metadata (a plain AAC file,
  // or a re-encode of a spatial one that dropped it; the note on the tracks names one that has it),
  // and a stream that states no delay.
  if (type != vekaudiodecoder::kTrackTypeSpatial && request.track.empty() && !audio.spatialElsewhere) {
    const int in = trackInfo.channels;
    const bool an = in == 8 || in == 11 || in == 18 || (in >= 80 && in < 90);
    std::fprintf(stderr, "%s: note: '%s': no spatial metadata: decoded as %s %d-channel %s track\n", command,
                 reader.path().c_str(), an ? "an" : "a", in, s.trackType.c_str());
  }
  if (audio.adts && audio.warning.empty())
    std::fprintf(stderr,
                 "%s: warning: '%s': an ADTS stream states neither the encoder's delay nor the input's length, as "
                 "an MP4 file's edit list does: every coded frame is written, the delay included\n",
                 command, reader.path().c_str());
  if (!audio.warning.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, audio.warning.c_str());
  if (!audio.elements.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, audio.elements.c_str());
  if (!audio.damage.empty()) std::fprintf(stderr, "%s: warning: %s\n", command, audio.damage.c_str());
  // A remux drops the tags of an ambisonic track, which AAC codes as quad: nothing else tells it
  // from four loudspeakers (another coding of 4 channels names loudspeakers).
  if (type == vekaudiodecoder::kTrackTypeLoudspeaker && request.track.empty() && audio.encoder.empty() &&
      audio.channelLayout.empty() && trackInfo.channels == 4 && CodedAsQuad(audio.config.data(), audio.config.size()))
    std::fprintf(stderr,
                 "%s: warning: '%s': its 4 channels are coded as quad, as an ambisonic track is too (a remux "
                 "drops the tags that tell them apart), so they are rendered as loudspeakers; an ambisonic "
                 "track needs --track foa\n",
                 command, reader.path().c_str());
  PrintReadNotes(command, reader);
  // A decode that concealed damage still succeeds; the warnings name what was concealed, what was
  // not written, and the silence written for gaps.
  report.Warn(reader.path());
  return kExitSuccess;
}

}  // namespace vekdemo
