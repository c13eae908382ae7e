/*
 * Decodes a fourth-order ambisonic signal to loudspeakers with one fixed matrix that is worked out
 * at initialisation. Each design direction acts as a virtual source: VBAP gives its loudspeaker
 * gains, the pseudo-inverse gives its share of every SH channel, and the product summed over the
 * directions is the matrix. Both init functions supply a design and its inverse to the same
 * builder, which drops the VBAP data and the gain table once the matrix is filled. Processing only
 * reads the record and applies constant gains, without a fade between frames.
 */
#include "shlsmixer.h"

#include <algorithm>
#include <memory>
#include <new>

#include "allocation_note.h"
#include "logger_registry.h"
#include "shdesign.h"
#include "vbap.h"

namespace {

constexpr int kOrder = 4;
constexpr char kLogTag[] = "Ambisonic loudspeaker decoder";

// The mixer over a design of count directions and its pseudo-inverse inverse[count * 25]; a null
// inverse stands for a failed factorisation.
ShLsMixerData* buildMixer(ShLsMixerData** out, int order, int frameLength, int loudspeakerCount,
                          float const* azimuths, float const* elevations, const float (*dirs)[2], int count,
                          float const* inverse) {
  if (!out) return nullptr;
  *out = nullptr;
  if (order != kOrder || frameLength < 1 || loudspeakerCount < 1 || !azimuths || !elevations) return nullptr;
  // Tested after the arguments, so the log reports only a design failure and not a bad call.
  if (!inverse) {
    VEKLOGTAG_INFO(kLogTag, "the %d-direction design does not determine a fourth-order field: no decoder", count);
    return nullptr;
  }

  // VBAP first: it refuses layouts it cannot pan (including more than 38 loudspeakers) before
  // anything is sized by the loudspeaker count.
  VbapData* vbap = nullptr;
  VBAPinitShLsMode(&vbap, azimuths, elevations, loudspeakerCount);
  if (!vbap) return nullptr;
  size_t const ls = static_cast<size_t>(loudspeakerCount);
  // G, stored by design direction: gains[j * L + i] is loudspeaker i's gain for direction j.
  std::unique_ptr<float[]> gains(new (vrprocessor::noted) float[static_cast<size_t>(count) * ls]);
  // The record takes its loudspeaker count before its matrix, because freeShLsMixerData uses that
  // count to walk the rows when a later allocation fails.
  auto* d = gains ? new (vrprocessor::noted) ShLsMixerData() : nullptr;
  if (d) {
    d->numSh = kShDesignChannels;
    d->loudspeakers = loudspeakerCount;
    d->frameLength = frameLength;
    d->matrix = new (vrprocessor::noted) float*[ls]();
  }
  if (!d || !d->matrix) {
    VBAPfree(vbap);
    return freeShLsMixerData(d);
  }
  // The row pointers start as null, so a failure part way leaves null entries that delete[]
  // accepts. The VBAP data has no owning pointer and must be freed by hand on each early return.
  for (size_t i = 0; i < ls; ++i) {
    d->matrix[i] = new (vrprocessor::noted) float[kShDesignChannels]();
    if (!d->matrix[i]) {
      VBAPfree(vbap);
      return freeShLsMixerData(d);
    }
  }
  for (int j = 0; j < count; ++j) {
    VBAPgetAll(vbap, &gains[static_cast<size_t>(j) * ls], dirs[j][0], dirs[j][1]);
  }
  VBAPfree(vbap);

  // Entry (i, k) is the sum over j of G[j][i] P[j][k]. With two loudspeakers, the gain of
  // loudspeaker 1 for direction 3 is at 3 * 2 + 1 = 7. A loudspeaker with gain 0.5 for all of the
  // built-in directions would get 0.5 for W and about 0 elsewhere, since column 0 of P sums to 1
  // and the others to 0.
  for (int i = 0; i < loudspeakerCount; ++i) {
    for (int k = 0; k < kShDesignChannels; ++k) {
      double sum = 0.0;
      for (int j = 0; j < count; ++j) {
        sum += static_cast<double>(gains[static_cast<size_t>(j) * ls + i]) *
               inverse[static_cast<size_t>(j) * kShDesignChannels + k];
      }
      d->matrix[i][k] = static_cast<float>(sum);
    }
  }
  *out = d;
  return d;
}

}  // namespace

ShLsMixerData* initShLsMixerData(ShLsMixerData** out, int order, int frameLength, int loudspeakerCount,
                                 float const* azimuths, float const* elevations) {
  float const* inverse = shDesignInverseValid() ? SH_DESIGN_INVERSE_MATRIX() : nullptr;
  return buildMixer(out, order, frameLength, loudspeakerCount, azimuths, elevations, SH_DESIGN_DIRS,
                    kShDesignCount, inverse);
}

ShLsMixerData* initShLsMixerDataForDesign(ShLsMixerData** out, int order, int frameLength, int loudspeakerCount,
                                          float const* azimuths, float const* elevations,
                                          const float (*dirs)[2], int count) {
  // Cleared here as well, because the early returns below never reach the builder that would
  // otherwise do it.
  if (out) *out = nullptr;
  if (!dirs || count < 1) return nullptr;
  std::unique_ptr<float[]> inverse(
      new (vrprocessor::noted) float[static_cast<size_t>(count) * kShDesignChannels]);
  if (!inverse) return nullptr;
  // A failed computation leaves the table unspecified, so null is passed on instead of its
  // contents. The builder reads the inverse only while it runs, so the table can be released on
  // return.
  bool const ok = computeShDesignInverse(dirs, count, inverse.get());
  return buildMixer(out, order, frameLength, loudspeakerCount, azimuths, elevations, dirs, count,
                    ok ? inverse.get() : nullptr);
}

// Each output is cleared and then accumulated over all 25 inputs, so no output buffer may share
// memory with an input: writing loudspeaker 0 would destroy samples still to be read.
void processShLsMixer(ShLsMixerData const* data, float const* const* input, float* const* output) {
  int const n = data->frameLength;
  for (int i = 0; i < data->loudspeakers; ++i) {
    float* y = output[i];
    float const* row = data->matrix[i];
    std::fill_n(y, n, 0.0f);
    for (int k = 0; k < data->numSh; ++k) {
      float const g = row[k];
      float const* x = input[k];
      for (int t = 0; t < n; ++t) y[t] += g * x[t];
    }
  }
}

// Accepts a partly built record, and returns null so that the builder's failure paths can return
// the result directly.
ShLsMixerData* freeShLsMixerData(ShLsMixerData* data) {
  if (!data) return nullptr;
  if (data->matrix) {
    for (int i = 0; i < data->loudspeakers; ++i) delete[] data->matrix[i];
    delete[] data->matrix;
  }
  delete data;
  return nullptr;
}
