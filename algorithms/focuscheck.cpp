// Consistency checks of the focus tunings.
#include "focuscheck.h"

#include <algorithm>
#include <vector>

#include "beamformingdata.h"

namespace {

// Returns false in every case, so a check can report and fail in one return statement. With a null
// reason the text is dropped.
bool refuse(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return false;
}

std::string num(long v) { return std::to_string(v); }

// One reader of a Beam list: the length of the microphone list of the channel that reads it.
struct ListCheck {
  char const* name;
  std::vector<Beam> const* list;
  int positions;   // microphone positions of the reading channel
  size_t minSize;  // entries the beam index may reach, plus one
};

// Stops at the first failure, so the reason names the first bad beam. The caller must have
// established that beamBinCount is positive, since it is converted to an unsigned length here.
bool checkBeamList(BF_tunings const& t, ListCheck const& c, bool staticMethod, int inputChannels,
                   size_t steeringLength, std::string* reason) {
  size_t const S = static_cast<size_t>(t.beamBinCount);
  if (c.list->size() < c.minSize) {
    return refuse(reason, std::string(c.name) + " has " + num(static_cast<long>(c.list->size())) +
                              " beams, fewer than the " + num(static_cast<long>(c.minSize)) +
                              " the beam index may reach");
  }
  for (size_t b = 0; b < c.list->size(); ++b) {
    Beam const& beam = (*c.list)[b];
    std::string const where = std::string(c.name) + "[" + num(static_cast<long>(b)) + "]";
    // The real list decides whether steering vectors count as present. The static method may do
    // without them, but lists that are present must have the full length in both parts.
    bool const hasSteering = !beam.steering_vectors_re.empty();
    if (staticMethod) {
      // For the static method hf_channel is a position in the reading channel's microphone list,
      // so its limit is known even without an input channel count. For the adaptive method it is
      // an input channel number, and its upper limit is skipped when that count is unknown.
      if (beam.hf_channel < 0 || beam.hf_channel >= c.positions) {
        return refuse(reason, where + " hf_channel " + num(beam.hf_channel) +
                                  " names no position of the channel's " + num(c.positions) +
                                  " microphones");
      }
      // Coefficients go by position: the reading channel's microphones times S.
      size_t const coefficients = static_cast<size_t>(c.positions) * S;
      // With 3 positions and S = 257 both lists need 771 values; longer lists pass.
      if (beam.coeffs_re.size() < coefficients || beam.coeffs_im.size() < coefficients) {
        return refuse(reason, where + " coefficient lists are shorter than " +
                                  num(static_cast<long>(coefficients)));
      }
    } else {
      if (beam.hf_channel < 0 || (inputChannels > 0 && beam.hf_channel >= inputChannels)) {
        return refuse(reason, where + " hf_channel " + num(beam.hf_channel) + " names no input channel");
      }
      // setBeamformingDirectionMVDR copies these vectors for whichever beam it picks, so no beam
      // in the list may lack them.
      if (!hasSteering) return refuse(reason, where + " has no steering vectors");
    }
    if (hasSteering && (beam.steering_vectors_re.size() < steeringLength ||
                        beam.steering_vectors_im.size() < steeringLength)) {
      return refuse(reason, where + " steering lists are shorter than " +
                                num(static_cast<long>(steeringLength)));
    }
    // An empty list passes, and so does one with two or more values.
    if (beam.affected_directions.size() == 1) {
      return refuse(reason, where + " affected_directions holds one value, not two");
    }
  }
  return true;
}

}  // namespace

bool checkBeamformingTunings(BF_tunings const& t, int inputChannels, int bins, std::string* reason) {
  if (t.max_active_beam_count < 0) {
    return refuse(reason, "max_active_beam_count " + num(t.max_active_beam_count) + " is negative");
  }
  if (t.max_active_beam_count == 0) return true;
  return checkBeamformerTunings(t, inputChannels, bins, reason);
}

bool checkBeamformerTunings(BF_tunings const& t, int inputChannels, int bins, std::string* reason) {
  if (t.beamformingMethod != 0 && t.beamformingMethod != 1) {
    return refuse(reason, "beamformingMethod " + num(t.beamformingMethod) + " is neither 0 nor 1");
  }
  int const M = t.focus_beam_mic_count;
  // Without an input channel count only the lower limit applies, and the message then says "input
  // channels" in place of a number.
  if (M < 1 || (inputChannels > 0 && M > inputChannels)) {
    return refuse(reason, "focus_beam_mic_count " + num(M) + " outside 1 .. " +
                              (inputChannels > 0 ? num(inputChannels) : std::string("input channels")));
  }
  if (t.beams.empty()) return refuse(reason, "the beams list is empty");
  int const K = t.focus_beam_fft_bin_count_applied;
  // K is bounded by three things: a microphone's stretch of S coefficients, beyond which an index
  // would run into the next microphone's values; the fixed size of the wind beams; and the
  // spectra. With S = 200 and 513 bins, maxK is 200. As K must be at least 1, passing this test
  // also proves beamBinCount positive for the length calculations below.
  int const maxK = std::min({t.beamBinCount, kMaxBeamformedBins, bins});
  if (K < 1 || K > maxK) {
    return refuse(reason, "focus_beam_fft_bin_count_applied " + num(K) + " outside 1 .. " + num(maxK));
  }
  // K itself is allowed: the adaptive beam then leaves every beamformed bin to the microphone
  // mean.
  if (t.lowest_beaming_bin < 0 || t.lowest_beaming_bin > K) {
    return refuse(reason, "lowest_beaming_bin " + num(t.lowest_beaming_bin) + " outside 0 .. " + num(K));
  }
  if (t.commonBeamHighestBin < 0 || t.commonBeamHighestBin > bins) {
    return refuse(reason, "commonBeamHighestBin " + num(t.commonBeamHighestBin) + " outside 0 .. " +
                              num(bins));
  }

  // Which channel layouts the beamformer may take (initStereoInputCh, initMonoInputCh).
  bool const stereo = t.supported_output_mode != 1;
  // These conditions mirror the branches of initStereoInputCh and must change together with them,
  // or the wrong lists and lengths would be checked.
  bool const mapped = stereo && !t.left_channel_mapping.empty() && !t.right_channel_mapping.empty();
  bool const spread = stereo && (mapped || t.stereo_beam_angle_diff > 0.0f);
  // Starts at M - 1 because the mono layout uses microphones 0 .. M - 1 whatever the mappings say.
  int largestMic = M - 1;
  if (mapped) {
    for (auto const* mapping : {&t.left_channel_mapping, &t.right_channel_mapping}) {
      char const* name = mapping == &t.left_channel_mapping ? "left_channel_mapping" : "right_channel_mapping";
      // A channel's input list has M entries, and copyMapping would silently cut a longer mapping.
      if (mapping->size() > static_cast<size_t>(M)) {
        return refuse(reason, std::string(name) + " has " + num(static_cast<long>(mapping->size())) +
                                  " entries, more than focus_beam_mic_count " + num(M));
      }
      for (int m : *mapping) {
        if (m < 0 || (inputChannels > 0 && m >= inputChannels)) {
          return refuse(reason, std::string(name) + " entry " + num(m) + " names no input channel");
        }
        largestMic = std::max(largestMic, m);
      }
    }
  }
  // Steering lists are indexed by microphone number, so the largest number sets the length, not
  // the count of microphones in use. With M = 3, a mapping that names microphone 4 and S = 257,
  // that is 5 x 257 = 1285 values. Both factors are widened before the product, which keeps it out
  // of int arithmetic.
  size_t const steeringLength = static_cast<size_t>(largestMic + 1) * static_cast<size_t>(t.beamBinCount);

  bool const staticMethod = t.beamformingMethod == 1;
  if (!staticMethod) {
    // The adaptive beamformer reads `beams` in every layout.
    return checkBeamList(t, {"beams", &t.beams, M, 1}, false, inputChannels, steeringLength, reason);
  }
  // `beams` is checked for all M positions even in a stereo tuning, because initMonoInputCh makes
  // it the active list.
  if (!checkBeamList(t, {"beams", &t.beams, M, 1}, true, inputChannels, steeringLength, reason)) {
    return false;
  }
  if (!spread) return true;
  // Stereo: the beam index runs over beams_left_channel; each channel reads its own list, or
  // `beams` when that is empty.
  int const nLeft = mapped ? static_cast<int>(t.left_channel_mapping.size()) : M;
  // Mapped channels may differ in length, so each reader is checked against its own number of
  // positions.
  int const nRight = mapped ? static_cast<int>(t.right_channel_mapping.size()) : M;
  // One index range serves both channels. With 8 left beams, a right list of 6 is refused, and so
  // is a `beams` list of 6 standing in for an empty right list. With no left beams the search
  // finds nothing and the index stays at its start, so one entry is enough.
  size_t const reach = std::max<size_t>(t.beams_left_channel.size(), 1);
  ListCheck const readers[2] = {
      t.beams_left_channel.empty() ? ListCheck{"beams", &t.beams, nLeft, reach}
                                   : ListCheck{"beams_left_channel", &t.beams_left_channel, nLeft, reach},
      t.beams_right_channel.empty() ? ListCheck{"beams", &t.beams, nRight, reach}
                                    : ListCheck{"beams_right_channel", &t.beams_right_channel, nRight, reach},
  };
  for (ListCheck const& c : readers) {
    if (!checkBeamList(t, c, true, inputChannels, steeringLength, reason)) return false;
  }
  return true;
}

bool checkSpatialFilterTunings(SF_tunings const& t, std::string* reason) {
  if (t.number_of_history_frames < 1) {
    return refuse(reason, "number_of_history_frames " + num(t.number_of_history_frames) + " is below 1");
  }
  if (t.highest_filter_band < 1 || t.highest_filter_band > 30) {
    return refuse(reason, "highest_filter_band " + num(t.highest_filter_band) + " outside 1 .. 30");
  }
  // The upper limit is itself a tuning value, so it has to be verified first. Equal bands are
  // accepted.
  if (t.lowest_filter_band < 0 || t.lowest_filter_band > t.highest_filter_band) {
    return refuse(reason, "lowest_filter_band " + num(t.lowest_filter_band) + " outside 0 .. " +
                              num(t.highest_filter_band));
  }
  return true;
}

bool checkFocusTunings(BF_tunings const* bf, SF_tunings const* sf, int inputChannels, int bins,
                       std::string* reason) {
  // Both null tests come before the records are dereferenced, and a missing spatial-filter record
  // is refused even for a device without focus beams.
  if (!bf) return refuse(reason, "no bf_tunings");
  if (!sf) return refuse(reason, "no sf_tunings");
  if (!checkBeamformingTunings(*bf, inputChannels, bins, reason)) return false;
  if (bf->max_active_beam_count >= 1 && !checkSpatialFilterTunings(*sf, reason)) return false;
  return true;
}
