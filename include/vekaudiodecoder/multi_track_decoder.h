// The decoder library's entry surface: the multi-track decoder, two helpers that inspect
// codec-specific data before a decoder exists, logger registration and the library version.
//
//   namespace vad = vekaudiodecoder;
//   vad::VekAudioMultiTrackDecoder* dec = vad::VekAudioMultiTrackDecoder::create();
//   vad::VekAudioDecoderMixerConfig mixer = {3, 2, nullptr, nullptr, "binaural"};
//   dec->addTrack(track, mixer, hostDecoder);        // per track (at most 2); hostDecoder null for PCM
//   dec->init(mixer);
//   vad::AudioFrameInfo out;
//   per frame:
//     const vad::VekAudioDecoderDynamicData* inputs[] = {&frame0};   // one per track, in track order
//     dec->decode(inputs, out);                      // out.pcm: out.samples interleaved samples
//   dec->flush();
//   vad::VekAudioMultiTrackDecoder::destroy(dec);
//
// Tracks: a loudspeaker-layout track (TrackType 0), a spatial track (1: transport channels and
// spatial metadata) or a first-order ambisonic track (2), each either coded (a host AudioDecoder,
// format 0, csd the codec configuration) or raw PCM (format 1, 2 or 3, csd the 6-byte description:
// sample rate in Hz as a big-endian uint32, channel count as a big-endian uint16). A spatial
// track's metadata configuration is either given up front (csd.metaCount 1, csd.meta[0] with its
// metadata version) or travels with the frames (csd.metaCount 0): inside the coded frames, or in
// meta[0] of each raw frame. Such a track starts at its first frame that carries metadata; until
// every track has started, decode returns silence of the full frame length. A track that has had
// one second of frames without metadata before it started (47 frames of 1024 samples at 48 kHz)
// logs one info line, once, that names it and what it waits for: a plain AAC or an ambisonic
// stream added as a spatial track carries none and never starts, and decode goes on returning
// silence.
//
// Tracks are decoded at 48000 Hz, and the output runs at 48000 Hz (AudioFrameInfo::sampleRate).
// A track of another rate (the host decoder's answer, or the raw description's) is refused with
// -4 and one info line that names its rate: by addTrack, or, for a spatial track whose metadata
// configuration travels with the frames, by decode from its first frame with metadata on.
//
// Per frame, a track's input holds one coded frame or the interleaved PCM of one frame in its
// format: 512 samples per channel for raw loudspeaker and ambisonic tracks, 1024 for raw spatial
// tracks, the metadata's frame length for an up-front version 0 track (more bytes are ignored).
// It also holds the metadata items its kind needs: one per frame for a raw in-band track, one
// per frame (version 1) or one per engine frame (version 0) for an up-front track, none for a
// coded in-band track. getTrackInfo(k).frameLength gives the samples per channel of track k.
//
// Results are vekaudiocodec::AudioCodecError codes (0 success, negative failure); no exception
// leaves the library. Memory: addTrack and init allocate everything but the renderer of a spatial
// track whose metadata configuration travels in-band, which can only be built from that
// configuration: the decode of the track's first frame with metadata builds it. For the files
// of the encoder library that decode allocates 310 blocks (195 kB from a camera-type device's
// capture, 342 kB from a phone's) and takes about 0.6 ms where a frame otherwise takes 50 us
// (x86-64, 2 channels to "binaural"), and it logs 9 info lines on the configuration ("Meta
// reader v1: bands: 32" and the like), which reach the host's loggers on the thread that calls
// decode. So start such a track off the audio thread: decode its first frames on the loading
// thread until getControl(-1) is not null (the README's section on the decoder library shows
// how). Frames without metadata before the start allocate nothing, and once every track has
// started no decode allocates, on any thread: an audio thread that the host starts anew costs
// nothing. (A start that fails, such as one from metadata of version 0, is tried again at each
// frame with metadata, and each try may allocate.)
// One thread at a time drives a decoder; the host serialises registerLogger and removeLogger.
#ifndef VEKAUDIODECODER_MULTI_TRACK_DECODER_H_
#define VEKAUDIODECODER_MULTI_TRACK_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "vekaudiocodec/audio_control.h"
#include "vekaudiocodec/codec_types.h"
#include "vekaudiocodec/export.h"
#include "vekaudiocodec/logger.h"
#include "vekaudiodecoder/audio_decoder.h"
#include "vekaudiodecoder/decoder_config.h"

namespace vekaudiodecoder {

// One track's input for one frame: frame holds the coded frame (coded track) or interleaved PCM
// in the track's format (raw track); metaCount and meta the metadata items of the track kind.
struct VekAudioDecoderDynamicData : vekaudiocodec::AudioDataContainer {};

// The result of decode and getTrackInfo; every call clears the whole record before filling it.
struct VEK_API AudioFrameInfo {
  static constexpr size_t kRecordBytes = 136;

  const uint8_t* pcm;   // decode: the interleaved output in the output format, owned by the decoder
  int32_t samples;      // decode: samples written, all channels together (frames x channels)
  int16_t channels;     // channel count
  int32_t sampleRate;   // Hz
  int32_t frameLength;  // getTrackInfo of one track: samples per channel in one input frame
  int32_t delay;        // samples
  uint8_t reserved[kRecordBytes - sizeof(const uint8_t*) - 5 * sizeof(int32_t)];  // cleared, never set
};
static_assert(sizeof(AudioFrameInfo) == AudioFrameInfo::kRecordBytes, "AudioFrameInfo is a 136-byte record");

class VEK_API VekAudioMultiTrackDecoder {
 public:
  // A new decoder owned by the caller; null when memory runs out.
  static VekAudioMultiTrackDecoder* create();
  // Destroys `decoder`; null does nothing.
  // The form to call: it takes null, which the member destroy() cannot (no member function can
  // be called through a null pointer).
  static void destroy(VekAudioMultiTrackDecoder* decoder);
  // "VekAudioSDK-3.6.0-HEAD-31182676".
  static const char* version();

  // Deletes this decoder with everything it owns (the host decoders stay the host's); prefer the
  // static destroy(decoder).
  virtual void destroy() = 0;
  // Adds one track, numbered from 0 in the order added; hostDecoder (borrowed until destroy) is
  // null for raw PCM. The records are copied. Codes: -1 no memory; -3 the host decoder's init
  // failed; -4 after init, or a renderer refused the track (a rate other than 48000 Hz, a channel
  // count the renderer of its kind does not take: a spatial track's two channels added as an
  // ambisonic track); -9 an unregistered track type, bad
  // csd or metadata items, a third track, a render mode that does not fit the output channel
  // count ("binaural" 2, "decomposition" 4, "ambisonics" 1, 4, 9, 16 or 25), an input frame that
  // is not a whole number of engine frames; -10 a host codec without
  // a metadata carriage or validation row, or a host answer out of range (channels 1 to 64, rate
  // above 0, frame length 1 to 8192); -11 a track or output format that is not allowed; -12 an
  // unusable output layout ("loudspeakers": no layout of that name and channel count, or
  // positions that cannot be panned); -16, -18, -20 faults of a spatial track's metadata
  // configuration; -19 a render mode the track kind cannot render. The output is checked here,
  // also for a spatial track that starts with its first in-band metadata. A failed call leaves
  // no track behind.
  virtual int addTrack(const VekAudioMultiTrackDecoderConfig& track, const VekAudioDecoderMixerConfig& mixer,
                       AudioDecoder* hostDecoder) = 0;
  // Prepares the output after every track is added, with the same mixer record (its texts and
  // layout are copied). Codes: -4 already initialised, no tracks, or the engine refuses; -9 a
  // render mode that does not fit the channel count, a record that differs from the one the
  // tracks were added with, or tracks whose frame grids differ; -11 an output format not
  // allowed; -12 an unusable output layout; -1 no memory. A failed init drops every track, and tracks may be added again.
  virtual int init(const VekAudioDecoderMixerConfig& mixer) = 0;
  // index -1: the decoder output (sampleRate, channels, delay; -4 before init); 0 and up: one
  // track (sampleRate, channels, frameLength and delay); -9 for any other index.
  // delay: the samples by which the output lags the input, the host decoders' delays included
  // (the output's is the largest track's). It holds from init on, with one exception: a spatial
  // track whose metadata configuration travels in-band, rendered to "binaural" or
  // "decomposition", lags by its metadata's engine frame (512 samples for camera-type captures,
  // 1024 for phones), which the decoder learns with the track's first metadata. Until that track
  // has started (getControl(-1) not null after a decode), delay counts its host decoder's delay
  // alone: read it again then. To "loudspeakers" (512) and "ambisonics" (1536) the render mode
  // fixes the lag, and init gives it.
  virtual int getTrackInfo(long index, AudioFrameInfo& info) = 0;
  // Decodes one frame of every track; inputs holds one pointer per track, in track order.
  // Codes: -4 before init, or the renderers failed the frame; -9 null inputs or entry, an empty
  // or short frame, a wrong metadata item count, an up-front metadata item without data (damaged
  // metadata, below), tracks whose frame grids differ (found when the
  // last in-band track starts); -5 a host decoder failed the frame; -16, -17 metadata faults
  // (an in-band track whose metadata is not version 1 fails every frame with metadata with -16
  // and never starts), and the other codes of addTrack when an in-band track starts (a track
  // that cannot start logs each cause once, not on every frame); -23 the
  // metadata could not be extracted. A track whose audio or in-band metadata cannot be taken ends
  // the frame. Damaged metadata of a track that is rendered costs that track its current frame
  // (its metadata group) only: the other tracks render the frame as usual and every track reads
  // the next frame from the start of its group. A failed call leaves the output buffer as it was.
  // The items of inputs are read during the call only.
  virtual int decode(const VekAudioDecoderDynamicData* const* inputs, AudioFrameInfo& out) = 0;
  // Ends the stream: flushes every track and the renderers. The first non-zero code: -4 before
  // init; -5 a host decoder's flush failed, or a loudspeaker or ambisonic renderer cannot flush.
  virtual int flush() = 0;
  // Negative index: the control of the whole decoder, which sets every track's control at once
  // ("agcC", "choC", "lisC"); 0 and up: one track's control. Null before init, and while any
  // track (for the whole decoder) or that track has not started. Owned by the decoder.
  //
  // Head tracking ("lisC", vekaudiocodec/audio_control.h): the listener's orientation set here
  // takes effect at the next decode, which renders its whole frame with it. decode renders whole
  // frames only (1024 samples per channel for an AAC track), so a host whose audio callback takes
  // 256 or 480 samples keeps a FIFO between decode and the callback, and a new yaw waits for the
  // next decode: up to a frame (21.3 ms) and what the FIFO holds. With the yaw set before every
  // decode, times counted from the first decode with the new yaw:
  // - A spatial track's binaural renderer smooths the covariances it renders, and with them the
  //   direction, by a fixed factor per engine frame (a time constant of about 74 ms, for phone
  //   and camera-type metadata alike), whatever the head's speed. After a jump of the head the
  //   image moves at once, is halfway after about 50 ms and within 5 degrees after about 230 ms.
  //   It trails a steady turn by about 22 degrees at 300 degrees/s and 60 degrees at 1000
  //   degrees/s, and is within 5 degrees of where the head stopped about 210 ms after a turn at
  //   300 degrees/s (270 ms after a whip at 1000 degrees/s).
  // - An ambisonic track follows faster: its rotation fades from the previous yaw to the new one
  //   over one 512-sample engine frame, so the image is within 5 degrees after that frame
  //   (11 ms), and it trails a steady turn by about 5 degrees at 300 degrees/s and 17 degrees at
  //   1000 degrees/s, mostly the wait for the next decode.
  virtual vekaudiocodec::AudioControl* getControl(long index) = 0;

  virtual ~VekAudioMultiTrackDecoder() = default;
};

// True when the codec configuration announces spatial metadata (for "aac": an AudioSpecificConfig
// with the "spaC" extension). False for a null name, null data or size 0.
VEK_API bool detectVekAudio(const char* codecName, const uint8_t* data, size_t size);
// Sets both outputs to -1, then reads an AAC-LC AudioSpecificConfig: true with the sample rate in
// Hz and the channel count written; false otherwise (also for null data or size 0).
VEK_API bool readCSD(const uint8_t* data, size_t size, int& sampleRate, int& channels);

// Adds a host logger for the levels set in mask (vekaudiocodec::LoggerLevel bits) to this
// library's registry: it receives the decoder library's messages (the encoder library has its own,
// vekaudioencoder::registerLogger). The logger stays borrowed until removeLogger. False only when
// memory runs out.
VEK_API bool registerLogger(const vekaudiocodec::Logger& logger, unsigned long mask);
// Removes the first registration of `logger`; false when it was not registered.
VEK_API bool removeLogger(const vekaudiocodec::Logger& logger);

}  // namespace vekaudiodecoder

#endif  // VEKAUDIODECODER_MULTI_TRACK_DECODER_H_
