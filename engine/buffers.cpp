/*
 * Provides the engine's sample memory and its layout changes: zeroed aligned float blocks, owned
 * split-complex spectra, and copies between planar and interleaved audio. An interleaved buffer
 * travels in the same pointer-table form as a planar one, with all its samples behind entry 0.
 * BufferConverter::Process passes a call to the converter that MakeConverter chose at
 * construction, which calls one of the free copy functions with its stored channel count. The
 * copies that change layout end in the two strided loops, interleave and deinterleave. Frame
 * counts come with each call, and callers provide output storage large enough for them.
 */
#include "buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "allocation_note.h"

// Returns null on failure, after noting it, where newAlignedFloats throws instead. The block comes
// from posix_memalign, so it must be released with free, not delete[].
float* allocAlignedFloats(std::size_t n) {
  constexpr std::size_t kAlign = 64;
  // Rounds up to whole 64-byte units: 17 floats are 68 bytes and become 128. The padding is zeroed
  // along with the samples.
  std::size_t const bytes = (n * sizeof(float) + kAlign - 1) / kAlign * kAlign;
  // posix_memalign rather than aligned_alloc: every Android API level has it.
  void* p = nullptr;
  // A request for zero floats still takes one 64-byte unit, so a null result means failure and not
  // an empty request.
  if (posix_memalign(&p, kAlign, bytes > 0 ? bytes : kAlign) != 0) {
    vrprocessor::NoteAllocationFailure();
    return nullptr;
  }
  std::memset(p, 0, bytes);
  return static_cast<float*>(p);
}

float* newAlignedFloats(std::size_t n) {
  float* p = allocAlignedFloats(n);
  if (!p) throw std::bad_alloc();
  return p;
}

// ---- SplitComplexArray ----

SplitComplexArray::SplitComplexArray(int channels, int bins) { allocate(channels, bins); }

SplitComplexArray::SplitComplexArray(SplitComplexArray const& other) {
  allocate(other.channels, other.bins);
  for (int ch = 0; ch < channels; ++ch) {
    std::copy_n(other.data[ch].real, bins, data[ch].real);
    std::copy_n(other.data[ch].imag, bins, data[ch].imag);
  }
}

SplitComplexArray::SplitComplexArray(SplitComplexArray&& other) noexcept
    : channels(other.channels), bins(other.bins), data(std::move(other.data)) {
  // The entries are plain pointers, so the source must end up without them, or both destructors
  // would delete the same arrays.
  other.data.clear();
  other.channels = 0;
  other.bins = 0;
}

SplitComplexArray& SplitComplexArray::operator=(SplitComplexArray const& other) {
  if (this == &other) return *this;
  // The old arrays go before the new ones are made, so an allocation failure leaves this array
  // without channels rather than with its former contents. Channel pointers taken earlier are
  // invalid afterwards, even when the size is unchanged.
  release();
  allocate(other.channels, other.bins);
  for (int ch = 0; ch < channels; ++ch) {
    std::copy_n(other.data[ch].real, bins, data[ch].real);
    std::copy_n(other.data[ch].imag, bins, data[ch].imag);
  }
  return *this;
}

SplitComplexArray& SplitComplexArray::operator=(SplitComplexArray&& other) noexcept {
  if (this == &other) return *this;
  release();
  channels = other.channels;
  bins = other.bins;
  data = std::move(other.data);
  other.data.clear();
  other.channels = 0;
  other.bins = 0;
  return *this;
}

SplitComplexArray::~SplitComplexArray() { release(); }

// Appends to data, so data must be empty on entry: constructors start that way and assignment
// calls release first. A negative size throws before anything is changed.
void SplitComplexArray::allocate(int channelCount, int binCount) {
  if (channelCount < 0 || binCount < 0) throw std::length_error("SplitComplexArray size");
  channels = 0;
  bins = binCount;
  // With the capacity reserved, push_back cannot reallocate and throw while entry holds two arrays
  // that nothing else owns.
  data.reserve(static_cast<std::size_t>(channelCount));
  try {
    for (int ch = 0; ch < channelCount; ++ch) {
      DSPSplitComplex entry{nullptr, nullptr};
      entry.real = new float[static_cast<std::size_t>(binCount)]();
      try {
        entry.imag = new float[static_cast<std::size_t>(binCount)]();
      } catch (...) {
        // This real array is not in data yet, so the outer handler's release would miss it.
        delete[] entry.real;
        throw;
      }
      data.push_back(entry);
      channels = ch + 1;
    }
  } catch (...) {
    // Frees the channels completed so far. A constructor that throws gets no destructor call, so
    // they would otherwise leak.
    release();
    throw;
  }
}

void SplitComplexArray::release() noexcept {
  for (DSPSplitComplex& entry : data) {
    delete[] entry.real;
    delete[] entry.imag;
  }
  data.clear();
  channels = 0;
  bins = 0;
}

// ---- interleaving loops ----
// Channel by channel: the interleaved index starts at the channel and advances by the channel
// count while the planar pointer advances by one.

namespace {

// With 3 frames of 2 channels total is 6, and channel 1 fills indices 1, 3 and 5. dst must not
// overlap the inputs, since writing one channel would overwrite samples still to be read.
void interleave(float const* const* in, float* dst, int frames, int channels) {
  if (frames <= 0 || channels <= 0) return;
  long const total = static_cast<long>(frames) * channels;
  for (int i = 0; i < channels; ++i) {
    float const* src = in[i];
    for (long idx = i; idx < total; idx += channels) dst[idx] = *src++;
  }
}

void deinterleave(float const* src, float* const* out, int frames, int channels) {
  if (frames <= 0 || channels <= 0) return;
  long const total = static_cast<long>(frames) * channels;
  for (int i = 0; i < channels; ++i) {
    float* dst = out[i];
    for (long idx = i; idx < total; idx += channels) *dst++ = src[idx];
  }
}

}  // namespace

// out[0] is read before the frame and channel counts are checked, so the table needs an entry even
// when there is nothing to copy.
void Array2Interleaved(float const* const* in, float* const* out, int frames, int channels) {
  interleave(in, out[0], frames, channels);
}

void Array2Array(float const* const* in, float* const* out, int frames, int channels) {
  if (frames <= 0 || channels <= 0) return;
  for (int i = 0; i < channels; ++i) std::copy_n(in[i], frames, out[i]);
}

void Interleaved2Interleaved(float const* const* in, float* const* out, int frames, int channels) {
  if (frames <= 0 || channels <= 0) return;
  std::copy_n(in[0], static_cast<long>(frames) * channels, out[0]);
}

void Interleaved2Array(float const* const* in, float* const* out, int frames, int channels) {
  deinterleave(in[0], out, frames, channels);
}

// The stride is the number of output pointers, not the input's own count. Interleaved 4-channel
// data read into 2 outputs would therefore be split with stride 2 and mix channels.
void Deinterleave(BufferArray<float> const& in, BufferArray<float>& out, int frames) {
  if (in.pointers.empty()) return;
  deinterleave(in.pointers[0], out.pointers.data(), frames, static_cast<int>(out.pointers.size()));
}

void Deinterleave(float const* const* in, BufferArray<float>& out, int frames) {
  deinterleave(in[0], out.pointers.data(), frames, static_cast<int>(out.pointers.size()));
}

void Deinterleave(float const* const* in, PointerArray<float>& out, int frames) {
  deinterleave(in[0], out.pointers.data(), frames, static_cast<int>(out.pointers.size()));
}

void Deinterleave(float const* const* in, float* const* out, int frames, int channels) {
  deinterleave(in[0], out, frames, channels);
}

// Here the input's pointer count sets the stride, so out's first buffer must hold frames times
// that many samples.
void Interleave(BufferArray<float> const& in, BufferArray<float>& out, int frames) {
  if (out.pointers.empty()) return;
  interleave(in.pointers.data(), out.pointers[0], frames, static_cast<int>(in.pointers.size()));
}

void Interleave(float const* const* in, float* const* out, int frames, int channels) {
  interleave(in, out[0], frames, channels);
}

// ---- converters ----

void Array2InterleavedConverter::Process(float const* const* in, float* const* out, int frames) {
  Array2Interleaved(in, out, frames, channels);
}

void Array2ArrayConverter::Process(float const* const* in, float* const* out, int frames) {
  Array2Array(in, out, frames, channels);
}

void Interleaved2ArrayConverter::Process(float const* const* in, float* const* out, int frames) {
  Interleaved2Array(in, out, frames, channels);
}

void Interleaved2InterleavedConverter::Process(float const* const* in, float* const* out,
                                               int frames) {
  Interleaved2Interleaved(in, out, frames, channels);
}

std::unique_ptr<IConverter> MakeConverter(BufferType source, BufferType destination,
                                          int channels) {
  bool const srcInterleaved = source == BufferType::Interleaved;
  bool const dstInterleaved = destination == BufferType::Interleaved;
  // Past this test, a type that is not Interleaved is certainly Array, which the branches below
  // rely on.
  if ((!srcInterleaved && source != BufferType::Array) ||
      (!dstInterleaved && destination != BufferType::Array)) {
    return nullptr;
  }
  if (srcInterleaved) {
    if (dstInterleaved) return std::make_unique<Interleaved2InterleavedConverter>(channels);
    return std::make_unique<Interleaved2ArrayConverter>(channels);
  }
  if (dstInterleaved) return std::make_unique<Array2InterleavedConverter>(channels);
  return std::make_unique<Array2ArrayConverter>(channels);
}

// Zero channels make Array2Array return at once, so Process on a default-built converter copies
// nothing.
BufferConverter::BufferConverter()
    : source(BufferType::Array),
      destination(BufferType::Array),
      channels(0),
      converter(std::make_unique<Array2ArrayConverter>(0)) {}

BufferConverter::BufferConverter(BufferType src, BufferType dst, int channelCount)
    : source(src),
      destination(dst),
      channels(channelCount),
      converter(MakeConverter(src, dst, channelCount)) {}

// The converter is owned, so a copy builds its own from the same types and channel count. A null
// converter stays null.
BufferConverter::BufferConverter(BufferConverter const& other)
    : source(other.source),
      destination(other.destination),
      channels(other.channels),
      converter(other.converter ? MakeConverter(other.source, other.destination, other.channels)
                                : nullptr) {}

BufferConverter& BufferConverter::operator=(BufferConverter const& other) {
  if (this == &other) return *this;
  source = other.source;
  destination = other.destination;
  channels = other.channels;
  // Reads the members assigned just above, so it must come after them.
  converter = other.converter ? MakeConverter(source, destination, channels) : nullptr;
  return *this;
}

BufferConverter::~BufferConverter() = default;

void BufferConverter::Process(float const* const* in, float* const* out, int frames) {
  // Without a converter, as for an unsupported type pair, the output is left unwritten and the
  // caller gets no signal.
  if (converter) converter->Process(in, out, frames);
}
