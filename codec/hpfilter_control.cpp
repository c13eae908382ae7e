// High-pass adapter.
#include "hpfilter_control.h"

namespace vraudio {

namespace {
using vrprocessor::HpFilterCutoff;
// setState looks up a code in this table and getState looks up a cutoff, so a cutoff without a row
// here can be neither set nor reported.
const CodeMap<HpFilterCutoff, 4> kCutoffCodes = {{{HpFilterCutoff::Off, vekaudiocodec::kValueHpFilterOff},
                                                  {HpFilterCutoff::Low, vekaudiocodec::kValueHpFilterLow},
                                                  {HpFilterCutoff::Mid, vekaudiocodec::kValueHpFilterMid},
                                                  {HpFilterCutoff::High, vekaudiocodec::kValueHpFilterHigh}}};
}  // namespace

AudioCodecError SpatialCodecHpFilterControl::setState(unsigned int code) {
  HpFilterCutoff cutoff = HpFilterCutoff::Off;
  // isEnabled() is tested first; a disabled adapter returns the same error as an unknown code, and
  // neither case reaches the engine.
  if (!isEnabled() || !kCutoffCodes.toValue(code, cutoff)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  return engineResult(control_->SetCutoff(cutoff));
}

AudioCodecError SpatialCodecHpFilterControl::getState(unsigned int& code) {
  HpFilterCutoff cutoff = HpFilterCutoff::Off;
  control_->GetCutoff(cutoff);
  uint32_t mapped = 0;
  if (!kCutoffCodes.toCode(cutoff, mapped)) {
    return vekaudiocodec::kCodecErrorInvalidKeyOrValue;
  }
  // Assigned only after the mapping succeeded, so on an error the caller's variable keeps its old
  // value.
  code = mapped;
  return 0;
}

}  // namespace vraudio
