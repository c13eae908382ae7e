// Work record of the loudspeaker-input binaural renderers.
#include "binauraldata.h"

#include <memory>
#include <new>

// Sizes and fills the owning Storage first, then points a plain record at its arrays. A record
// already held in *out is overwritten, not freed, so release it beforehand.
void initCommonBinauralData(CommonBinauralData** out, int numChannels, int numVirtual, int fftSize,
                            int frameSize, int numAmbient) {
  if (!out) return;
  // Must precede the size_t casts below, which would turn a negative count into a huge one. Zero
  // passes and gives empty arrays.
  if (numChannels < 0 || numVirtual < 0 || fftSize < 0 || frameSize < 0 || numAmbient < 0) {
    throw std::bad_array_new_length();
  }
  // Integer division: 1024 gives 513 bins, from DC to Nyquist inclusive.
  int const bins = fftSize / 2 + 1;
  auto const frames = static_cast<size_t>(frameSize);
  // Owned here until the record is complete, so a throw at any step frees everything made.
  std::unique_ptr<CommonBinauralData::Storage> s(new CommonBinauralData::Storage{
      SplitComplexArray(numChannels, bins), SplitComplexArray(numVirtual, bins),
      SplitComplexArray(numAmbient, bins), BufferArray<float>(static_cast<size_t>(numVirtual), frames),
      BufferArray<float>(static_cast<size_t>(numAmbient), frames), BufferArray<float>(2, frames),
      std::vector<uint8_t>(static_cast<size_t>(numChannels), 0),
      std::vector<float>(static_cast<size_t>(numChannels), 0.0f),
      std::vector<float>(static_cast<size_t>(numChannels), 0.0f)});
  // If this allocation throws, s still owns the arrays and frees them.
  auto* d = new CommonBinauralData{};
  d->channelSpectra = s->channelSpectra.data.data();
  d->listenerYaw = 0.0f;
  d->useDistance = s->useDistance.data();
  d->directGains = s->directGains.data();
  d->ambientGains = s->ambientGains.data();
  d->virtualSpectra = s->virtualSpectra.data.data();
  d->ambientSpectra = s->ambientSpectra.data.data();
  d->virtualSignals = s->virtualSignals.pointers.data();
  d->ambientSignals = s->ambientSignals.pointers.data();
  // The outputs buffer always has two rows, so both indexes are valid whatever the counts.
  d->outputLeft = s->outputs.pointers[0];
  d->outputRight = s->outputs.pointers[1];
  d->numAmbient = numAmbient;
  d->numVirtual = numVirtual;
  d->numChannels = numChannels;
  d->numBins = bins;
  d->frameSize = frameSize;
  // Ownership passes to the record only here, after the last step that can throw.
  d->storage = s.release();
  *out = d;
}

CommonBinauralData* freeCommonBinauralData(CommonBinauralData* data) {
  if (!data) return nullptr;
  // The record's other pointers only borrow from storage, so they need no delete of their own.
  delete data->storage;
  delete data;
  return nullptr;
}
