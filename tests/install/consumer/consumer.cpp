// A host program built against an installed SDK: it loads the bundled tuning document, encodes a
// few frames of a test capture through the example AAC host codec, sets up a decoder, and calls
// every entry point that both libraries export, printing what it got. Built once with each link
// order of the two libraries, the outputs must agree: a call of a name that both libraries export
// reaches the copy of the library linked first, so only names whose copies hold no state of their
// library may be in both. Each library's loggers are its own.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "aac_encoder_adapter.h"
#include "vekaudiocodec/audio_meta_attributes.h"
#include "vekaudiocodec/channel_layout.h"
#include "vekaudiocodec/kubc.h"
#include "vekaudiocodec/logger.h"
#include "vekaudiodecoder/multi_track_decoder.h"
#include "vekaudioencoder/tuning.h"
#include "vekaudioencoder/vr_audio_encoder.h"
#include "vekaudioformat/sample_format_scaler.h"
#include "vrprocessor/control_factory.h"
#include "vrprocessor/metadata.h"
#include "vrprocessor/processor_engine.h"
#include "vrprocessor/processor_factory.h"

namespace {

// 64-bit FNV-1a. Passing an earlier result as hash carries the sum on, so several buffers hash as
// if they were one; main chains its coded frames this way. With size 0 the data pointer is not
// read and hash comes back unchanged.
uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1; the
  // unsigned product wraps modulo 2^64.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// The info-level lines of one library.
struct LineLog : vekaudiocodec::Logger {
  std::vector<std::string> lines;
  // The text is copied into a string, so the library's pointer need not outlive the call. The
  // level is dropped; what arrives here depends on the level given at registration.
  void log(vekaudiocodec::LoggerLevel, const char* text) override { lines.emplace_back(text); }
  void print(const char* library) const {
    std::printf("%s log: %zu lines\n", library, lines.size());
    for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
  }
  // Counts matching lines, not occurrences: a line that holds the text twice adds one.
  int count(const char* text) const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [text](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }
};

// Which of the control interfaces the holder's processor offers, and which of them it has
// created, as strings of 0 and 1.
template <class H, class... I>
std::string Controls(const H* holder) {
  // The comma folds run left to right, so character i of both strings belongs to the i-th
  // interface of the pack. An offered but not yet created control shows as 1 in the first string
  // and 0 in the second at the same place.
  std::string offered, created;
  ((offered += vrprocessor::ControlFactory::SupportControl<I, H>(holder) ? '1' : '0'), ...);
  ((created += vrprocessor::ControlFactory::GetControl<I, H>(holder) ? '1' : '0'), ...);
  return offered + " " + created;
}

// Fixes one list of 17 interfaces for every kind of holder, so the strings of the mixer, the
// stream and the engine can be compared digit by digit.
template <class H>
std::string AllControls(const H* holder) {
  using namespace vrprocessor;
  // H is named explicitly because it comes before the pack; the interfaces then fill I. Their
  // order sets the digit positions, so reordering them changes the printed output.
  return Controls<H, IInputChannelControl, IOutputChannelControl, IInputSpatialControl, ISourceOrientationControl,
                  ISourceFlipControl, IDecompositionControl, IListenerControl, IAgcControl, IAnalysisMetadataControl,
                  ISynthesisMetadataControl, IFocusControl, IVbapControl, IGainEstimationControl, IHpFilterControl,
                  IWindNoiseControl, ICustomControl, ISourceLocalizationControl>(holder);
}

// The data-stream editor on one coded frame: a payload in, out again, and the frame re-framed.
void EditFrame(const std::vector<uint8_t>& frame) {
  KUBC_Options options;
  KUBC_OptionsSetDefaults(&options);
  options.inputFormat = 2;
  options.outputFormat = 2;
  options.sampleRateCode = KUBC_GetSampleRate(48000);
  // The 64 spare bytes give the edited and the re-framed output room to grow beyond the coded
  // frame. The frame itself is const, so the calls work on the copy in.
  std::vector<uint8_t> in(frame), edited(frame.size() + 64), back(frame.size() + 64), adts(frame.size() + 64);
  // Four characters without a terminating zero, which is why the payload is printed below with an
  // explicit length.
  uint8_t payload[] = {'h', 'o', 's', 't'};
  uint8_t tag = 9;
  KUBC_Result result{};
  // Each buffer is set up as pointer, size and a used count that starts at 0; after a call the
  // used count of an output tells how many bytes it holds.
  KUBC_Buffer input{in.data(), in.size(), 0}, item{payload, sizeof payload, 0};
  KUBC_Buffer output{edited.data(), edited.size(), 0};
  KUBC_InsertDataStream(&options, &result, &input, &item, &tag, 1, &output);
  std::printf("kubc rate code %u insert %d: %" PRIu64 " -> %" PRIu64 " bytes\n", options.sampleRateCode,
              result.apiCode, input.used, output.used);
  uint8_t found[8] = {};
  // The size is what the insertion wrote, not the size of edited, so the unused tail of that
  // vector is never taken for stream data.
  KUBC_Buffer edits{edited.data(), output.used, 0}, got{found, sizeof found, 0};
  KUBC_GetDataStream(&options, &result, &edits, &got, &tag, 1);
  std::printf("kubc get %d: %.*s\n", result.apiCode, static_cast<int>(got.used), reinterpret_cast<char*>(found));
  // Both buffers serve a second time, edits as input and got as the place for the removed payload,
  // so their counts go back to 0 as when they were set up.
  edits.used = 0;
  got.used = 0;
  KUBC_Buffer removed{back.data(), back.size(), 0};
  KUBC_RemoveDataStream(&options, &result, &edits, &got, &tag, 1, &removed);
  // The last figure is 1 only if insertion followed by removal gives back the same length and the
  // same bytes.
  std::printf("kubc remove %d: %" PRIu64 " bytes, the frame again %d\n", result.apiCode, removed.used,
              removed.used == frame.size() && std::equal(frame.begin(), frame.end(), back.begin()) ? 1 : 0);
  options.outputFormat = 0;
  // Starts again from the copy of the untouched frame, not from the edited one, so this result
  // does not depend on the insertion or the removal.
  KUBC_Buffer raw{in.data(), in.size(), 0}, framed{adts.data(), adts.size(), 0};
  KUBC_ConvertStream(&options, &result, &raw, &framed);
  std::printf("kubc convert %d: %" PRIu64 " bytes ADTS\n", result.apiCode, framed.used);
}

// Exercises the channel layout table, the loudspeaker configuration and the ambisonics reordering.
// Results are printed rather than checked, so a failed lookup shows as a fallback value in the
// text.
void Layouts() {
  const ISOChannelLayout* row = iso_find_layout("5.1", 6);
  std::printf("layout %s %d channels, LFE %d\n", row ? row->name : "(none)", row ? row->channels : 0,
              row ? row->lfeIndex : -2);
  uint8_t payload[ISO_CHNL_MAX_PAYLOAD_BYTES];
  const int bytes = iso_chnl_create(payload, "7.0", 7, false);
  // A zero or negative result is hashed as length 0, which prints the hash's start value; a
  // negative int cast straight to size_t would become a huge length.
  std::printf("chnl %d bytes %016" PRIx64 "\n", bytes, Fnv1a(payload, static_cast<size_t>(bytes > 0 ? bytes : 0)));

  const ISOChannelLayout query = {"5.1", 6, nullptr, -1, 0};
  vekaudiocodec::AudioCodecError error = 0;
  vrprocessor::LoudspeakerConfig speakers = vraudio::SetLoudSpeakerConfig(&query, error);
  double azimuth = 0, elevation = 0;
  // Starts as Object, so a call that leaves it alone shows up in the printed kind.
  vrprocessor::ChannelMetadata kind = vrprocessor::ChannelMetadata::Object;
  speakers.GetLoudspeakerPosition(1, azimuth, elevation);
  speakers.GetChannelMetadata(3, kind);
  std::printf("speakers %d: %d channels, %d LFE, 1 at %.0f %.0f, 3 of kind %d, positions %d, LFE check %d\n", error,
              speakers.ChannelCount(), speakers.LFEChannelCount(), azimuth, elevation, static_cast<int>(kind),
              speakers.ValidatePositions(), speakers.ValidateLFECount(0));
  vrprocessor::LoudspeakerConfig copy(speakers);
  // From here copy is a moved-from object. It is not read again until it has been assigned a new
  // value below.
  vrprocessor::LoudspeakerConfig moved(std::move(copy));
  vrprocessor::LoudspeakerConfig other(2);
  other.SetChannelCount(3);
  other.SetLoudspeakerPosition(0, 45, 0);
  other.SetChannelMetadata(2, vrprocessor::ChannelMetadata::Lfe);
  // Compared while other is still the hand-made three-channel set-up, then again after the
  // assignment. The second and third comparisons are against speakers, the source of the whole
  // chain of copy, move and assignment, so a field lost on the way would show there.
  const bool equalBefore = other == moved;
  other = moved;
  const bool equalAfter = other == speakers;
  copy = std::move(other);
  std::printf("speakers copied %d %d %d\n", equalBefore ? 1 : 0, equalAfter ? 1 : 0, copy == speakers ? 1 : 0);

  // First-order ambisonics: channel order of the stored files and of the engine.
  float interleaved[8] = {0, 1, 2, 3, 10, 11, 12, 13};
  float w[2], y[2], z[2], x[2];
  float* planar[4] = {w, y, z, x};
  const bool split = vraudio::ambisonics4YoutubeDeinterleave(planar, interleaved, 4, 2);
  // Takes no planar buffers: it reorders the interleaved array in place.
  vraudio::ambisonics4YoutubeInterleave(4, 2, interleaved);
  std::printf("ambisonics %d: %.0f %.0f %.0f %.0f, interleaved %.0f %.0f %.0f %.0f\n", split ? 1 : 0, w[0], y[0], z[0],
              x[0], interleaved[0], interleaved[1], interleaved[2], interleaved[3]);
}

void Formats() {
  // One value inside the range, one at negative full scale and one beyond it, so the output also
  // shows how an input above 1.0 is converted.
  const float in[3] = {0.5f, -1.0f, 2.0f};
  int16_t out[3] = {};
  const vekaudioformat::SampleFormatScaler scaler(vekaudiocodec::kSampleFormatFloat, vekaudiocodec::kSampleFormatInt16);
  // The pointers are byte pointers, but the count is 3 samples, not bytes.
  const bool ok = scaler.convert(reinterpret_cast<const uint8_t*>(in), reinterpret_cast<uint8_t*>(out), 3);
  std::printf("scaler %d: %d %d %d, %zu bytes per 24-bit sample\n", ok ? 1 : 0, out[0], out[1], out[2],
              vekaudioformat::SampleFormatScaler::getBufferSize(vekaudiocodec::kSampleFormatInt24));

  vekaudiocodec::VekAudioMetaAttributes a, b;
  a.setInt32Data("version", 0);
  a.setString("note", "a");
  b.copyContent(a);
  b.setInt32Data("binaural", 2);
  // Before the swap b holds the copied "version" and "note" plus "binaural"; afterwards a holds
  // those three and b the original two. That is why "binaural" is asked of a and "version" of b.
  a.swapContent(b);
  int version = -1, binaural = -1;
  const bool hasBinaural = a.getInt32Data("binaural", binaural);
  // Locks b only once it has its final content. The refused write of 5 is followed by a read of
  // "version", which would expose a write that was reported as refused but still took effect.
  b.setReadOnly();
  const bool refused = !b.setInt32Data("version", 5);
  b.getInt32Data("version", version);
  a.clear();
  std::printf("attributes %d %d %d %s %d %d\n", hasBinaural ? binaural : -1, refused ? 1 : 0, version,
              b.getString("note") ? b.getString("note") : "(none)", b.isReadOnly() ? 1 : 0,
              a.getString("note") ? 1 : 0);
}

void Metadata() {
  namespace mc = vrprocessor::metadatacontrol;
  const float limits[4] = {400, 1600, 6400, 24000}, eq[4] = {1, 0.5f, 0.25f, 2}, az[2] = {0.5f, -0.5f},
              el[2] = {0, 0.1f}, r[2] = {0.05f, 0.05f};
  // Four bands match the four entries of limits and eq, and two microphones match the two entries
  // of az, el and r; the arrays that receive the results below have the same sizes.
  mc::StaticMetadata meta(4, 1, 2);
  meta.SetFreqBandHighLimits(limits);
  meta.SetDirectAndAmbientEq(eq, limits);
  meta.SetMicPositionsSpherical(az, el, r);
  meta.SetMicPositionIndex({3, 4});
  float got[4], got2[4], x[2], y[2], z[2];
  meta.GetFreqBandHighLimits(got);
  meta.GetDirectAndAmbientEq(got2, got);
  meta.GetMicPositionsCartesian(x, y, z);
  // A round trip: the Cartesian positions just read are set again and read back as angles and
  // radius into the same arrays. The printed x, y and z of microphone 1 are therefore azimuth,
  // elevation and radius, near -0.50, 0.10 and 0.050.
  meta.SetMicPositionsCartesian(x, y, z);
  meta.GetMicPositionsSpherical(x, y, z);
  mc::StaticFocusMetadata focus(4);
  focus.SetFreqBandHighLimits(std::vector<float>(limits, limits + 4));
  // The single-band setters come after the ones that fill all bands, which would otherwise
  // overwrite them. Band 2 goes from 6400 to 12000, and band 1 gets gain 2.0 while the others keep
  // 0.5.
  focus.SetFreqBandHighLimits(12000, 2);
  focus.SetGains(0.5f);
  focus.SetGains(2.0f, 1);
  std::printf("static %.0f %.2f, mic %.2f %.2f %.3f, focus %.0f %.1f %.1f\n", got[3], got2[1], x[1], y[1], z[1],
              focus.GetFreqBandHighLimits()[2], focus.GetGains()[0], focus.GetGains()[1]);

  mc::DynamicMetadata frame(4, 1);
  frame.SetEnergyBands(eq);
  const float ratio[4] = {1, 0.75f, 0.5f, 0.25f};
  // limits and eq serve here just as distinct numbers: read back, a[3] is 24000, e[1] is 0.5 and
  // q[2] is 0.5.
  frame.GetDirectionMetadata(0)->SetMetadata(limits, eq, ratio);
  float a[4], e[4], q[4];
  // The cast selects the const overload of GetDirectionMetadata; the call above used the non-const
  // one.
  static_cast<const mc::DynamicMetadata&>(frame).GetDirectionMetadata(0)->GetMetadata(a, e, q);
  std::vector<mc::DirectionMetadata> directions(2, mc::DirectionMetadata(4));
  std::vector<mc::DirectionMetadata> copied(directions);
  // Copies frame before its focus metadata is set, so these copies do not carry byParams.
  std::vector<mc::DynamicMetadata> frames(2, frame);
  vrprocessor::FocusParams params{};
  mc::DynamicFocusMetadata byParams(params);
  mc::DynamicFocusMetadata byMode(10, 0, 60, 30, 6, vrprocessor::FocusMode{});
  mc::DynamicFocusMetadata byOutput(20, 0, 90, 45, 3, vrprocessor::OutputMode{});
  // Replaces all the values given to the constructor, so the azimuth read back below is 30, not
  // 20.
  byOutput.SetFocusParams(30, 5, 120, 60, 9, vrprocessor::FocusMode{}, vrprocessor::OutputMode{});
  float fa, fe, fw, fh, fg;
  vrprocessor::FocusMode mode;
  vrprocessor::OutputMode output;
  byMode.GetFocusParams(fa, fe, fw, fh, fg, mode);
  // Kept because the next GetFocusParams writes into the same fa.
  const float firstAzimuth = fa;
  byOutput.GetFocusParams(fa, fe, fw, fh, fg, mode, output);
  frame.SetDynamicFocusMetadata(byParams);
  std::printf("dynamic %.0f %.2f %.2f, %zu %zu %zu, focus %.0f %.0f %.0f\n", a[3], e[1], q[2], copied.size(),
              frames[1].GetEnergyBands().size(), static_cast<size_t>(frames[1].Directions()), firstAzimuth, fa,
              fg);
}

// The processing engine (the encoder library's): a phone analysis of the bundled document's
// "phone4mic", one block of silence.
void Engine() {
  std::printf("processors %d, %s\n", vrprocessor::VRProcessorInit() ? 1 : 0,
              vrprocessor::ProcessorFactory::VersionString());
  vrprocessor::ProcessorFactory factory;
  std::unique_ptr<vrprocessor::IProcessor> mixer(factory.CreateProcessor(vrprocessor::ProcessorType::MixerProcessor));
  std::printf("mixer %d, controls %s\n", mixer ? 1 : 0, AllControls(mixer.get()).c_str());

  vrprocessor::ProcessorConfig config, other;
  config.inputChannels = 4;
  config.outputChannels = 2;
  config.frameSize = 1024;
  config.sampleRate = 48000;
  config.device = "phone4mic";
  other = config;
  // The two configurations differ in the device name alone, so the inequality rests on that field.
  other.device = "phone3mic";
  std::printf("configs %d %d\n", config == config ? 1 : 0, config != other ? 1 : 0);
  std::unique_ptr<vrprocessor::IEngineStream> stream = vrprocessor::MakeEngineStream();
  // 99 marks a step that was not run, here and in the two statuses below.
  const unsigned streamStatus = stream ? stream->Init(vrprocessor::ProcessorType::MicAnalysisProcessorMobile, config) : 99;
  // The outputs start at 1.0 while the input is silence, so a block that never writes its output
  // hashes differently from one that writes zeros.
  std::vector<std::vector<float>> inputs(4, std::vector<float>(1024, 0.0f)), outputs(2, std::vector<float>(1024, 1.0f));
  const float* in[4] = {inputs[0].data(), inputs[1].data(), inputs[2].data(), inputs[3].data()};
  float* out[2] = {outputs[0].data(), outputs[1].data()};
  if (stream) stream->SetInputBuffer(in);
  std::unique_ptr<vrprocessor::IProcessorEngine> engine = vrprocessor::MakeProcessorEngine();
  vrprocessor::ProcessorEngineConfig engineConfig;
  engineConfig.channels = 2;
  engineConfig.frameSize = 1024;
  engineConfig.sampleRate = 48000;
  // Plain pointers without ownership. stream is declared before engine, so it is destroyed after
  // it and outlives the engine that was given its address.
  std::vector<vrprocessor::IEngineStream*> streams{stream.get()};
  const unsigned engineStatus = engine && stream ? engine->Init(engineConfig, streams) : 99;
  unsigned processStatus = 99;
  // Status 0 also proves that engine and stream exist, since a missing one gives 99.
  if (engineStatus == 0) {
    engine->SetOutputBuffer(out);
    processStatus = engine->Process();
  }
  std::printf("phone analysis %u, engine %u, block %u, output %016" PRIx64 "\n", streamStatus, engineStatus,
              processStatus, Fnv1a(outputs[0].data(), outputs[0].size() * sizeof(float)));
  std::printf("stream controls %s, engine controls %s\n", AllControls(stream.get()).c_str(),
              AllControls(engine.get()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer TUNING.json\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  // A file that cannot be opened is not reported here: the text stays empty, and the failure shows
  // in the printed result of loading the tuning.
  text << in.rdbuf();
  const std::string tuning = text.str();
  // Registered by reference, so both must live until removeLogger. They are registered before the
  // tuning is loaded, so that messages from loading can be caught as well.
  LineLog encoderLog, decoderLog;
  vekaudioencoder::registerLogger(encoderLog, vekaudiocodec::kLoggerLevelInfo);
  vekaudiodecoder::registerLogger(decoderLog, vekaudiocodec::kLoggerLevelInfo);
  std::printf("encoder %s\n", vekaudioencoder::VekAudioEncoder::version());
  std::printf("decoder %s\n", vekaudiodecoder::VekAudioMultiTrackDecoder::version());
  std::printf("tuning %d\n", vekaudioencoder::loadTuningDocument(tuning.data(), tuning.size()) ? 1 : 0);

  vekaudioencoder::VekAudioEncoder* encoder = vekaudioencoder::VekAudioEncoder::create("vekaudio");
  vekhost::AacEncoderAdapter aac;
  vekaudioencoder::VekAudioEncoderInitConfig init{};
  init.inputChannels = 4;
  init.inputFormat = vekaudiocodec::kSampleFormatFloat;
  init.sampleRate = 48000;
  init.outputChannels = 2;
  init.outputFormat = vekaudiocodec::kSampleFormatNone;
  init.deviceName = "phone4mic";
  vekaudioencoder::VekAudioEncoderCodecConfig codec{};
  vekaudioencoder::VekAudioEncoderConfig config{};
  // config points to init and codec, which must stay alive while it is used. It also carries the
  // answer: frame length, delay and codec configuration are read from it after init.
  config.initConfig = &init;
  config.codecConfig = &codec;
  // -100 stands for an encoder that could not be created, so rc of 0 guarantees a valid pointer in
  // the loop below.
  const int rc = encoder ? encoder->init(config, &aac) : -100;
  std::printf("init %d frame %d delay %d config %u\n", rc, config.frameLength, config.totalDelay,
              config.codecConfigLength);

  uint64_t hash = Fnv1a(nullptr, 0);
  std::vector<uint8_t> lastFrame;
  if (rc == 0) {
    std::vector<float> pcm(static_cast<size_t>(config.frameLength) * 4);
    for (int frame = 0; frame < 4; ++frame) {
      // i runs over interleaved samples, so i % 4 is the channel and scales its frequency by 1 to
      // 4. Adding pcm.size() * frame continues the phase across calls: with 1024 samples per
      // channel, the second call starts at 4096.
      for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i + pcm.size() * frame) * (1 + i % 4)));
      vekaudiocodec::AudioDataContainer out{};
      const int erc = encoder->encode(reinterpret_cast<const uint8_t*>(pcm.data()), out);
      std::printf("encode %d bytes %u\n", erc, out.frame.size);
      if (out.frame.data) {
        hash = Fnv1a(out.frame.data, out.frame.size, hash);
        // The bytes are copied because out ends with this iteration and the encoder is destroyed
        // before EditFrame uses the last frame.
        lastFrame.assign(out.frame.data, out.frame.data + out.frame.size);
      }
    }
  }
  std::printf("coded %016" PRIx64 "\n", hash);
  vekaudioencoder::VekAudioEncoder::destroy(encoder);

  // One refusal from each library, each logged by that library only.
  vekaudioencoder::VekAudioEncoder* unknown = vekaudioencoder::VekAudioEncoder::create("vekaudio");
  // init is reused with two fields changed; the first encoder is already destroyed, so the change
  // cannot reach it.
  init.deviceName = "no-such-device";
  init.outputFormat = vekaudiocodec::kSampleFormatFloat;  // no host codec
  vekaudioencoder::VekAudioEncoderConfig refused{};
  refused.initConfig = &init;
  refused.codecConfig = &codec;
  std::printf("unknown device init %d\n", unknown ? unknown->init(refused, nullptr) : -100);
  vekaudioencoder::VekAudioEncoder::destroy(unknown);

  vekaudiodecoder::VekAudioMultiTrackDecoder* decoder = vekaudiodecoder::VekAudioMultiTrackDecoder::create();
  std::printf("decoder created %d\n", decoder != nullptr ? 1 : 0);
  const uint8_t stereo[6] = {0x00, 0x00, 0xBB, 0x80, 0x00, 0x02};
  vekaudiodecoder::VekAudioMultiTrackDecoderConfig track{};
  track.type = vekaudiodecoder::kTrackTypeLoudspeaker;
  track.format = vekaudiocodec::kSampleFormatFloat;
  track.csd.frame.data = stereo;
  track.csd.frame.size = sizeof stereo;
  const vekaudiodecoder::VekAudioDecoderMixerConfig threeChannels = {3, 3, nullptr, nullptr, "binaural"};
  std::printf("binaural to 3 channels %d\n", decoder ? decoder->addTrack(track, threeChannels, nullptr) : -100);
  vekaudiodecoder::VekAudioMultiTrackDecoder::destroy(decoder);
  // Both loggers are removed before their lines are printed, and what the later sections log does
  // not reach them.
  vekaudioencoder::removeLogger(encoderLog);
  vekaudiodecoder::removeLogger(decoderLog);
  encoderLog.print("encoder");
  decoderLog.print("decoder");
  // Each library's refusal, in its own logger and not in the other's.
  const char* encoderRefusal = "no-such-device";
  const char* decoderRefusal = "takes 2 output channels, got 3";
  // With separate loggers the first and third counts are nonzero and the second and fourth are 0.
  std::printf("loggers: encoder %d %d, decoder %d %d\n", encoderLog.count(encoderRefusal),
              encoderLog.count(decoderRefusal), decoderLog.count(decoderRefusal), decoderLog.count(encoderRefusal));

  if (!lastFrame.empty()) EditFrame(lastFrame);
  Layouts();
  Formats();
  Metadata();
  Engine();
  // Returned even when a step above failed: the verdict lies in the printed text, compared between
  // the link orders, not in the exit code.
  return 0;
}
