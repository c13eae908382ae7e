// Every version of every kernel built for several CPUs (kernelversions.h) that this CPU can run
// gives the bits of the baseline version, on random inputs of odd lengths at odd offsets.
//
// A kernel whose arguments are only float pointers, ints (the length) and floats is one line of
// SimpleKernels: each pointer gets its own random array, each int the length, each float a random
// value, and every array is compared after the call. Kernels over records get a driver of their own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binauralmodules.h"
#include "buffers.h"
#include "kernelversions.h"
#include "partitionedconvolution.h"

// Declares the function that fills in the versions of one kernel. From there a test passes the
// getter through versionsOf, OtherVersions picks what can run, and CheckSimpleKernel or
// CheckKernel runs each pick against the baseline on equal copies of the input. The declarations
// must stay outside the unnamed namespace, or they would name different functions from the ones
// the kernels define, and the signature must match the definition for the program to link.
#define VEK_TEST_KERNEL(name, ...) void vekKernelVersions_##name(vekkernels::Versions<__VA_ARGS__>* out);
VEK_TEST_KERNEL(fftDeinterleave, void(float const*, float*, float*, int))
VEK_TEST_KERNEL(fftInterleave, void(float const*, float const*, float*, int))
VEK_TEST_KERNEL(stftOverlapAdd, void(float const*, float const*, float*, float*, int))
VEK_TEST_KERNEL(addScaled, void(float*, float, float const*, int))
VEK_TEST_KERNEL(stftMultiplyAddPairs, void(DSPSplitComplex const*, DSPSplitComplex const*, DSPSplitComplex const*,
                                           int, DSPSplitComplex const&, DSPSplitComplex const&, int))
VEK_TEST_KERNEL(panInto, void(PanData&, DSPSplitComplex const*, int, DSPSplitComplex*, float const*, float const*,
                              float const*, float const*, uint8_t*))
VEK_TEST_KERNEL(spreadAmbient, void(AmbSynthData*, DSPSplitComplex const*, int, DSPSplitComplex*, float const*,
                                    float const*, float const*, float const*, float const*, int32_t const*, int))
VEK_TEST_KERNEL(multiplyAddPartitions, void(DecorrBinauralData*, int const*, int))
VEK_TEST_KERNEL(sumPartitionProducts, void(float const*, float const*, float const*, float const*, int const*,
                                           int const*, int, int, float*, float*))
#ifdef VEK_NE10_AVTX_KERNELS
VEK_TEST_KERNEL(ne10avtxSplitSpectrum, void(float const*, float*, float*, float const*, float const*, int))
VEK_TEST_KERNEL(ne10avtxPackSpectrum, void(float const*, float const*, float*, float const*, float const*, int, float))
#endif

namespace {

// Deduces the kernel's signature from the getter, so callers need not repeat it.
template <typename Fn>
vekkernels::Versions<Fn> versionsOf(void (*get)(vekkernels::Versions<Fn>*)) {
  vekkernels::Versions<Fn> v;
  get(&v);
  return v;
}

// The versions this CPU can run besides the baseline, by name; says which it cannot.
template <typename Fn>
std::vector<std::pair<std::string, Fn*>> OtherVersions(vekkernels::Versions<Fn> const& v) {
  // Stays empty when VEK_KERNEL_VERSIONS_X86 is not defined; the checks then only assert that a
  // baseline exists.
  std::vector<std::pair<std::string, Fn*>> out;
#ifdef VEK_KERNEL_VERSIONS_X86
  // A null entry is passed over silently, while a version that exists but cannot run here is
  // reported, so a log shows what went untested.
  if (v.avx2 && vekkernels::cpuHasAvx2()) out.emplace_back("avx2", v.avx2);
  if (v.avx2 && !vekkernels::cpuHasAvx2()) std::printf("this CPU has no AVX2: its version is not run\n");
  if (v.avx512 && vekkernels::cpuHasAvx512()) out.emplace_back("avx512", v.avx512);
  if (v.avx512 && !vekkernels::cpuHasAvx512()) std::printf("this CPU has no AVX-512: its version is not run\n");
#endif
  return out;
}

// Random floats of mixed magnitudes and signs, with zeros and negative zeros among them.
void Fill(std::vector<float>& v, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 15);
  for (float& x : v) {
    int const p = pick(rng);
    // One value in 16 is +0 and one is -0; six in 16 lie within 1 and the remaining half within
    // 1000. The mixed magnitudes make a different order of additions likely to show in the
    // rounding.
    x = p == 0 ? 0.0f : p == 1 ? -0.0f : u(rng) * (p < 8 ? 1.0f : 1000.0f);
  }
}

bool SameBits(std::vector<float> const& a, std::vector<float> const& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Arguments of a simple kernel: arrays of 4 n + 64 floats, used from a random offset of 0 to 7.
struct SimpleArgs {
  std::vector<std::vector<float>> arrays;
  // Offsets are stored instead of pointers so that a copied SimpleArgs refers to its own arrays.
  std::vector<int> offsets;
  std::vector<float> scalars;
  int n = 0;
};

// Chooses an argument by its type and moves the matching cursor on. For addScaled, with float*,
// float, float const* and int, the four calls give array 0, scalar 0, array 1 and n.
template <typename T>
T Arg(SimpleArgs& s, int& array, int& scalar) {
  if constexpr (std::is_same_v<T, int>) {
    return s.n;
  } else if constexpr (std::is_same_v<T, float>) {
    return s.scalars[scalar++];
  } else {
    // Any other argument type stops the build here, which tells the author of a new kernel line
    // that it needs a driver of its own.
    static_assert(std::is_same_v<T, float*> || std::is_same_v<T, float const*>, "a simple kernel's argument");
    int const a = array++;
    return s.arrays[a].data() + s.offsets[a];
  }
}

template <typename... A, std::size_t... I>
void CallSimple(void (*fn)(A...), SimpleArgs& s, std::index_sequence<I...>) {
  int array = 0, scalar = 0;
  // Braced initialisation evaluates the arguments in order.
  std::tuple<A...> args{Arg<A>(s, array, scalar)...};
  // The arguments are unpacked only after all of them exist. Calling Arg directly in this call
  // would leave the order unspecified, and two versions could receive their arrays in different
  // positions.
  fn(std::get<I>(args)...);
}

// Works out from the signature how many arrays and scalars to make, then for every length gives
// the baseline and the other version identical copies. It uses fatal assertions, so the first
// difference ends the check of this kernel.
template <typename... A>
void CheckSimpleKernel(char const* name, vekkernels::Versions<void(A...)> const& v) {
  SCOPED_TRACE(name);
  ASSERT_NE(v.baseline, nullptr);
  // Counts the pointers, and the next line the floats, at compile time: addScaled gives 2 and 1.
  // An int needs no storage, since it is always n.
  constexpr int kArrays = ((std::is_pointer_v<A> ? 1 : 0) + ... + 0);
  constexpr int kScalars = ((std::is_same_v<A, float> ? 1 : 0) + ... + 0);
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(11);
  for (auto const& [version, fn] : OtherVersions(v)) {
    // The odd lengths, several of them one below or above 8, 16, 32 and 64, leave a remainder
    // after blocks of any such size, so the tail handling is exercised too.
    for (int n : {1, 3, 5, 7, 9, 13, 15, 17, 31, 33, 63, 65, 127, 257}) {
      SimpleArgs base;
      base.n = n;
      for (int a = 0; a < kArrays; ++a) {
        base.arrays.emplace_back(4 * static_cast<std::size_t>(n) + 64);
        Fill(base.arrays.back(), rng);
        // An offset of up to seven floats usually takes the pointer off a vector boundary, and the
        // 64 spare floats leave room for it.
        base.offsets.push_back(static_cast<int>(rng() % 8));
      }
      base.scalars.resize(kScalars);
      Fill(base.scalars, rng);
      // The copy has to be made before either call, because the kernels write into their arrays.
      SimpleArgs other = base;
      CallSimple(v.baseline, base, std::index_sequence_for<A...>{});
      CallSimple(fn, other, std::index_sequence_for<A...>{});
      // Whole arrays are compared, inputs and spare room included, so a version that writes
      // outside the baseline's range fails even if its results agree.
      for (int a = 0; a < kArrays; ++a) {
        ASSERT_TRUE(SameBits(base.arrays[a], other.arrays[a])) << version << " n " << n << " array " << a;
      }
    }
  }
}

TEST(KernelVersions, SimpleKernelsGiveTheBaselineBits) {
  CheckSimpleKernel("fft deinterleave", versionsOf(vekKernelVersions_fftDeinterleave));
  CheckSimpleKernel("fft interleave", versionsOf(vekKernelVersions_fftInterleave));
  CheckSimpleKernel("stft overlapAdd", versionsOf(vekKernelVersions_stftOverlapAdd));
  CheckSimpleKernel("addScaled", versionsOf(vekKernelVersions_addScaled));
#ifdef VEK_NE10_AVTX_KERNELS
  CheckSimpleKernel("ne10 splitSpectrum", versionsOf(vekKernelVersions_ne10avtxSplitSpectrum));
  CheckSimpleKernel("ne10 packSpectrum", versionsOf(vekKernelVersions_ne10avtxPackSpectrum));
#endif
}

// Spectra of `count` channels of `bins` bins, in one random array.
struct Spectra {
  // Each channel takes its real parts and then its imaginary parts. With 33 bins, channel 1 has
  // them at 66 and 99.
  std::vector<float> data;
  std::vector<DSPSplitComplex> rows;
  // The rows point into data, so data must be declared, and thus built, first.
  Spectra(int count, int bins, std::mt19937& rng) : data(2 * static_cast<std::size_t>(count) * bins), rows(count) {
    Fill(data, rng);
    for (int c = 0; c < count; ++c) rows[c] = {data.data() + 2 * c * bins, data.data() + (2 * c + 1) * bins};
  }
  // A default copy would keep rows pointing into the source, and both runs would then write to the
  // same memory. The bin count is recovered from the sizes, 2 * count * bins / (2 * count), so
  // there must be at least one row.
  Spectra(Spectra const& o) : data(o.data), rows(o.rows.size()) {
    std::size_t const bins = data.size() / (2 * rows.size());
    for (std::size_t c = 0; c < rows.size(); ++c) rows[c] = {data.data() + 2 * c * bins, data.data() + (2 * c + 1) * bins};
  }
};

// Runs `run` with each version and the baseline on copies of the same state; `state` gives the
// arrays to compare, bit for bit (a zero of the other sign differs, the same NaN does not).
template <typename Fn, typename State, typename Run>
void CheckKernel(char const* name, vekkernels::Versions<Fn> const& v, State const& start, Run run) {
  SCOPED_TRACE(name);
  ASSERT_NE(v.baseline, nullptr);
  for (auto const& [version, fn] : OtherVersions(v)) {
    // Every version starts from fresh copies, as run changes them. State must therefore copy its
    // arrays deeply and leave no pointer into the original.
    State base = start, other = start;
    run(v.baseline, base);
    run(fn, other);
    // The version name in the message tells which one differed, and the test of the comparison
    // looks for it. A failure here does not stop the remaining versions.
    EXPECT_TRUE(SameBits(base.outputs(), other.outputs())) << version;
  }
}

#ifdef VEK_KERNEL_VERSIONS_X86
// The comparison itself: a version that writes -0 where the baseline writes +0 is caught, and two
// that write the same NaN agree.
TEST(KernelVersions, TheComparisonIsOfBits) {
  if (!vekkernels::cpuHasAvx2()) GTEST_SKIP() << "the check runs a stand-in as the AVX2 version";
  struct State {
    std::vector<float> out = std::vector<float>(3, 1.0f);
    std::vector<float> outputs() const { return out; }
  };
  using Fn = void(float*);
  auto run = [](Fn* fn, State& s) { fn(s.out.data()); };
  vekkernels::Versions<Fn> zeros;
  zeros.baseline = [](float* x) { x[1] = 0.0f; };
  // Compared as floats, -0 equals +0, so only a comparison of bits can fail here.
  zeros.avx2 = [](float* x) { x[1] = -0.0f; };
  // Passes only if the check inside reports exactly one nonfatal failure whose text contains avx2.
  EXPECT_NONFATAL_FAILURE(CheckKernel("zeros", zeros, State(), run), "avx2");
  vekkernels::Versions<Fn> nans;
  nans.baseline = [](float* x) { x[2] = std::numeric_limits<float>::quiet_NaN(); };
  // Both entries are one function, so the NaN bits agree, although a float comparison would call
  // the NaNs unequal.
  nans.avx2 = nans.baseline;
  CheckKernel("NaNs", nans, State(), run);
}
#endif

TEST(KernelVersions, MultiplyAddPairsGivesTheBaselineBits) {
  std::mt19937 rng(5);
  for (int count : {1, 7, 13, 33, 257}) {
    for (int terms : {1, 3}) {
      struct State {
        // acc has two rows, the left and right sums. They start random, so adding to them and
        // overwriting them give different results.
        Spectra a, left, right, acc;
        std::vector<float> outputs() const { return acc.data; }
      };
      // Braces fix the order in which the members draw from rng, so the data is the same in every
      // run.
      State const start{Spectra(terms, count, rng), Spectra(terms, count, rng), Spectra(terms, count, rng),
                        Spectra(2, count, rng)};
      CheckKernel("multiplyAddPairs", versionsOf(vekKernelVersions_stftMultiplyAddPairs), start,
                  [&](auto fn, State& s) {
                    fn(s.a.rows.data(), s.left.rows.data(), s.right.rows.data(), terms, s.acc.rows[0], s.acc.rows[1],
                       count);
                  });
    }
  }
}

TEST(KernelVersions, PanningAndAmbientSpreadGiveTheBaselineBits) {
  std::mt19937 rng(9);
  constexpr int kCount = 5, kFft = 64, kBins = kFft / 2 + 1, kSources = 3;
  PanData* pan = nullptr;
  initPanData(&pan, kCount, kFft, 32, 15, 6660);
  ASSERT_NE(pan, nullptr);
  std::uniform_real_distribution<float> gain(-0.2f, 1.0f);
  // About one gain in six is drawn below zero and becomes exactly 0, so silent table entries occur
  // as well. The 6660 matches the table size passed to initPanData.
  for (int k = 0; k < kCount; ++k)
    for (int c = 0; c < 6660; ++c) pan->gainTable[k][c] = std::max(0.0f, gain(rng));
  // With three sources the parts start at 0, 3, 6 and 9, which makes 41 floats.
  std::vector<float> angles(3 * kSources + 32);  // azimuths, elevations, source gains, 32 band gains
  Fill(angles, rng);
  for (float& a : angles) a *= 0.003f;  // radians within about +-3
  struct State {
    Spectra out;
    std::vector<uint8_t> written;
    std::vector<float> outputs() const {
      // The flags are appended as floats, which hold such small integers exactly, so one
      // comparison covers spectra and flags.
      std::vector<float> all = out.data;
      all.insert(all.end(), written.begin(), written.end());
      return all;
    }
  };
  Spectra const in(kSources, kBins, rng);
  for (bool tracked : {false, true}) {
    // The flags start mixed, so a version that fails to set or clear one as the baseline does is
    // noticed. In the untracked run the kernel gets a null pointer and they stay as they are.
    State const start{Spectra(kCount, kBins, rng), {1, 0, 1, 0, 0}};
    CheckKernel("panInto", versionsOf(vekKernelVersions_panInto), start, [&](auto fn, State& s) {
      fn(*pan, in.rows.data(), kSources, s.out.rows.data(), angles.data(), angles.data() + kSources,
         angles.data() + 2 * kSources, angles.data() + 3 * kSources, tracked ? s.written.data() : nullptr);
    });
  }
  freePanData(pan);

  AmbSynthData* amb = nullptr;
  initAmbSynthData(&amb, kFft, kCount);
  ASSERT_NE(amb, nullptr);
  // 15 channel coordinates, four groups of three source values and five band gains, 32 in all; s
  // below points at the first source value, index 15.
  std::vector<float> directions(3 * kCount + 4 * kSources + 5);  // channels, sources, 5 band gains
  Fill(directions, rng);
  for (int j = 0; j < kCount; ++j) {
    amb->x[j] = directions[j];
    amb->y[j] = directions[kCount + j];
    amb->z[j] = directions[2 * kCount + j];
  }
  float const* s = directions.data() + 3 * kCount;
  int32_t const limits[5] = {1, 4, 9, 20, 32};
  // No flags are needed here, so outputs returns the spectra alone.
  State const start{Spectra(kCount, kBins, rng), {}};
  // With no sources the two must still agree on what happens to output that already holds random
  // values.
  for (int nIn : {0, kSources}) {
    CheckKernel("spreadAmbient", versionsOf(vekKernelVersions_spreadAmbient), start, [&](auto fn, State& st) {
      fn(amb, in.rows.data(), nIn, st.out.rows.data(), s, s + kSources, s + 2 * kSources, s + 3 * kSources,
         s + 4 * kSources, limits, 5);
    });
  }
  freeAmbSynthData(amb);
}

TEST(KernelVersions, PartitionMultiplyAddGivesTheBaselineBits) {
  std::mt19937 rng(3);
  constexpr int kLanes = DecorrBinauralData::kLanes;
  for (int blocks : {1, 3}) {
    for (int partitions : {1, 5}) {
      constexpr int kCount = 3;
      struct State {
        std::vector<float> filters, spectra, ahead;
        std::vector<float> outputs() const { return ahead; }
      };
      State start{std::vector<float>(static_cast<std::size_t>(blocks) * partitions * kCount * 4 * kLanes),
                  std::vector<float>(static_cast<std::size_t>(kCount) * blocks * 2 * kLanes),
                  std::vector<float>(static_cast<std::size_t>(blocks) * partitions * 4 * kLanes)};
      Fill(start.filters, rng);
      Fill(start.spectra, rng);
      Fill(start.ahead, rng);
      int const live[3] = {0, 1, 2};
      // Leaves out channel 1, so the kernel has to follow the list of indices instead of counting
      // from 0.
      int const someLive[2] = {0, 2};
      for (int liveCount : {2, kCount}) {  // some channels live, and all of them
        CheckKernel("multiplyAddPartitions", versionsOf(vekKernelVersions_multiplyAddPartitions), start,
                    [&](auto fn, State& s) {
                      // The record is rebuilt for each run and only borrows the vectors of that
                      // run's State, so baseline and version never share output. The braces zero
                      // every field not set below.
                      DecorrBinauralData r{};
                      r.filters = s.filters.data();
                      r.spectra = s.spectra.data();
                      r.ahead = s.ahead.data();
                      r.count = kCount;
                      r.blocks = blocks;
                      r.partitions = partitions;
                      // Marks the last partition as the newest; with one partition that is index
                      // 0.
                      r.newest = partitions - 1;
                      fn(&r, liveCount == kCount ? live : someLive, liveCount);
                    });
      }
    }
  }
}

TEST(KernelVersions, PartitionProductSumGivesTheBaselineBits) {
  std::mt19937 rng(11);
  for (int bins : {1, 9, 17, 129}) {
    constexpr int kSlots = 5;
    struct State {
      std::vector<float> line, filter, out;
      std::vector<float> outputs() const { return out; }
    };
    // Both line and filter hold the real parts of all five slots, then the imaginary parts. For 9
    // bins the second half starts at 45, the n of the call below.
    State start{std::vector<float>(2 * kSlots * static_cast<std::size_t>(bins)),
                std::vector<float>(2 * kSlots * static_cast<std::size_t>(bins)),
                std::vector<float>(2 * static_cast<std::size_t>(bins))};
    Fill(start.line, rng);
    Fill(start.filter, rng);
    Fill(start.out, rng);
    // Slots out of order and parts with a gap show whether a version follows both index lists.
    // Every index must stay below kSlots.
    int const slots[3] = {4, 0, 2};
    int const parts[3] = {0, 1, 3};
    CheckKernel("sumPartitionProducts", versionsOf(vekKernelVersions_sumPartitionProducts), start,
                [&](auto fn, State& s) {
                  std::size_t const n = kSlots * static_cast<std::size_t>(bins);
                  fn(s.line.data(), s.line.data() + n, s.filter.data(), s.filter.data() + n, slots, parts, 3, bins,
                     s.out.data(), s.out.data() + bins);
                });
  }
}

}  // namespace
