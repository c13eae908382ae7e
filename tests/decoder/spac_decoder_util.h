// Decoder-side records for the metadata reader tests: owning box and sample sized by a peek, the
// reader facade, and a flat snapshot of every field the readers may touch.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "spac_bitstream_reader.h"
#include "spac_metadata.h"

namespace spactest {

// Supplies the objects a metadata reader works on and turns their contents into comparable
// numbers. Reader, box and sample are released through the library's own functions at the end of
// their scope. Taking a Snapshot before and after a read, or after two different reads, shows
// which values differ.
struct ReaderDeleter {
  void operator()(vraudio::SpacMetaBitstreamReader* r) const {
    if (r) r->destroy();
  }
};
using ReaderFacade = std::unique_ptr<vraudio::SpacMetaBitstreamReader, ReaderDeleter>;

// Owning box and sample.
struct OwnedRecords {
  vraudio::SPACConfigBox* box = nullptr;
  vraudio::SPACSample* sample = nullptr;
  OwnedRecords() = default;
  explicit OwnedRecords(const vraudio::SPACConfigBox& templ) { vraudio::createSpacBoxes(&sample, &box, &templ, false); }
  // Builds a zeroed template that carries only the three counts. They are narrowed to 16 bits, so
  // 65537 would wrap to 1.
  OwnedRecords(int bands, int directions, int mics) {
    vraudio::SPACConfigBox templ{};
    templ.bands = static_cast<uint16_t>(bands);
    templ.directions = static_cast<uint16_t>(directions);
    templ.micCount = static_cast<uint16_t>(mics);
    vraudio::createSpacBoxes(&sample, &box, &templ, false);
  }
  ~OwnedRecords() {
    vraudio::freeSpacConfigBox(box);
    vraudio::freeSpacSample(sample);
  }
  // A copy would hold the same two pointers, and both destructors would free them.
  OwnedRecords(const OwnedRecords&) = delete;
  OwnedRecords& operator=(const OwnedRecords&) = delete;
};

// Stores the bit pattern as a number, so equality means identical bits: 0.0f and -0.0f differ, and
// a NaN equals itself. A double holds any 32-bit value exactly, for example 1.0f as 1065353216.
inline void PushBits(std::vector<double>& v, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  v.push_back(u);
}

// Every field of the box, its StaticMetadata, the sample and its DynamicMetadata, as numbers.
inline std::vector<double> Snapshot(const vraudio::SPACConfigBox* b, const vraudio::SPACSample* s) {
  std::vector<double> v;
  if (b) {
    for (double x : {double(b->raw), double(b->sizeHint), double(b->frameLength), double(b->reserved),
                     double(b->directions), double(b->bands), double(b->micGroupCount), double(b->micCount),
                     double(b->extensionFlags), double(b->hasExtensions), double(b->subframes)}) {
      v.push_back(x);
    }
    for (uint8_t m : b->micsPerGroup) v.push_back(m);
    if (const auto* sm = b->staticMetadata) {
      for (double x : {double(sm->bands), double(sm->mics), double(sm->directions), double(sm->binauralMode),
                       double(sm->freqBandIndex), double(sm->focus.GetFocusEnable()), double(sm->focus.GetBandCount())}) {
        v.push_back(x);
      }
      for (const auto* list : {&sm->bandHighLimits, &sm->ambientEq, &sm->directEq, &sm->micAzimuth, &sm->micElevation,
                               &sm->micRadius, &sm->focus.GetFreqBandHighLimits(), &sm->focus.GetGains()}) {
        // The length goes in front of the values, so moving a value from the end of one list to
        // the start of the next still changes the result.
        v.push_back(static_cast<double>(list->size()));
        for (float f : *list) PushBits(v, f);
      }
      for (unsigned char i : sm->micPositionIndex) v.push_back(i);
    }
  }
  if (s) {
    for (double x : {double(s->focusAzimuth), double(s->focusElevation), double(s->focusHeight), double(s->focusWidth),
                     double(s->focusMode), double(s->focusGain), double(s->extensionFlags), double(s->hasExtensions)}) {
      v.push_back(x);
    }
    if (const auto* md = s->dynamicMetadata) {
      for (int d = 0; d < md->Directions(); ++d) {
        const auto* dir = md->GetDirectionMetadata(d);
        for (const auto* list : {&dir->azimuth, &dir->elevation, &dir->ratio}) {
          for (float f : *list) PushBits(v, f);
        }
      }
      const auto& f = md->GetDynamicFocusMetadata();
      for (float x : {f.azimuth, f.elevation, f.sectorWidth, f.sectorHeight, f.gain}) PushBits(v, x);
    }
  }
  return v;
}

}  // namespace spactest
