// MVDR matrix kernels and beam steering.
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "beamformingdata.h"
#include "mvdrkernels.h"
#include "support/draw.h"

namespace {

using cf = std::complex<float>;

// Checks the Hermitian matrix inverse in its vectorised and scalar forms, the MVDR output built on
// it, the noise covariance of one direction, and the choice of a beam from azimuth and elevation.
// The matrix tests allocate work memory, fill one matrix per bin through at(p, q)[k], run a kernel
// over a half-open bin range and free the memory again. The beam tests turn a small tuning into a
// BeamformingData, set the wanted direction on it by hand and read back the state the steering
// calls leave there.
constexpr int kBins = 16;

// A random Hermitian positive-definite matrix per bin: B B^H + 0.5 I.
void RandomHpd(ComplexSpectrumMatrix& A, int n, std::mt19937& rng) {
  std::normal_distribution<float> g;
  for (int k = 0; k < kBins; ++k) {
    std::vector<cf> B(n * n);
    for (cf& b : B) b = testsupport::ComplexDraw<float>(g, rng);
    for (int p = 0; p < n; ++p) {
      for (int q = 0; q < n; ++q) {
        // Adding 0.5 on the diagonal keeps every eigenvalue at 0.5 or more, so no entry of the
        // true inverse exceeds 2 in magnitude. The fixed tolerances of the tests rely on that.
        cf s = p == q ? cf(0.5f, 0.0f) : cf(0.0f, 0.0f);
        // Row p times the conjugate of row q gives entry (p, q) of B B^H. Swapping p and q
        // conjugates the sum, which is what makes the matrix Hermitian.
        for (int r = 0; r < n; ++r) s += B[p * n + r] * std::conj(B[q * n + r]);
        A.at(p, q)[k] = s;
      }
    }
  }
}

TEST(InvertMatrixVec, RandomHermitianTimesInverseIsIdentity) {
  std::mt19937 rng(7);
  for (int n = 1; n <= 4; ++n) {
    MatrixWorkMemData* work = nullptr;
    initMatrixWorkMemData(&work, 4, kBins);
    ASSERT_NE(work, nullptr);
    // Storage stays at 4 channels while n runs from 1 to 4, so the kernel has to work on the
    // leading n x n block of a larger matrix.
    ComplexSpectrumMatrix A(4, kBins), inv(4, kBins);
    RandomHpd(A, n, rng);
    invertMatrix_vec(work, A.rows(), inv.rows(), n, 0, kBins);
    for (int k = 0; k < kBins; ++k) {
      for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) {
          cf s(0.0f, 0.0f);
          // Multiplies row p of A by column q of the inverse within one bin. The sum has to be 1
          // on the diagonal and 0 elsewhere.
          for (int r = 0; r < n; ++r) s += A.at(p, r)[k] * inv.at(r, q)[k];
          EXPECT_NEAR(std::abs(s - cf(p == q ? 1.0f : 0.0f, 0.0f)), 0.0f, 1e-3f)
              << "n " << n << " bin " << k << " (" << p << ", " << q << ")";
        }
      }
    }
    freeMatrixWorkMemData(work);
  }
}

TEST(InvertMatrixVec, ClosedForms) {
  struct Case {
    const char* name;
    std::vector<float> diagonal;
    std::vector<float> inverse;
  };
  // The all-zero matrix has no inverse. The kernel is expected to return a finite 1e8 on the
  // diagonal there, not infinity or NaN.
  Case const cases[] = {
      {"identity", {1, 1, 1}, {1, 1, 1}},
      {"diag(4, 9)", {4, 9}, {0.25f, 1.0f / 9.0f}},
      {"zero", {0, 0, 0, 0}, {1e8f, 1e8f, 1e8f, 1e8f}},
  };
  for (Case const& c : cases) {
    int const n = static_cast<int>(c.diagonal.size());
    MatrixWorkMemData* work = nullptr;
    initMatrixWorkMemData(&work, n, kBins);
    ComplexSpectrumMatrix A(n, kBins), inv(n, kBins);
    for (int p = 0; p < n; ++p) {
      // Only the diagonal is written, so the test relies on a new ComplexSpectrumMatrix holding
      // zeros everywhere else.
      for (int k = 0; k < kBins; ++k) A.at(p, p)[k] = cf(c.diagonal[p], 0.0f);
    }
    // Starting at bin 2 leaves bins 0 and 1 outside the range. Bin 0 of the result is compared
    // with its initial zero further down.
    invertMatrix_vec(work, A.rows(), inv.rows(), n, 2, kBins);
    for (int p = 0; p < n; ++p) {
      for (int q = 0; q < n; ++q) {
        for (int k = 2; k < kBins; ++k) {
          float const want = p == q ? c.inverse[p] : 0.0f;
          // The tolerance is relative for wanted values above 1 and absolute below. For 1e8 it
          // allows an error of 100, for 0.25 only 1e-6.
          EXPECT_NEAR(inv.at(p, q)[k].real(), want, 1e-6f * std::max(1.0f, want)) << c.name;
          EXPECT_EQ(inv.at(p, q)[k].imag(), 0.0f) << c.name;
        }
        EXPECT_EQ(inv.at(p, q)[0], cf(0.0f, 0.0f)) << c.name << ": bins outside the range stay";
      }
    }
    freeMatrixWorkMemData(work);
  }
}

// Feeds the same random matrices to both inverse routines. The scalar one handles a single bin and
// takes real and imaginary parts apart, as arrays of row pointers, so each bin is unpacked first.
TEST(InvertMatrix, MatchesCholeskyInverseUpToFour) {
  std::mt19937 rng(3);
  for (int n = 1; n <= 4; ++n) {
    MatrixWorkMemData* work = nullptr;
    initMatrixWorkMemData(&work, n, kBins);
    ComplexSpectrumMatrix A(n, kBins), inv(n, kBins);
    RandomHpd(A, n, rng);
    invertMatrix_vec(work, A.rows(), inv.rows(), n, 0, kBins);
    for (int k = 0; k < kBins; ++k) {
      float re[4][4], im[4][4];
      float* reRows[4] = {re[0], re[1], re[2], re[3]};
      float* imRows[4] = {im[0], im[1], im[2], im[3]};
      for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) {
          re[p][q] = A.at(p, q)[k].real();
          im[p][q] = A.at(p, q)[k].imag();
        }
      }
      // The results are flat arrays with kInvertMatrixRowStride floats from one row to the next,
      // whatever n is. The last element read is 3 * stride + 3, so 24 floats are enough for a
      // stride of up to 6.
      float outRe[6 * 4] = {}, outIm[6 * 4] = {};
      invertMatrix(reRows, imRows, outRe, outIm, n);
      for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) {
          cf const want = inv.at(p, q)[k];
          cf const got(outRe[p * kInvertMatrixRowStride + q], outIm[p * kInvertMatrixRowStride + q]);
          EXPECT_NEAR(std::abs(got - want), 0.0f, 1e-3f * std::max(1.0f, std::abs(want)))
              << "n " << n << " bin " << k;
        }
      }
    }
    freeMatrixWorkMemData(work);
  }
  // A 1 x 1 matrix holding 2, whose inverse is 0.5. There is only one row pointer, so the calls
  // with n of 5 and 0 must return before they touch any row.
  float one = 2.0f, zero = 0.0f;
  float* re[1] = {&one};
  float* im[1] = {&zero};
  float outRe[36], outIm[36];
  // The marker -7 cannot be mistaken for the inverse of 2, so finding it afterwards shows that the
  // refused sizes left the output alone.
  std::fill(std::begin(outRe), std::end(outRe), -7.0f);
  invertMatrix(re, im, outRe, outIm, 5);
  invertMatrix(re, im, outRe, outIm, 0);
  EXPECT_EQ(outRe[0], -7.0f) << "n outside 1 .. 4 writes nothing";
  invertMatrix(re, im, outRe, outIm, 1);
  EXPECT_FLOAT_EQ(outRe[0], 0.5f);
}

// With one microphone the MVDR weight W d / (conj(d) W d) reduces to 1 / conj(d). Its conjugate
// applied to X gives X / d, so the random W has to cancel out.
TEST(MvdrWeights, SingleMicrophoneGivesXOverD) {
  MatrixWorkMemData* work = nullptr;
  initMatrixWorkMemData(&work, 1, kBins);
  ComplexSpectrumMatrix W(1, kBins);
  ComplexSpectrumList X(1, kBins), d(1, kBins);
  std::vector<cf> out(kBins);
  std::mt19937 rng(5);
  std::normal_distribution<float> g;
  for (int k = 0; k < kBins; ++k) {
    // W is real and at least 0.1, which keeps the division by conj(d) W d away from a zero caused
    // by W.
    W.at(0, 0)[k] = cf(0.1f + std::abs(g(rng)), 0.0f);
    X[0][k] = testsupport::ComplexDraw<float>(g, rng);
    d[0][k] = testsupport::ComplexDraw<float>(g, rng);
  }
  MVDRCalculateAndApplyW_allBins(work, X.rows(), out.data(), W.rows(), d.rows(), 1, 0, kBins);
  for (int k = 0; k < kBins; ++k) {
    cf const want = X[0][k] / d[0][k];
    // The error is measured relative to the wanted value, because a small random d makes X / d
    // large.
    EXPECT_NEAR(std::abs(out[k] - want), 0.0f, 1e-4f * std::abs(want)) << k;
  }
  freeMatrixWorkMemData(work);
}

// A small adaptive tuning: M microphones, K beamformed bins, S values per microphone, beams at
// the given azimuths with steering vectors exp(j k phi_m).
BF_tunings SmallTunings(int M, int K, int S, std::vector<float> const& azimuths, int method = 0) {
  BF_tunings t;
  t.supported_output_mode = 1;
  t.beamformingMethod = method;
  t.max_active_beam_count = 1;
  t.focus_beam_mic_count = M;
  t.focus_beam_fft_bin_count_applied = K;
  t.beamBinCount = S;
  t.lowest_beaming_bin = 0;
  t.cov_IIR_factor = 0.9f;
  t.diag_max_value_portion = 0.01f;
  for (float az : azimuths) {
    Beam b;
    b.azimuth = az;
    for (int m = 0; m < M; ++m) {
      for (int k = 0; k < S; ++k) {
        // Microphone 0 has phase 0 in every bin, so it acts as the reference. At azimuth 90 the
        // factor is 2, which gives microphone 1 a phase of 0.2 at bin 1; at -90 the factor is 0
        // and all phases vanish.
        float const phase = 0.1f * k * m * (1.0f + az / 90.0f);
        // Values are appended microphone by microphone, so bin k of microphone m lies at m * S +
        // k.
        b.steering_vectors_re.push_back(std::cos(phase));
        b.steering_vectors_im.push_back(std::sin(phase));
        // Dividing by M makes the magnitudes of the M coefficients in a bin add up to 1.
        b.coeffs_re.push_back(std::cos(phase) / M);
        b.coeffs_im.push_back(std::sin(phase) / M);
      }
    }
    t.beams.push_back(b);
  }
  return t;
}

TEST(DirectionNoiseCovariance, CaponPowerAndOrthogonalDirection) {
  BF_tunings t = SmallTunings(2, 8, 9, {0, 90});
  for (float& v : t.beams[1].steering_vectors_re) v = 0.0f;  // orthogonal to everything
  for (float& v : t.beams[1].steering_vectors_im) v = 0.0f;
  BeamformingData* data = nullptr;
  initBeamformingParams(&data, &t, kOrientationDefault, 1025);
  ASSERT_NE(data, nullptr);
  // R^-1 = diag(0.5, 0.25): d^H R^-1 d = 0.75 for |d_m| = 1.
  for (int k = 0; k < 8; ++k) {
    // The inverse is written straight into data, so no covariance has to be estimated or inverted
    // first. The off-diagonal entries are expected to be zero already.
    data->inverseMatrix.at(0, 0)[k] = cf(0.5f, 0.0f);
    data->inverseMatrix.at(1, 1)[k] = cf(0.25f, 0.0f);
  }
  computeNoiseCovForThisDirection(data, data->work, 0, 0, 2, 0, 8);
  for (int k = 0; k < 8; ++k) {
    EXPECT_NEAR(data->work->directionPower[k], 1.0f / 0.75f, 1e-5f);
    cf const d0(t.beams[0].steering_vectors_re[k], t.beams[0].steering_vectors_im[k]);
    cf const d1(t.beams[0].steering_vectors_re[9 + k], t.beams[0].steering_vectors_im[9 + k]);
    // Entry (p, q) is the power times d_p conj(d_q). Checking (1, 0) also fixes which factor is
    // conjugated, since swapping them would flip the sign of the phase.
    cf const want = (1.0f / 0.75f) * d1 * std::conj(d0);
    EXPECT_NEAR(std::abs(data->directionNoiseCovariance[0].at(1, 0)[k] - want), 0.0f, 1e-5f);
  }
  computeNoiseCovForThisDirection(data, data->work, 1, 0, 2, 0, 8);
  // The zeroed steering vector makes d^H R^-1 d zero. The power must then be the finite 1e12 and
  // not the result of a division by zero.
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(data->work->directionPower[k], 1e12f);
  freeBeamformingParams(data);
}

TEST(SteerStereoBeam, SpreadAndWrap) {
  struct Case {
    float azimuth;
    int channel;
    float want;
  };
  // Half the spread, 30 degrees, goes to each side. Channel 0 adds it at azimuth 0 but subtracts
  // it at 170 and -170, so the sides swap towards the back. Results wrap at 180: 170 + 30 = 200
  // becomes -160, and -170 - 30 = -200 becomes 160. Channel 2 moves the same way as channel 0,
  // from 10 to 40.
  Case const cases[] = {{170, 0, 140}, {170, 1, -160}, {0, 0, 30}, {0, 1, -30}, {-170, 0, 160}, {10, 2, 40}};
  for (Case const& c : cases) {
    float a = c.azimuth;
    SteerStereoBeam(c.channel, &a, 60.0f);
    EXPECT_FLOAT_EQ(a, c.want) << c.azimuth << " channel " << c.channel;
  }
  // The plain difference is 340, but the shorter way round is 20. The result can therefore not
  // exceed 180, as the next case shows.
  EXPECT_FLOAT_EQ(getAbsAziDiffDeg(170, -170), 20.0f);
  EXPECT_FLOAT_EQ(getAbsAziDiffDeg(-90, 90), 180.0f);
}

TEST(BeamSteering, EdgeCases) {
  std::vector<float> const eight = {0, 45, 90, 135, 180, -135, -90, -45};
  struct Case {
    const char* name;
    int supportedOutputMode;
    bool mappings;
    float angleDiff;
    CaptureDeviceOrientation orientation;
    float azimuth, elevation;
    std::vector<float> beamAzimuths;
    std::vector<float> beamElevations;
    int activeChannels;
    int outputMode;
    int wantIndex;  // beam picked for channel 0
  };
  // A spread of 60 at 170 puts channel 0 at 140, nearest to 135 at index 3. Selfie turns 90 into
  // -90, index 6, and rotated turns (30, 10) into (-30, -10), index 3. In the last case the beams
  // are 180 and 135 degrees away, and index 0 is wanted although beam 1 is nearer.
  Case const cases[] = {
      {"mono ignores mappings", 1, true, 60, kOrientationDefault, 45, 0, eight, {}, 1, 0, 1},
      {"stereo without mappings or spread", 2, false, 0, kOrientationDefault, 0, 0, eight, {}, 1, 1, 0},
      {"spread 60 at 170", 2, false, 60, kOrientationDefault, 170, 0, eight, {}, 2, 1, 3},
      {"selfie 90", 1, false, 0, kOrientationSelfie, 90, 0, eight, {}, 1, 0, 6},
      {"rotated (30, 10)", 1, false, 0, kOrientationRotated, 30, 10, {30, 30, -30, -30}, {10, -10, 10, -10},
       1, 0, 3},
      {"farther than 90 from every beam", 1, false, 0, kOrientationDefault, -90, 0, {90, 45}, {}, 1, 0, 0},
  };
  for (Case const& c : cases) {
    BF_tunings t = SmallTunings(4, 8, 9, c.beamAzimuths);
    for (size_t b = 0; b < c.beamElevations.size(); ++b) t.beams[b].elevation = c.beamElevations[b];
    t.supported_output_mode = c.supportedOutputMode;
    t.stereo_beam_angle_diff = c.angleDiff;
    if (c.mappings) {
      t.left_channel_mapping = {3, 2};
      t.right_channel_mapping = {1, 0};
    }
    BeamformingData* data = nullptr;
    initBeamformingParams(&data, &t, c.orientation, 1025);
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(data->activeChannelCount, c.activeChannels) << c.name;
    EXPECT_EQ(data->outputMode, c.outputMode) << c.name;
    EXPECT_EQ(data->activeBeams, &data->tunings.beams) << c.name;
    EXPECT_EQ(data->micCount[0], 4) << c.name;
    // The inputs stay in plain order even in the mono case that supplies the mappings {3, 2} and
    // {1, 0}.
    EXPECT_EQ(data->inputChannels[0], (std::vector<int>{0, 1, 2, 3})) << c.name;
    data->azimuth = c.azimuth;
    data->elevation = c.elevation;
    data->sectorWidth = 60;
    int index = 0;
    GetCurrentBeamIndex(data, &index, 0, beamformingChannelAzimuth(data, 0), data->elevation);
    EXPECT_EQ(index, c.wantIndex) << c.name;
    if (c.activeChannels == 2) {
      EXPECT_FLOAT_EQ(beamformingChannelAzimuth(data, 0), 140.0f) << c.name;
      EXPECT_FLOAT_EQ(beamformingChannelAzimuth(data, 1), -160.0f) << c.name;
      int right = 0;
      GetCurrentBeamIndex(data, &right, 1, beamformingChannelAzimuth(data, 1), 0);
      EXPECT_EQ(right, 4) << c.name << ": -160 is nearest to 180";
    }
    freeBeamformingParams(data);
  }
}

TEST(BeamSteering, DirectionStateFollowsTheSector) {
  BF_tunings t = SmallTunings(2, 8, 9, {0, 45, 90, 135, 180, -135, -90, -45});
  BeamformingData* data = nullptr;
  initBeamformingParams(&data, &t, kOrientationDefault, 1025);
  data->sectorWidth = 100;  // half width 50: beams 0, 45 and -45 around azimuth 0
  int index = 0;
  // Besides picking the index, this call marks in directionState which beams lie inside the sector
  // around the given azimuth.
  GetCurrentBeamIndex(data, &index, 0, 0, 0);
  std::vector<char> const want = {1, 1, 0, 0, 0, 0, 0, 1};
  // Only the first 8 entries are compared, one per beam, so the stored row may be longer than the
  // beam list.
  EXPECT_EQ(std::vector<char>(data->directionState[0].begin(), data->directionState[0].begin() + 8), want);
  freeBeamformingParams(data);
}

}  // namespace
