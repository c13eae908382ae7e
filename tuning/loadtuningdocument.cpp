/*
 * Forwards the load to the process-wide registry and turns any exception into a false result.
 */
#include "tuningparametermanager.h"
#include "vekaudioencoder/tuning.h"

namespace vekaudioencoder {

bool loadTuningDocument(const char* text, size_t length) {
  try {
    return TuningParameterManager::getInstance().loadTuningDocument(text, length);
  } catch (...) {
    return false;
  }
}

}  // namespace vekaudioencoder
