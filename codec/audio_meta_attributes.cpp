// The attribute store: two ordered maps keyed by byte strings.
#include "vekaudiocodec/audio_meta_attributes.h"

namespace vekaudiocodec {

bool VekAudioMetaAttributes::setInt32Data(const char* key, int value) {
  // Once setReadOnly has run, both setters refuse and nothing in this class resets the flag.
  if (!key || isReadOnly()) return false;
  mNumbers[key] = value;
  return true;
}

bool VekAudioMetaAttributes::getInt32Data(const char* key, int& value) const {
  if (!key) return false;
  const auto it = mNumbers.find(key);
  if (it == mNumbers.end()) return false;
  // Reached only on a hit, so a caller's preset default survives a missing key.
  value = it->second;
  return true;
}

bool VekAudioMetaAttributes::setString(const char* key, const char* value) {
  if (!key || !value || isReadOnly()) return false;
  mTexts[key] = value;
  return true;
}

const char* VekAudioMetaAttributes::getString(const char* key) const {
  if (!key) return nullptr;
  const auto it = mTexts.find(key);
  // The pointer leads into the stored string: setting the same key again, clear or copyContent may
  // invalidate it.
  return it == mTexts.end() ? nullptr : it->second.c_str();
}

bool VekAudioMetaAttributes::isReadOnly() const { return mReadOnly; }

void VekAudioMetaAttributes::setReadOnly() { mReadOnly = true; }

void VekAudioMetaAttributes::clear() {
  mNumbers.clear();
  mTexts.clear();
}

void VekAudioMetaAttributes::copyContent(const VekAudioMetaAttributes& other) {
  // Both copies are complete before either swap, so an allocation that throws leaves this store
  // unchanged. The read-only flag is neither consulted nor copied.
  std::map<std::string, int32_t> numbers = other.mNumbers;
  std::map<std::string, std::string> texts = other.mTexts;
  mNumbers.swap(numbers);
  mTexts.swap(texts);
}

// Each store keeps its own read-only flag.
void VekAudioMetaAttributes::swapContent(VekAudioMetaAttributes& other) noexcept {
  mNumbers.swap(other.mNumbers);
  mTexts.swap(other.mTexts);
}

}  // namespace vekaudiocodec
