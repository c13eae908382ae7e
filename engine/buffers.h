// Audio containers shared by every processor, algorithm and engine stream, and the layout
// converters between interleaved and planar blocks.
//
// All samples are 32-bit floats and nothing here changes a sample value: the converters and the
// interleave helpers only copy. `frames` always counts sample frames (samples per channel).
// Storage is allocated when an object is constructed; Process calls and the free helpers never
// allocate. No function checks that the tables it is given are long enough: callers size them from
// the same channel and frame counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

// Planar storage that owns its samples: `channels` vectors of `frames` samples, zero-filled, and a
// table of channel pointers into them. The table always points into this object's own `data`; a
// copy gets its own samples and its own table.
template <typename T>
struct BufferArray {
  std::vector<std::vector<T>> data;
  std::vector<T*> pointers;  // entry i: first sample of channel i (null when frames is 0)

  BufferArray() = default;
  BufferArray(std::size_t channels, std::size_t frames)
      : data(channels, std::vector<T>(frames, T())) {
    setPointers();
  }
  BufferArray(BufferArray const& other) : data(other.data) { setPointers(); }
  BufferArray(BufferArray&& other) noexcept = default;  // moved vectors keep their buffers
  BufferArray& operator=(BufferArray const& other) {
    if (this != &other) {
      data = other.data;
      setPointers();
    }
    return *this;
  }
  BufferArray& operator=(BufferArray&& other) noexcept = default;
  ~BufferArray() = default;

  // Rebuilds the pointer table from `data`.
  void setPointers() {
    pointers.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      pointers[i] = data[i].empty() ? nullptr : data[i].data();
    }
  }
};

// A table of channel pointers into storage owned by someone else.
template <typename T>
struct PointerArray {
  std::vector<T*> pointers;

  PointerArray() = default;
  PointerArray(std::initializer_list<T*> list) : pointers(list) {}
};

// One spectrum as two parallel arrays. Owns nothing; whoever fills it decides the length.
struct DSPSplitComplex {
  float* real;
  float* imag;
};

// Per-channel spectra of `bins` complex values, each channel's arrays owned by this object and
// zero-filled at construction. Copies are deep. Negative sizes throw std::length_error.
struct SplitComplexArray {
  int channels = 0;
  int bins = 0;
  std::vector<DSPSplitComplex> data;

  SplitComplexArray(int channels, int bins);
  SplitComplexArray(SplitComplexArray const& other);
  SplitComplexArray(SplitComplexArray&& other) noexcept;
  SplitComplexArray& operator=(SplitComplexArray const& other);
  SplitComplexArray& operator=(SplitComplexArray&& other) noexcept;
  ~SplitComplexArray();

 private:
  void allocate(int channels, int bins);
  void release() noexcept;
};

// n zeroed floats on a 64-byte boundary, where the FFT layer transforms without a copy; null when
// the heap is exhausted. Released with std::free. Allocation is for set-up, never per frame.
float* allocAlignedFloats(std::size_t n);
// allocAlignedFloats for set-up code that reports exhaustion with std::bad_alloc.
float* newAlignedFloats(std::size_t n);

namespace bufferdetail {
// The bits of n floats ORed together, sign bit dropped: zero exactly when every value is +0 or -0.
// No branch inside, so the loop vectorises.
inline std::uint32_t magnitudeBits(float const* x, int n) {
  std::uint32_t bits = 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t u;
    std::memcpy(&u, x + i, sizeof u);
    bits |= u;
  }
  return bits << 1;
}
}  // namespace bufferdetail

// True when the n samples at x are all zero (of either sign); true for n <= 0. Renderers test a
// channel with it before transforming or filtering silence. Blocks of 64 samples are tested
// whole; the first block with a nonzero sample (NaN included) ends the test.
inline bool allSamplesZero(float const* x, int n) {
  constexpr int kBlock = 64;
  int i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    if (bufferdetail::magnitudeBits(x + i, kBlock) != 0) return false;
  }
  return n <= i || bufferdetail::magnitudeBits(x + i, n - i) == 0;
}

// The layout a converter reads or writes.
enum class BufferType : int {
  Interleaved = 0,  // all channels in the buffer of the first pointer, sample by sample
  Array = 1,        // one buffer per channel
};

// Copies a block of `frames` sample frames of `channels` channels between two layouts.
class IConverter {
 public:
  explicit IConverter(int channels) : channels(channels) {}
  virtual ~IConverter() = default;
  virtual void Process(float const* const* in, float* const* out, int frames) = 0;

 protected:
  int channels;
};

class Array2InterleavedConverter : public IConverter {
 public:
  using IConverter::IConverter;
  void Process(float const* const* in, float* const* out, int frames) override;
};

class Array2ArrayConverter : public IConverter {
 public:
  using IConverter::IConverter;
  void Process(float const* const* in, float* const* out, int frames) override;
};

class Interleaved2ArrayConverter : public IConverter {
 public:
  using IConverter::IConverter;
  void Process(float const* const* in, float* const* out, int frames) override;
};

class Interleaved2InterleavedConverter : public IConverter {
 public:
  using IConverter::IConverter;
  void Process(float const* const* in, float* const* out, int frames) override;
};

// The converter for a (source, destination) pair; null for a value other than 0 or 1.
std::unique_ptr<IConverter> MakeConverter(BufferType source, BufferType destination, int channels);

// A value type owning one converter. The default one is an array-to-array copy of 0 channels.
// Copies build a fresh converter from the copied fields.
class BufferConverter {
 public:
  BufferConverter();
  BufferConverter(BufferType source, BufferType destination, int channels);
  BufferConverter(BufferConverter const& other);
  BufferConverter& operator=(BufferConverter const& other);
  ~BufferConverter();

  // Runs the owned converter; does nothing without one.
  void Process(float const* const* in, float* const* out, int frames);

  BufferType source;
  BufferType destination;
  int channels;
  std::unique_ptr<IConverter> converter;
};

// Free copies with explicit sizes; same semantics as the converter of the same name.
void Array2Interleaved(float const* const* in, float* const* out, int frames, int channels);
void Array2Array(float const* const* in, float* const* out, int frames, int channels);
void Interleaved2Interleaved(float const* const* in, float* const* out, int frames, int channels);
void Interleaved2Array(float const* const* in, float* const* out, int frames, int channels);

// out[i][n] = source[n * channels + i].
// Source: the first channel buffer of `in`; channels: the channel count of `out`.
void Deinterleave(BufferArray<float> const& in, BufferArray<float>& out, int frames);
// Source: in[0]; channels: the channel count of `out`.
void Deinterleave(float const* const* in, BufferArray<float>& out, int frames);
// Source: in[0]; channels: the pointer count of `out`.
void Deinterleave(float const* const* in, PointerArray<float>& out, int frames);
void Deinterleave(float const* const* in, float* const* out, int frames, int channels);

// out[0][n * channels + i] = in[i][n].
// Channels: the channel count of `in`; the result goes to the first channel buffer of `out`, which
// must hold frames * channels samples.
void Interleave(BufferArray<float> const& in, BufferArray<float>& out, int frames);
void Interleave(float const* const* in, float* const* out, int frames, int channels);
