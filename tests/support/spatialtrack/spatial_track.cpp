// Spatial track items through the encoder's metadata writers, and transport PCM.
#include "spatial_track.h"

#include <cmath>
#include <complex>
#include <memory>
#include <random>

#include "bandtables.h"
#include "fft.h"
#include "spac_bitstream_writer.h"
#include "spac_meta_writer.h"
#include "spac_metadata.h"
#include "vrprocessor/metadata.h"

namespace spatialtrack {

namespace mdc = vrprocessor::metadatacontrol;

namespace {

// Turns a track shape and its scenes into metadata items by filling the encoder's records and
// running them through its quantiser and bitstream writer, and synthesises microphone signals that
// fit a scene. MakeSpatialTrack checks the counts first, then builds one EncoderRecords, writes
// the configuration and refills the same records frame by frame. Transport does not use the
// writers; it shares the microphone index list, the band table and the scene order direction *
// bands + band with them. Scenes hold degrees, which become radians where the metadata or the
// trigonometry needs them.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;

// Returns false in every case, so a check can report and leave in one statement; error may be
// null.
bool Fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The index list a StaticMetadata takes: a two-microphone row is followed by a 0.
std::vector<unsigned char> IndexList(const TrackShape& shape) {
  std::vector<unsigned char> indices = shape.micIndices;
  // {12} becomes {12, 0}, while a list that already has two entries passes through unchanged.
  if (shape.mics == 2 && indices.size() == 1) indices.push_back(0);
  return indices;
}

// Band upper limits (Hz) of the shape's row for frameLength + 1 bins; zeros past the row.
std::vector<float> BandLimitsHz(const TrackShape& shape) {
  std::vector<float> row = getFreqBandLimitsHz(shape.row, shape.frameLength + 1);
  // The result has exactly shape.bands entries, so a longer table row is cut. bands must not be
  // negative here, or the cast would ask for a huge vector.
  std::vector<float> limits(static_cast<std::size_t>(shape.bands), 0.0f);
  for (std::size_t b = 0; b < limits.size() && b < row.size(); ++b) limits[b] = row[b];
  return limits;
}

// The writer is released through its own destroy() and not by delete, so unique_ptr needs this
// deleter.
struct WriterDeleter {
  void operator()(vraudio::SpacMetaBitstreamWriter* w) const {
    if (w) w->destroy();
  }
};

// The encoder's raw records over a StaticMetadata and a DynamicMetadata of the shape.
struct EncoderRecords {
  mdc::StaticMetadata sm;
  mdc::DynamicMetadata dm;
  // Both pointers stay null until createSpacBoxes fills them; MakeSpatialTrack tests them before
  // the first use.
  vraudio::SPACConfigBox* box = nullptr;
  vraudio::SPACSample* sample = nullptr;

  // Needs counts that MakeSpatialTrack has already checked. sm is filled completely before the
  // last statement hands it to convertStaticMetadata.
  explicit EncoderRecords(const TrackShape& s) : sm(s.bands, s.directions, s.mics), dm(s.bands, s.directions) {
    sm.bandHighLimits = BandLimitsHz(s);
    sm.ambientEq.assign(static_cast<std::size_t>(s.bands), 1.0f);
    sm.directEq.assign(static_cast<std::size_t>(s.bands), 1.0f);
    sm.SetMicPositionIndex(IndexList(s));
    sm.SetFreqBandIndex(static_cast<unsigned char>(s.row));
    sm.SetBinauralMode(s.binaural);
    mdc::StaticFocusMetadata focus(s.bands);
    // Reads sm.bandHighLimits, so it has to come after the limits are assigned above.
    focus.SetFreqBandHighLimits(sm.bandHighLimits);
    focus.SetGains(1.0f);
    sm.SetFocusStaticMetadata(focus);

    vraudio::SPACConfigBox templ{};
    templ.frameLength = static_cast<uint16_t>(s.frameLength);
    templ.directions = static_cast<uint16_t>(s.directions);
    templ.bands = static_cast<uint16_t>(s.bands);
    // One group holds all the microphones, so micsPerGroup[0] and micCount carry the same number.
    templ.micGroupCount = 1;
    templ.micsPerGroup[0] = static_cast<uint8_t>(s.mics);
    templ.micCount = static_cast<uint16_t>(s.mics);
    templ.subframes = static_cast<uint8_t>(s.subframes);
    if (vraudio::createSpacBoxes(&sample, &box, &templ, true)) vraudio::convertStaticMetadata(box, &sm);
  }
  // Runs on the early returns of MakeSpatialTrack too, so a refused track does not leak its
  // records.
  ~EncoderRecords() {
    vraudio::freeSpacConfigBox(box);
    vraudio::freeSpacSample(sample);
  }
  // A copy would hold the same two pointers and free them a second time.
  EncoderRecords(const EncoderRecords&) = delete;
  EncoderRecords& operator=(const EncoderRecords&) = delete;

  // Overwrites azimuth, elevation and ratio of each band, so no value of the previous frame
  // remains. The scene is indexed unchecked: with 32 bands, direction 1 and band 3 read entry 35.
  void SetScene(const Scene& scene, int bands) {
    for (int d = 0; d < dm.Directions(); ++d) {
      mdc::DirectionMetadata* dir = dm.GetDirectionMetadata(d);
      for (int b = 0; b < bands; ++b) {
        const BandDirection& e = scene[static_cast<std::size_t>(d * bands + b)];
        dir->azimuth[b] = static_cast<float>(e.azimuthDeg * kDegToRad);
        dir->elevation[b] = static_cast<float>(e.elevationDeg * kDegToRad);
        dir->ratio[b] = e.ratio;
      }
    }
  }
};

}  // namespace

// Everything but the version comes from the member initialisers of TrackShape.
TrackShape DefaultShape(unsigned long version) {
  TrackShape s;
  s.version = version;
  return s;
}

Scene UniformScene(const TrackShape& shape, float azimuthDeg, float elevationDeg, float ratio) {
  // A count below 1 gives an empty scene instead of a negative product cast to a huge size.
  const int n = shape.bands > 0 && shape.directions > 0 ? shape.bands * shape.directions : 0;
  return Scene(static_cast<std::size_t>(n), BandDirection{azimuthDeg, elevationDeg, ratio});
}

vekaudiocodec::CodecData SpatialTrack::configItem() const {
  vekaudiocodec::CodecData c;
  // data() of an empty vector need not be null, so the null is set explicitly.
  c.data = config.empty() ? nullptr : config.data();
  c.size = static_cast<uint32_t>(config.size());
  c.version = static_cast<int32_t>(version);
  return c;
}

vekaudiocodec::CodecData SpatialTrack::frameItem(std::size_t k) const {
  vekaudiocodec::CodecData c;
  // Set before the range check, so an empty item still carries the track's version.
  c.version = static_cast<int32_t>(version);
  if (k < frames.size() && !frames[k].empty()) {
    c.data = frames[k].data();
    c.size = static_cast<uint32_t>(frames[k].size());
  }
  return c;
}

bool MakeSpatialTrack(const TrackShape& shape, const std::vector<Scene>& scenes, int engineFrames, SpatialTrack& out,
                      std::string* error) {
  // Drops the items of an earlier call. A refusal further down can still leave a configuration and
  // some frames in out, so the contents are complete only when the result is true.
  out = SpatialTrack{};
  out.version = shape.version;
  if (shape.version > 1) return Fail(error, "metadata version must be 0 or 1");
  if (shape.bands < 1 || shape.directions < 1 || shape.mics < 1 || shape.frameLength < 1 || engineFrames < 0) {
    return Fail(error, "counts must be positive");
  }
  // subframes is tested against 1 before it divides, which rules out a division by zero. Three
  // frames in groups of 2 leave a remainder of 1 and are refused.
  if (shape.version == 1 && (shape.subframes < 1 || shape.subframes > 4 || engineFrames % shape.subframes != 0)) {
    return Fail(error, "version 1 needs 1 to 4 frames per group and whole groups");
  }
  // A single scene fits any frame count, also 0, which then yields a configuration and no frames.
  if (scenes.empty() || (scenes.size() != 1 && scenes.size() != static_cast<std::size_t>(engineFrames))) {
    return Fail(error, "one scene, or one per engine frame");
  }
  const std::size_t entries = static_cast<std::size_t>(shape.bands * shape.directions);
  for (const Scene& s : scenes) {
    // SetScene indexes scenes without a check and relies on this size.
    if (s.size() != entries) return Fail(error, "a scene needs directions x bands entries");
  }

  EncoderRecords rec(shape);
  if (!rec.box || !rec.sample) return Fail(error, "the records cannot be made for these counts");
  std::unique_ptr<vraudio::SpacMetaBitstreamWriter, WriterDeleter> writer(vraudio::SpacMetaBitstreamWriter::create(
      vraudio::EncodingMode::Spac, shape.version, static_cast<unsigned long>(shape.subframes)));
  if (!writer) return Fail(error, "no writer");

  vekaudiocodec::CodecData config;
  // Called for both versions, although only version 0 takes its configuration bytes from here.
  if (!writer->writeConfig(rec.box, config)) return Fail(error, "the writer refuses the configuration");
  if (shape.version == 0) {
    out.config.assign(config.data, config.data + config.size);
  } else {
    // The embedded layout carries its configuration in the groups; the stand-alone configuration
    // item is the same record on its own.
    std::unique_ptr<vraudio::SpacMetaWriter> layout(vraudio::SpacMetaWriter::create(vraudio::EncodingMode::Spac, 1));
    uint8_t buffer[vraudio::SpacMetaBitstreamWriterImpl::kBufferSize] = {};
    if (!layout) return Fail(error, "no version 1 layout writer");
    layout->init(buffer, static_cast<int>(sizeof buffer));
    if (layout->writeConfigbox(rec.box) != 0) return Fail(error, "the writer refuses the configuration");
    // Rounds the bit count up to whole bytes: 83 bits give (83 + 7) / 8 = 11 bytes.
    out.config.assign(buffer, buffer + (layout->getBitsWritten() + 7) / 8);
  }

  // Sized up front because a version 1 group fills the slots of earlier frames when it ends.
  out.frames.resize(static_cast<std::size_t>(engineFrames));
  for (int k = 0; k < engineFrames; ++k) {
    rec.SetScene(scenes.size() == 1 ? scenes[0] : scenes[static_cast<std::size_t>(k)], shape.bands);
    // Must stand between SetScene and writeSample, since the writer is given rec.sample and never
    // sees rec.dm.
    vraudio::quantizeDynamicMeta(rec.box, rec.sample, &rec.dm);
    int bytes = 0;
    const uint8_t* p = writer->writeSample(rec.box, rec.sample, bytes);
    if (shape.version == 0) {
      if (!p || bytes <= 0) return Fail(error, "the writer refuses sample " + std::to_string(k));
      out.frames[static_cast<std::size_t>(k)].assign(p, p + bytes);
    } else if ((k + 1) % shape.subframes == 0) {
      // Only the call that ends a group has its result checked; within a group the returned
      // pointer and count are ignored.
      if (!p || bytes <= 0) return Fail(error, "the writer refuses the group ending at frame " + std::to_string(k));
      // Copies the group to each of its frames: with groups of 2, k = 3 fills frames 2 and 3.
      for (int j = k + 1 - shape.subframes; j <= k; ++j) out.frames[static_cast<std::size_t>(j)].assign(p, p + bytes);
    }
  }
  return true;
}

std::vector<float> WhiteNoise(int channels, int samplesPerChannel, unsigned seed, float scale) {
  const std::size_t n = channels > 0 && samplesPerChannel > 0
                            ? static_cast<std::size_t>(channels) * static_cast<std::size_t>(samplesPerChannel)
                            : 0;
  // The generator is local, so the same seed and counts repeat the same samples.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// Works in the frequency domain: finds a direct and a diffuse amplitude per band, weights noise
// spectra with them, transforms back and scales all channels together. Counts below 1 or a scene
// of the wrong size give an empty vector.
std::vector<float> Transport(const TrackShape& shape, const Scene& scene, int samplesPerChannel, unsigned seed,
                             float scale, float pattern) {
  const int channels = shape.mics;
  if (channels < 1 || samplesPerChannel < 1 || shape.bands < 1 ||
      scene.size() != static_cast<std::size_t>(shape.bands * shape.directions)) {
    return {};
  }
  // Microphone directions from the position table.
  mdc::StaticMetadata sm(shape.bands, shape.directions, channels);
  sm.SetMicPositionIndex(IndexList(shape));
  std::vector<double> mx(channels), my(channels), mz(channels);
  for (int m = 0; m < channels; ++m) {
    const double az = sm.micAzimuth[m], el = sm.micElevation[m];
    // Unit vector with x to the front, y to the left and z up; an azimuth of +90 degrees gives (0,
    // 1, 0).
    mx[m] = std::cos(el) * std::cos(az);
    my[m] = std::cos(el) * std::sin(az);
    mz[m] = std::sin(el);
  }
  // Per band and channel: the direct amplitude; the diffuse amplitude per band.
  std::vector<double> direct(static_cast<std::size_t>(shape.bands * channels), 0.0), diffuse(shape.bands, 0.0);
  for (int b = 0; b < shape.bands; ++b) {
    double residual = 0.0;
    for (int d = 0; d < shape.directions; ++d) {
      const BandDirection& e = scene[static_cast<std::size_t>(d * shape.bands + b)];
      // Clamped to 0..1 so that neither square root below gets a negative argument.
      const double r = std::fmin(1.0, std::fmax(0.0, static_cast<double>(e.ratio)));
      const double az = e.azimuthDeg * kDegToRad, el = e.elevationDeg * kDegToRad;
      const double sx = std::cos(el) * std::cos(az), sy = std::cos(el) * std::sin(az), sz = std::sin(el);
      for (int m = 0; m < channels; ++m) {
        // The dot product of two unit vectors is the cosine of the angle between them.
        const double c = sx * mx[m] + sy * my[m] + sz * mz[m];
        // Amplitudes add up over the directions because they share one source. With one direction
        // at +30 degrees, ratio 1 and pattern 0.5, the microphone at +90 gets 0.5 + 0.5 * 0.5 =
        // 0.75 and the one at -90 gets 0.25.
        direct[static_cast<std::size_t>(b * channels + m)] +=
            std::sqrt(r / shape.directions) * (pattern + (1.0 - pattern) * c);
      }
      residual += (1.0 - r) / shape.directions;
    }
    // A third is the mean squared gain of a cardioid over the sphere, 1/4 + 1/12. A ratio of 0.5
    // gives sqrt(0.5 / 3), about 0.41.
    diffuse[b] = std::sqrt(std::fmax(0.0, residual) / 3.0);
  }
  // 5000 samples give n = 8192; a power of two stays as it is.
  std::size_t n = 1;
  while (n < static_cast<std::size_t>(samplesPerChannel)) n <<= 1;

  // White-noise spectra: one source, one independent diffuse field per channel.
  std::mt19937 gen(seed);
  std::normal_distribution<double> g(0.0, 1.0);
  auto noiseSpectrum = [&]() {
    std::vector<std::complex<double>> x(n);
    for (auto& v : x) v = g(gen);
    micarray::Fft(x, -1);
    return x;
  };
  // Drawn before the channel noise, so for one seed and length the source does not depend on the
  // channel count.
  const std::vector<std::complex<double>> source = noiseSpectrum();
  std::vector<float> out(static_cast<std::size_t>(channels) * static_cast<std::size_t>(samplesPerChannel));
  std::vector<int> binBand(n / 2 + 1);
  {
    // Band of each bin by frequency: the row's upper limits in Hz for frameLength + 1 bins.
    std::vector<float> hz = getFreqBandLimitsHz(shape.row, shape.frameLength + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      const double f = 48000.0 * static_cast<double>(k) / static_cast<double>(n);
      // Bins above the last limit fall into the last band.
      int band = shape.bands - 1;
      for (int b = 0; b < shape.bands && b < static_cast<int>(hz.size()); ++b) {
        // The first limit not below f wins, so a bin exactly on a limit belongs to the lower band.
        if (f <= hz[b]) {
          band = b;
          break;
        }
      }
      binBand[k] = band;
    }
  }
  std::vector<std::vector<double>> signals(channels);
  double peak = 0.0;
  for (int m = 0; m < channels; ++m) {
    // Starts as this channel's own diffuse noise and is overwritten bin by bin with the mix.
    std::vector<std::complex<double>> x = noiseSpectrum();
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t kk = k <= n / 2 ? k : n - k;  // real signal: mirrored bins share a band
      const int b = binBand[kk];
      // The gains are real and equal for bins k and n - k, so the spectrum keeps its symmetry and
      // the inverse transform is real apart from rounding.
      x[k] = source[k] * direct[static_cast<std::size_t>(b * channels + m)] + x[k] * diffuse[b];
    }
    micarray::Fft(x, +1);
    signals[m].resize(static_cast<std::size_t>(samplesPerChannel));
    for (int i = 0; i < samplesPerChannel; ++i) {
      signals[m][i] = x[static_cast<std::size_t>(i)].real();
      peak = std::fmax(peak, std::fabs(signals[m][i]));
    }
  }
  // One gain for all channels keeps their level differences; silence gets gain 0 instead of a
  // division by zero.
  const double gain = peak > 0.0 ? scale / peak : 0.0;
  for (int m = 0; m < channels; ++m) {
    for (int i = 0; i < samplesPerChannel; ++i) {
      out[static_cast<std::size_t>(i) * channels + m] = static_cast<float>(signals[m][i] * gain);
    }
  }
  return out;
}

Bytes RawPcmDescription(uint32_t sampleRate, uint16_t channels) {
  // 48000 Hz and 2 channels give the bytes 00 00 BB 80 00 02.
  return {static_cast<uint8_t>(sampleRate >> 24), static_cast<uint8_t>(sampleRate >> 16),
          static_cast<uint8_t>(sampleRate >> 8),  static_cast<uint8_t>(sampleRate),
          static_cast<uint8_t>(channels >> 8),    static_cast<uint8_t>(channels)};
}

}  // namespace spatialtrack
