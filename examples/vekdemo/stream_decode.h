// The playback side of the example program, shared by `vekdemo decode` and `vekdemo demo`: one
// coded AAC stream through the decoder library (with the host AAC decoder adapter) to a float WAV.
//
//   vekdemo::DecodeRequest request;             // binaural by default
//   std::string option, accepts;
//   if (!vekdemo::CheckDecodeRequest(request, option, accepts)) ...  // unknown layout, order outside 1..4
//   vekdemo::CodedReader reader;
//   if (!reader.Open("in.m4a", error)) ...
//   vekdemo::DecodeSummary summary;
//   int status = vekdemo::DecodeToWav("decode", reader, request, "out.wav", summary);
//
// The track kind comes from the MP4 file's encoder tag (vekaudio: spatial, ls and enhancement:
// loudspeaker, ambisonics: ambisonic), else from the configuration (spatial when it announces
// spatial metadata), else, where neither names a kind (an ADTS stream carries neither, a remux
// through MPEG-TS drops both), from the first frames: spatial when one of them carries spatial
// metadata, with a note, else loudspeaker. request.track overrides them all. Each kind is rendered
// to the outputs of kRenderTable only; another output is refused in words before the decoder is
// set up, and so is --track foa of a track that has not 4 channels.
//
// The WAV is aligned with the capture and as long as it: the encoder's delay that the MP4 file's
// edit list skips (CodedInfo::skipSamples) and the decoder's own delay (getTrackInfo(-1)) are taken
// off the start, and the output lasts the edit list's duration (CodedInfo::keepSamples; for ADTS
// and MP4 files without one, every coded frame's length), the renderer's tail flushed after the
// last coded frame by frames of silence (that carry the last frame's metadata). The silence before
// a spatial track's metadata joins is written like the rest; a spatial track that no frame gives
// metadata is refused. A frame that fails, or that the stream lost to damage, is written as
// silence, a run of them reported in one line on stdout with where it lies in the output; a gap in
// the frames' times is silence of the whole frames that keep the frames after it within half a
// frame of their times, one line naming it as a gap (frame_clock.h); damage of unknown length is
// reported and skipped (decode_report.h). A spatial
// track runs on the metadata configuration it joins with: kChangeFrames frames in a row of another
// one that the track cannot take (other subframes or counts: another capture joined to the stream)
// end the decode naming the first, as a change of AAC configuration does; fewer are damage.
#pragma once

#include <string>
#include <vector>

#include "mp4_reader.h"

namespace vekdemo {

struct DecodeRequest {
  std::string render = "binaural";  // binaural, loudspeakers, ambisonics or decomposition
  std::string layout = "5.0";       // loudspeakers: the output layout's name
  int order = 1;                    // ambisonics: 1 to 4, (order + 1)^2 channels (ACN, SN3D)
  double yawDeg = 0, pitchDeg = 0, rollDeg = 0;  // binaural: listener orientation, DEGREES
  std::string track;                // "" (from the configuration), spatial, loudspeaker or foa
};

struct DecodeSummary {
  std::string trackType;     // "spatial", "loudspeaker" or "ambisonic"
  int sampleRate = 0;        // Hz
  int outputChannels = 0;
  long frames = 0;           // coded frames decoded
  long failedFrames = 0;      // written as silence
  long lostSpans = 0;         // damaged spans of unknown length, skipped
  long samplesPerChannel = 0;  // written to the WAV
  long long codedBytes = 0;  // of the frames decoded
  int delay = 0;             // samples, getTrackInfo(-1), taken off the start
  int joinFrame = -1;        // first frame after which the renderer ran (-1: never)
  int flushResult = 0;
  std::vector<float> pcm;    // with keepPcm: the whole output, interleaved
};

// The outputs each track kind is rendered to, as the usage and the README print it.
extern const char kRenderTable[];

// Checks the render, layout, order and track names; false with the option at fault in `option`
// (such as "--layout") and what it takes in `accepts`.
bool CheckDecodeRequest(const DecodeRequest& request, std::string& option, std::string& accepts);

// Decodes the stream of `reader` (opened, nothing read yet) into a float WAV at outPath (written
// as a partial file of its own, renamed when complete). Prints the track type, rate, the frames
// (each once: decoded, failed, not written) and the silence for gaps, render and delay, and a line
// per run of failed frames and per gap, to stdout. Returns kExitSuccess, after a warning
// on stderr naming the failed frames when any frame was concealed (and the reader's edit-list and
// cut-file warnings, its note on the track decoded of a file of several, a note that the track is
// decoded without spatial metadata where no track of the file announces it and no --track names
// its kind, and for an ADTS stream the warning that the encoder's delay is in); kExitFailure after
// printing "COMMAND: reason" (a refused set-up, an unwritable file, a stream that cannot be read
// on, no frame that decoded, a spatial track without metadata, a change of metadata
// configuration, a presentation without a sample): no WAV is left then.
int DecodeToWav(const char* command, CodedReader& reader, const DecodeRequest& request, const std::string& outPath,
                DecodeSummary& summary, bool keepPcm = false);

}  // namespace vekdemo
