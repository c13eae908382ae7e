#include "metadatacontrol.h"
#include "allocation_note.h"

#include <new>

using vrprocessor::metadatacontrol::DynamicMetadata;
using vrprocessor::metadatacontrol::StaticMetadata;

namespace {

// Copies *m into the owned record (made when there is none). Assigning into the owned record
// reuses its storage. False when m is null or memory runs out; the record is then absent, or each
// of its lists holds either its old or its new values.
template <class Record>
bool CopyRecord(std::unique_ptr<Record>& owned, Record const* m) {
  if (!m) return false;
  try {
    if (owned) {
      *owned = *m;
    } else {
      owned = std::make_unique<Record>(*m);
    }
    return true;
  } catch (std::bad_alloc const&) {
    vrprocessor::NoteAllocationFailure();
    return false;
  }
}

}  // namespace

void AnalysisMetadataControl::SetStaticMetadata(StaticMetadata const* m) { CopyRecord(staticRecord, m); }

void AnalysisMetadataControl::SetDynamicMetadata(DynamicMetadata const* m) { CopyRecord(dynamicRecord, m); }

int AnalysisMetadataControl::Init(int bands, int directions, int mics) {
  auto s = std::make_unique<StaticMetadata>(bands, directions, mics);
  auto d = std::make_unique<DynamicMetadata>(bands, directions);
  staticRecord = std::move(s);
  dynamicRecord = std::move(d);
  return 0;
}

void SynthesisMetadataControl::SetStaticMetadata(StaticMetadata const* m) {
  if (!CopyRecord(staticRecord, m)) return;
  if (observer) observer->StaticMetadataChanged(staticRecord->bands, staticRecord->mics);
}

void SynthesisMetadataControl::SetDynamicMetadata(DynamicMetadata const* m) { CopyRecord(dynamicRecord, m); }
