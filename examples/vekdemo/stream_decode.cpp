#include "stream_decode.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "aac_decoder_adapter.h"
#include "adts_stream.h"
#include "command.h"
#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "wav_output.h"

namespace vekdemo {
namespace {

using vekaudiodecoder::VekAudioMultiTrackDecoder;
constexpr int kTrackSampleRate = 48000;  // the only rate the decoder library renders

struct DecoderDeleter {
  void operator()(VekAudioMultiTrackDecoder* d) const { VekAudioMultiTrackDecoder::destroy(d); }
};
struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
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

// The track kind of the request and the file, and where it came from.
vekaudiodecoder::TrackType ChooseTrack(const CodedAudio& audio, const DecodeRequest& request, std::string& source) {
  using vekaudiodecoder::TrackType;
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

std::string RenderText(const DecodeRequest& r, int channels) {
  if (r.render == "loudspeakers") return "loudspeakers \"" + r.layout + "\" (" + std::to_string(channels) + " channels)";
  if (r.render == "ambisonics")
    return "ambisonics order " + std::to_string(r.order) + " (" + std::to_string(channels) + " channels, ACN/SN3D)";
  if (r.render == "decomposition") return "decomposition (4 channels)";
  return "binaural (2 channels, head tracking)";
}

}  // namespace

const char kRenderTable[] =
    "  track kind (how it is known)                       rendered to\n"
    "  spatial     (encoder vekaudio, or \"spaC\" announced)  binaural, loudspeakers, ambisonics, decomposition\n"
    "  loudspeaker (encoder ls or enhancement, plain AAC)   binaural, ambisonics\n"
    "  ambisonic   (encoder ambisonics)                     binaural\n";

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

int DecodeToWav(const char* command, const CodedAudio& audio, const DecodeRequest& request,
                const std::string& outPath, DecodeSummary& s, bool keepPcm) {
  s = DecodeSummary{};
  std::string option, accepts;
  if (!CheckDecodeRequest(request, option, accepts)) return Failure(command, option + ": takes " + accepts);
  const int channels = OutputChannels(request);

  std::string source;
  const vekaudiodecoder::TrackType type = ChooseTrack(audio, request, source);
  s.trackType = TrackName(type);
  const std::string refusal = RenderRefusal(type, request.render);
  if (!refusal.empty())
    return Failure(command, "cannot render to " + request.render + ": the file holds " +
                                (type == vekaudiodecoder::kTrackTypeAmbisonics ? "an " : "a ") + s.trackType +
                                " track (" + source + "), and " + refusal);

  if (audio.sampleRate > 0 && audio.sampleRate != kTrackSampleRate)
    return Failure(command, "the " + s.trackType + " track is at " + std::to_string(audio.sampleRate) +
                                " Hz; the decoder renders 48000 Hz tracks only");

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
  vekhost::AacDecoderAdapter aac;
  int rc = decoder->addTrack(track, mixer, &aac);
  if (rc != 0) {
    std::string cause = std::string("the decoder refused the ") + s.trackType + " track (code " + std::to_string(rc) + ")";
    if (rc == vekaudiocodec::kCodecErrorHostInit)
      cause += std::string(": the AAC decoder: ") + vekhost::AacDecoderAdapterStatusText(aac.lastInitStatus());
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
  std::unique_ptr<SNDFILE, SndCloser> wav(OpenWavOutput(outFile.WritePath(), outPath, s.sampleRate, channels,
                                                        SF_FORMAT_FLOAT, row ? WavChannelMask(*row) : 0, error));
  if (!wav) return Failure(command, error);

  std::printf("track:         %s, %d Hz, %d channels in, %zu frames (%s; %s)\n", s.trackType.c_str(), s.sampleRate,
              trackInfo.channels, audio.frames.size(), audio.adts ? "ADTS" : "MP4", source.c_str());
  std::printf("render:        %s\n", RenderText(request, channels).c_str());
  if (audio.adts && request.track.empty())
    std::printf("note:          ADTS cannot announce spatial metadata; a spatial stream needs --track spatial\n");

  const std::vector<float> silence(size_t(frameLength) * size_t(channels), 0.0f);
  bool orientationSet = false;
  bool writeFailed = false;
  std::vector<long> failed;  // frames written as silence
  int64_t toSkip = audio.skipSamples;
  size_t nextDamage = 0;
  // Prints the stream damage met before frame f, or before the end for f = the frame count.
  const auto reportDamage = [&](size_t f) {
    for (; nextDamage < audio.damage.size() && audio.damage[nextDamage].frame <= f; ++nextDamage) {
      const StreamDamage& d = audio.damage[nextDamage];
      if (d.kind == StreamDamage::kLost) {
        ++s.lostSpans;
        std::printf("damage:        %s; skipped (its length in frames is unknown)\n", d.what.c_str());
      } else if (d.kind == StreamDamage::kNote) {
        std::printf("frame %zu:     %s; decoded up to it\n", d.frame, d.what.c_str());
      } else {
        std::printf("frame %zu:     damaged in the stream (%s); written as silence\n", d.frame, d.what.c_str());
      }
    }
  };
  for (size_t f = 0; f < audio.frames.size() && !writeFailed; ++f) {
    reportDamage(f);
    const float* pcm = silence.data();
    sf_count_t samples = sf_count_t(silence.size());
    if (audio.frames[f].empty()) {
      // A damaged frame of the stream: nothing to decode.
      failed.push_back(long(f));
    } else {
      vekaudiodecoder::VekAudioDecoderDynamicData in;
      in.frame.data = audio.frames[f].data();
      in.frame.size = uint32_t(audio.frames[f].size());
      const vekaudiodecoder::VekAudioDecoderDynamicData* inputs[] = {&in};
      vekaudiodecoder::AudioFrameInfo out;
      rc = decoder->decode(inputs, out);
      if (rc != 0) {
        failed.push_back(long(f));
        std::printf("frame %zu:     failed (code %d%s%s); written as silence\n", f, rc,
                    aac.lastFrameError() ? ", AAC error " : "",
                    aac.lastFrameError() ? std::to_string(aac.lastFrameError()).c_str() : "");
      } else {
        pcm = reinterpret_cast<const float*>(out.pcm);
        samples = out.samples;
      }
    }
    ++s.frames;
    if (!orientationSet && decoder->getControl(-1)) {
      orientationSet = true;
      s.joinFrame = int(f);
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
    // The file's edit list skips the encoder's delay (the decoder's own delay stays).
    const sf_count_t skipped = std::min<sf_count_t>(sf_count_t(toSkip), samples / channels);
    toSkip -= skipped;
    pcm += skipped * channels;
    samples -= skipped * channels;
    if (sf_writef_float(wav.get(), pcm, samples / channels) != samples / channels) writeFailed = true;
    if (keepPcm) s.pcm.insert(s.pcm.end(), pcm, pcm + samples);
    s.samplesPerChannel += long(samples / channels);
    NoteProgress(s.samplesPerChannel, s.sampleRate);
  }
  if (!writeFailed) reportDamage(audio.frames.size());
  s.failedFrames = long(failed.size());
  s.flushResult = decoder->flush();
  vekaudiodecoder::AudioFrameInfo output;
  decoder->getTrackInfo(-1, output);
  s.delay = output.delay;
  const bool closed = sf_close(wav.release()) == 0;
  if (!writeFailed && closed && s.failedFrames == s.frames)
    return Failure(command, "none of the stream's " + std::to_string(s.frames) + " frames decoded");
  if (writeFailed || !closed || !outFile.Commit(error)) return Failure(command, "cannot write '" + outPath + "'");

  std::printf("frames:        %ld decoded, %ld failed%s; %ld samples per channel written\n", s.frames, s.failedFrames,
              s.lostSpans > 0
                  ? (", " + std::to_string(s.lostSpans) + (s.lostSpans == 1 ? " damaged span" : " damaged spans") +
                     " skipped")
                        .c_str()
                  : "",
              s.samplesPerChannel);
  std::printf("delay:         %d samples (the decoder's output delay)\n", s.delay);
  if (s.joinFrame < 0)
    std::printf("note:          no frame carried spatial metadata: the output is silent\n");
  else if (s.joinFrame > 0)
    std::printf("note:          the renderer started at frame %d (silence before it)\n", s.joinFrame);
  if (s.flushResult == vekaudiocodec::kCodecErrorCodecFailure && type != vekaudiodecoder::kTrackTypeSpatial)
    std::printf("flush:         nothing to flush (%s %s track's renderer holds no tail)\n",
                type == vekaudiodecoder::kTrackTypeAmbisonics ? "an" : "a", s.trackType.c_str());
  else if (s.flushResult != 0)
    std::printf("flush:         failed (code %d)\n", s.flushResult);
  std::printf("output:        %s\n", outPath.c_str());
  // A decode that concealed damage still succeeds; the warning names what was concealed.
  if (s.failedFrames > 0 || s.lostSpans > 0) {
    std::string what;
    if (s.failedFrames > 0)
      what = std::to_string(s.failedFrames) + " of " + std::to_string(s.frames) +
             " frames damaged, written as silence (" + (failed.size() == 1 ? "frame " : "frames ") +
             FrameRanges(failed) + ")";
    if (s.lostSpans > 0)
      what += (what.empty() ? "" : "; ") + std::to_string(s.lostSpans) +
              (s.lostSpans == 1 ? " damaged span" : " damaged spans") + " of unknown length skipped";
    std::fprintf(stderr, "%s: warning: %s\n", command, what.c_str());
  }
  return kExitSuccess;
}

}  // namespace vekdemo
