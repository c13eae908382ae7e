// Capture-device records filled from the tuning document.
//
// One KubCaptureDevice describes one capture device: identifier, nickname, orientation, device
// type and the tuning records that the capture processors read. The record field names are the
// keys of the tuning document. The parser (tuningparser.h) fills them, the registry
// (tuningparametermanager.h) keeps them, and devconfig::DeviceConfig hands them to processors.
//
// All records copy deeply and release everything they own. A device record is shared through a
// std::shared_ptr whose deleter is KubCaptureDeviceDeleter.
#pragma once

#include <memory>
#include <string>
#include <vector>

// How the device is held: 0 to 5. 1 and 4 are rotated, 2 and 5 portrait, 3, 4 and 5 selfie.
enum CaptureDeviceOrientation : int {
  kOrientationDefault = 0,
  kOrientationRotated = 1,
  kOrientationPortrait = 2,
  kOrientationSelfie = 3,
  kOrientationSelfieRotated = 4,
  kOrientationSelfiePortrait = 5,
};

// Kind of device: 0 phone, 1 and 2 camera-type (VR) devices, 3 and 4 further kinds.
enum KubCaptureDeviceType : int {
  kDeviceTypeMobile = 0,
  kDeviceTypeVr1 = 1,
  kDeviceTypeVr2 = 2,
  kDeviceTypeLoudspeakerInput = 3,
  kDeviceTypeAmbisonicInput = 4,
};

// The processor an AgcParameters record is meant for. 5 is used by no processor.
enum AgcProcessor : int {
  kAgcSynthesisLsProcessor = 0,
  kAgcSynthesisBinProcessorVek = 1,
  kAgcLsBinProcessorVek = 2,
  kAgcLsBinProcessor = 3,
  kAgcMicEnhancementProcessor = 4,  // also MicAnalysisProcessorMobile
  kAgcUnused5 = 5,
  kAgcMicAnalysisProcessorVek = 6,
};

// The AGC mode a record serves, 0 to 4; the AGC falls back to the mode-4 record.
enum AgcModeExt : int {
  kAgcModeExt0 = 0,
  kAgcModeExt1 = 1,
  kAgcModeExt2 = 2,
  kAgcModeExt3 = 3,
  kAgcModeExt4 = 4,
};

// Spatial-analysis (SPAC) tunings.
struct AP_Tunings {
  int maxshift_fb = 0;
  int spac_max_num_inputs = 0;  // -1 when "ap_tunings" was null
  int num_analysis_inputs = 0;
  std::vector<int> input_mapping;
  int output_mapping[2] = {0, 0};
  float d = 0.0f;  // spacing of the main microphone pair, metres
  float h = 0.0f;  // spacing of the second microphone pair, metres
  int offset_left = 0;
  int offset_left_high = 0;
  int offset_right = 0;
  int offset_right_high = 0;
  int offset_right_mid = 0;
  int offset_right_high_mid = 0;
  int third_mic_on_camera_side = 0;
  int use_comb_signal = 0;
  float leftright_weight = 0.0f;
  float frontback_weight = 0.0f;
  float mid2side_scale = 0.0f;
  int num_bands_shifted = 0;
  int alfafix = 0;
  float lr_corr_resolution = 0.0f;
  int mic_4_up = 0;
  int down_up_ref_mic = 0;
  int widecorr_low = 0;
  int widecorr_high = 0;
  int subband_q_index = 0;  // band-table row, checked by the band readers
  float micAzis[4] = {0, 0, 0, 0};
  float micEles[4] = {0, 0, 0, 0};
  float micDists[4] = {0, 0, 0, 0};
  int z_rotate = 0;
  int frontback_switch = 0;
  int frontback_ref_mic = 0;
  float deviceEqBarkBands[24] = {};
  std::vector<float> deviceEqMicsBins;
  int spectrumType = 0;
};

// One focus beam. Coefficient vectors hold one value per microphone and bin.
struct Beam {
  std::vector<float> coeffs_re;
  std::vector<float> coeffs_im;
  std::vector<float> steering_vectors_re;
  std::vector<float> steering_vectors_im;
  std::vector<int> affected_directions;
  float azimuth = 0.0f;    // degrees
  float elevation = 0.0f;  // degrees
  int hf_channel = 0;
};

// Focus and beamforming tunings.
struct BF_tunings {
  int supported_output_mode = 0;
  bool robustBeamAlways = false;
  float focusEq[32] = {};
  int lowest_beaming_bin = 0;
  int beamformingMethod = 0;
  float focusLevelGain = 0.0f;
  float stereo_beam_angle_diff = 0.0f;
  int max_active_beam_count = 0;
  int focus_beam_mic_count = 0;
  float zoom_mono_switch_gain = 0.0f;
  int beamBinCount = 0;  // derived when the object closes, not in the document
  int focus_beam_fft_bin_count_applied = 0;
  float mic_ene_IIR_factor = 0.0f;
  float mic_ene_regularization_limit = 0.0f;
  float cov_IIR_factor = 0.0f;
  float diag_max_value_portion = 0.0f;
  int commonBeamHighestBin = 0;
  std::vector<int> left_channel_mapping;
  std::vector<int> right_channel_mapping;
  std::vector<Beam> beams;
  std::vector<Beam> beams_left_channel;
  std::vector<Beam> beams_right_channel;
};

// Spatial-filter tunings.
struct SF_tunings {
  bool spatialFilterElevationAttenuation = false;
  float sector_transition_deg = 0.0f;
  float subband_gain_boost = 0.0f;
  float high_freq_suppression = 0.0f;
  float out_of_focus_amplification_dB = 0.0f;
  float focus_amplification_dB = 0.0f;
  float focus_additional_amplification_dB = 0.0f;
  float focus_smoothing_amplification_dB = 0.0f;
  float focus_compensator_dB = 0.0f;
  float ene_estimation_IIR_factor = 0.0f;
  float filter_gain_limit = 0.0f;
  int lowest_filter_band = 0;
  int highest_filter_band = 0;
  int number_of_history_frames = 0;
};

// Noise-microphone suppression parameters, one value per band.
struct NoiseMicParameters {
  float minGain[32] = {};
  float pwDeviation[32] = {};
  float pwNoise[32] = {};
  int version = 0;
};

// Wind-noise parameters.
struct NoiseWindParameters {
  bool disableNoiseWindProcessing = false;
  int asrMode = 0;
  std::vector<float> micPairDistances;
  std::vector<int> activeInputs;
  std::vector<float> bandEstBandLimitsHz;
  float bandEstSlowEstIIRfactor = 0.0f;
  std::vector<float> bandEstEneTargetEstTh;
  std::vector<float> bandEstEneTargetSlowEstTh;
  float fullBandEstSlowEstIIRfactor = 0.0f;
  std::vector<float> fullBandEstEneTargetEstTh;
  std::vector<float> fullBandEstEneTargetSlowEstTh;
  std::vector<float> eneMinTh;
  std::vector<float> eneDifTh;
  std::vector<float> eneMinStrongTh;
  std::vector<float> eneDifStrongTh;
  std::vector<float> hangTh;
  std::vector<float> hangStrongTh;
  std::vector<float> hangUITh;
  std::vector<float> windLevelIncTh;
  std::vector<float> windLevelDecTh;
  std::vector<std::vector<float>> monoFactorEquation;
  float monoFactorLimitFullBandProcessingTh = 0.0f;
  float extendedSuppressionBandwidthHz = 0.0f;
};

// One AGC parameter set (dB unless noted).
struct AgcParameters {
  int AgcProcessor = 0;  // ::AgcProcessor
  int AgcMode = 0;       // AgcModeExt
  std::vector<float> pwBandFrequencyShape;
  int frameCounterInit = 0;
  float fastGainDefault = 0.0f;
  float fastGainIncrease = 0.0f;
  float fastGainDecrease = 0.0f;
  float fastHighPoint = 0.0f;
  float fastKneePoint = 0.0f;
  float fastGainMin = 0.0f;
  float slowGainIncrease = 0.0f;
  float slowGainDecrease = 0.0f;
  float slowHighPoint = 0.0f;
  float slowKneePoint = 0.0f;
  float slowHysteresis = 0.0f;
  float slowGainMin = 0.0f;
  int bassPowerBands = 0;
  float bassMargin = 0.0f;
  float bassRelease = 0.0f;
  std::vector<int> satBandLimit;
  std::vector<float> satMargin;
  std::vector<std::vector<float>> satMarginDirShape;
  float satRelease = 0.0f;
};

// One sound-source sector (degrees).
struct SectorParameters {
  int id = 0;
  float azimuth = 0.0f;
  float elevation = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// Sound-source localisation parameters.
struct SoundSourceParameters {
  int source_num = 0;
  float source_freq = 0.0f;
  std::vector<float> band_weights;
  bool front_back_correction = false;
  bool azimuth_warping = false;
  std::vector<SectorParameters> sectors;
};

// A list of action strings; the encoder front-end's action runners define their text form.
class BaseActions {
 public:
  virtual ~BaseActions() = default;
  // Appends a copy of the NUL-terminated text; a null text is ignored.
  void addString(const char* text);
  std::vector<std::string> strings;
};

class InitActions : public BaseActions {};      // "pre-init": run during encoder initialisation
class PostCtrlActions : public BaseActions {};  // "post-init": run once the controls exist

struct ActionsControl {
  InitActions initActions;
  PostCtrlActions postCtrlActions;
};

// All tuning records of one device. Copies are deep: the shared sub-records are duplicated.
struct CaptureDeviceConfigData {
  CaptureDeviceConfigData() = default;
  CaptureDeviceConfigData(const CaptureDeviceConfigData& other);
  CaptureDeviceConfigData& operator=(const CaptureDeviceConfigData& other);
  CaptureDeviceConfigData(CaptureDeviceConfigData&&) = default;
  CaptureDeviceConfigData& operator=(CaptureDeviceConfigData&&) = default;
  ~CaptureDeviceConfigData() = default;

  AP_Tunings ap_tunings;
  std::shared_ptr<NoiseMicParameters> noisemic;
  std::vector<float> hptune;
  BF_tunings bf_tunings;
  SF_tunings sf_tunings;
  std::vector<AgcParameters> agc;
  std::shared_ptr<NoiseWindParameters> noisewind;
  std::shared_ptr<SoundSourceParameters> soundsource;
  std::shared_ptr<ActionsControl> actions;
};

// One capture device of the tuning document. A new record has every field zero or empty and both
// texts absent (null). The texts are owned (malloc'ed); copies duplicate them, and the destructor
// and KubCaptureDeviceDeleter release them.
struct KubCaptureDevice {
  KubCaptureDevice() = default;
  KubCaptureDevice(const KubCaptureDevice& other);
  KubCaptureDevice& operator=(const KubCaptureDevice& other);
  ~KubCaptureDevice();

  char* uuid = nullptr;
  char* nickname = nullptr;
  int orientation = 0;             // CaptureDeviceOrientation
  int devicetype = 0;              // KubCaptureDeviceType
  CaptureDeviceConfigData config;  // the tuning block
  bool customprocessing[2] = {false, false};
};

// Releases both texts, the noise-microphone record and the tuning block, then the record.
struct KubCaptureDeviceDeleter {
  void operator()(KubCaptureDevice* device) const;
};

using KubCaptureDevicePtr = std::shared_ptr<KubCaptureDevice>;

// A new zeroed device record, shared with KubCaptureDeviceDeleter.
KubCaptureDevicePtr NewKubCaptureDevice();

// Resets an AP_Tunings record as the "ap_tunings" key does: every field 0 or empty, then
// spac_max_num_inputs = -1.
void ResetApTunings(AP_Tunings& t);
