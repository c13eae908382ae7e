// The tuning-document handlers: routing, key tables and completion rules.
#include "tuningparser.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "allocation_note.h"
#include "rapidjson/error/error.h"

namespace tuningparser {

// ---- BaseHandler: every event is accepted and changes nothing.

bool BaseHandler::String(const char*, rapidjson::SizeType, bool) { return true; }
bool BaseHandler::Null() { return true; }
bool BaseHandler::Bool(bool) { return true; }
// RapidJSON reports a non-negative whole number that fits 32 bits as Uint. Up to 2147483647 it
// goes on as Int, and a larger one such as 3000000000 goes on as Double, so the typed handlers
// meet one of those two forms instead.
bool BaseHandler::Uint(unsigned value) {
  if (value <= static_cast<unsigned>(INT32_MAX)) return Int(static_cast<int>(value));
  return Double(static_cast<double>(value));
}
bool BaseHandler::Int(int) { return true; }
bool BaseHandler::Double(double) { return true; }
bool BaseHandler::StartObject() { return true; }
bool BaseHandler::EndObject(rapidjson::SizeType) { return true; }
bool BaseHandler::StartArray() { return true; }
bool BaseHandler::EndArray(rapidjson::SizeType) { return true; }
bool BaseHandler::Key(const char*, rapidjson::SizeType, bool) { return true; }

// Replaces the text a field owns with a malloc'ed copy. The field must hold null or a malloc'ed
// text beforehand, because the old pointer goes to std::free.
bool AllocatingStringHandler::String(const char* text, rapidjson::SizeType, bool) {
  size_t n = std::strlen(text);  // up to the first NUL
  char* copy = static_cast<char*>(vrprocessor::NotedMalloc(n + 1));
  // The old text is still in place here, so a failed allocation leaves the field valid. The false
  // makes the reader stop with a termination error.
  if (copy == nullptr) return false;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  // A repeated key arrives with the first text still in the field; it is freed once the new copy
  // is complete.
  std::free(*mField);
  *mField = copy;
  return true;
}

bool DescriptionHandler::String(const char* text, rapidjson::SizeType, bool) {
  *mDescription = text;
  *mGiven = true;
  // Together with the given flag, which tells an absent description from an empty one and lets the
  // caller keep its previous text.
  mDone = true;
  return true;
}

// ---- BaseDataHandler routing.

bool BaseDataHandler::done() const { return mChild ? mChild->done() : mDone; }

// With a child open the event belongs to the child; without one it is accepted and ignored, which
// is how a plain value after an unknown key is passed over. The other value events below follow
// the same pattern. Values and closing events go through forward, opening events and keys through
// answer.
bool BaseDataHandler::String(const char* text, rapidjson::SizeType length, bool copy) {
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.String(text, length, copy); });
}
bool BaseDataHandler::Null() {
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.Null(); });
}
bool BaseDataHandler::Bool(bool value) {
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.Bool(value); });
}
bool BaseDataHandler::Int(int value) {
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.Int(value); });
}
bool BaseDataHandler::Double(double value) {
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.Double(value); });
}
bool BaseDataHandler::EndArray(rapidjson::SizeType n) {
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.EndArray(n); });
}
// The depth counts the objects opened through this handler, those of its child included, so it is
// back at 0 when the handler's own object closes. For an object holding one nested object it runs
// 1, 2, 1, 0.
bool BaseDataHandler::StartObject() {
  ++mDepth;
  return mChild ? answer(mChild->StartObject()) : true;
}
bool BaseDataHandler::EndObject(rapidjson::SizeType n) {
  --mDepth;
  if (!mChild) return true;
  return forward([&](BaseHandler& c) { return c.EndObject(n); });
}
bool BaseDataHandler::StartArray() { return mChild ? answer(mChild->StartArray()) : true; }
// Without a child a key is refused here; a handler with its own key table calls dispatchKey
// instead, as the root does.
bool BaseDataHandler::Key(const char* text, rapidjson::SizeType length, bool copy) {
  return mChild ? answer(mChild->Key(text, length, copy)) : false;
}

std::shared_ptr<BaseHandler> BaseDataHandler::makeChild(const char*) { return nullptr; }

// Routes a key in two steps. An open child gets it, since it belongs to the child's object;
// otherwise makeChild turns it into a handler for the value that follows. An unknown key gives no
// child and is not counted, but still returns true, so it does not stop the parse by itself.
bool BaseDataHandler::dispatchKey(const char* text, rapidjson::SizeType length, bool copy) {
  if (mChild) return answer(mChild->Key(text, length, copy));
  std::shared_ptr<BaseHandler> child = makeChild(text);
  if (child) {
    countKey();
    mChild = std::move(child);
  }
  return true;
}

// Completes the object when its last brace arrives. Ends of nested objects are passed on and leave
// mDepth above 0, so the field count is checked when the outer object closes, and a failed check
// refuses the object.
bool ValidatingDataHandler::EndObject(rapidjson::SizeType n) {
  if (!BaseDataHandler::EndObject(n)) return false;
  if (mDepth != 0) return true;
  if (!validFieldCount()) return false;
  mDone = true;
  // Zeroed so that a further object through the same handler would start a new count.
  mCounter = 0;
  // A finished child is dropped so that a later key reaches makeChild again instead of the old
  // child.
  if (mChild && mChild->done()) mChild.reset();
  return true;
}

// Accepts null in place of the whole object. Depth 0 means the object has not opened, so the
// handler is finished and the target stays as it was once the handler was built; for "ap_tunings"
// that is the reset record with spac_max_num_inputs at -1. At a greater depth the null belongs to
// a field and is routed like other values.
bool NullObjectHandler::Null() {
  if (mDepth == 0) {
    mDone = true;
    return true;
  }
  return BaseDataHandler::Null();
}

// ---- Key tables. Each helper makes the handler of one value form bound to its field.

namespace {

using HandlerPtr = std::shared_ptr<BaseHandler>;

// The handlers get the raw address of the field, so the record must outlive them and must not move
// while a value is being read.
HandlerPtr IntItem(int* f) { return std::make_shared<DataItemHandler<int, int>>(f); }
HandlerPtr FloatItem(float* f) { return std::make_shared<DataItemHandler<float, double>>(f); }
// Same field type as FloatItem but with float instead of double as the second template argument;
// the "sf_tunings" table is its one user.
HandlerPtr FloatItemF(float* f) { return std::make_shared<DataItemHandler<float, float>>(f); }
HandlerPtr BoolItem(bool* f) { return std::make_shared<BoolDataHandler>(f); }
HandlerPtr TextItem(char** f) { return std::make_shared<AllocatingStringHandler>(f); }
// n must match the declared length of the array behind f, here 4 for the microphone geometry, 24
// for deviceEqBarkBands and 32 for the band tables. When a document array has another length, the
// root handler reports it as a note.
HandlerPtr FloatArray(float* f, size_t n) { return std::make_shared<DataArrayHandler<float, double>>(f, n); }
HandlerPtr IntArray(int* f, size_t n) { return std::make_shared<DataArrayHandler<int, int>>(f, n); }
// No expected length is passed for vector fields, unlike the fixed arrays above.
HandlerPtr FloatVec(std::vector<float>* f) { return std::make_shared<DataArrayVecHandler<float, double>>(f); }
HandlerPtr IntVec(std::vector<int>* f) { return std::make_shared<DataArrayVecHandler<int, int>>(f); }
HandlerPtr FloatVecVec(std::vector<std::vector<float>>* f) {
  return std::make_shared<DataArrayVecOfVecHandler<float, double>>(f);
}

// Exact, case-sensitive comparison up to the first NUL. The tables are searched from top to
// bottom, and the first match returns.
bool Is(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

}  // namespace

// ---- "ap_tunings"

SpacHandler::SpacHandler(AP_Tunings* t) : NullObjectHandler("spac", 35), mT(t) { ResetApTunings(*mT); }

// Maps a key to a handler bound to the field it names, or to null when the key is unknown. The
// table has 35 keys, the number the constructor passes to its base, so adding or removing a key
// means changing both. The constructor has already reset the record, so a key missing from the
// document leaves its field 0 or empty, and spac_max_num_inputs at -1.
HandlerPtr SpacHandler::makeChild(const char* k) {
  AP_Tunings& t = *mT;
  if (Is(k, "maxshift_fb")) return IntItem(&t.maxshift_fb);
  if (Is(k, "spac_max_num_inputs")) return IntItem(&t.spac_max_num_inputs);
  if (Is(k, "num_analysis_inputs")) return IntItem(&t.num_analysis_inputs);
  if (Is(k, "input_mapping")) return IntVec(&t.input_mapping);
  if (Is(k, "output_mapping")) return IntArray(t.output_mapping, 2);
  if (Is(k, "d")) return FloatItem(&t.d);
  if (Is(k, "h")) return FloatItem(&t.h);
  if (Is(k, "offset_left")) return IntItem(&t.offset_left);
  if (Is(k, "offset_left_high")) return IntItem(&t.offset_left_high);
  if (Is(k, "offset_right")) return IntItem(&t.offset_right);
  if (Is(k, "offset_right_high")) return IntItem(&t.offset_right_high);
  if (Is(k, "offset_right_mid")) return IntItem(&t.offset_right_mid);
  if (Is(k, "offset_right_high_mid")) return IntItem(&t.offset_right_high_mid);
  if (Is(k, "third_mic_on_camera_side")) return IntItem(&t.third_mic_on_camera_side);
  if (Is(k, "use_comb_signal")) return IntItem(&t.use_comb_signal);
  if (Is(k, "leftright_weight")) return FloatItem(&t.leftright_weight);
  if (Is(k, "frontback_weight")) return FloatItem(&t.frontback_weight);
  if (Is(k, "mid2side_scale")) return FloatItem(&t.mid2side_scale);
  if (Is(k, "num_bands_shifted")) return IntItem(&t.num_bands_shifted);
  if (Is(k, "alfafix")) return IntItem(&t.alfafix);
  if (Is(k, "lr_corr_resolution")) return FloatItem(&t.lr_corr_resolution);
  if (Is(k, "mic_4_up")) return IntItem(&t.mic_4_up);
  if (Is(k, "down_up_ref_mic")) return IntItem(&t.down_up_ref_mic);
  if (Is(k, "widecorr_low")) return IntItem(&t.widecorr_low);
  if (Is(k, "widecorr_high")) return IntItem(&t.widecorr_high);
  if (Is(k, "subband_q_index")) return IntItem(&t.subband_q_index);
  if (Is(k, "micAzis")) return FloatArray(t.micAzis, 4);
  if (Is(k, "micEles")) return FloatArray(t.micEles, 4);
  if (Is(k, "micDists")) return FloatArray(t.micDists, 4);
  if (Is(k, "z_rotate")) return IntItem(&t.z_rotate);
  if (Is(k, "frontback_switch")) return IntItem(&t.frontback_switch);
  if (Is(k, "frontback_ref_mic")) return IntItem(&t.frontback_ref_mic);
  if (Is(k, "deviceEqBarkBands")) return FloatArray(t.deviceEqBarkBands, 24);
  if (Is(k, "deviceEqMicsBins")) return FloatVec(&t.deviceEqMicsBins);
  if (Is(k, "spectrumType")) return IntItem(&t.spectrumType);
  return nullptr;
}

// ---- "bf_tunings"

FocusHandler::FocusHandler(BF_tunings* t) : NullObjectHandler("focus", 21), mT(t) { *mT = BF_tunings(); }

// Holds the 21 keys that the constructor announces. beamBinCount has no key, because EndObject
// works it out from the beams and mappings once they have been read.
HandlerPtr FocusHandler::makeChild(const char* k) {
  BF_tunings& t = *mT;
  if (Is(k, "supported_output_mode")) return IntItem(&t.supported_output_mode);
  if (Is(k, "robustBeamAlways")) return BoolItem(&t.robustBeamAlways);
  if (Is(k, "focusEq")) return FloatArray(t.focusEq, 32);
  if (Is(k, "lowest_beaming_bin")) return IntItem(&t.lowest_beaming_bin);
  if (Is(k, "beamformingMethod")) return IntItem(&t.beamformingMethod);
  if (Is(k, "focusLevelGain")) return FloatItem(&t.focusLevelGain);
  if (Is(k, "stereo_beam_angle_diff")) return FloatItem(&t.stereo_beam_angle_diff);
  if (Is(k, "max_active_beam_count")) return IntItem(&t.max_active_beam_count);
  if (Is(k, "focus_beam_mic_count")) return IntItem(&t.focus_beam_mic_count);
  if (Is(k, "zoom_mono_switch_gain")) return FloatItem(&t.zoom_mono_switch_gain);
  if (Is(k, "focus_beam_fft_bin_count_applied")) return IntItem(&t.focus_beam_fft_bin_count_applied);
  if (Is(k, "mic_ene_IIR_factor")) return FloatItem(&t.mic_ene_IIR_factor);
  if (Is(k, "mic_ene_regularization_limit")) return FloatItem(&t.mic_ene_regularization_limit);
  if (Is(k, "cov_IIR_factor")) return FloatItem(&t.cov_IIR_factor);
  if (Is(k, "diag_max_value_portion")) return FloatItem(&t.diag_max_value_portion);
  if (Is(k, "commonBeamHighestBin")) return IntItem(&t.commonBeamHighestBin);
  if (Is(k, "left_channel_mapping")) return IntVec(&t.left_channel_mapping);
  if (Is(k, "right_channel_mapping")) return IntVec(&t.right_channel_mapping);
  // The three beam lists share one handler type and differ in the vector they fill.
  if (Is(k, "beams")) return std::make_shared<BeamVecHandler>(&t.beams);
  if (Is(k, "beams_left_channel")) return std::make_shared<BeamVecHandler>(&t.beams_left_channel);
  if (Is(k, "beams_right_channel")) return std::make_shared<BeamVecHandler>(&t.beams_right_channel);
  return nullptr;
}

namespace {

// Element count divided by a count taken as unsigned, clamped to the int range.
int BinsPerMic(size_t values, unsigned mics) {
  // Avoids a division by zero and gives the same 1025 that EndObject starts from.
  if (mics == 0) return 1025;
  // Whole division: 10 values over 4 microphones give 2, and the remainder is dropped. A negative
  // count arrives here as a very large unsigned number, so the quotient is 0 for a list of
  // ordinary size.
  size_t q = values / mics;
  return q > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(q);
}

}  // namespace

// Derives beamBinCount from fields that may come in any key order, which is why it waits for the
// end of the object. Ends of nested beam objects also pass through here, but they leave mDone
// false and return early.
bool FocusHandler::EndObject(rapidjson::SizeType n) {
  // Read before the base call, so that the change of mDone from false to true can be recognised
  // afterwards.
  bool wasDone = mDone;
  bool r = NullObjectHandler::EndObject(n);
  if (!r || wasDone || !mDone) return r;  // derive once, when this end completes the object
  // beamBinCount (an empty beam list keeps 1025: there is no first beam to measure).
  BF_tunings& t = *mT;
  t.beamBinCount = 1025;
  // A microphone count of 0 keeps the default, even when the channel mappings could supply a
  // divisor.
  if (t.focus_beam_mic_count == 0) return r;
  // Method 1 with both mappings present measures the first left-channel beam against the left
  // mapping: 1026 real coefficients and 2 mapped inputs give 513 bins. If the left list is empty
  // the value stays 1025, and the common beams are not consulted. The right-channel beams are not
  // measured.
  if (!t.left_channel_mapping.empty() && !t.right_channel_mapping.empty() && t.beamformingMethod == 1) {
    if (!t.beams_left_channel.empty()) {
      t.beamBinCount = BinsPerMic(t.beams_left_channel[0].coeffs_re.size(),
                                  static_cast<unsigned>(t.left_channel_mapping.size()));
    }
  } else if (!t.beams.empty()) {
    // The remaining cases measure the first common beam, for example 2052 coefficients over 4
    // microphones for 513 bins; later beams have no influence.
    t.beamBinCount = BinsPerMic(t.beams[0].coeffs_re.size(), static_cast<unsigned>(t.focus_beam_mic_count));
  }
  return r;
}

// ---- "sf_tunings"

SpatialFilterHandler::SpatialFilterHandler(SF_tunings* t) : NullObjectHandler("spatialFilter", 14), mT(t) {
  *mT = SF_tunings();
}

// These 14 keys match the count given to the base. The float fields here go through FloatItemF,
// unlike those of the other tables.
HandlerPtr SpatialFilterHandler::makeChild(const char* k) {
  SF_tunings& t = *mT;
  if (Is(k, "spatialFilterElevationAttenuation")) return BoolItem(&t.spatialFilterElevationAttenuation);
  if (Is(k, "sector_transition_deg")) return FloatItemF(&t.sector_transition_deg);
  if (Is(k, "subband_gain_boost")) return FloatItemF(&t.subband_gain_boost);
  if (Is(k, "high_freq_suppression")) return FloatItemF(&t.high_freq_suppression);
  if (Is(k, "out_of_focus_amplification_dB")) return FloatItemF(&t.out_of_focus_amplification_dB);
  if (Is(k, "focus_amplification_dB")) return FloatItemF(&t.focus_amplification_dB);
  if (Is(k, "focus_additional_amplification_dB")) return FloatItemF(&t.focus_additional_amplification_dB);
  if (Is(k, "focus_smoothing_amplification_dB")) return FloatItemF(&t.focus_smoothing_amplification_dB);
  if (Is(k, "focus_compensator_dB")) return FloatItemF(&t.focus_compensator_dB);
  if (Is(k, "ene_estimation_IIR_factor")) return FloatItemF(&t.ene_estimation_IIR_factor);
  if (Is(k, "filter_gain_limit")) return FloatItemF(&t.filter_gain_limit);
  if (Is(k, "lowest_filter_band")) return IntItem(&t.lowest_filter_band);
  if (Is(k, "highest_filter_band")) return IntItem(&t.highest_filter_band);
  if (Is(k, "number_of_history_frames")) return IntItem(&t.number_of_history_frames);
  return nullptr;
}

// ---- "noisemic", "noisewind", "soundsource", "actions"

NoisemicHandler::NoisemicHandler(std::shared_ptr<NoiseMicParameters>* target)
    : ReplacingHandler("noisemic", 4, target) {}

HandlerPtr NoisemicHandler::makeChild(const char* k) {
  // The record sits behind a shared pointer. When that is empty there is nothing to write to, and
  // the null answer makes dispatchKey pass the key by. The other tables for shared records start
  // with the same test.
  if (!*mTarget) return nullptr;
  NoiseMicParameters& p = **mTarget;
  // NoiseMicParameters declares 32 entries for each band array, and the length given here has to
  // follow if that changes.
  if (Is(k, "minGain")) return FloatArray(p.minGain, 32);
  if (Is(k, "pwDeviation")) return FloatArray(p.pwDeviation, 32);
  if (Is(k, "pwNoise")) return FloatArray(p.pwNoise, 32);
  if (Is(k, "version")) return IntItem(&p.version);
  return nullptr;
}

NoisewindHandler::NoisewindHandler(std::shared_ptr<NoiseWindParameters>* target)
    : ReplacingHandler("noisewind", 23, target) {}

// Holds 23 keys, matching the constructor's count. The threshold lists are vectors, so no length
// is fixed here; monoFactorEquation is the one list of lists.
HandlerPtr NoisewindHandler::makeChild(const char* k) {
  if (!*mTarget) return nullptr;
  NoiseWindParameters& p = **mTarget;
  if (Is(k, "disableNoiseWindProcessing")) return BoolItem(&p.disableNoiseWindProcessing);
  if (Is(k, "asrMode")) return IntItem(&p.asrMode);
  if (Is(k, "micPairDistances")) return FloatVec(&p.micPairDistances);
  if (Is(k, "activeInputs")) return IntVec(&p.activeInputs);
  if (Is(k, "bandEstBandLimitsHz")) return FloatVec(&p.bandEstBandLimitsHz);
  if (Is(k, "bandEstSlowEstIIRfactor")) return FloatItem(&p.bandEstSlowEstIIRfactor);
  if (Is(k, "bandEstEneTargetEstTh")) return FloatVec(&p.bandEstEneTargetEstTh);
  if (Is(k, "bandEstEneTargetSlowEstTh")) return FloatVec(&p.bandEstEneTargetSlowEstTh);
  if (Is(k, "fullBandEstSlowEstIIRfactor")) return FloatItem(&p.fullBandEstSlowEstIIRfactor);
  if (Is(k, "fullBandEstEneTargetEstTh")) return FloatVec(&p.fullBandEstEneTargetEstTh);
  if (Is(k, "fullBandEstEneTargetSlowEstTh")) return FloatVec(&p.fullBandEstEneTargetSlowEstTh);
  if (Is(k, "eneMinTh")) return FloatVec(&p.eneMinTh);
  if (Is(k, "eneDifTh")) return FloatVec(&p.eneDifTh);
  if (Is(k, "eneMinStrongTh")) return FloatVec(&p.eneMinStrongTh);
  if (Is(k, "eneDifStrongTh")) return FloatVec(&p.eneDifStrongTh);
  if (Is(k, "hangTh")) return FloatVec(&p.hangTh);
  if (Is(k, "hangStrongTh")) return FloatVec(&p.hangStrongTh);
  if (Is(k, "hangUITh")) return FloatVec(&p.hangUITh);
  if (Is(k, "windLevelIncTh")) return FloatVec(&p.windLevelIncTh);
  if (Is(k, "windLevelDecTh")) return FloatVec(&p.windLevelDecTh);
  if (Is(k, "monoFactorEquation")) return FloatVecVec(&p.monoFactorEquation);
  if (Is(k, "monoFactorLimitFullBandProcessingTh")) return FloatItem(&p.monoFactorLimitFullBandProcessingTh);
  if (Is(k, "extendedSuppressionBandwidthHz")) return FloatItem(&p.extendedSuppressionBandwidthHz);
  return nullptr;
}

SoundsourceHandler::SoundsourceHandler(std::shared_ptr<SoundSourceParameters>* target)
    : ReplacingHandler("soundsource", 6, target) {}

// source_num is read from the document rather than counted from the sectors, which a handler of
// their own collects.
HandlerPtr SoundsourceHandler::makeChild(const char* k) {
  if (!*mTarget) return nullptr;
  SoundSourceParameters& p = **mTarget;
  if (Is(k, "source_num")) return IntItem(&p.source_num);
  if (Is(k, "source_freq")) return FloatItem(&p.source_freq);
  if (Is(k, "band_weights")) return FloatVec(&p.band_weights);
  if (Is(k, "front_back_correction")) return BoolItem(&p.front_back_correction);
  if (Is(k, "azimuth_warping")) return BoolItem(&p.azimuth_warping);
  if (Is(k, "sectors")) return std::make_shared<SectorVecHandler>(&p.sectors);
  return nullptr;
}

ActionsHandler::ActionsHandler(std::shared_ptr<ActionsControl>* target)
    : ReplacingHandler("actions", 2, target) {}

// Both lists live by value in one ActionsControl. A document with just "pre-init" therefore still
// has a post-init list, an empty one, and the registry's getter returns a pointer to it instead of
// null.
HandlerPtr ActionsHandler::makeChild(const char* k) {
  if (!*mTarget) return nullptr;
  ActionsControl& a = **mTarget;
  if (Is(k, "pre-init"))
    return std::make_shared<StringArrayHandler<InitActions>>("init-actions", &a.initActions);
  if (Is(k, "post-init")) {
    return std::make_shared<StringArrayHandler<PostCtrlActions>>("post-actions", &a.postCtrlActions);
  }
  return nullptr;
}

// ---- arrays of objects

ProductsHandler::ProductsHandler(std::vector<KubCaptureDevicePtr>* devices)
    : ElementArrayHandler("products", 14), mDevices(devices) {}

// Handlers hold raw pointers into the device they fill. The extra reference in mRetired keeps the
// previous device alive when mCurrent moves on, even if it was not appended.
void ProductsHandler::newElement() {
  if (mCurrent) mRetired.push_back(mCurrent);
  mCurrent = NewKubCaptureDevice();
}

// Publishes the current device; the list and mCurrent then share one record. The
// "customprocessing" values were read as ints and become bools here, where 1 alone counts as true:
// the pair 1 and 2 gives true and false.
void ProductsHandler::append() {
  mCurrent->customprocessing[0] = mCustomProcessing[0] == 1;
  mCurrent->customprocessing[1] = mCustomProcessing[1] == 1;
  mDevices->push_back(mCurrent);
}

// Binds the 14 product keys to the device being read. Texts and numbers go straight into the
// record, and the object blocks get handlers with key tables of their own. "customprocessing" goes
// to an int pair of this handler, and append transfers it.
HandlerPtr ProductsHandler::makeChild(const char* k) {
  if (!mCurrent) return nullptr;
  KubCaptureDevice& d = *mCurrent;
  CaptureDeviceConfigData& c = d.config;
  if (Is(k, "nickname")) return TextItem(&d.nickname);
  if (Is(k, "uuid")) return TextItem(&d.uuid);
  if (Is(k, "orientation")) return IntItem(&d.orientation);
  if (Is(k, "devicetype")) return IntItem(&d.devicetype);
  // Building the handler for this block or the next two resets the record at once, so a repeated
  // block starts from the defaults instead of merging with the first.
  if (Is(k, "ap_tunings")) return std::make_shared<SpacHandler>(&c.ap_tunings);
  if (Is(k, "bf_tunings")) return std::make_shared<FocusHandler>(&c.bf_tunings);
  if (Is(k, "sf_tunings")) return std::make_shared<SpatialFilterHandler>(&c.sf_tunings);
  if (Is(k, "hptune")) return FloatVec(&c.hptune);
  if (Is(k, "noisemic")) return std::make_shared<NoisemicHandler>(&c.noisemic);
  if (Is(k, "agc")) return std::make_shared<AgcVecHandler>(&c.agc);
  if (Is(k, "noisewind")) return std::make_shared<NoisewindHandler>(&c.noisewind);
  if (Is(k, "soundsource")) return std::make_shared<SoundsourceHandler>(&c.soundsource);
  if (Is(k, "customprocessing")) return IntArray(mCustomProcessing, 2);
  if (Is(k, "actions")) return std::make_shared<ActionsHandler>(&c.actions);
  return nullptr;
}

BeamVecHandler::BeamVecHandler(std::vector<Beam>* beams) : ElementArrayHandler("beams", 8), mTarget(beams) {}

// Holds 8 keys per beam, as announced by the constructor. Without a current element there is no
// beam to fill, and the key is passed by.
HandlerPtr BeamVecHandler::makeChild(const char* k) {
  if (!mCurrent) return nullptr;
  Beam& b = *mCurrent;
  if (Is(k, "azimuth")) return FloatItem(&b.azimuth);
  if (Is(k, "elevation")) return FloatItem(&b.elevation);
  if (Is(k, "hf_channel")) return IntItem(&b.hf_channel);
  // In the first beam of a list, the length of this vector can decide beamBinCount when the focus
  // object closes.
  if (Is(k, "coeffs_re")) return FloatVec(&b.coeffs_re);
  if (Is(k, "coeffs_im")) return FloatVec(&b.coeffs_im);
  if (Is(k, "steering_vectors_re")) return FloatVec(&b.steering_vectors_re);
  if (Is(k, "steering_vectors_im")) return FloatVec(&b.steering_vectors_im);
  if (Is(k, "affected_directions")) return IntVec(&b.affected_directions);
  return nullptr;
}

AgcVecHandler::AgcVecHandler(std::vector<AgcParameters>* agc)
    : ElementArrayHandler("agc", 23), mTarget(agc) {}

// Holds 23 keys, again the number given by the constructor. AgcProcessor and AgcMode are bound as
// plain ints, and the table does not compare them with their enums.
HandlerPtr AgcVecHandler::makeChild(const char* k) {
  if (!mCurrent) return nullptr;
  AgcParameters& a = *mCurrent;
  if (Is(k, "AgcProcessor")) return IntItem(&a.AgcProcessor);
  if (Is(k, "AgcMode")) return IntItem(&a.AgcMode);
  if (Is(k, "pwBandFrequencyShape")) return FloatVec(&a.pwBandFrequencyShape);
  if (Is(k, "frameCounterInit")) return IntItem(&a.frameCounterInit);
  if (Is(k, "fastGainDefault")) return FloatItem(&a.fastGainDefault);
  if (Is(k, "fastGainIncrease")) return FloatItem(&a.fastGainIncrease);
  if (Is(k, "fastGainDecrease")) return FloatItem(&a.fastGainDecrease);
  if (Is(k, "fastHighPoint")) return FloatItem(&a.fastHighPoint);
  if (Is(k, "fastKneePoint")) return FloatItem(&a.fastKneePoint);
  if (Is(k, "fastGainMin")) return FloatItem(&a.fastGainMin);
  if (Is(k, "slowGainIncrease")) return FloatItem(&a.slowGainIncrease);
  if (Is(k, "slowGainDecrease")) return FloatItem(&a.slowGainDecrease);
  if (Is(k, "slowHighPoint")) return FloatItem(&a.slowHighPoint);
  if (Is(k, "slowKneePoint")) return FloatItem(&a.slowKneePoint);
  if (Is(k, "slowHysteresis")) return FloatItem(&a.slowHysteresis);
  if (Is(k, "slowGainMin")) return FloatItem(&a.slowGainMin);
  if (Is(k, "bassPowerBands")) return IntItem(&a.bassPowerBands);
  if (Is(k, "bassMargin")) return FloatItem(&a.bassMargin);
  if (Is(k, "bassRelease")) return FloatItem(&a.bassRelease);
  if (Is(k, "satBandLimit")) return IntVec(&a.satBandLimit);
  if (Is(k, "satMargin")) return FloatVec(&a.satMargin);
  if (Is(k, "satMarginDirShape")) return FloatVecVec(&a.satMarginDirShape);
  if (Is(k, "satRelease")) return FloatItem(&a.satRelease);
  return nullptr;
}

SectorVecHandler::SectorVecHandler(std::vector<SectorParameters>* sectors)
    : ElementArrayHandler("sectors", 5), mTarget(sectors) {}

// Holds 5 keys per sector. The id is bound like the other fields and does not depend on the
// sector's position in the list.
HandlerPtr SectorVecHandler::makeChild(const char* k) {
  if (!mCurrent) return nullptr;
  SectorParameters& s = *mCurrent;
  if (Is(k, "id")) return IntItem(&s.id);
  if (Is(k, "azimuth")) return FloatItem(&s.azimuth);
  if (Is(k, "elevation")) return FloatItem(&s.elevation);
  if (Is(k, "width")) return FloatItem(&s.width);
  if (Is(k, "height")) return FloatItem(&s.height);
  return nullptr;
}

// ---- the root

TuningDocumentHandler::TuningDocumentHandler(std::string* description, bool* descriptionGiven,
                                             std::vector<KubCaptureDevicePtr>* devices)
    : BaseDataHandler("root"),
      mDescription(description),
      mDescriptionGiven(descriptionGiven),
      mDevices(devices) {}

// Every event passes the path: containers open and close a level, keys name the value that
// follows, and each finished value steps the index of an enclosing array.
bool TuningDocumentHandler::String(const char* text, rapidjson::SizeType length, bool copy) {
  // The handlers act first, then valueEnd does the bookkeeping for the path. The last argument
  // describes the value in case it was refused; the text of the string itself is not quoted.
  return valueEnd(BaseDataHandler::String(text, length, copy), mLevels.size(), "a string");
}
bool TuningDocumentHandler::Null() { return valueEnd(BaseDataHandler::Null(), mLevels.size(), "null"); }
bool TuningDocumentHandler::Bool(bool value) {
  return valueEnd(BaseDataHandler::Bool(value), mLevels.size(), value ? "true" : "false");
}
bool TuningDocumentHandler::Int(int value) {
  return valueEnd(BaseDataHandler::Int(value), mLevels.size(), std::to_string(value));
}
bool TuningDocumentHandler::Double(double value) {
  char text[32];
  // Whole numbers below 1e18 in size print without an exponent, so 3000000000 stays readable where
  // %g would give 3e+09. At most 18 digits and a sign fit easily into the 32 bytes. A fraction
  // such as 0.25 takes the other branch.
  if (std::fabs(value) < 1e18 && value == std::trunc(value)) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%g", value);
  }
  return valueEnd(BaseDataHandler::Double(value), mLevels.size(), text);
}
bool TuningDocumentHandler::StartObject() {
  // Limits the nesting of objects and arrays together. RapidJSON's default parse is recursive, so
  // this also bounds its use of the stack. valueEnd is not called on this return, so the failure
  // carries no refusal text.
  if (++mNesting > kMaxNesting) return false;
  if (!BaseDataHandler::StartObject()) return valueEnd(false, mLevels.size(), "an object");
  // Added after the handlers have accepted the object, so a refusal above names the key or index
  // that holds the object.
  mLevels.emplace_back();
  return true;
}
bool TuningDocumentHandler::EndObject(rapidjson::SizeType n) {
  --mNesting;
  // Removed before valueEnd runs, so that the finished object counts as one value of the array
  // around it.
  if (!mLevels.empty()) mLevels.pop_back();
  return valueEnd(BaseDataHandler::EndObject(n), mLevels.size(), "an object");
}
bool TuningDocumentHandler::StartArray() {
  if (++mNesting > kMaxNesting) return false;
  if (!BaseDataHandler::StartArray()) return valueEnd(false, mLevels.size(), "an array");
  mLevels.emplace_back();
  // Marks a level that is described by its index, counted from 0, instead of by a key.
  mLevels.back().array = true;
  return true;
}
bool TuningDocumentHandler::EndArray(rapidjson::SizeType n) {
  --mNesting;
  // With the array's own level gone, a fixed array's note can take its name from the key of the
  // object that contains it.
  if (!mLevels.empty()) mLevels.pop_back();
  const bool r = BaseDataHandler::EndArray(n);
  LengthNote note;
  if (takeLengthNote(&note) && !mLevels.empty()) {
    // Taken in this order so that the unsigned subtraction cannot wrap. With 3 values where 4 are
    // taken the rest is 1, and the note reads: "micAzis" at products[0].ap_tunings.micAzis holds 3
    // values where 4 are taken: the last 1 set to 0.
    const size_t rest = note.found > note.taken ? note.found - note.taken : note.taken - note.found;
    mNotes.push_back("\"" + mLevels.back().key + "\" at " + path(mLevels.size()) + " holds " +
                     std::to_string(note.found) + (note.found == 1 ? " value" : " values") + " where " +
                     std::to_string(note.taken) + " are taken: the last " + std::to_string(rest) +
                     (note.found > note.taken ? " ignored" : " set to 0"));
  }
  return valueEnd(r, mLevels.size(), "an array");
}
bool TuningDocumentHandler::Key(const char* text, rapidjson::SizeType length, bool copy) {
  // Stored before the key is dispatched, so that a refusal of its value can be located. The level
  // keeps this name until the next key of the same object.
  if (!mLevels.empty()) mLevels.back().key.assign(text, length);
  return dispatchKey(text, length, copy);
}

// Ends the handling of a value. On success it steps the index of the enclosing array, so the index
// names the element read next; an object level needs no step, because the next key renames it. On
// refusal it composes the problem text and returns the false that stops the reader.
bool TuningDocumentHandler::valueEnd(bool r, size_t levels, const std::string& found) {
  if (r) {
    if (!mLevels.empty() && mLevels.back().array) ++mLevels.back().index;
    return true;
  }
  // The first refusal is kept, and without an expected form in mRefusal no text is written.
  if (mRefusal && mProblem.empty()) {
    const char* key = "";
    // Array elements have no key, so the search runs outwards to the nearest object. A refused
    // fourth value in the second device's "hptune" gives the key hptune and the path
    // products[1].hptune[3].
    for (size_t i = levels; i-- > 0;) {
      if (!mLevels[i].array) {
        key = mLevels[i].key.c_str();
        break;
      }
    }
    mProblem = "\"" + std::string(key) + "\" at " + path(levels) + ": expected " + mRefusal + ", found ";
    mProblem += found;
  }
  return false;
}

std::string TuningDocumentHandler::path(size_t levels) const {
  std::string p;
  for (size_t i = 0; i < levels && i < mLevels.size(); ++i) {
    if (mLevels[i].array) {
      p += "[" + std::to_string(mLevels[i].index) + "]";
    } else {
      // No dot stands before the first key, and an index follows the key of its array directly.
      if (!p.empty()) p += ".";
      p += mLevels[i].key;
    }
  }
  return p;
}

// Both children write straight into the caller's objects, so what was read ahead of an error is
// already there when the parse stops. Another key at the top is accepted without a handler.
HandlerPtr TuningDocumentHandler::makeChild(const char* k) {
  if (Is(k, "description")) return std::make_shared<DescriptionHandler>(mDescription, mDescriptionGiven);
  if (Is(k, "products")) return std::make_shared<ProductsHandler>(mDevices);
  return nullptr;
}

// ---- the parse

namespace {

// A read-only stream over exactly `length` bytes. Peek answers '\0' at the end, which the reader
// takes as the end of input; an embedded NUL answers '\0' too, and the parse then fails because
// the stream did not reach its end.
class BoundedStream {
 public:
  typedef char Ch;
  BoundedStream(const char* text, size_t length) : mBegin(text), mCur(text), mEnd(text + length) {}
  // mEnd itself is not read, so the text needs no terminator.
  Ch Peek() const { return mCur == mEnd ? '\0' : *mCur; }
  // Does not step past the end, so Tell cannot exceed the length.
  Ch Take() { return mCur == mEnd ? '\0' : *mCur++; }
  size_t Tell() const { return static_cast<size_t>(mCur - mBegin); }
  bool AtEnd() const { return mCur == mEnd; }
  // The writing half of the stream interface. A default parse is not done in place, so the reader
  // does not write through these; they are there for the template to compile.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  const char* mBegin;
  const char* mCur;
  const char* mEnd;
};

}  // namespace

// Runs one pass of the reader with the root handler and returns 0 or a nonzero error code. A false
// from a handler comes back as the reader's termination code.
int ParseTuningDocument(const char* text, size_t length, std::string* description, bool* descriptionGiven,
                        std::vector<KubCaptureDevicePtr>* devices, std::string* problem,
                        std::vector<std::string>* notes) {
  // Returns before an output is touched, so the caller has to initialise its own variables.
  if (text == nullptr) return rapidjson::kParseErrorDocumentEmpty;
  BoundedStream stream(text, length);
  TuningDocumentHandler root(description, descriptionGiven, devices);
  rapidjson::Reader reader;
  rapidjson::ParseResult result = reader.Parse<rapidjson::kParseDefaultFlags>(stream, root);
  // Copied ahead of the error tests, because the refusal text is needed when the parse failed and
  // root ends with this call.
  if (problem) *problem = root.problem();
  if (notes) *notes = root.notes();
  if (result.IsError()) return static_cast<int>(result.Code());
  // The reader took the NUL for the end of input and reported success, so the stream position is
  // what reveals the unread rest.
  if (!stream.AtEnd()) return rapidjson::kParseErrorDocumentRootNotSingular;  // a NUL byte inside
  return 0;
}

}  // namespace tuningparser
