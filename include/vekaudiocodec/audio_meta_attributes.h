// The attribute store behind VekAudioMeta: numbers and texts by key, with a read-only switch.
//
// Keys compare as byte strings (exact, case sensitive). Numbers and texts live in separate maps,
// so one key may hold a number and a text at the same time. The store allocates when a key or a
// text is stored; it is meant for set-up, not for per-frame use. Not thread-safe.
#ifndef VEKAUDIOCODEC_AUDIO_META_ATTRIBUTES_H_
#define VEKAUDIOCODEC_AUDIO_META_ATTRIBUTES_H_

#include <cstdint>
#include <map>
#include <string>

#include "vekaudiocodec/audio_meta.h"
#include "vekaudiocodec/export.h"

namespace vekaudiocodec {

class VEK_API VekAudioMetaAttributes : public VekAudioMeta {
 public:
  VekAudioMetaAttributes() = default;
  VekAudioMetaAttributes(const VekAudioMetaAttributes&) = delete;
  VekAudioMetaAttributes& operator=(const VekAudioMetaAttributes&) = delete;
  ~VekAudioMetaAttributes() override = default;

  // Inserts or replaces the number. false, changing nothing, when isReadOnly() or key is null.
  bool setInt32Data(const char* key, int value) override;
  // Copies the key's number into value; false (value untouched) when the key holds none.
  bool getInt32Data(const char* key, int& value) const override;
  // Inserts or replaces a copy of the text. false, changing nothing, when isReadOnly() or key or
  // value is null.
  bool setString(const char* key, const char* value) override;
  // The key's text, owned by the store: valid until the key's text is set again or the store is
  // cleared or destroyed. Null when the key holds none.
  const char* getString(const char* key) const override;
  bool isReadOnly() const override;

  // Makes the store read-only for good.
  void setReadOnly();
  // Empties both maps; the read-only flag stays.
  void clear();
  // Makes the numbers and texts a copy of other's; the read-only flags stay. Allocates, and on
  // bad_alloc leaves this store unchanged.
  void copyContent(const VekAudioMetaAttributes& other);
  // Exchanges the numbers and texts with other's; the read-only flags stay. Allocates nothing.
  void swapContent(VekAudioMetaAttributes& other) noexcept;

 private:
  bool mReadOnly = false;
  std::map<std::string, int32_t> mNumbers;
  std::map<std::string, std::string> mTexts;
};

}  // namespace vekaudiocodec

#endif  // VEKAUDIOCODEC_AUDIO_META_ATTRIBUTES_H_
